#include "platform/foundation/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <fstream>
#include <iterator>

#include "testing/support/temporary_directory.hpp"

namespace tavrin::foundation {
namespace {

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

mode_t modeOf(const std::filesystem::path& file) {
  struct stat status {};
  EXPECT_EQ(::stat(file.c_str(), &status), 0);
  return status.st_mode & 07777;
}

// Rewrites `target` the way an in-place conversion does: a replacement folder beside it, the
// new bytes under the target's name there, then the swap.
void rewrite(const Url& target, std::string_view newContents) {
  FileManager& manager = FileManager::defaultManager();
  const Url folder = manager.itemReplacementDirectory(target);
  const Url temporary = folder.appendingPathComponent(target.lastPathComponent());
  writeData(bytes(newContents), temporary, DataWriting::direct);
  manager.replaceItem(target, temporary);
  manager.removeItem(folder);
}

TEST(Files, WriteDataCreatesOrReplacesTheWholeFile) {
  testing::TemporaryDirectory folder;
  for (DataWriting writing : {DataWriting::direct, DataWriting::atomic}) {
    const Url file = Url::fileURL(folder.path() / "out.png");
    writeData(bytes("a long first version"), file, writing);
    writeData(bytes("short"), file, writing);
    EXPECT_EQ(contents(file.path()), "short");
  }
  // An atomic write leaves no temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(Files, WriteDataIntoAMissingFolderFailsNamingTheFile) {
  testing::TemporaryDirectory folder;
  for (DataWriting writing : {DataWriting::direct, DataWriting::atomic}) {
    try {
      writeData(bytes("x"), Url::fileURL(folder.path() / "missing" / "out.jpg"), writing);
      FAIL() << "wrote into a missing folder";
    } catch (const Error& error) {
      EXPECT_EQ(error.domain(), posixErrorDomain);
      EXPECT_EQ(error.code(), ENOENT);
      EXPECT_NE(error.localizedDescription().find("\"out.jpg\""), std::string::npos);
    }
  }
}

TEST(Files, ReplacementKeepsPermissionBitsAndExtendedAttributes) {
  testing::TemporaryDirectory folder;
  const auto path = folder.writeFile("photo.jpg", "old bytes");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const bool xattrs = ::setxattr(path.c_str(), "user.tag", "blue", 4, 0) == 0;
  rewrite(Url::fileURL(path), "new bytes");
  EXPECT_EQ(contents(path), "new bytes");
  EXPECT_EQ(modeOf(path), 0640u);
  if (xattrs) {
    char value[8] = {};
    EXPECT_EQ(::getxattr(path.c_str(), "user.tag", value, sizeof value), 4);
    EXPECT_STREQ(value, "blue");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1)
      << "the replacement folder was left behind";
}

TEST(Files, SymlinkedTargetIsRewrittenAtItsFileAndStaysALink) {
  testing::TemporaryDirectory folder;
  std::filesystem::create_directories(folder.path() / "real");
  const auto real = folder.writeFile("real/photo.png", "old");
  const auto link = folder.path() / "link.png";
  std::filesystem::create_symlink(real, link);
  const Url replacementFolder = FileManager::defaultManager().itemReplacementDirectory(Url::fileURL(link));
  EXPECT_EQ(replacementFolder.path().parent_path(), real.parent_path())
      << "the replacement must be built on the real file's file system";
  FileManager::defaultManager().removeItem(replacementFolder);

  rewrite(Url::fileURL(link), "new");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(contents(real), "new");
}

TEST(Files, CoordinatorRunsTheAccessorOnceWithTheGivenUrl) {
  FileCoordinator coordinator;
  std::vector<Url> seen;
  const auto error = coordinator.coordinateWritingItemAtURL(
      Url::fileURL("/x/y.png"), WritingOptions::forReplacing, [&](const Url& url) { seen.push_back(url); });
  EXPECT_FALSE(error.has_value());
  EXPECT_EQ(seen, std::vector<Url>{Url::fileURL("/x/y.png")});
}

}  // namespace
}  // namespace tavrin::foundation
