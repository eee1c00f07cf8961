/*
 * Keeps an ordered list of registrations, each a type identifier with either a file loader or an
 * item loader, and answers a load by scanning that list for the first type that conforms to the
 * one asked for. When nothing conforms, the load still calls its handler exactly once, on a
 * global-queue thread, with the provider's unavailable error. forArgument turns one command-line
 * argument into a provider. It decides between path and URL, resolves relative paths against the
 * working folder and stats local files. A local file gets its detected type plus a file-URL item;
 * anything else gets only an error, and a remote URI also gets a URL item.
 */
#include "platform/extension/item_provider.hpp"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <system_error>

#include "platform/dispatch/dispatch.hpp"
#include "platform/uttype/uttype.hpp"

namespace tavrin::extension {
namespace {

// An exact string match answers at once without building types. If uttype does not know either
// identifier, only that exact match conforms. For example "public.png" conforms to "public.image",
// while "public.plain-text" does not.
bool conforms(std::string_view registered, std::string_view requested) {
  if (registered == requested) return true;
  const auto registeredType = uttype::Type::fromIdentifier(registered);
  const auto requestedType = uttype::Type::fromIdentifier(requested);
  return registeredType && requestedType && registeredType->conformsTo(*requestedType);
}

// Runs a handler on the provider's own thread, as a real provider would.
void callBack(std::function<void()> call) {
  // Posting even a result that is already known keeps the handler off the caller's thread; the
  // tests check for this.
  dispatch::globalAsync(dispatch::QualityOfService::userInitiated, std::move(call));
}

bool isFileScheme(const Url& url) {
  std::string scheme = url.scheme();
  // The scheme is compared case-insensitively, so "FILE" counts too. The cast to unsigned char
  // keeps tolower defined for bytes above 127.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "file";
}

// The file URL of a path given on the command line. A relative path needs the working folder;
// when that is gone or cannot be named, the item fails with the system's reason.
std::optional<Url> fileURLForPath(const std::filesystem::path& path, std::optional<Error>& failure) {
  // An absolute path is turned into a URL as it stands, without asking for the working folder.
  if (path.is_absolute()) return Url::fileURL(path);
  std::error_code error;
  // The error_code overload reports failure instead of throwing, for example when the working
  // folder was deleted.
  const std::filesystem::path folder = std::filesystem::current_path(error);
  if (error) {
    // The error_code's value is used as the POSIX code. The message names only the file's last
    // component, because the full path cannot be built.
    failure = foundation::posixError(error.value(), "The file \"" + path.filename().string() +
                                                        "\" could not be opened because the working "
                                                        "folder could not be found");
    return std::nullopt;
  }
  return Url::fileURL(folder / path);
}

}  // namespace

void ItemProvider::registerFileRepresentation(std::string typeIdentifier, FileLoader loader) {
  // The item loader is left empty, which is how find and loadItem tell a file registration apart.
  // Order matters, because lookups return the first conforming registration.
  registrations_.push_back({std::move(typeIdentifier), std::move(loader), {}});
}

void ItemProvider::registerItem(std::string typeIdentifier, ItemLoader loader) {
  // The file loader is left empty, so find(..., true) skips this registration.
  registrations_.push_back({std::move(typeIdentifier), {}, std::move(loader)});
}

void ItemProvider::setUnavailableError(Error error) { unavailableError_ = std::move(error); }

std::vector<std::string> ItemProvider::registeredTypeIdentifiers() const {
  std::vector<std::string> identifiers;
  for (const Registration& registration : registrations_) {
    identifiers.push_back(registration.typeIdentifier);
  }
  return identifiers;
}

bool ItemProvider::hasItemConformingToTypeIdentifier(std::string_view typeIdentifier) const {
  return find(typeIdentifier, false) != nullptr;
}

// Returns a pointer into registrations_, which stays valid only until the next registration
// reallocates the vector.
const ItemProvider::Registration* ItemProvider::find(std::string_view typeIdentifier,
                                                     bool filesOnly) const {
  for (const Registration& registration : registrations_) {
    // Skipping item registrations means loadInPlaceFileRepresentation never calls an empty
    // FileLoader.
    if (filesOnly && !registration.fileLoader) continue;
    if (conforms(registration.typeIdentifier, typeIdentifier)) return &registration;
  }
  return nullptr;
}

Error ItemProvider::unavailable(std::string_view typeIdentifier) const {
  // A set error replaces the generic one, whatever type was asked for.
  if (unavailableError_) return *unavailableError_;
  return Error::withDescription(std::string(itemProviderErrorDomain), itemUnavailableError,
                                "Cannot load a representation of type " +
                                    std::string(typeIdentifier) + ".");
}

void ItemProvider::loadInPlaceFileRepresentation(std::string_view typeIdentifier,
                                                 FileHandler handler) const {
  if (const Registration* registration = find(typeIdentifier, true)) {
    // The loader runs on the caller's thread, and the loader chooses where the handler runs.
    registration->fileLoader(std::move(handler));
    return;
  }
  // The error is built now and captured by value, so the callback does not refer back to this
  // provider.
  callBack([handler = std::move(handler), error = unavailable(typeIdentifier)] {
    handler(std::nullopt, false, error);
  });
}

void ItemProvider::loadItem(std::string_view typeIdentifier, ItemHandler handler) const {
  const Registration* registration = find(typeIdentifier, false);
  if (registration == nullptr) {
    callBack([handler = std::move(handler), error = unavailable(typeIdentifier)] {
      // An empty LoadedItem (monostate) comes with the error.
      handler(LoadedItem{}, error);
    });
    return;
  }
  // A registration has exactly one loader set. If it is not the item loader, the file loader below
  // must be set.
  if (registration->itemLoader) {
    registration->itemLoader(std::move(handler));
    return;
  }
  // Adapts a file answer to an item answer: a URL becomes a Url item, and the in-place flag is
  // dropped.
  registration->fileLoader([handler = std::move(handler)](std::optional<Url> url, bool,
                                                          std::optional<Error> error) {
    handler(url ? LoadedItem{*url} : LoadedItem{}, std::move(error));
  });
}

std::shared_ptr<ItemProvider> ItemProvider::forArgument(std::string_view argument) {
  auto provider = std::make_shared<ItemProvider>();
  // A name that exists on disk is a path even when it looks like "scheme:rest".
  const std::filesystem::path asPath{std::string(argument)};
  std::error_code ignored;
  // symlink_status also counts a dangling symlink as present. Any error is ignored and counts as
  // absent, so URL parsing is tried next.
  const bool existsLocally = !argument.empty() && std::filesystem::exists(
      std::filesystem::symlink_status(asPath, ignored));
  // URL parsing is tried only for names that are not on disk, so a local file named "a:b" stays a
  // path.
  std::optional<Url> url = existsLocally ? std::nullopt : Url::parse(argument);
  // A plain name is resolved as a path when parsing gave no URL. Text containing "://" never is,
  // so a malformed URI falls through to the "neither" error.
  if (!url && !argument.empty() && argument.find("://") == std::string_view::npos) {
    std::optional<Error> unresolved;
    url = fileURLForPath(asPath, unresolved);
    // Only a relative path with an unnamable working folder fails here. Its provider gets a
    // suggested name but no registrations.
    if (unresolved) {
      provider->setSuggestedName(asPath.filename().string());
      provider->setUnavailableError(*unresolved);
      return provider;
    }
  }
  // This is reached when neither URL parsing nor path resolution produced a URL.
  if (!url) {
    provider->setUnavailableError(Error::withDescription(
        std::string(itemProviderErrorDomain), itemUnavailableError,
        "\"" + std::string(argument) + "\" is neither a file nor a URL."));
    return provider;
  }
  // This branch also covers a file: URI that Url does not treat as a local file URL. That case
  // gets a suggested name and its own message.
  if (!url->isFileURL()) {
    const Url remote = *url;
    if (isFileScheme(remote)) provider->setSuggestedName(remote.lastPathComponent());
    provider->registerItem("public.url", [remote](ItemHandler handler) {
      callBack([handler = std::move(handler), remote] { handler(LoadedItem{remote}, std::nullopt); });
    });
    provider->setUnavailableError(Error::withDescription(
        std::string(itemProviderErrorDomain), itemUnavailableError,
        remote.absoluteString() +
            (isFileScheme(remote) ? " is not a file on this computer." : " is not a local file.")));
    return provider;
  }

  const Url file = *url;
  provider->setSuggestedName(file.lastPathComponent());
  struct stat status {};
  // stat follows symlinks, so a dangling link accepted above fails here. errno is read right after
  // the call, and a missing file gives the no-such-file read error.
  if (::stat(file.path().c_str(), &status) != 0) {
    provider->setUnavailableError(foundation::fileError(errno, file.path(), foundation::FileOperation::read));
    return provider;
  }
  // The type comes from uttype's look at the file; a file with a PNG header gives "public.png".
  const std::string type = uttype::Type::ofFile(file.path()).identifier();
  // The file representation is registered before the file-URL item, so registeredTypeIdentifiers
  // lists the detected type first. It answers in place, with the file itself.
  provider->registerFileRepresentation(type, [file](FileHandler handler) {
    callBack([handler = std::move(handler), file] { handler(file, true, std::nullopt); });
  });
  provider->registerItem("public.file-url", [file](ItemHandler handler) {
    callBack([handler = std::move(handler), file] { handler(LoadedItem{file}, std::nullopt); });
  });
  return provider;
}

}  // namespace tavrin::extension
