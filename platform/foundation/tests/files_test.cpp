/*
 * Exercises writeData, OpenedFile and replaceInFolder, which swaps new bytes in for a name inside
 * an open folder. The rewrite helper mirrors an in-place conversion: it opens the file once, then
 * asks for a replacement carrying that file's mode, the opened file and its identity. This lets
 * replaceInFolder refuse when the name no longer denotes what was read. The tests then check
 * contents, mode bits, extended attributes, hard and symbolic links, leftover temporaries, rename
 * failures and signals that arrive mid-replacement.
 */
#include "platform/foundation/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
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
  // Only the permission, set-id and sticky bits are kept, so comparisons ignore the file-type
  // bits.
  return status.st_mode & 07777;
}

// The names in `folder`, sorted; temporaries left behind show up here.
std::vector<std::string> entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Rewrites a file the way an in-place conversion does: opened once, replaced by name in its folder.
void rewrite(const std::filesystem::path& path, std::string_view newContents,
             std::function<void()> beforeSwap = {}) {
  const OpenedFile opened(path);
  Replacement replacement;
  replacement.mode = opened.status().st_mode;
  replacement.original = &opened;
  // replaceInFolder compares the name against the identity taken at open time before it swaps.
  // beforeSwap lets a test act after the temporary is written and before that swap.
  replacement.expected = opened.identity();
  replacement.beforeSwap = std::move(beforeSwap);
  replaceInFolder(opened.folder(), opened.name(), bytes(newContents), path, replacement);
}

TEST(Files, WriteDataCreatesOrReplacesTheWholeFileWithoutLeftovers) {
  testing::TemporaryDirectory folder;
  const Url file = Url::fileURL(folder.path() / "out.png");
  writeData(bytes("a long first version"), file);
  ::chmod(file.path().c_str(), 0640);
  // The second write is shorter than the first, so a leftover tail would show; the mode set by
  // chmod must also survive the replacement.
  writeData(bytes("short"), file);
  EXPECT_EQ(contents(file.path()), "short");
  EXPECT_EQ(modeOf(file.path()), 0640u);
  EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"out.png"});
}

TEST(Files, WriteDataIntoAMissingFolderFailsNamingTheFile) {
  testing::TemporaryDirectory folder;
  try {
    writeData(bytes("x"), Url::fileURL(folder.path() / "missing" / "out.jpg"));
    FAIL() << "wrote into a missing folder";
  } catch (const Error& error) {
    // A missing folder is reported in the POSIX domain with ENOENT.
    EXPECT_EQ(error.domain(), posixErrorDomain);
    EXPECT_EQ(error.code(), ENOENT);
    EXPECT_NE(error.localizedDescription().find("\"out.jpg\""), std::string::npos);
  }
}

TEST(Files, RewriteKeepsModeAndAttributesDropsSetIdBitsAndLeavesOtherHardLinksAlone) {
  testing::TemporaryDirectory folder;
  const auto path = folder.writeFile("photo.jpg", "old bytes");
  // 06750 sets setuid and setgid; after the rewrite only 0750 may remain.
  ASSERT_EQ(::chmod(path.c_str(), 06750), 0);
  // The file system may not support extended attributes, so they are checked only when setting one
  // worked.
  const bool xattrs = ::setxattr(path.c_str(), "user.tag", "blue", 4, 0) == 0;
  const auto hardLink = folder.path() / "other name.jpg";
  std::filesystem::create_hard_link(path, hardLink);

  rewrite(path, "new bytes");
  EXPECT_EQ(contents(path), "new bytes");
  EXPECT_EQ(modeOf(path), 0750u);
  // The hard link keeps the old bytes: the name gets a new file instead of the shared inode being
  // overwritten.
  EXPECT_EQ(contents(hardLink), "old bytes");
  if (xattrs) {
    char value[8] = {};
    EXPECT_EQ(::getxattr(path.c_str(), "user.tag", value, sizeof value), 4);
    EXPECT_STREQ(value, "blue");
  }
  EXPECT_EQ(entries(folder.path()), (std::vector<std::string>{"other name.jpg", "photo.jpg"}));
}

TEST(Files, LinkedFileIsRewrittenAtItsTargetAndALinkAtTheNameIsReplacedNotFollowed) {
  testing::TemporaryDirectory folder;
  std::filesystem::create_directories(folder.path() / "real");
  const auto real = folder.writeFile("real/photo.png", "old");
  const auto link = folder.path() / "link.png";
  std::filesystem::create_symlink(real, link);
  const OpenedFile opened(link);
  // OpenedFile resolves the link, so the rewrite lands on the real file while the link itself
  // stays.
  EXPECT_EQ(opened.resolvedPath(), std::filesystem::canonical(real));
  rewrite(link, "new");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(contents(real), "new");

  // Writing by name into the folder that holds the link replaces the link itself.
  const FileDescriptor linkFolder(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY));
  replaceInFolder(linkFolder.get(), "link.png", bytes("sibling"), link);
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(contents(link), "sibling");
  EXPECT_EQ(contents(real), "new");
  EXPECT_EQ(entries(folder.path()), (std::vector<std::string>{"link.png", "real"}));
  EXPECT_EQ(entries(folder.path() / "real"), std::vector<std::string>{"photo.png"});
}

TEST(Files, NameThatNoLongerDenotesTheReadFileIsNotReplaced) {
  testing::TemporaryDirectory folder;
  std::filesystem::create_directories(folder.path() / "elsewhere");
  const auto other = folder.writeFile("elsewhere/keep.png", "precious");
  const auto path = folder.path() / "photo.png";
  struct Row {
    std::string what;
    std::function<void()> change;
  };
  // Each row changes what the name denotes inside beforeSwap, after the read and before the swap.
  // Every row must make the replacement throw FileChangedError and leave the file elsewhere
  // untouched.
  const Row rows[] = {
      {"removed", [&] { std::filesystem::remove(path); }},
      {"swapped for a link",
       [&] {
         std::filesystem::remove(path);
         std::filesystem::create_symlink(other, path);
       }},
      {"swapped for another file",
       [&] {
         std::filesystem::remove(path);
         std::ofstream(path) << "another";
       }},
  };
  for (const Row& row : rows) {
    // Each row starts from a fresh regular file, since the previous row left the name removed,
    // linked or replaced.
    std::filesystem::remove(path);
    std::ofstream(path) << "old";
    try {
      rewrite(path, "new", row.change);
      ADD_FAILURE() << row.what << ": the replacement went ahead";
    } catch (const FileChangedError& error) {
      EXPECT_STREQ(error.what(), "the file changed while it was being converted.");
    }
    EXPECT_EQ(contents(other), "precious") << row.what;
    // Contents are checked only when a regular file sits at the name; after the link row the name
    // leads to the file elsewhere, which is checked above.
    if (std::filesystem::is_regular_file(path) && !std::filesystem::is_symlink(path)) {
      EXPECT_NE(contents(path), "new") << row.what;
    }
    for (const std::string& name : entries(folder.path())) {
      // No temporary with this prefix may survive a refused replacement.
      EXPECT_FALSE(name.starts_with(".tavrin-")) << row.what << " left " << name;
    }
  }
}

TEST(Files, FailedReplacementLeavesTheTargetAndNoTemporary) {
  testing::TemporaryDirectory folder;
  const auto path = folder.writeFile("photo.png", "old");
  // An exception thrown from beforeSwap propagates unchanged and the original bytes stay.
  EXPECT_THROW(rewrite(path, "new", [] { throw std::runtime_error("stop"); }), std::runtime_error);
  EXPECT_EQ(contents(path), "old");
  // A folder at the name makes the rename itself fail.
  std::filesystem::create_directories(folder.path() / "taken" / "inside");
  const FileDescriptor fd(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY));
  EXPECT_THROW(replaceInFolder(fd.get(), "taken", bytes("new"), folder.path() / "taken"), Error);
  // Neither the failed rename nor the aborted rewrite above may leave a temporary behind.
  EXPECT_EQ(entries(folder.path()), (std::vector<std::string>{"photo.png", "taken"}));
}

TEST(Files, TemporaryNameFitsWheneverTheFinalNameFits) {
  testing::TemporaryDirectory folder;
  // 255 bytes is the common limit for one file name, so this rewrite succeeds only if the
  // temporary's name stays within it.
  const std::string longest(255, 'n');
  const auto path = folder.writeFile(longest, "old");
  rewrite(path, "new");
  EXPECT_EQ(contents(path), "new");
  EXPECT_EQ(entries(folder.path()), std::vector<std::string>{longest});
}

TEST(Files, SignalDuringAReplacementRemovesTheTemporaryAndEndsTheProcessAsTheSignalWould) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    testing::TemporaryDirectory folder;
    const auto path = folder.writeFile("photo.png", "old");
    // The rewrite runs in a forked child so the signal ends only that process; the parent then
    // checks how the child ended and what the folder holds.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The temporary is whole and flushed when the signal comes, just before the swap.
      try {
        rewrite(path, "new", [signal] { ::raise(signal); });
      } catch (...) {
      }
      ::_exit(0);
    }
    // The child reaches _exit(0) only if the signal did not end it, which the check below rejects.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The expected status is death by that very signal, and the folder must still hold only the
    // old file with no temporary.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
        << "signal " << signal << ", status " << status;
    EXPECT_EQ(contents(path), "old");
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"photo.png"}) << "signal " << signal;
  }
}

TEST(Files, OpenedFileOpensOnlyRegularFilesAndNeverBlocks) {
  testing::TemporaryDirectory folder;
  const auto pipe = folder.path() / "pipe.png";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  // A FIFO is not opened, so the descriptor is -1, yet its status is still available; opening a
  // FIFO for reading can block until a writer appears.
  const OpenedFile fifo(pipe);
  EXPECT_FALSE(fifo.isRegular());
  EXPECT_EQ(fifo.descriptor(), -1);
  EXPECT_TRUE(S_ISFIFO(fifo.status().st_mode));

  const OpenedFile regular(folder.writeFile("a.png", "png"));
  EXPECT_TRUE(regular.isRegular());
  EXPECT_GE(regular.descriptor(), 0);
  EXPECT_EQ(regular.identity(), identityOf(folder.path() / "a.png"));

  try {
    const OpenedFile missing(folder.path() / "missing.png");
    FAIL() << "opened a missing file";
  } catch (const Error& error) {
    // A missing file throws with the Cocoa no-such-file code rather than yielding an unopened
    // OpenedFile.
    EXPECT_EQ(error.code(), cocoa::fileReadNoSuchFile);
  }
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
