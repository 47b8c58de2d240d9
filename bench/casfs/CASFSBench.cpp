//===- CASFSBench.cpp - Throughput of CAS file-system trees ---------------===//
//
// Generates a tree of about 500 MB in 20,000 files in a temporary directory,
// ingests it into a fresh CAS (in memory, and on disk) as create_casfs does,
// and sets the rate beside `git hash-object --stdin-paths` over the same
// files in the same run. Medians of several alternating runs; the files are
// in the page cache for every contender. The tree is removed at the end.
// Two more lines show where the time goes: ingesting again into the on-disk
// store that already holds every object (reading and hashing, no writing),
// and a floor that only reads and hashes each file on one thread.
//
// Where the time went on 5,000 files (perf, 2 workers): reading and
// hashing are a few per cent. Into the in-memory CAS, half of the CPU time
// is the kernel zeroing and faulting in the fresh pages that the store
// copies every byte into. Into the on-disk CAS, most of it is the store's
// own writes through shared mappings: a page fault per page written, and
// for each object above 64 KB a file of its own that is mapped, filled and
// unmapped (a TLB shootdown across the workers each time); closing the
// store then waits for a synchronous flush of its data file.
// A later profile (perf, 5,000 files, on-disk): 14% of the CPU time in TLB
// shootdowns from those unmaps, 12% in page faults of the copies into the
// mappings, 24% in the copies themselves, 5% BLAKE3; in-memory: 31% the
// copy into the store, 21% its page faults, 6% BLAKE3. One worker instead
// of two changes neither CPU total. The free-space check before each write
// asks the file system only when its last answer's spare room is used up.
//
// Last, the CPU time of create_casfs into a fresh on-disk CAS in a child
// process pinned to one core and in one free to use every core (as taskset
// would), beside reading and hashing the same files on one thread in the
// same run: targets, all cores within 10% of one core, and at most 1.5x the
// read and hash.
//
// Usage: bench_casfs [files] [total MB] [runs]
//
//===----------------------------------------------------------------------===//

#include "../BenchArgs.h"
#include "../BenchChild.h"
#include "tovikscan/TovikScan.h"

#include "llvm/ADT/SmallString.h"
#include "llvm/Support/BLAKE3.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/Program.h"
#include "llvm/Support/Threading.h"
#include "llvm/Support/raw_ostream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace llvm;
using tovik::bench::median;

namespace {

struct Tree {
  SmallString<128> Root;
  std::vector<std::string> Files;
  uint64_t Bytes = 0;
};

/// Sizes spread from a few hundred bytes to a few hundred KB, scaled so
/// that they add up to the requested total; random content, so nothing
/// deduplicates.
bool generate(Tree &T, unsigned Count, uint64_t Total) {
  if (sys::fs::createUniqueDirectory("bench-casfs", T.Root))
    return false;
  uint64_t State = 0x9E3779B97F4A7C15;
  auto Next = [&] {
    State ^= State << 13;
    State ^= State >> 7;
    State ^= State << 17;
    return State;
  };
  std::vector<double> Weights(Count);
  double Sum = 0;
  for (double &W : Weights) {
    // Log-uniform over three decades.
    W = std::exp((Next() % 1000) / 1000.0 * 6.9);
    Sum += W;
  }
  std::string Buffer;
  for (unsigned I = 0; I < Count; ++I) {
    SmallString<128> Dir(T.Root);
    sys::path::append(Dir, "m" + std::to_string(I % 20),
                      "d" + std::to_string(I / 20 % 10));
    if (sys::fs::create_directories(Dir))
      return false;
    SmallString<128> Path(Dir);
    sys::path::append(Path, "f" + std::to_string(I) + ".bin");
    size_t Size = size_t(Weights[I] / Sum * Total);
    Buffer.resize((Size + 7) / 8 * 8);
    for (size_t J = 0; J < Buffer.size(); J += 8) {
      uint64_t V = Next();
      std::memcpy(&Buffer[J], &V, 8);
    }
    std::error_code EC;
    raw_fd_ostream OS(Path, EC);
    if (EC)
      return false;
    OS.write(Buffer.data(), Size);
    T.Files.push_back(std::string(Path));
    T.Bytes += Size;
  }
  return true;
}

/// CPU seconds (user and system) of this process and of its waited-for
/// children: on a shared machine wall-clock rates swing with the load, what
/// each contender costs in CPU does not.
double cpuSeconds() {
  double Sum = 0;
  for (int Who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage U;
    getrusage(Who, &U);
    Sum += U.ru_utime.tv_sec + U.ru_utime.tv_usec / 1e6 + U.ru_stime.tv_sec +
           U.ru_stime.tv_usec / 1e6;
  }
  return Sum;
}

struct Times {
  std::vector<double> Wall, CPU;
};

void measure(Times &T, function_ref<bool()> Fn, bool &OK) {
  double CPUStart = cpuSeconds();
  auto Start = std::chrono::steady_clock::now();
  OK = Fn() && OK;
  T.Wall.push_back(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - Start)
          .count());
  T.CPU.push_back(cpuSeconds() - CPUStart);
}

bool createCASFS(StringRef Root, StringRef OnDiskPath) {
  tovikscan_cas_options_t Options = tovikscan_cas_options_create();
  tovikscan_cas_options_set_ondisk_path(Options, OnDiskPath.str().c_str());
  tovikscan_string_ref_t Error;
  tovikscan_cas_t CAS = tovikscan_cas_create_from_options(Options, &Error);
  tovikscan_cas_options_dispose(Options);
  if (!CAS) {
    errs() << static_cast<const char *>(Error.data) << "\n";
    tovikscan_string_dispose(Error);
    return false;
  }
  tovikscan_cas_fs_builder_t B = tovikscan_cas_fs_builder_create(CAS);
  bool OK = !tovikscan_cas_fs_builder_ingest_path(B, Root.str().c_str(), true,
                                                  &Error);
  if (OK)
    OK = tovikscan_cas_fs_builder_finish(B, &Error).length != 0;
  if (!OK) {
    errs() << static_cast<const char *>(Error.data) << "\n";
    tovikscan_string_dispose(Error);
  }
  tovikscan_cas_fs_builder_dispose(B);
  tovikscan_cas_dispose(CAS);
  return OK;
}

/// Reads each file into one reused buffer and hashes it: what any ingestion
/// has to do, without storing anything.
bool readAndHash(const std::vector<std::string> &Files) {
  std::vector<char> Buffer;
  uint8_t Sum = 0;
  for (const std::string &F : Files) {
    int FD = ::open(F.c_str(), O_RDONLY | O_CLOEXEC);
    if (FD < 0)
      return false;
    struct stat St;
    if (::fstat(FD, &St)) {
      ::close(FD);
      return false;
    }
    Buffer.resize(St.st_size);
    ssize_t Read = ::read(FD, Buffer.data(), Buffer.size());
    ::close(FD);
    if (Read != ssize_t(Buffer.size()))
      return false;
    Sum ^= BLAKE3::hash(ArrayRef<uint8_t>(
        reinterpret_cast<const uint8_t *>(Buffer.data()), Buffer.size()))[0];
  }
  // Keeps the hashing from being optimised away.
  return Sum != 0 || Files.size() < 256;
}

/// The CPU seconds of createCASFS into a fresh store in a child process
/// whose affinity is Cores (all of the parent's when empty).
std::optional<double> pinnedCASFS(StringRef Root, StringRef Store,
                                  const std::vector<int> &Cores) {
  sys::fs::remove_directories(Store);
  pid_t Pid = fork();
  if (Pid == 0) {
    if (!Cores.empty()) {
      cpu_set_t Set;
      CPU_ZERO(&Set);
      for (int C : Cores)
        CPU_SET(C, &Set);
      if (sched_setaffinity(0, sizeof Set, &Set))
        _exit(2);
    }
    _exit(createCASFS(Root, Store) ? 0 : 1);
  }
  int Status = 0;
  rusage U;
  if (Pid < 0 || wait4(Pid, &Status, 0, &U) != Pid || !WIFEXITED(Status) ||
      WEXITSTATUS(Status) != 0)
    return std::nullopt;
  sys::fs::remove_directories(Store);
  return U.ru_utime.tv_sec + U.ru_utime.tv_usec / 1e6 + U.ru_stime.tv_sec +
         U.ru_stime.tv_usec / 1e6;
}

void printLoad(const char *When) {
  double Load[3] = {0, 0, 0};
  getloadavg(Load, 3);
  outs() << format("load average %s: %.2f %.2f %.2f\n", When, Load[0], Load[1],
                   Load[2]);
}

} // namespace

int main(int argc, char **argv) {
  std::vector<uint64_t> Args = tovik::bench::readNumbers(
      argc, argv, {{"FILES", 20000}, {"TOTAL_MB", 500}, {"RUNS", 5}});
  unsigned Count = Args[0];
  uint64_t Total = Args[1] * 1000000ull;
  unsigned Runs = Args[2];

  ErrorOr<std::string> Git = sys::findProgramByName("git");
  if (!Git) {
    errs() << "git is needed for the baseline\n";
    return 1;
  }
  Tree T;
  if (!generate(T, Count, Total)) {
    errs() << "cannot generate the tree\n";
    sys::fs::remove_directories(T.Root);
    return 1;
  }
  SmallString<128> List(T.Root), Store(T.Root);
  sys::path::append(List, "..", sys::path::filename(T.Root) + ".list");
  sys::path::append(Store, "..", sys::path::filename(T.Root) + ".cas");
  {
    std::error_code EC;
    raw_fd_ostream OS(List, EC);
    for (const std::string &F : T.Files)
      OS << F << "\n";
  }

  printLoad("at the start");
  bool OK = true;
  Times Memory, Disk, Again, GitTimes, Floor;
  for (unsigned R = 0; R < Runs; ++R) {
    measure(
        Memory, [&] { return createCASFS(T.Root, ""); }, OK);
    sys::fs::remove_directories(Store);
    measure(
        Disk, [&] { return createCASFS(T.Root, Store); }, OK);
    measure(
        Again, [&] { return createCASFS(T.Root, Store); }, OK);
    sys::fs::remove_directories(Store);
    measure(
        Floor, [&] { return readAndHash(T.Files); }, OK);
    measure(
        GitTimes,
        [&] {
          std::optional<StringRef> Redirects[] = {
              StringRef(List), StringRef("/dev/null"), std::nullopt};
          StringRef Args[] = {"git", "hash-object", "--stdin-paths"};
          return sys::ExecuteAndWait(*Git, Args, std::nullopt, Redirects) == 0;
        },
        OK);
  }
  // Pinned: one core (the first this process may use) against all of them.
  cpu_set_t Mine;
  CPU_ZERO(&Mine);
  std::vector<int> First;
  if (!sched_getaffinity(0, sizeof Mine, &Mine))
    for (int C = 0; C < CPU_SETSIZE && First.empty(); ++C)
      if (CPU_ISSET(C, &Mine))
        First.push_back(C);
  std::vector<double> OneCore, AllCores, Hash;
  for (unsigned R = 0; R < Runs && OK && !First.empty(); ++R) {
    std::optional<double> A = pinnedCASFS(T.Root, Store, First),
                          B = pinnedCASFS(T.Root, Store, {});
    Times H;
    measure(
        H, [&] { return readAndHash(T.Files); }, OK);
    OK = OK && A && B;
    if (A && B) {
      OneCore.push_back(*A);
      AllCores.push_back(*B);
      Hash.push_back(H.CPU[0]);
    }
  }

  sys::fs::remove(List);
  sys::fs::remove_directories(T.Root);
  if (!OK) {
    errs() << "a run failed\n";
    return 1;
  }

  double MB = T.Bytes / 1e6;
  auto Rate = [&](const std::vector<double> &V) { return MB / median(V); };
  double G = Rate(GitTimes.Wall), GC = Rate(GitTimes.CPU);
  outs() << "files: " << T.Files.size() << ", " << format("%.1f", MB)
         << " MB, runs: " << Runs << " (medians), "
         << hardware_concurrency().compute_thread_count() << " threads\n";
  outs() << "                               wall MB/s  ratio | MB per CPU s  "
            "ratio\n";
  for (auto [Name, Times] : {std::pair<const char *, Times *>{
                                 "create_casfs, in-memory CAS", &Memory},
                             {"create_casfs, on-disk CAS", &Disk},
                             {"  again, objects present", &Again},
                             {"git hash-object --stdin-paths", &GitTimes},
                             {"floor: read + BLAKE3, 1 thread", &Floor}})
    outs() << format("%-30s %9.1f %6.2f | %12.1f %6.2f\n", Name,
                     Rate(Times->Wall), Rate(Times->Wall) / G, Rate(Times->CPU),
                     Rate(Times->CPU) / GC);
  outs() << format("targets: on-disk wall ratio >= 2 (now %.2f); in-memory "
                   ">= 1000 MB per CPU s (now %.0f)\n",
                   Rate(Disk.Wall) / G, Rate(Memory.CPU));
  double One = median(OneCore), All = median(AllCores), H = median(Hash);
  outs() << format("create_casfs CPU, on-disk, fresh store: 1 core %.1f ms, "
                   "all cores %.1f ms (%.2fx; target 0.90-1.10); read + "
                   "BLAKE3 %.1f ms: 1 core %.2fx, all cores %.2fx (target "
                   "<= 1.5)\n",
                   One * 1e3, All * 1e3, All / One, H * 1e3, One / H, All / H);
  printLoad("at the end");
  return 0;
}
