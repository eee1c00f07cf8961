// Real faults around writing: a process killed in the middle of an in-place rewrite, a full file
// system, and a folder that refuses the sibling to an unprivileged user.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "quickaction/tests/image_fixtures.hpp"
#include "testing/support/process.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::quickaction {
namespace {

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path bundleExecutable(const std::string& name) {
  return std::filesystem::path(TAVRIN_BUILD_DIR) / "bundles" / (name + ".appex") / name;
}

bool commandWorks(const std::vector<std::string>& command) {
  try {
    return tavrin::testing::runProcess(command.front(), {command.begin() + 1, command.end()}).exitStatus == 0;
  } catch (const std::exception&) {
    return false;
  }
}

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
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(tavrin::testing::runProcess(executable, {"--", work.string()}, {"TAVRIN_UI=terminal"}).exitStatus, 0);
  const auto runTime = std::chrono::steady_clock::now() - started;
  const std::string newBytes = contents(work);
  ASSERT_TRUE(newBytes != oldBytes) << "the rewrite must change the file for this test to see it";

  std::mt19937 random(20261217);
  // Up to twice the measured run, so that a machine busier than during the measurement still has
  // kill points on both sides of the swap.
  std::uniform_int_distribution<long> delay(0, 2 * std::chrono::duration_cast<std::chrono::microseconds>(runTime).count());
  int sawOld = 0, sawNew = 0;
  for (int point = 0; point < 200; ++point) {
    std::filesystem::remove(work);
    std::filesystem::copy_file(original, work);
    tavrin::testing::RunningProcess process(executable, {"--", work.string()}, {"TAVRIN_UI=terminal"});
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    process.kill(SIGKILL);
    process.wait();
    const std::string now = contents(work);
    ASSERT_TRUE(now == oldBytes || now == newBytes)
        << "kill point " << point << " left a file of " << now.size() << " bytes";
    (now == oldBytes ? sawOld : sawNew) += 1;
  }
  // Both outcomes should occur, or the kill points missed the write.
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

TEST(Faults, FullFileSystemLeavesTheSourceAndFailsTheFileWithAReason) {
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
  const auto result = tavrin::testing::runProcess(
      "unshare", {"--mount", "sh", "-c", script, "sh", mountPoint.string(), source.string(),
                  bundleExecutable("TavrinQuickActionInvert").string()},
      {"TAVRIN_UI=terminal"});
  EXPECT_EQ(result.exitStatus, 1) << result.standardError;
  EXPECT_NE(result.standardOutput.find("source-unchanged"), std::string::npos) << result.standardOutput;
  EXPECT_NE(result.standardError.find("photo.png: could not rewrite the file: The file \"photo.png\" could not "
                                      "be saved because there is not enough space."),
            std::string::npos)
      << result.standardError;
}

TEST(Faults, RefusedSiblingForAnUnprivilegedUserAsksAndIsCancelledWithoutATerminal) {
  if (::geteuid() != 0 || !commandWorks({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "true"})) {
    GTEST_SKIP() << "needs root to run the bundle as another user";
  }
  tavrin::testing::TemporaryDirectory folder;
  std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
  const auto source = folder.path() / "scan.tif";
  testing::writeGradient(source, "public.tiff");
  std::filesystem::permissions(source, std::filesystem::perms(0644));
  // The build folder must be reachable for the other user.
  const auto result = tavrin::testing::runProcess(
      "setsid", {"-w", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                 bundleExecutable("TavrinQuickActionJPG").string(), "--", source.string()},
      {"TAVRIN_UI=terminal", "TAVRIN_LOG_STDERR=1"});
  if (result.exitStatus == 126 || result.standardError.find("Permission denied") != std::string::npos) {
    GTEST_SKIP() << "the bundle is not executable by another user here: " << result.standardError;
  }
  EXPECT_EQ(result.exitStatus, 1) << result.standardError;
  EXPECT_NE(result.standardError.find("jpg: sibling write refused (Error Domain=NSCocoaErrorDomain Code=513"),
            std::string::npos)
      << result.standardError;
  EXPECT_NE(result.standardError.find("scan.tif: save cancelled."), std::string::npos) << result.standardError;
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "scan.jpg"));
}

}  // namespace
}  // namespace tavrin::quickaction
