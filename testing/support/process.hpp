// Runs a program to completion and captures what it printed (for tests of the real executables).
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::testing {

struct ProcessResult {
  int exitStatus = -1;  // -1 when the process did not exit normally
  std::string standardOutput;
  std::string standardError;
};

// Runs `program` with `arguments`; `environment` entries ("NAME=value") are added to this
// process's environment. Standard input is /dev/null.
ProcessResult runProcess(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {});

// A started program that the test may kill; waits for it when destroyed.
class RunningProcess {
 public:
  RunningProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {});
  ~RunningProcess();
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;

  void kill(int signal);
  // Waits for the end; the exit status, or -1 when a signal ended it.
  int wait();

 private:
  int pid_ = -1;
  bool waited_ = false;
  int status_ = -1;
};

}  // namespace tavrin::testing
