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
    // Everything the child needs is made here: between fork and exec a child of a process with
    // threads may only make system calls (a lock another thread held at the fork stays held).
    const std::string folder = exe.parent_path().string();
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('=') + 1);
      bool replaced = false;
      for (const std::string& extra : env) replaced = replaced || extra.rfind(name, 0) == 0;
      if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    FPid = fork();
    if (FPid == 0) {
      if (chdir(folder.c_str()) != 0) _exit(126);
      const int err = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) {
        dup2(err, 1);  // the output too, in order with the errors
        dup2(err, 2);
      }
      execve(exe.c_str(), argv.data(), envp.data());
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
        FExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return FExitCode;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  bool Running() {
    int status = 0;
    if (FExited) return false;
    if (waitpid(FPid, &status, WNOHANG) == FPid) {
      FExited = true;
      FExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return !FExited;
  }
  // How it ended, for a failure's message: "running", "exit code N" or "ended by a signal".
  std::string State() {
    if (Running()) return "running";
    return FExitCode >= 0 ? "exit code " + std::to_string(FExitCode) : "ended by a signal";
  }

 private:
  pid_t FPid = -1;
  bool FExited = false;
  int FExitCode = -1;
};

}  // namespace vestrel::test

#endif
