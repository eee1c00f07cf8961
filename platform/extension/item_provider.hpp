// Item providers: what a request hands over for each selected item. A provider registers
// representations under type identifiers and loads them asynchronously; every load calls its
// handler exactly once, on a thread of the provider's choosing.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/foundation/error.hpp"
#include "platform/foundation/url.hpp"

namespace tavrin::extension {

using foundation::Error;
using foundation::Url;

// An item loaded from a provider: nothing, a URL, raw data, or an object of another class
// (described by its class name).
struct LoadedItem {
  struct OtherObject {
    std::string className;
  };
  std::variant<std::monostate, Url, std::vector<std::uint8_t>, OtherObject> value;
};

class ItemProvider {
 public:
  // url: the file, or none; isInPlace: true when the URL is the file itself, false for a copy.
  using FileHandler =
      std::function<void(std::optional<Url> url, bool isInPlace, std::optional<Error> error)>;
  using ItemHandler = std::function<void(LoadedItem item, std::optional<Error> error)>;
  // A registered representation: calls the handler once, now or later, on any thread.
  using FileLoader = std::function<void(FileHandler handler)>;
  using ItemLoader = std::function<void(ItemHandler handler)>;

  void registerFileRepresentation(std::string typeIdentifier, FileLoader loader);
  void registerItem(std::string typeIdentifier, ItemLoader loader);
  // The error a load reports when no registered representation matches the requested type;
  // by default a generic "cannot load" error of the item-provider domain.
  void setUnavailableError(Error error);
  void setSuggestedName(std::optional<std::string> name) { suggestedName_ = std::move(name); }

  // Every registered type identifier, in registration order.
  std::vector<std::string> registeredTypeIdentifiers() const;
  std::optional<std::string> suggestedName() const { return suggestedName_; }
  // True when a registration's type conforms to `typeIdentifier`.
  bool hasItemConformingToTypeIdentifier(std::string_view typeIdentifier) const;

  // Loads the first file representation whose type conforms to `typeIdentifier`.
  void loadInPlaceFileRepresentation(std::string_view typeIdentifier, FileHandler handler) const;
  // Loads the first item or file representation whose type conforms to `typeIdentifier`; a
  // file representation answers with the file's URL.
  void loadItem(std::string_view typeIdentifier, ItemHandler handler) const;

  // The provider for one command-line argument (a path or a URI); its handlers run on a thread
  // of the global queue, never on the caller's:
  // - an existing local path or file: URI: the file's type and a file URL item, in place;
  // - another URI: only a URL item that is not a file URL;
  // - a missing path: every load fails with the system error for it.
  static std::shared_ptr<ItemProvider> forArgument(std::string_view argument);

 private:
  struct Registration {
    std::string typeIdentifier;
    FileLoader fileLoader;  // set for file representations
    ItemLoader itemLoader;  // set for items
  };
  const Registration* find(std::string_view typeIdentifier, bool filesOnly) const;
  Error unavailable(std::string_view typeIdentifier) const;

  std::vector<Registration> registrations_;
  std::optional<Error> unavailableError_;
  std::optional<std::string> suggestedName_;
};

// An extension item: its attachments are the item providers.
struct ExtensionItem {
  std::vector<std::shared_ptr<ItemProvider>> attachments;
};

inline constexpr std::string_view itemProviderErrorDomain = "NSItemProviderErrorDomain";
inline constexpr std::int64_t itemUnavailableError = -1000;

}  // namespace tavrin::extension
