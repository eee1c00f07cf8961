/*
 * Bundle pairs a folder with its Info.plist dictionary. load reads the plist and rejects a root
 * that is not a dictionary with a corrupt-file Cocoa error that names the plist's path. One bundle
 * per process can be kept as the main bundle. It is read and replaced with atomic shared_ptr
 * operations, so readers on other threads see either the old or the new bundle.
 */
#include "platform/foundation/bundle.hpp"

#include <atomic>
#include <utility>

#include "platform/foundation/error.hpp"

namespace tavrin::foundation {
namespace {

// Set once at start-up by the extension entry and read from any thread afterwards.
std::shared_ptr<const Bundle>& mainBundleSlot() {
  // The slot is touched only through atomic_load and atomic_store, never directly.
  static std::shared_ptr<const Bundle> slot;
  return slot;
}

}  // namespace

Bundle::Bundle(std::filesystem::path path, PlistDictionary info)
    : path_(std::move(path)), info_(std::move(info)) {}

std::shared_ptr<const Bundle> Bundle::load(const std::filesystem::path& folder) {
  const std::filesystem::path plist = folder / "Info.plist";
  PlistValue root = readPropertyList(plist);
  const PlistDictionary* dictionary = root.dictionary();
  // An array or scalar at the root gets here.
  if (dictionary == nullptr) {
    throw Error(std::string(cocoaErrorDomain), cocoa::fileReadCorruptFile,
                UserInfo{{std::string(localizedDescriptionKey),
                          "The file \"Info.plist\" in " + folder.string() +
                              " does not hold a dictionary."},
                         {std::string(filePathKey), plist.string()}});
  }
  // The dictionary is copied into the new bundle.
  return std::make_shared<const Bundle>(folder, *dictionary);
}

std::shared_ptr<const Bundle> Bundle::main() { return std::atomic_load(&mainBundleSlot()); }

void Bundle::setMain(std::shared_ptr<const Bundle> bundle) {
  std::atomic_store(&mainBundleSlot(), std::move(bundle));
}

std::optional<PlistValue> Bundle::objectForInfoDictionaryKey(std::string_view key) const {
  // A copy of the value is returned; an absent key gives nullopt.
  if (auto found = info_.find(key); found != info_.end()) return found->second;
  return std::nullopt;
}

}  // namespace tavrin::foundation
