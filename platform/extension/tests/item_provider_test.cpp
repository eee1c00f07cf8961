/*
 * Tests ItemProvider both through forArgument and through hand-built registrations. Blocking
 * helpers turn each asynchronous load into a returned value by waiting on a promise that the
 * handler fulfils. They also record the thread the handler ran on, which separates the
 * asynchronous providers from a synchronous loader.
 */
#include "platform/extension/item_provider.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "testing/support/temporary_directory.hpp"

namespace tavrin::extension {
namespace {

struct FileResult {
  std::optional<Url> url;
  bool inPlace = false;
  std::optional<Error> error;
  std::thread::id thread;
};

// Capturing the promise by reference is sound here, because get() blocks until the handler has set
// it. A handler called twice would make set_value throw.
FileResult loadFile(const ItemProvider& provider, std::string_view type) {
  std::promise<FileResult> promise;
  provider.loadInPlaceFileRepresentation(type, [&](std::optional<Url> url, bool inPlace,
                                                   std::optional<Error> error) {
    // The thread id is recorded so tests can tell whether the handler ran on the caller's thread.
    promise.set_value({std::move(url), inPlace, std::move(error), std::this_thread::get_id()});
  });
  return promise.get_future().get();
}

struct ItemResult {
  LoadedItem item;
  std::optional<Error> error;
};

ItemResult loadItem(const ItemProvider& provider, std::string_view type) {
  std::promise<ItemResult> promise;
  provider.loadItem(type, [&](LoadedItem item, std::optional<Error> error) {
    promise.set_value({std::move(item), std::move(error)});
  });
  return promise.get_future().get();
}

TEST(ItemProviderForArgument, ExistingFileIsHandedOverInPlaceFromAnotherThread) {
  testing::TemporaryDirectory folder;
  // The explicit length 16 keeps the embedded NUL bytes, which the string-literal constructor
  // would stop at. uttype must detect public.png from these bytes.
  const auto path = folder.writeFile("photo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  // Both the plain path and its file: URI must produce the same provider.
  for (const std::string& argument : {path.string(), Url::fileURL(path).absoluteString()}) {
    const auto provider = ItemProvider::forArgument(argument);
    EXPECT_EQ(provider->registeredTypeIdentifiers(),
              (std::vector<std::string>{"public.png", "public.file-url"}));
    EXPECT_EQ(provider->suggestedName(), "photo.png");
    // The broader public.image is asked for, and the registered public.png conforms to it.
    const FileResult result = loadFile(*provider, "public.image");
    ASSERT_TRUE(result.url.has_value()) << argument;
    EXPECT_EQ(result.url->path(), path);
    EXPECT_TRUE(result.inPlace);
    EXPECT_FALSE(result.error.has_value());
    EXPECT_NE(result.thread, std::this_thread::get_id()) << "handlers run on the provider's thread";
    EXPECT_TRUE(provider->hasItemConformingToTypeIdentifier("public.file-url"));
    const ItemResult item = loadItem(*provider, "public.file-url");
    ASSERT_TRUE(std::holds_alternative<Url>(item.item.value));
    EXPECT_EQ(std::get<Url>(item.item.value).path(), path);
  }
}

TEST(ItemProviderForArgument, MissingPathFailsWithTheSystemError) {
  testing::TemporaryDirectory folder;
  // The folder exists but the file was never written, so stat fails with ENOENT.
  const auto provider = ItemProvider::forArgument((folder.path() / "gone.jpg").string());
  // A failed stat leaves the provider with no registrations at all.
  EXPECT_TRUE(provider->registeredTypeIdentifiers().empty());
  EXPECT_FALSE(provider->hasItemConformingToTypeIdentifier("public.file-url"));
  EXPECT_EQ(provider->suggestedName(), "gone.jpg");
  const FileResult result = loadFile(*provider, "public.image");
  EXPECT_FALSE(result.url.has_value());
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->domain(), foundation::cocoaErrorDomain);
  EXPECT_EQ(result.error->code(), foundation::cocoa::fileReadNoSuchFile);
  EXPECT_NE(result.error->localizedDescription().find("\"gone.jpg\""), std::string::npos);
}

TEST(ItemProviderForArgument, OtherSchemesGiveOnlyAUrlItemThatIsNotAFile) {
  const auto provider = ItemProvider::forArgument("https://example.org/cat.png");
  // Only file: URIs get a suggested name.
  EXPECT_FALSE(provider->suggestedName().has_value());
  EXPECT_FALSE(provider->hasItemConformingToTypeIdentifier("public.file-url"));
  const FileResult file = loadFile(*provider, "public.image");
  EXPECT_FALSE(file.url.has_value());
  ASSERT_TRUE(file.error.has_value());
  EXPECT_EQ(file.error->localizedDescription(), "https://example.org/cat.png is not a local file.");
  const ItemResult item = loadItem(*provider, "public.url");
  ASSERT_TRUE(std::holds_alternative<Url>(item.item.value));
  EXPECT_FALSE(std::get<Url>(item.item.value).isFileURL());
}

// Both JPEG and PNG conform to public.image; the JPEG wins because it was registered first, and
// the plain-text one is skipped.
TEST(ItemProvider, LoadsTheFirstRegistrationConformingToTheRequestedType) {
  ItemProvider provider;
  std::vector<std::string> loaded;
  auto fileLoader = [&](std::string name) {
    return [&loaded, name](ItemProvider::FileHandler handler) {
      loaded.push_back(name);
      // This loader answers on the caller's thread before returning. loadFile still works, because
      // the value is set before get() is called.
      handler(Url::fileURL("/x/" + name), false, std::nullopt);  // synchronous, a copy
    };
  };
  provider.registerFileRepresentation("public.plain-text", fileLoader("notes.txt"));
  provider.registerFileRepresentation("public.jpeg", fileLoader("a.jpg"));
  provider.registerFileRepresentation("public.png", fileLoader("b.png"));
  const FileResult result = loadFile(provider, "public.image");
  EXPECT_EQ(loaded, std::vector<std::string>{"a.jpg"});
  EXPECT_EQ(result.url->lastPathComponent(), "a.jpg");
  EXPECT_FALSE(result.inPlace);
  EXPECT_EQ(result.thread, std::this_thread::get_id()) << "a synchronous loader calls back at once";
  // With nothing conforming and no custom error set, the generic item-provider-domain error comes
  // back.
  const FileResult none = loadFile(provider, "public.movie");
  EXPECT_FALSE(none.url.has_value());
  EXPECT_EQ(none.error->domain(), itemProviderErrorDomain);
}

}  // namespace
}  // namespace tavrin::extension
