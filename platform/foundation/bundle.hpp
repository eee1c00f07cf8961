// Bundles: a folder with an Info.plist, and the process's main bundle.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/foundation/property_list.hpp"

namespace tavrin::foundation {

class Bundle {
 public:
  // Reads `folder`/Info.plist; throws foundation::Error when it is missing or not a dictionary.
  static std::shared_ptr<const Bundle> load(const std::filesystem::path& folder);

  // The bundle of the running executable (set by the extension entry); null before that.
  static std::shared_ptr<const Bundle> main();
  static void setMain(std::shared_ptr<const Bundle> bundle);

  const std::filesystem::path& bundlePath() const { return path_; }
  const PlistDictionary& infoDictionary() const { return info_; }
  // The Info.plist value under `key`, looked up afresh on every call.
  std::optional<PlistValue> objectForInfoDictionaryKey(std::string_view key) const;

  Bundle(std::filesystem::path path, PlistDictionary info);

 private:
  std::filesystem::path path_;
  PlistDictionary info_;
};

}  // namespace tavrin::foundation
