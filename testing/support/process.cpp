/*
 * Starts programs with posix_spawnp, with the current environment overridden by the given entries
 * and stdin read from /dev/null. runProcess sends stdout and stderr into files in a temporary
 * directory, waits for the child, then reads both files. RunningProcess discards the child's
 * output and is meant for a child a test signals and waits on later; its status is collected once
 * and cached.
 */
#include "testing/support/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "testing/support/temporary_directory.hpp"

extern char** environ;

namespace tavrin::testing {
namespace {

std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts the program with the environment extended by `environment`, stdin from /dev/null and
// stdout and stderr into the given files (or /dev/null).
pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, const std::string& outPath,
            const std::string& errPath) {
  std::vector<std::string> argvStrings{program.string()};
  argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argvStrings) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // Drops each inherited entry whose name is given in `environment`, then appends the given
  // entries, so PATH=/bin with {"PATH=/x"} yields only PATH=/x.
  std::vector<std::string> envStrings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const std::string& added : environment) {
      if (added.substr(0, added.find('=')) == name) replaced = true;
    }
    if (!replaced) envStrings.push_back(text);
  }
  envStrings.insert(envStrings.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (std::string& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  // The argument and environment strings must outlive this call, since the char pointers point
  // into them.
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw std::runtime_error("could not start " + program.string() + ": " + std::strerror(spawned));
  }
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  // The exit code on a normal exit; -1 when the child ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

RunningProcess::RunningProcess(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment)
    : pid_(spawn(program, arguments, environment, "/dev/null", "/dev/null")) {}

// Reaps the child if nobody has yet, and blocks until it ends, so a child that would not exit must
// be killed first.
RunningProcess::~RunningProcess() {
  if (!waited_) wait();
}

void RunningProcess::kill(int signal) { ::kill(pid_, signal); }

// Caches the status, because a second waitpid on a child already reaped would fail.
int RunningProcess::wait() {
  if (!waited_) {
    status_ = waitFor(pid_);
    waited_ = true;
  }
  return status_;
}

ProcessResult runProcess(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment) {
  TemporaryDirectory capture;
  const std::string outPath = (capture.path() / "stdout").string();
  const std::string errPath = (capture.path() / "stderr").string();

  const pid_t pid = spawn(program, arguments, environment, outPath, errPath);
  const int status = waitFor(pid);
  ProcessResult result;
  result.exitStatus = status;
  // The files are read only after the child has ended, so both hold everything it wrote.
  result.standardOutput = readAll(outPath);
  result.standardError = readAll(errPath);
  return result;
}

}  // namespace tavrin::testing
