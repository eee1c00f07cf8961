// User defaults: small settings that outlive a process, kept per application in an INI file
// under $XDG_CONFIG_HOME/tavrin/ (~/.config/tavrin/ when unset).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::foundation {

class UserDefaults {
 public:
  // The defaults of the running application: named after the main bundle's identifier, or
  // "tavrin" without a main bundle. The file's place is worked out afresh on every call; there
  // is none (an empty file()) when neither XDG_CONFIG_HOME nor HOME names a folder.
  static UserDefaults standard();

  explicit UserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

  // The text stored under `key`; nothing when there is none or it is not a text. A settings file
  // that cannot be read, or is not a regular file (a FIFO, a socket, a device), counts as empty;
  // reading it never blocks.
  std::optional<std::string> stringForKey(std::string_view key) const;
  // Stores a text under `key` and writes it to disk at once, atomically: a new file is put in
  // place of the old one, in the same folder. When the file is not a regular one (nor a link to
  // one), or there is no place for it, nothing is stored or changed and one line on stderr says
  // why; false then.
  bool setString(std::string_view key, const std::string& value) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace tavrin::foundation
