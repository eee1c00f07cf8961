// A bundle survives its own output: whatever stderr is, every file of the batch is converted and
// the exit status says how the batch went; names never reach the terminal unescaped.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "quickaction/tests/image_fixtures.hpp"
#include "testing/support/environment_scope.hpp"
#include "testing/support/process.hpp"
#include "testing/support/temporary_directory.hpp"

extern char** environ;

namespace tavrin::quickaction {
namespace {

std::filesystem::path bundleExecutable(const std::string& name) {
  return std::filesystem::path(TAVRIN_BUILD_DIR) / "bundles" / (name + ".appex") / name;
}

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

enum class Stderr { closed, brokenPipe, full };

// Runs `program` with stdin and stdout on /dev/null and stderr as `kind` says; the exit status,
// or minus the signal that ended it.
int runWithStderr(const std::filesystem::path& program, const std::vector<std::string>& arguments, Stderr kind) {
  std::vector<std::string> argvStrings{program.string()};
  argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argvStrings) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int pipeEnds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  switch (kind) {
    case Stderr::closed: posix_spawn_file_actions_addclose(&actions, 2); break;
    case Stderr::full: posix_spawn_file_actions_addopen(&actions, 2, "/dev/full", O_WRONLY, 0); break;
    case Stderr::brokenPipe:
      // The reader is gone before the program starts: every write to stderr meets EPIPE.
      EXPECT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
      ::close(pipeEnds[0]);
      posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
      break;
  }
  // The child starts with the default SIGPIPE disposition, as from a shell.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
  if (spawned != 0) return -1000;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(ProcessOutput, ClosedFullOrBrokenStderrNeverStopsTheBatch) {
  tavrin::testing::TemporaryDirectory folder;
  const auto bundle = bundleExecutable("TavrinQuickActionInvert");
  const tavrin::testing::EnvironmentScope environment{
      {"TAVRIN_UI", "terminal"}, {"TAVRIN_LOG_STDERR", "1"}, {"DISPLAY", std::nullopt},
      {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}};
  // The bytes a run with a working stderr writes, to compare every other run with.
  const std::vector<std::string> names{"a.png", "b.png", "c.png"};
  testing::writeGradient(folder.path() / "original.png", "public.png", 24, 16);
  std::filesystem::copy_file(folder.path() / "original.png", folder.path() / "expected.png");
  ASSERT_EQ(tavrin::testing::runProcess(bundle, {(folder.path() / "expected.png").string()}).exitStatus, 0);
  const std::string expected = contents(folder.path() / "expected.png");
  ASSERT_NE(expected, contents(folder.path() / "original.png"));

  struct Row {
    Stderr kind;
    bool withAFailure;  // a fourth file that is no image: the batch ends cancelled, code 1
  };
  const Row rows[] = {{Stderr::closed, false}, {Stderr::brokenPipe, false}, {Stderr::full, false},
                      {Stderr::closed, true},  {Stderr::brokenPipe, true},  {Stderr::full, true}};
  for (const Row& row : rows) {
    const auto batch = folder.path() / ("batch" + std::to_string(&row - rows));
    std::filesystem::create_directory(batch);
    std::vector<std::string> arguments{"--"};
    for (const std::string& name : names) {
      std::filesystem::copy_file(folder.path() / "original.png", batch / name);
      arguments.push_back((batch / name).string());
    }
    if (row.withAFailure) {
      folder.writeFile(batch.filename().string() + "/notes.png", "not an image");
      arguments.insert(arguments.begin() + 2, (batch / "notes.png").string());
    }
    const int status = runWithStderr(bundle, arguments, row.kind);
    EXPECT_EQ(status, row.withAFailure ? 1 : 0) << "stderr kind " << static_cast<int>(row.kind);
    for (const std::string& name : names) {
      EXPECT_TRUE(contents(batch / name) == expected)
          << name << " not converted, stderr kind " << static_cast<int>(row.kind);
    }
  }
}

TEST(ProcessOutput, FileNamesReachStderrEscapedInEveryLine) {
  tavrin::testing::TemporaryDirectory folder;
  // A name that would clear the screen and forge a line of its own.
  const std::string name = "a\x1b[2J\nb.png: converted.\r\xc2\x9b.png";
  folder.writeFile(name, "not an image");
  const auto result = tavrin::testing::runProcess(
      bundleExecutable("TavrinQuickActionGrayscale"), {"--", (folder.path() / name).string()},
      {"TAVRIN_UI=terminal", "TAVRIN_LOG_STDERR=1"});
  EXPECT_EQ(result.exitStatus, 1) << result.standardError;
  const std::string shown = "a\\x1B[2J\\nb.png: converted.\\r\\u009B.png";
  // The log line, the alert's line and the cancellation line all show it escaped.
  std::size_t lines = 0;
  for (std::size_t at = result.standardError.find(shown); at != std::string::npos;
       at = result.standardError.find(shown, at + 1)) {
    ++lines;
  }
  EXPECT_GE(lines, 3u) << result.standardError;
  EXPECT_EQ(result.standardError.find_first_of("\x1b\r"), std::string::npos) << result.standardError;
  EXPECT_EQ(result.standardError.find("\nb.png"), std::string::npos) << result.standardError;
  EXPECT_EQ(result.standardError.find("\xc2\x9b"), std::string::npos) << result.standardError;
}

}  // namespace
}  // namespace tavrin::quickaction
