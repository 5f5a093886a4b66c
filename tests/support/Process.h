// Starting the real program as a child process (Linux): arguments, extra environment, its own
// folder as the working folder, its output and errors kept in a file; signals and waiting with a time limit.
#pragma once

#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace vestrel::test {

class TProcess {
 public:
  TProcess(const std::filesystem::path& exe, const std::vector<std::string>& args,
           const std::vector<std::string>& env, const std::filesystem::path& stderrFile) {
    FPid = fork();
    if (FPid == 0) {
      chdir(exe.parent_path().c_str());
      const int err = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) {
        dup2(err, 1);  // the output too, in order with the errors
        dup2(err, 2);
      }
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv{const_cast<char*>(exe.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
  }
  ~TProcess() {
    if (FPid > 0 && !FExited) {
      kill(FPid, SIGKILL);
      Wait(std::chrono::seconds(5));
    }
  }
  void Signal(int signal) { kill(FPid, signal); }
  // The exit code, or -1 when it did not end in time (or ended by a signal).
  int Wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(FPid, &status, WNOHANG) == FPid) {
        FExited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  bool Running() {
    int status = 0;
    if (FExited) return false;
    if (waitpid(FPid, &status, WNOHANG) == FPid) FExited = true;
    return !FExited;
  }

 private:
  pid_t FPid = -1;
  bool FExited = false;
};

}  // namespace vestrel::test

#endif
