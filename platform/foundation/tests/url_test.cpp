/*
 * Tests Url for file paths and URIs. It covers last-component and extension rules, building
 * sibling paths by swapping the extension or last component, and parsing file URIs with percent
 * escapes and a localhost or empty host. It also covers round trips through dataRepresentation and
 * the rejection of relative texts, bad escapes and embedded NULs.
 */
#include "platform/foundation/url.hpp"

#include <gtest/gtest.h>

namespace tavrin::foundation {
namespace {

TEST(Url, PathComponentsAndExtensions) {
  struct Row {
    std::string_view path, last, extension;
  };
  // Only text after the last dot counts as the extension. A name with only a leading dot, a
  // trailing dot or a trailing slash has none, and the root path is its own last component.
  const Row rows[] = {
      {"/a/b/photo.JPG", "photo.JPG", "JPG"},   {"/a/b/archive.tar.gz", "archive.tar.gz", "gz"},
      {"/a/b/.profile", ".profile", ""},        {"/a/b/folder/", "folder", ""},
      {"/a/b/name.", "name.", ""},              {"/", "/", ""},
      {"/a/no extension", "no extension", ""},  {"/a/ü ß.png", "ü ß.png", "png"},
  };
  for (const Row& row : rows) {
    const Url url = Url::fileURL(std::string(row.path));
    EXPECT_EQ(url.lastPathComponent(), row.last) << row.path;
    EXPECT_EQ(url.pathExtension(), row.extension) << row.path;
  }
}

TEST(Url, SiblingNamesAreBuiltFromThePath) {
  const Url source = Url::fileURL("/photos/holiday.scan.webp");
  // Only the last extension is replaced, so the inner .scan survives.
  const Url sibling = source.deletingPathExtension().appendingPathExtension("png");
  EXPECT_EQ(sibling.path(), "/photos/holiday.scan.png");
  EXPECT_EQ(source.deletingLastPathComponent().appendingPathComponent("x.jpg").path(),
            "/photos/x.jpg");
}

TEST(Url, FileUrisParseAndRoundTripThroughData) {
  const auto parsed = Url::parse("file:///tmp/my%20photo%23.png");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(parsed->isFileURL());
  EXPECT_EQ(parsed->path(), "/tmp/my photo#.png");
  // absoluteString escapes the space and # again, giving back the parsed text.
  EXPECT_EQ(parsed->absoluteString(), "file:///tmp/my%20photo%23.png");
  EXPECT_EQ(Url::fromDataRepresentation(parsed->dataRepresentation()), parsed);
  EXPECT_EQ(Url::parse("file://localhost/tmp/a.png")->path(), "/tmp/a.png");
  // The scheme is matched without regard to case, and the single-slash form is accepted.
  EXPECT_EQ(Url::parse("FILE:/tmp/a.png")->path(), "/tmp/a.png");
}

TEST(Url, OtherSchemesAndNonUrlsAreNotFileUrls) {
  const auto web = Url::parse("https://example.org/images/cat.png?size=2");
  ASSERT_TRUE(web.has_value());
  EXPECT_FALSE(web->isFileURL());
  EXPECT_EQ(web->scheme(), "https");
  EXPECT_EQ(web->lastPathComponent(), "cat.png");
  // A file on another computer is a URL but no file URL.
  const auto remoteFile = Url::parse("file://server/share/a.png");
  ASSERT_TRUE(remoteFile.has_value());
  EXPECT_FALSE(remoteFile->isFileURL());
  EXPECT_EQ(remoteFile->scheme(), "file");
  // Relative texts, bad escapes and embedded NULs make no URL.
  for (std::string_view text : {"/tmp/a.png", "photo.png", "file:///tmp/%zz", "file:///tmp/a%00b", "", "://x"}) {
    EXPECT_FALSE(Url::parse(text).has_value()) << text;
  }
  // Bytes that do not spell a URL give an empty optional rather than throwing.
  EXPECT_FALSE(Url::fromDataRepresentation({'n', 'o', 'p', 'e'}).has_value());
}

}  // namespace
}  // namespace tavrin::foundation
