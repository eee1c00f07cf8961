// The paths users take less often, through the bundles run from a shell on real files: the save
// panel answered with a name that must not be replaced, results of one run meeting at one name, a
// file selected under several names, a working folder that is gone or too deep, a file URL of
// another computer, and a sibling's folder swapped for a link while the file converts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quickaction/tests/bundle_process.hpp"
#include "quickaction/tests/image_fixtures.hpp"
#include "testing/support/process.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::quickaction {
namespace {

// Runs the shell command `command` on a terminal (a pseudo-terminal made by script), typing
// `typed` into it; what the terminal showed comes back as standard output.
tavrin::testing::ProcessResult onTerminal(const std::string& typed, const std::string& command) {
  return shell("printf '%s' \"$1\" | script -qec \"$2\" /dev/null", {typed, command});
}

bool canUseTerminals() { return commandWorks({"script", "-qec", "true", "/dev/null"}); }

std::size_t count(const std::string& text, std::string_view part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
  return found;
}

TEST(BatchPaths, SavePanelRefusesTheSourceAndWriteProtectedNamesAndAsksAgain) {
  if (!canRunAsAnotherUser() || !canUseTerminals()) {
    GTEST_SKIP() << "needs root to run the bundle as another user, and script for a terminal";
  }
  SharedFolder shared;
  const auto executable = shared.bundleCopy("TavrinQuickActionJPG");
  const auto folder = shared.userFolder("photos");
  testing::writeGradient(folder / "scan.tif", "public.tiff");
  // The existing sibling is write-protected, so the panel opens; the user then names a link to the
  // source, a hard link of it and the write-protected sibling before taking the proposal.
  std::ofstream(folder / "scan.jpg") << "an older conversion";
  std::filesystem::create_symlink("scan.tif", folder / "link.jpg");
  std::filesystem::create_hard_link(folder / "scan.tif", folder / "hard.jpg");
  for (const char* name : {"scan.tif", "scan.jpg", "link.jpg"}) {
    ::lchown((folder / name).c_str(), nobody, nobody);
  }
  ::chmod((folder / "scan.jpg").c_str(), 0444);
  const auto before = snapshot(folder);

  const auto result = onTerminal("link.jpg\ny\nhard\ny\nscan.jpg\ny\n\n",
                                 "setpriv --reuid=65534 --regid=65534 --clear-groups env TAVRIN_UI=terminal '" +
                                     executable.string() + "' -- '" + (folder / "scan.tif").string() +
                                     "'; echo status=$?");
  const std::string& shown = result.standardOutput;
  EXPECT_TRUE(contains(shown, "status=0")) << shown;
  EXPECT_EQ(count(shown, "Save as [" + (folder / "scan 2.jpg").string() + "]"), 4u) << shown;
  for (const char* refusal : {"link.jpg cannot be used: The converted image would replace the file itself.",
                              "hard.jpg cannot be used: The converted image would replace the file itself.",
                              "scan.jpg cannot be used: You do not have permission to save the file \"scan.jpg\": "
                              "the file itself is write-protected."}) {
    EXPECT_TRUE(contains(shown, refusal)) << refusal << "\n" << shown;
  }
  const auto after = snapshot(folder);
  for (const auto& [name, bytes] : before) EXPECT_EQ(after.at(name), bytes) << name;
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.jpg"));
  EXPECT_TRUE(isType(folder / "scan 2.jpg", "public.jpeg"));
  EXPECT_EQ(after.size(), before.size() + 1);
  EXPECT_TRUE(leftovers(folder).empty());
}

TEST(BatchPaths, ResultsOfOneRunNeverReplaceEachOther) {
  tavrin::testing::TemporaryDirectory reference, folder;
  // c.png and c.tif both become c.jpg under the JPEG conversion.
  testing::writeNoise(reference.path() / "c.png", "public.png", 64, 48);
  const auto executable = bundleExecutable("TavrinQuickActionJPG").string();
  ASSERT_EQ(shell("\"$1\" -- \"$2\"", {executable, (reference.path() / "c.png").string()}).exitStatus, 0);
  const std::string fromPng = contents(reference.path() / "c.jpg");
  std::filesystem::copy_file(reference.path() / "c.png", folder.path() / "c.png");
  testing::writeGradient(folder.path() / "c.tif", "public.tiff");
  const auto sources = snapshot(folder.path());

  // Without a terminal there is no one to ask: the second result fails, naming the first.
  const auto alone = shell("setsid -w \"$1\" -- \"$2/c.png\" \"$2/c.tif\"", {executable, folder.path().string()});
  EXPECT_EQ(alone.exitStatus, 1);
  EXPECT_TRUE(contains(alone.standardError,
                       "c.tif: the converted image would replace c.jpg, written from c.png earlier in this run; save "
                       "cancelled."))
      << alone.standardError;
  EXPECT_EQ(contents(folder.path() / "c.jpg"), fromPng);
  EXPECT_EQ(snapshot(folder.path()).size(), sources.size() + 1);

  // On a terminal the panel asks for the second one, proposing a free name.
  if (!canUseTerminals()) GTEST_SKIP() << "needs script for a terminal";
  const auto asked = onTerminal("\n", "'" + executable + "' -- '" + (folder.path() / "c.png").string() + "' '" +
                                          (folder.path() / "c.tif").string() + "'; echo status=$?");
  EXPECT_TRUE(contains(asked.standardOutput, "status=0")) << asked.standardOutput;
  EXPECT_TRUE(contains(asked.standardOutput, "The converted image of c.tif would replace c.jpg, written from c.png "
                                             "earlier in this run."))
      << asked.standardOutput;
  EXPECT_EQ(contents(folder.path() / "c.jpg"), fromPng);
  EXPECT_TRUE(isType(folder.path() / "c 2.jpg", "public.jpeg"));
  EXPECT_NE(contents(folder.path() / "c 2.jpg"), fromPng);
  const auto after = snapshot(folder.path());
  for (const auto& [name, bytes] : sources) EXPECT_EQ(after.at(name), bytes) << name;
  EXPECT_TRUE(leftovers(folder.path()).empty());
}

TEST(BatchPaths, FileSelectedUnderSeveralNamesIsConvertedOnce) {
  struct Row {
    std::string bundle;
    std::string file;
    std::string type;
    std::string names;  // the arguments, in the file's folder
    std::size_t repeats;
  };
  const Row rows[] = {
      // Inverting twice would give the file back unchanged.
      {"TavrinQuickActionInvert", "photo.png", "public.png",
       "photo.png ./photo.png link.png hard.png \"$PWD/photo.png\"", 4},
      {"TavrinQuickActionJPG", "photo.jpg", "public.jpeg", "photo.jpg photo.jpg", 1},
  };
  for (const Row& row : rows) {
    tavrin::testing::TemporaryDirectory reference, folder;
    testing::writeNoise(folder.path() / row.file, row.type, 48, 32, {{"LossyCompressionQuality", 1.0}});
    std::filesystem::copy_file(folder.path() / row.file, reference.path() / row.file);
    const std::string original = contents(folder.path() / row.file);
    const auto executable = bundleExecutable(row.bundle).string();
    ASSERT_EQ(shell("\"$1\" -- \"$2\"", {executable, (reference.path() / row.file).string()}).exitStatus, 0);
    std::filesystem::create_symlink(row.file, folder.path() / "link.png");
    std::filesystem::create_hard_link(folder.path() / row.file, folder.path() / "hard.png");

    const auto result = tavrin::testing::runProcess(
        "sh", {"-c", "cd \"$2\" && \"$1\" -- " + row.names, "sh", executable, folder.path().string()},
        {"TAVRIN_UI=terminal", "TAVRIN_LOG_STDERR=1"});
    EXPECT_EQ(result.exitStatus, 0) << row.bundle << "\n" << result.standardError;
    EXPECT_EQ(contents(folder.path() / row.file), contents(reference.path() / row.file)) << row.bundle;
    EXPECT_EQ(count(result.standardError, ": wrote " + row.file), 1u) << result.standardError;
    EXPECT_EQ(count(result.standardError, "is the same file as " + row.file + ", selected before it"), row.repeats)
        << result.standardError;
    // The other hard link keeps the old content: the rewrite is a new file under the old name.
    EXPECT_EQ(contents(folder.path() / "hard.png"), original);
    EXPECT_TRUE(leftovers(folder.path()).empty());
  }
}

TEST(BatchPaths, ItemThatIsNoFileHereFailsAloneAndTheBatchGoesOn) {
  struct Row {
    std::string before;  // shell commands run before the bundle, in the folder $2
    std::string argument;
    std::string failure;
  };
  const Row rows[] = {
      {"mkdir \"$2/gone\" && cd \"$2/gone\" && rmdir \"$2/gone\"", "rel.png",
       "rel.png: The file \"rel.png\" could not be opened because the working folder could not be found: no such "
       "file or directory."},
      {"true", "file://otherhost/share/x.png", "x.png: file://otherhost/share/x.png is not a file on this computer."},
  };
  tavrin::testing::TemporaryDirectory folder;
  const auto photo = folder.path() / "photo.png";
  testing::writeGradient(photo, "public.png");
  for (const Row& row : rows) {
    const std::string before = contents(photo);
    const auto result = shell(row.before + " && \"$1\" -- \"$3\" \"$4\"",
                              {bundleExecutable("TavrinQuickActionInvert").string(), folder.path().string(),
                               row.argument, photo.string()});
    EXPECT_EQ(result.exitStatus, 1) << result.standardError;
    EXPECT_TRUE(contains(result.standardError, row.failure)) << result.standardError;
    EXPECT_NE(contents(photo), before) << row.argument;
    EXPECT_TRUE(isType(photo, "public.png"));
  }
  const std::string before = contents(photo);

  // A working folder deeper than the longest path the system resolves: the relative file fails
  // with the reason, the absolute one is converted.
  testing::writeGradient(folder.path() / "deep.png", "public.png");
  const auto deep = tavrin::testing::runProcess(
      "bash",
      {"-c",
       "cd \"$2\" && name=$(printf 'd%.0s' $(seq 200)) && for i in $(seq 25); do mkdir $name && cd $name; done && "
       "cp \"$2/deep.png\" rel.png && cp rel.png \"$2/rel-before.png\" && \"$1\" -- rel.png \"$3\"; status=$?; "
       "cmp -s rel.png \"$2/rel-before.png\" && echo unchanged; cd \"$2\" && rm -rf $name; exit $status",
       "bash", bundleExecutable("TavrinQuickActionInvert").string(), folder.path().string(), photo.string()},
      {"TAVRIN_UI=terminal"});
  EXPECT_EQ(deep.exitStatus, 1) << deep.standardError;
  EXPECT_TRUE(contains(deep.standardError, "rel.png: The file \"rel.png\" could not be read: file name too long."))
      << deep.standardError;
  EXPECT_EQ(deep.standardOutput, "unchanged\n");
  EXPECT_NE(contents(photo), before) << "the absolute file is converted too";
}

TEST(BatchPaths, SiblingsFolderSwappedForALinkMidRunStillGetsTheSibling) {
  tavrin::testing::TemporaryDirectory folder, elsewhere;
  std::filesystem::create_directories(folder.path() / "photos");
  // A HEIC source is decoded whole before anything is written, and is large enough that this
  // outlasts the few milliseconds the swap takes to start.
  testing::writeNoise(folder.path() / "photos" / "scan.heic", "public.heic", 1200, 900);
  const std::string source = contents(folder.path() / "photos" / "scan.heic");
  elsewhere.writeFile("keep.txt", "other files");
  // Once the bundle holds the photo and its folder open, the folder is stopped-swapped for a link.
  const auto result = shell(
      "\"$1\" -- \"$2/photos/scan.heic\" & pid=$!\n"
      "until fds=$(ls -l /proc/$pid/fd 2>/dev/null) && echo \"$fds\" | grep -q -- \"-> $2/photos\\$\" &&\n"
      "      echo \"$fds\" | grep -q -- \"-> $2/photos/scan.heic\\$\"; do\n"
      "  kill -0 $pid 2>/dev/null || { echo never-saw-the-folder; break; }\n"
      "done\n"
      "kill -STOP $pid; mv \"$2/photos\" \"$2/held\" && ln -s \"$3\" \"$2/photos\"; kill -CONT $pid\n"
      "wait $pid; echo status=$?\n",
      {bundleExecutable("TavrinQuickActionJPG").string(), folder.path().string(), elsewhere.path().string()});
  EXPECT_EQ(result.standardOutput, "status=0\n") << result.standardError;
  EXPECT_TRUE(isType(folder.path() / "held" / "scan.jpg", "public.jpeg"));
  EXPECT_EQ(contents(folder.path() / "held" / "scan.heic"), source);
  // Nothing went into the link's target: compared by name, so that a failure does not print images.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(elsewhere.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(contents(elsewhere.path() / "keep.txt"), "other files");
  EXPECT_TRUE(leftovers(folder.path() / "held").empty());
}

}  // namespace
}  // namespace tavrin::quickaction
