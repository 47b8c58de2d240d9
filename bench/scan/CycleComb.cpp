//===- CycleComb.cpp - Import cycles at scale -----------------------------===//
//
// The cycle comb: a chain of N textual interfaces, each importing the next
// and the first, so that every module is in one strongly connected
// component with N back edges. Scans it with modscout at 1,000, 2,000, 4,000
// and 8,000 modules, each run a child process of its own, and prints per
// size the median CPU time, peak resident memory and bytes of standard
// error, and per doubling the ratio of each beside the target (2.2). A
// driver given with -modscout (an older build, say) is measured the same
// way in the same run, as the baseline.
//
// Usage: scan-cycle-comb [-runs R] [-modscout PATH]
//
//===----------------------------------------------------------------------===//

#include "llvm/ADT/SmallString.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Format.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/Program.h"
#include "llvm/Support/raw_ostream.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace llvm;

static cl::opt<unsigned> Runs("runs", cl::desc("Runs per size (median)"),
                              cl::init(3));
static cl::opt<std::string>
    Baseline("modscout", cl::desc("Also measure this modscout, as baseline"),
             cl::init(""));

namespace {

constexpr double Target = 2.2;

struct Sample {
  double CPU = 0;
  long PeakKB = 0;
  uint64_t StderrBytes = 0;
};

void writeComb(StringRef Root, unsigned N) {
  sys::fs::create_directories(Root + "/I");
  for (unsigned I = 0; I < N; ++I) {
    std::string S;
    if (I + 1 < N)
      S += "import M" + std::to_string(I + 1) + "\n";
    if (I != 0)
      S += "import M0\n";
    std::ofstream(Root.str() + "/I/M" + std::to_string(I) + ".tovikinterface")
        << S;
  }
  std::ofstream(Root.str() + "/main.tovik") << "import M0\n";
}

/// Runs the driver on the comb in Root; false when it does not exit 0.
bool scanOnce(const std::string &Driver, StringRef Root, Sample &Out) {
  int Pipe[2];
  if (pipe(Pipe))
    return false;
  pid_t Pid = fork();
  if (Pid < 0)
    return false;
  if (Pid == 0) {
    close(Pipe[0]);
    dup2(Pipe[1], 2);
    int Null = open("/dev/null", O_WRONLY);
    dup2(Null, 1);
    std::string Cwd = Root.str(), MC = Root.str() + "/MC";
    const char *Argv[] = {Driver.c_str(), "-action",    "scan_dependency",
                          "-cwd",         Cwd.c_str(),  "--",
                          "-I",           "I",          "-module-cache-path",
                          MC.c_str(),     "main.tovik", nullptr};
    execv(Driver.c_str(), const_cast<char **>(Argv));
    _exit(127);
  }
  close(Pipe[1]);
  char Buffer[65536];
  Out.StderrBytes = 0;
  for (ssize_t R; (R = read(Pipe[0], Buffer, sizeof Buffer)) > 0;)
    Out.StderrBytes += R;
  close(Pipe[0]);
  int Status;
  rusage U;
  if (wait4(Pid, &Status, 0, &U) != Pid || !WIFEXITED(Status) ||
      WEXITSTATUS(Status) != 0)
    return false;
  Out.CPU = U.ru_utime.tv_sec + U.ru_utime.tv_usec / 1e6 + U.ru_stime.tv_sec +
            U.ru_stime.tv_usec / 1e6;
  Out.PeakKB = U.ru_maxrss;
  return true;
}

template <typename T> T median(std::vector<T> V) {
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

/// The table for one driver; false when a run failed. Within is cleared
/// when a doubling exceeds the target.
bool measure(const std::string &Driver, StringRef Root, bool &Within) {
  outs() << "driver: " << Driver << "\n";
  outs() << format("%8s %10s %7s %10s %7s %12s %7s\n", "modules", "CPU ms",
                   "ratio", "peak KB", "ratio", "stderr B", "ratio");
  Sample Last;
  for (unsigned N : {1000u, 2000u, 4000u, 8000u}) {
    SmallString<256> Dir(Root);
    sys::path::append(Dir, std::to_string(N));
    sys::fs::remove_directories(Dir);
    writeComb(Dir, N);
    std::vector<double> CPU;
    std::vector<long> Peak;
    std::vector<uint64_t> Err;
    for (unsigned R = 0; R < std::max(1u, Runs.getValue()); ++R) {
      Sample S;
      if (!scanOnce(Driver, Dir, S)) {
        errs() << "scan-cycle-comb: the scan at " << N << " failed\n";
        return false;
      }
      CPU.push_back(S.CPU);
      Peak.push_back(S.PeakKB);
      Err.push_back(S.StderrBytes);
    }
    sys::fs::remove_directories(Dir);
    Sample M{median(CPU), median(Peak), median(Err)};
    outs() << format("%8u %10.1f", N, M.CPU * 1e3);
    if (N == 1000) {
      outs() << format(" %7s %10ld %7s %12llu %7s\n", "", M.PeakKB, "",
                       (unsigned long long)M.StderrBytes, "");
    } else {
      double T = M.CPU / Last.CPU, P = double(M.PeakKB) / Last.PeakKB,
             E = double(M.StderrBytes) /
                 std::max<uint64_t>(1, Last.StderrBytes);
      Within &= T <= Target && P <= Target && E <= Target;
      outs() << format(" %6.2fx %10ld %6.2fx %12llu %6.2fx\n", T, M.PeakKB, P,
                       (unsigned long long)M.StderrBytes, E);
    }
    Last = M;
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  cl::ParseCommandLineOptions(argc, argv, "Import cycle comb benchmark\n");
  // modscout is built beside this program.
  std::string Self = sys::fs::getMainExecutable(argv[0], (void *)&main);
  SmallString<256> Driver(sys::path::parent_path(Self));
  sys::path::append(Driver, "modscout");
  SmallString<256> Root;
  if (std::error_code EC = sys::fs::createUniqueDirectory("cycle-comb", Root)) {
    errs() << "scan-cycle-comb: " << EC.message() << "\n";
    return 1;
  }
  double Load[3] = {0, 0, 0};
  getloadavg(Load, 3);
  outs() << format("runs per size: %u (medians); load average %.2f %.2f "
                   "%.2f\n",
                   Runs.getValue(), Load[0], Load[1], Load[2]);
  bool Within = true, OK = measure(std::string(Driver), Root, Within);
  outs() << format("target: each doubling <= %.1fx in CPU time, peak memory "
                   "and standard error: %s\n",
                   Target, Within ? "met" : "NOT met");
  if (OK && !Baseline.empty()) {
    bool BaselineWithin = true;
    outs() << "baseline:\n";
    measure(Baseline, Root, BaselineWithin);
  }
  sys::fs::remove_directories(Root);
  return OK ? 0 : 1;
}
