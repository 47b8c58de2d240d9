//===- BenchChild.h - Timing child processes and taking medians -*- C++ -*-===//
//
// Whole processes are what users run: start-up, reading and peak memory
// included. Rounds of them are summarised by their median, which one slow
// round on a noisy machine does not move.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIK_BENCH_BENCHCHILD_H
#define TOVIK_BENCH_BENCHCHILD_H

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/StringRef.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace tovik::bench {

template <typename T> T median(std::vector<T> V) {
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

/// CPU time of this whole process, all its threads, in seconds.
inline double processCPUSeconds() {
  timespec T;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
  return T.tv_sec + T.tv_nsec / 1e9;
}

struct ChildRun {
  /// The exit status; -1 when the child was killed by a signal.
  int ExitCode = -1;
  double WallSeconds = 0;
  /// User plus system time.
  double CPUSeconds = 0;
  long MaxRSSKB = 0;
};

/// Runs Argv (Argv[0] a path) with its standard output sent to StdoutPath,
/// which is created or truncated, and its standard error to StderrPath
/// unless that is empty; none when it cannot be started.
inline std::optional<ChildRun>
runChild(llvm::ArrayRef<std::string> Argv,
         llvm::StringRef StdoutPath = "/dev/null",
         llvm::StringRef StderrPath = "") {
  std::string OutPath = StdoutPath.str(), ErrPath = StderrPath.str();
  std::vector<char *> CArgv;
  for (const std::string &A : Argv)
    CArgv.push_back(const_cast<char *>(A.c_str()));
  CArgv.push_back(nullptr);

  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, OutPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!ErrPath.empty())
    posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, ErrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  auto Start = std::chrono::steady_clock::now();
  pid_t Pid;
  int Spawned =
      posix_spawn(&Pid, CArgv[0], &Actions, nullptr, CArgv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (Spawned != 0)
    return std::nullopt;
  int Status = 0;
  struct rusage Usage;
  while (wait4(Pid, &Status, 0, &Usage) < 0 && errno == EINTR)
    ;
  auto Stop = std::chrono::steady_clock::now();
  auto Secs = [](const timeval &T) { return T.tv_sec + T.tv_usec / 1e6; };
  ChildRun R;
  R.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  R.WallSeconds = std::chrono::duration<double>(Stop - Start).count();
  R.CPUSeconds = Secs(Usage.ru_utime) + Secs(Usage.ru_stime);
  R.MaxRSSKB = Usage.ru_maxrss;
  return R;
}

} // namespace tovik::bench

#endif
