// Real faults around writing, met by the bundles run from a shell: a process killed or signalled in
// the middle of a rewrite, a full file system, failing system calls, a file swapped while it is
// converted, links and selected files at a sibling's name, and an unprivileged user's protections.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <thread>

#include "quickaction/tests/bundle_process.hpp"
#include "quickaction/tests/image_fixtures.hpp"
#include "testing/support/process.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::quickaction {
namespace {

// Starts the bundle $3 on $1 with its file syncs held back, waits until its temporary file shows up
// in the folder $2, then runs the command $4; prints the bundle's exit status.
constexpr std::string_view duringTheWrite =
    "env --default-signal=INT,TERM,HUP strace -f -D -o /dev/null -e trace=fsync "
    "-e inject=fsync:delay_enter=1000000 \"$3\" -- \"$1\" & pid=$!\n"
    "until ls -A \"$2\" | grep -q '^\\.tavrin-'; do\n"
    "  kill -0 $pid 2>/dev/null || { echo never-saw-the-temporary; break; }; sleep 0.005\n"
    "done\n"
    "eval \"$4\"\n"
    "wait $pid; echo status=$?\n";

// Copies a best-quality JPEG, rewrites it once uninterrupted to learn the expected new bytes and
// how long a run takes, then repeats the rewrite 200 times, killing it at a random moment each
// time and requiring the file to be byte for byte either the old or the new one.
TEST(Faults, RewriteKilledAtAnyPointLeavesTheOldOrTheNewFileWhole) {
  tavrin::testing::TemporaryDirectory folder;
  // A best-quality JPEG, which the JPEG conversion rewrites in place at its own quality.
  const auto original = folder.path() / "original.jpg";
  testing::writeNoise(original, "public.jpeg", 1200, 900, {{"LossyCompressionQuality", 1.0}});
  const std::string oldBytes = contents(original);
  const auto executable = bundleExecutable("TavrinQuickActionJPG");
  const auto work = folder.path() / "photo.jpg";

  // One uninterrupted run gives the new file and how long a run takes.
  std::filesystem::copy_file(original, work);
  // The measured time covers process start, decoding, encoding and the swap, so it bounds where in
  // time the kill points below can land.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(tavrin::testing::runProcess(executable, {"--", work.string()}, {"TAVRIN_UI=terminal"}).exitStatus, 0);
  const auto runTime = std::chrono::steady_clock::now() - started;
  const std::string newBytes = contents(work);
  // If the rewrite left the bytes unchanged, old and new would be indistinguishable and the loop
  // could not tell a kill before the swap from one after it.
  ASSERT_TRUE(newBytes != oldBytes) << "the rewrite must change the file for this test to see it";

  // A fixed seed gives the same sequence of delays on every run, so a failing kill point can be
  // reproduced.
  std::mt19937 random(20261217);
  // Up to twice the measured run, so that a machine busier than during the measurement still has
  // kill points on both sides of the swap.
  std::uniform_int_distribution<long> delay(0, 2 * std::chrono::duration_cast<std::chrono::microseconds>(runTime).count());
  // Counts of kill points that found the old and the new file; together they always add up to the
  // number of passing iterations.
  int sawOld = 0, sawNew = 0;
  for (int point = 0; point < 200; ++point) {
    // The previous iteration leaves a file here, and copy_file with default options fails when the
    // destination already exists, so it is removed first.
    std::filesystem::remove(work);
    std::filesystem::copy_file(original, work);
    tavrin::testing::RunningProcess process(executable, {"--", work.string()}, {"TAVRIN_UI=terminal"});
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    // SIGKILL cannot be caught, so the bundle gets no chance to clean up; only the order in which
    // it writes and swaps can keep the file whole.
    process.kill(SIGKILL);
    process.wait();
    const std::string now = contents(work);
    // Any other content, such as a truncated file of fewer bytes, means a kill landed between
    // writing and a complete swap.
    ASSERT_TRUE(now == oldBytes || now == newBytes)
        << "kill point " << point << " left a file of " << now.size() << " bytes";
    (now == oldBytes ? sawOld : sawNew) += 1;
  }
  // Both outcomes should occur, or the kill points missed the write.
  EXPECT_GT(sawOld, 0);
  // For example, with a 40 ms measured run, delays are drawn from 0 to 80000 microseconds, so
  // roughly half should land after the run has finished and see the new file.
  EXPECT_GT(sawNew, 0);
}

// Mounts a tmpfs of one and a half times the source's size, copies the source onto it and inverts
// it there, so the rewrite's output runs out of space; the script reports whether the copy still
// matches the source.
TEST(Faults, FullFileSystemLeavesTheSourceAndFailsTheFileWithAReason) {
  // Mounting needs root, and unshare --mount keeps the tmpfs private to the child shell, so it
  // vanishes when that shell exits without unmounting anything on the host.
  if (::geteuid() != 0 || !commandWorks({"unshare", "--mount", "true"})) {
    GTEST_SKIP() << "needs root and mount namespaces to mount a small file system";
  }
  tavrin::testing::TemporaryDirectory folder;
  const auto source = folder.path() / "source.png";
  testing::writeNoise(source, "public.png", 300, 300);
  const auto size = std::filesystem::file_size(source);
  const auto mountPoint = folder.path() / "small";
  std::filesystem::create_directories(mountPoint);
  // Room for the source and less than one more copy of it.
  const std::string script =
      "mount -t tmpfs -o size=" + std::to_string(size * 3 / 2) + " tmpfs \"$1\" && cp \"$2\" \"$1/photo.png\" && "
      "\"$3\" -- \"$1/photo.png\"; status=$?; cmp -s \"$2\" \"$1/photo.png\" && echo source-unchanged; "
      "ls -A \"$1\"; exit $status";
  // After "sh" as $0, the positional parameters are $1 the mount point, $2 the source and $3 the
  // bundle; the script saves the bundle's status and exits with it, so cmp and ls cannot change
  // the reported status.
  const auto result = tavrin::testing::runProcess(
      "unshare", {"--mount", "sh", "-c", script, "sh", mountPoint.string(), source.string(),
                  bundleExecutable("TavrinQuickActionInvert").string()},
      {"TAVRIN_UI=terminal"});
  // Status 1 is what the bundle reports when a file fails, as opposed to a crash or a status from
  // the shell.
  EXPECT_EQ(result.exitStatus, 1) << result.standardError;
  EXPECT_NE(result.standardOutput.find("source-unchanged"), std::string::npos) << result.standardOutput;
  EXPECT_NE(result.standardError.find("photo.png: could not rewrite the file: The file \"photo.png\" could not "
                                      "be saved because there is not enough space."),
            std::string::npos)
      << result.standardError;
}

// Fills a 1 MiB tmpfs completely, then tries the in-place invert three times and a JPEG sibling
// once; afterwards both copies must match their sources and the folder must hold only the three
// files put there.
TEST(Faults, FullFileSystemNeverLeavesATemporaryHoweverOftenItIsTried) {
  if (::geteuid() != 0 || !commandWorks({"unshare", "--mount", "true"})) {
    GTEST_SKIP() << "needs root and mount namespaces to mount a small file system";
  }
  tavrin::testing::TemporaryDirectory folder;
  const auto source = folder.path() / "source.png";
  testing::writeNoise(source, "public.png", 300, 300);
  const auto scan = folder.path() / "scan.tif";
  // A TIFF makes the JPEG bundle write a new sibling file rather than rewrite in place, covering
  // the second way of writing.
  testing::writeGradient(scan, "public.tiff");
  const auto mountPoint = folder.path() / "small";
  std::filesystem::create_directories(mountPoint);
  // A file system filled to the last byte, then three tries of an in-place rewrite and one of a
  // sibling (scan.tif to scan.jpg).
  const std::string script =
      "mount -t tmpfs -o size=1m tmpfs \"$1\" && cp \"$2\" \"$1/photo.png\" && cp \"$3\" \"$1/scan.tif\" && "
      "{ cat /dev/zero > \"$1/filler\"; } 2>/dev/null; "
      "for try in 1 2 3; do \"$4\" -- \"$1/photo.png\"; done; \"$5\" -- \"$1/scan.tif\"; "
      "cmp -s \"$2\" \"$1/photo.png\" && cmp -s \"$3\" \"$1/scan.tif\" && echo unchanged; ls -A \"$1\"";
  // The parameters are $1 the mount point, $2 and $3 the PNG and TIFF sources, $4 the invert
  // bundle and $5 the JPEG bundle; cat stops when the space runs out, and its error is discarded.
  const auto result = tavrin::testing::runProcess(
      "unshare", {"--mount", "sh", "-c", script, "sh", mountPoint.string(), source.string(), scan.string(),
                  bundleExecutable("TavrinQuickActionInvert").string(), bundleExecutable("TavrinQuickActionJPG").string()},
      {"TAVRIN_UI=terminal"});
  EXPECT_TRUE(contains(result.standardError, "scan.tif: could not write scan.jpg: The file \"scan.jpg\" could not be "
                                             "saved because there is not enough space."))
      << result.standardError;
  // The exact ls listing proves that repeated failures left no temporary and no scan.jpg behind,
  // and "unchanged" proves both files survived.
  EXPECT_EQ(result.standardOutput, "unchanged\nfiller\nphoto.png\nscan.tif\n") << result.standardError;
}

// Uses strace fault injection to make fsync or the rename calls fail, and checks the error text
// for each, that the folder's snapshot is unchanged and that no leftovers remain.
TEST(Faults, InjectedSystemCallFailuresFailTheFileAndLeaveNoTemporary) {
  if (!commandWorks({"strace", "-o", "/dev/null", "true"})) GTEST_SKIP() << "needs strace to inject faults";
  struct Row {
    std::string bundle;
    std::string file;
    std::string injection;
    std::string reason;
  };
  // Each row fails a different step: fsync during an in-place rewrite, the rename of an in-place
  // rewrite, and the rename that puts a new sibling in place.
  const Row rows[] = {
      {"TavrinQuickActionInvert", "photo.png", "fsync:error=EIO",
       "photo.png: could not rewrite the file: The file \"photo.png\" could not be saved: input/output error."},
      {"TavrinQuickActionInvert", "photo.png", "renameat,renameat2:error=EXDEV",
       "photo.png: could not rewrite the file: The file \"photo.png\" could not be saved: invalid cross-device link."},
      {"TavrinQuickActionJPG", "scan.tif", "renameat,renameat2:error=EIO",
       "scan.tif: could not write scan.jpg: The file \"scan.jpg\" could not be saved: input/output error."},
  };
  for (const Row& row : rows) {
    tavrin::testing::TemporaryDirectory folder;
    testing::writeGradient(folder.path() / "photo.png", "public.png");
    testing::writeGradient(folder.path() / "scan.tif", "public.tiff");
    const auto before = snapshot(folder.path());
    // The syscall list before the colon is also the trace filter; for example
    // "renameat,renameat2:error=EXDEV" gives "renameat,renameat2".
    const std::string syscalls = row.injection.substr(0, row.injection.find(':'));
    // The -f flag follows child threads and processes so the failure reaches them too, and -o
    // /dev/null keeps the trace out of standard error, which is checked for the bundle's message.
    const auto result = tavrin::testing::runProcess(
        "strace", {"-f", "-o", "/dev/null", "-e", "trace=" + syscalls, "-e", "inject=" + row.injection,
                   bundleExecutable(row.bundle).string(), "--", (folder.path() / row.file).string()},
        terminalEnvironment(true));
    EXPECT_EQ(result.exitStatus, 1) << row.injection;
    EXPECT_TRUE(contains(result.standardError, row.reason)) << row.injection << "\n" << result.standardError;
    // Both files are written into each folder, so an equal snapshot shows that neither the target
    // nor the untouched neighbour changed.
    EXPECT_EQ(snapshot(folder.path()), before) << row.injection;
    EXPECT_TRUE(leftovers(folder.path()).empty()) << row.injection;
  }
}

// Holds the invert bundle in its first fsync, sends INT, TERM or HUP once the temporary exists,
// and expects the photo unchanged, no leftovers, and the status a shell reports for a process
// ended by that signal.
TEST(Faults, SignalDuringAWriteRemovesTheTemporaryAndEndsWithTheSignalsStatus) {
  if (!commandWorks({"strace", "-o", "/dev/null", "true"})) GTEST_SKIP() << "needs strace to hold a write back";
  // duringTheWrite runs the bundle in the background, where a non-interactive shell would leave
  // SIGINT ignored; its env --default-signal prefix restores the default action for all three
  // signals so that each can end the bundle.
  for (const auto& [name, number] : {std::pair{"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}}) {
    tavrin::testing::TemporaryDirectory folder;
    const auto photo = folder.path() / "photo.png";
    testing::writeGradient(photo, "public.png");
    const std::string before = contents(photo);
    // For duringTheWrite, $1 is the photo, $2 its folder to watch for a ".tavrin-" name, $3 the
    // bundle and $4 the command run once that name appears, here killing $pid.
    const auto result = shell(std::string(duringTheWrite),
                              {photo.string(), folder.path().string(),
                               bundleExecutable("TavrinQuickActionInvert").string(),
                               std::string("kill -s ") + name + " $pid"},
                              true);
    // A shell reports 128 plus the signal number, for example 130 for SIGINT (2), 143 for SIGTERM
    // (15) and 129 for SIGHUP (1).
    EXPECT_TRUE(contains(result.standardOutput, "status=" + std::to_string(128 + number)))
        << name << ": " << result.standardOutput << result.standardError;
    EXPECT_EQ(contents(photo), before) << name;
    EXPECT_TRUE(leftovers(folder.path()).empty()) << name;
  }
}

// While the JPEG rewrite is held in fsync, the photo is deleted and replaced by a symbolic link to
// a file in another folder; the bundle must notice, fail the file, and write through neither the
// link nor its target.
TEST(Faults, FileSwappedForALinkDuringItsRewriteIsLeftAloneAndSoIsTheLinksTarget) {
  if (!commandWorks({"strace", "-o", "/dev/null", "true"})) GTEST_SKIP() << "needs strace to hold a write back";
  tavrin::testing::TemporaryDirectory folder, elsewhere;
  const auto photo = folder.path() / "photo.jpg";
  testing::writeNoise(photo, "public.jpeg", 64, 64, {{"LossyCompressionQuality", 1.0}});
  const auto precious = elsewhere.path() / "precious.jpg";
  testing::writeNoise(precious, "public.jpeg", 32, 32);
  const std::string preciousBytes = contents(precious);
  const auto result = shell(std::string(duringTheWrite),
                            {photo.string(), folder.path().string(), bundleExecutable("TavrinQuickActionJPG").string(),
                             "rm \"$1\" && ln -s '" + precious.string() + "' \"$1\""},
                            true);
  EXPECT_TRUE(contains(result.standardOutput, "status=1")) << result.standardOutput;
  EXPECT_TRUE(contains(result.standardError, "photo.jpg: the file changed while it was being converted."))
      << result.standardError;
  EXPECT_EQ(contents(precious), preciousBytes);
  // The link still being there shows that the finished rewrite was not moved over the swapped-in
  // name.
  EXPECT_TRUE(std::filesystem::is_symlink(photo));
  EXPECT_TRUE(leftovers(folder.path()).empty());
  EXPECT_TRUE(leftovers(elsewhere.path()).empty());
}

// Selects x.jpg, a PNG whose JPEG name is its own name, together with a.png and a.jpg, whose
// sibling name is a.jpg; both are refused while a.jpg itself is still rewritten, whichever order
// the pair is selected in.
TEST(Faults, SiblingNeverReplacesTheSourceOrAnotherSelectedFile) {
  tavrin::testing::TemporaryDirectory folder;
  const auto in = [&](const char* name) { return (folder.path() / name).string(); };
  // A PNG named as the JPEG it would become, and a pair that would meet at a.jpg, in both orders.
  testing::writeNoise(in("x.jpg"), "public.png", 40, 30);
  testing::writeNoise(in("a.png"), "public.png", 40, 30);
  testing::writeNoise(in("a.jpg"), "public.jpeg", 40, 30, {{"LossyCompressionQuality", 1.0}});
  const std::string originalJpeg = contents(in("a.jpg"));
  // Running both orders shows that the refusal does not depend on whether a.jpg was processed
  // before or after a.png.
  for (const auto& order : {std::vector<std::string>{in("a.png"), in("a.jpg")}, {in("a.jpg"), in("a.png")}}) {
    const std::string pngBefore = contents(in("a.png")), xBefore = contents(in("x.jpg"));
    const auto result = shell("\"$1\" -- \"$2\" \"$3\" \"$4\"",
                              {bundleExecutable("TavrinQuickActionJPG").string(), in("x.jpg"), order[0], order[1]});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(contains(result.standardError, "x.jpg: the converted image would replace the file itself."))
        << result.standardError;
    EXPECT_TRUE(contains(result.standardError, "a.png: the converted image would replace a.jpg, which is selected too."))
        << result.standardError;
    EXPECT_EQ(contents(in("x.jpg")), xBefore);
    EXPECT_EQ(contents(in("a.png")), pngBefore);
    // a.jpg is rewritten in place from its own pixels, never replaced by a.png's.
    EXPECT_TRUE(isType(in("a.jpg"), "public.jpeg"));
    // Its bytes changing proves a.jpg was rewritten from its own best-quality pixels, and the type
    // check above shows a.png's output did not take its place.
    EXPECT_NE(contents(in("a.jpg")), originalJpeg);
    // The rewrite consumed the best-quality original, so a fresh best-quality a.jpg is written for
    // the next order.
    std::filesystem::remove(in("a.jpg"));
    testing::writeNoise(in("a.jpg"), "public.jpeg", 40, 30, {{"LossyCompressionQuality", 1.0}});
  }
  EXPECT_TRUE(leftovers(folder.path()).empty());

  // An animated GIF saved under a PNG name is not replaced by its one-frame grayscale PNG.
  const auto corpus = tavrin::testing::corpusDirectory();
  // Everything above has already run and been checked, so only the animated GIF case is skipped.
  if (corpus.empty()) GTEST_SKIP() << "the image corpus is absent";
  std::filesystem::copy_file(corpus / "gif-animated-5frames-dispose-previous.gif", in("anim.png"));
  const std::string gif = contents(in("anim.png"));
  // The grayscale bundle would write a PNG to anim.png, the file's own name, so it must refuse
  // instead of turning the animation into one frame.
  const auto result = shell("\"$1\" -- \"$2\"", {bundleExecutable("TavrinQuickActionGrayscale").string(), in("anim.png")});
  EXPECT_TRUE(contains(result.standardError, "anim.png: the converted image would replace the file itself."))
      << result.standardError;
  EXPECT_EQ(contents(in("anim.png")), gif);
}

// scan.jpg starts as a link to an unrelated file and link.jpg as a link to a real JPEG; the
// sibling write replaces the scan.jpg link with a real JPEG, while the linked source is rewritten
// at its target with its link kept.
TEST(Faults, LinkAtTheSiblingsNameIsReplacedWhileALinkedSourceIsRewrittenAtItsTarget) {
  tavrin::testing::TemporaryDirectory folder, elsewhere;
  testing::writeGradient(folder.path() / "scan.tif", "public.tiff");
  const auto precious = elsewhere.writeFile("file", "precious bytes");
  std::filesystem::create_symlink(precious, folder.path() / "scan.jpg");
  const auto realJpeg = elsewhere.path() / "real.jpg";
  testing::writeNoise(realJpeg, "public.jpeg", 40, 30, {{"LossyCompressionQuality", 1.0}});
  const std::string realBefore = contents(realJpeg);
  std::filesystem::create_symlink(realJpeg, folder.path() / "link.jpg");

  const auto result = shell("\"$1\" -- \"$2\" \"$3\"", {bundleExecutable("TavrinQuickActionJPG").string(),
                                                        (folder.path() / "scan.tif").string(),
                                                        (folder.path() / "link.jpg").string()});
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_FALSE(std::filesystem::is_symlink(folder.path() / "scan.jpg"));
  EXPECT_TRUE(isType(folder.path() / "scan.jpg", "public.jpeg"));
  // The link's old target keeps its bytes, so the sibling was not written through the link.
  EXPECT_EQ(contents(precious), "precious bytes");
  EXPECT_TRUE(std::filesystem::is_symlink(folder.path() / "link.jpg"));
  EXPECT_NE(contents(realJpeg), realBefore);
  EXPECT_TRUE(isType(realJpeg, "public.jpeg"));
  EXPECT_TRUE(leftovers(folder.path()).empty());
  EXPECT_TRUE(leftovers(elsewhere.path()).empty());
}

// Passes a named pipe, a character device and a real PNG in one batch; the first two are refused
// by kind and the PNG after them is still inverted.
TEST(Faults, PipesAndDevicesAmongTheFilesAreRefusedAndTheBatchGoesOn) {
  tavrin::testing::TemporaryDirectory folder;
  const auto pipe = folder.path() / "pipe.png";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  const auto photo = folder.path() / "photo.png";
  testing::writeGradient(photo, "public.png");
  const std::string before = contents(photo);
  // A blocking open of the pipe would never return: the time limit turns that into a failure.
  const auto result = shell("timeout 60 \"$1\" -- \"$2\" /dev/zero \"$3\"",
                            {bundleExecutable("TavrinQuickActionInvert").string(), pipe.string(), photo.string()});
  // timeout ends a hung run with its own status 124, so a status of 1 also shows the bundle did
  // not block on the pipe.
  EXPECT_EQ(result.exitStatus, 1) << result.standardError;
  EXPECT_TRUE(contains(result.standardError, "pipe.png: this is a named pipe, not an image file.")) << result.standardError;
  EXPECT_TRUE(contains(result.standardError, "zero: this is a device, not an image file.")) << result.standardError;
  // The photo comes last, so its changed bytes show that the batch went on after both refusals.
  EXPECT_NE(contents(photo), before);
  EXPECT_TRUE(isType(photo, "public.png"));
}

// Runs the JPEG bundle as uid and gid 65534 with no groups, in a new session without a controlling
// terminal, on a TIFF whose sibling it may not write, once in a read-only folder and once beside a
// write-protected scan.jpg; the refusal must be logged and the save cancelled.
TEST(Faults, RefusedSiblingForAnUnprivilegedUserAsksAndIsCancelledWithoutATerminal) {
  if (!canRunAsAnotherUser()) GTEST_SKIP() << "needs root to run the bundle as another user";
  SharedFolder shared;
  const auto executable = shared.bundleCopy("TavrinQuickActionJPG");
  // A folder the user may read but not write, and one the user owns with a write-protected sibling.
  const auto readOnly = shared.path() / "read-only";
  std::filesystem::create_directories(readOnly);
  testing::writeGradient(readOnly / "scan.tif", "public.tiff");
  const auto owned = shared.userFolder("owned");
  testing::writeGradient(owned / "scan.tif", "public.tiff");
  const auto protectedSibling = owned / "scan.jpg";
  // The sibling holds text rather than an image, so an equal snapshot afterwards shows it was
  // neither replaced nor rewritten.
  std::ofstream(protectedSibling) << "an older conversion";
  ::chown(protectedSibling.c_str(), nobody, nobody);
  ::chmod(protectedSibling.c_str(), 0444);
  for (const auto& folder : {readOnly, owned}) {
    const auto before = snapshot(folder);
    // setsid -w waits for the bundle and returns its status; the new session has no terminal, so
    // the question the bundle would ask is cancelled rather than answered.
    const auto result = tavrin::testing::runProcess(
        "setsid", {"-w", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", executable.string(), "--",
                   (folder / "scan.tif").string()},
        {"TAVRIN_UI=terminal", "TAVRIN_LOG_STDERR=1"});
    EXPECT_EQ(result.exitStatus, 1) << result.standardError;
    EXPECT_TRUE(contains(result.standardError, "jpg: sibling write refused (Error Domain=NSCocoaErrorDomain Code=513"))
        << result.standardError;
    EXPECT_TRUE(contains(result.standardError, "scan.tif: save cancelled.")) << result.standardError;
    EXPECT_EQ(snapshot(folder), before) << folder;
    EXPECT_TRUE(leftovers(folder).empty());
  }
}

// As uid 65534, inverts a write-protected file, an unreadable file and an ordinary one, plus a
// file in a folder that may be written and entered but not listed; only the protected and locked
// files fail, each with its own message.
TEST(Faults, UnprivilegedUserCannotRewriteAWriteProtectedFileNorReadALockedOne) {
  if (!canRunAsAnotherUser()) GTEST_SKIP() << "needs root to run the bundle as another user";
  SharedFolder shared;
  const auto executable = shared.bundleCopy("TavrinQuickActionInvert");
  const auto folder = shared.userFolder("photos");
  // Modes 0444 and 0 make the first two files unwritable and unreadable for their owner, while
  // 0644 leaves the third writable.
  for (const auto& [name, mode] : {std::pair{"protected.png", 0444}, {"locked.png", 0}, {"fine.png", 0644}}) {
    testing::writeGradient(folder / name, "public.png");
    ::chown((folder / name).c_str(), nobody, nobody);
    ::chmod((folder / name).c_str(), static_cast<mode_t>(mode));
  }
  // A folder the user may write and pass through but not list still has its files rewritten.
  const auto unlisted = shared.userFolder("unlisted");
  testing::writeGradient(unlisted / "inside.png", "public.png");
  ::chown((unlisted / "inside.png").c_str(), nobody, nobody);
  const std::string insideBefore = contents(unlisted / "inside.png");
  ::chmod(unlisted.c_str(), 0311);
  // Taken before the run, this snapshot is compared file by file below to show which files the
  // bundle changed.
  const auto before = snapshot(folder);
  const auto result = tavrin::testing::runProcess(
      "setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", executable.string(), "--",
                  (folder / "protected.png").string(), (folder / "locked.png").string(), (folder / "fine.png").string(),
                  (unlisted / "inside.png").string()},
      {"TAVRIN_UI=terminal"});
  ::chmod(unlisted.c_str(), 0755);
  // Mode 0311 leaves the folder writable and enterable but not readable; the folder's mode is set
  // back to 0755 right after the run so that it can be listed here.
  EXPECT_NE(contents(unlisted / "inside.png"), insideBefore) << result.standardError;
  EXPECT_TRUE(leftovers(unlisted).empty());
  // One failed file makes the whole batch exit with 1 even though two other files were rewritten.
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(contains(result.standardError,
                       "protected.png: could not rewrite the file: You do not have permission to save the file "
                       "\"protected.png\": the file itself is write-protected."))
      << result.standardError;
  EXPECT_TRUE(contains(result.standardError,
                       "locked.png: The file \"locked.png\" could not be opened because you do not have permission "
                       "to view it."))
      << result.standardError;
  // The snapshot is looked up by file name; at() would throw if a file had disappeared.
  const auto after = snapshot(folder);
  EXPECT_EQ(after.at("protected.png"), before.at("protected.png"));
  EXPECT_EQ(after.at("locked.png"), before.at("locked.png"));
  // fine.png is selected after the two failing files, so its change shows the batch continued past
  // them.
  EXPECT_NE(after.at("fine.png"), before.at("fine.png")) << "the batch went on to the next file";
  EXPECT_TRUE(leftovers(folder).empty());
}

}  // namespace
}  // namespace tavrin::quickaction
