/*
 * Checks the type table through Type's public calls: conformance along parent chains, which
 * identifiers and extensions resolve, and how ofFile names files written to a temporary folder by
 * their content, their name, or their being a directory.
 */
#include "platform/uttype/uttype.hpp"

#include <gtest/gtest.h>

#include "testing/support/temporary_directory.hpp"

namespace tavrin::uttype {
namespace {

// Each row pairs a type with a would-be ancestor; conformance holds for the type itself and for
// each ancestor up its parents, never downward or between siblings, so heic conforms to
// heif-standard but not to heif.
TEST(UTType, ConformanceFollowsTheParentChain) {
  struct Row {
    std::string_view identifier, ancestor;
    bool conforms;
  };
  const Row rows[] = {
      {"public.jpeg", "public.image", true},          {"public.jpeg", "public.jpeg", true},
      {"public.jpeg", "public.item", true},           {"com.adobe.raw-image", "public.image", true},
      {"public.heic", "public.heif-standard", true},  {"public.heic", "public.heif", false},
      {"public.image", "public.jpeg", false},         {"public.plain-text", "public.image", false},
      {"public.file-url", "public.url", true},        {"public.png", "public.file-url", false},
  };
  for (const Row& row : rows) {
    const auto type = Type::fromIdentifier(row.identifier);
    const auto ancestor = Type::fromIdentifier(row.ancestor);
    // ASSERT ends the whole test at the first identifier that fails to resolve, before an empty
    // optional is dereferenced below.
    ASSERT_TRUE(type && ancestor) << row.identifier << " / " << row.ancestor;
    EXPECT_EQ(type->conformsTo(*ancestor), row.conforms) << row.identifier << " → " << row.ancestor;
  }
}

TEST(UTType, UndeclaredIdentifiersMakeNoType) {
  // Identifiers match exactly and case-sensitively, so a different case or a leading space
  // resolves to nothing.
  for (std::string_view identifier : {"", "public.JPEG", " public.jpeg", "org.example.nothing"}) {
    EXPECT_FALSE(Type::fromIdentifier(identifier).has_value()) << identifier;
  }
  // Extensions, unlike identifiers, are lowercased before lookup; the preferred extension is the
  // first one listed, jpeg rather than jpg.
  EXPECT_EQ(Type::fromFilenameExtension("JPG")->identifier(), "public.jpeg");
  EXPECT_EQ(Type::jpeg().preferredFilenameExtension(), "jpeg");
  EXPECT_FALSE(Type::fromFilenameExtension("xyz").has_value());
}

TEST(UTType, TypeOfAFileComesFromItsContentAndName) {
  testing::TemporaryDirectory folder;
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  const std::string jpeg("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11);
  EXPECT_EQ(Type::ofFile(folder.writeFile("a.png", png)).identifier(), "public.png");
  EXPECT_EQ(Type::ofFile(folder.writeFile("b.jpg", jpeg)).identifier(), "public.jpeg");
  // A PNG signature under a misleading name is still seen as an image.
  EXPECT_TRUE(Type::ofFile(folder.writeFile("c.dat", png)).conformsTo(Type::image()));
  EXPECT_EQ(Type::ofFile(folder.writeFile("notes.txt", "hello\n")).identifier(), "public.plain-text");
  EXPECT_EQ(Type::ofFile(folder.path()).identifier(), "public.folder");
}

}  // namespace
}  // namespace tavrin::uttype
