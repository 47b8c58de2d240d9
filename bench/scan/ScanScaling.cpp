//===- ScanScaling.cpp - Scans and warm re-scans as the graph doubles -----===//
//
// Two measurements of the generated project (GeneratedProject.h):
//
// Doublings (the default): at 2,500, 5,000, 10,000 and 20,000 modules, each
// round in a child process of its own, the time (wall and CPU) and memory of
// a scan on a fresh scanner and of a warm re-scan on the same scanner after
// its first graph was disposed of, beside reading and lexing the same files
// (linear by construction) in the same child. Each time covers the scan and
// the disposal of its graph. The scan's memory is the peak resident set it
// adds over what the process held before it (the kernel's high-water mark,
// reset before the scan); the re-scan's is the heap its graph holds, and
// what the heap keeps once that graph is disposed of. Per doubling, the
// ratio of each median to the one before it (target <= 2.05). The warm
// re-scan of an unchanged project checks the kept plan's facts; beside it,
// a re-scan after one interface was rewritten, which plans again (shown,
// not part of the target).
//
// Soak (-soak N): one scanner, N warm re-scans with each graph disposed of,
// a few interfaces rewritten between scans. Prints the heap in use and the
// resident set after scans 1, 2, 10, 100, ... and the growth after the
// first: flat means what the scanner keeps is bounded.
//
// -profile N: N warm re-scans of the largest size in this process, to run
// under a profiler.
//
// Usage: scan-scaling [-runs R] [-sizes a,b,...] [-soak N -soak-size M
//                     -changes K] [-profile N]
//
//===----------------------------------------------------------------------===//

#include "../BenchChild.h"
#include "GeneratedProject.h"
#include "tovik/syntax/Lexer.h"
#include "tovikscan/TovikScan.h"

#include "llvm/ADT/SmallString.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Format.h"
#include "llvm/Support/FormatVariadic.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/raw_ostream.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <malloc.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace llvm;
using tovik::bench::GeneratedProject;

static cl::opt<unsigned> Runs("runs", cl::desc("Child rounds per size"),
                              cl::init(5));
static cl::list<unsigned> Sizes("sizes", cl::desc("Module counts"),
                                cl::CommaSeparated);
static cl::opt<unsigned>
    Soak("soak", cl::desc("Re-scans of the soak (0: none)"), cl::init(0));
static cl::opt<unsigned> SoakSize("soak-size", cl::desc("Modules of the soak"),
                                  cl::init(2500));
static cl::opt<unsigned> Changes("changes",
                                 cl::desc("Interfaces rewritten between scans"),
                                 cl::init(3));
static cl::opt<unsigned> Profile("profile",
                                 cl::desc("Warm re-scans to profile (0: none)"),
                                 cl::init(0));

namespace {

constexpr double Target = 2.05;

double now() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

/// A line of /proc/self/status in KB ("VmRSS", "VmHWM").
long statusKB(StringRef Field) {
  std::ifstream In("/proc/self/status");
  std::string Line;
  while (std::getline(In, Line))
    if (StringRef(Line).starts_with(Field.str() + ":"))
      return std::atol(Line.c_str() + Field.size() + 1);
  return -1;
}

/// Resets the high-water mark of the resident set to the current one.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

/// Bytes handed out by malloc and not yet freed.
size_t heapInUse() {
  struct mallinfo2 M = mallinfo2();
  return M.uordblks + M.hblkhd;
}

GeneratedProject projectOf(unsigned Modules) {
  GeneratedProject P;
  P.NumClang = Modules / 5;
  P.NumModules = Modules - P.NumClang - 1;
  return P;
}

struct Scan {
  std::vector<std::string> Quoted = GeneratedProject::quotedArgs();
  std::vector<const char *> Argv;
  std::string Root;
  Scan(StringRef Root) : Root(Root.str()) {
    for (const std::string &A : Quoted)
      Argv.push_back(A.c_str());
  }
  tovikscan_dependency_graph_s *run(tovikscan_scanner_t S) {
    tovikscan_scan_invocation_t Inv = tovikscan_scan_invocation_create();
    tovikscan_scan_invocation_set_working_directory(Inv, Root.c_str());
    tovikscan_scan_invocation_set_argv(Inv, Argv.size(), Argv.data());
    tovikscan_dependency_graph_s *G = tovikscan_dependency_graph_create(S, Inv);
    tovikscan_scan_invocation_dispose(Inv);
    return G;
  }
};

using tovik::bench::median;

/// Warm re-scans per round, of which the median counts.
constexpr unsigned WarmRepeats = 5;

/// One child's figures; times in seconds, memory in KB (the re-scan's in
/// bytes).
struct Round {
  double BaseWall, BaseCPU;
  double StatCPU; // a status of each of the same files: a re-scan's floor
  double ColdWall, ColdCPU;
  long ColdPeak;
  double WarmWall, WarmCPU;
  long WarmPeak, WarmKept; // the graph's heap and what is left after it, B
  double ChangedCPU;       // a re-scan after one interface changed
  uint64_t Modules;
};

Round measure(StringRef Root, const GeneratedProject &P) {
  Round R{};
  std::vector<std::string> Files = P.files(Root);
  // Read and lex once so that the page cache holds the files.
  for (const std::string &F : Files)
    if (auto B = MemoryBuffer::getFile(F))
      (void)tovik::syntax::lex((*B)->getBuffer()).size();
  double T = now(), C = tovik::bench::processCPUSeconds();
  size_t Tokens = 0;
  for (const std::string &F : Files)
    if (auto B = MemoryBuffer::getFile(F, false, false))
      Tokens += tovik::syntax::lex((*B)->getBuffer()).size();
  R.BaseWall = now() - T;
  R.BaseCPU = tovik::bench::processCPUSeconds() - C;
  if (!Tokens)
    return R;

  Scan S(Root);
  tovikscan_scanner_t Scanner = tovikscan_scanner_create();
  long Before = statusKB("VmRSS");
  resetPeak();
  T = now(), C = tovik::bench::processCPUSeconds();
  tovikscan_dependency_graph_s *G = S.run(Scanner);
  R.Modules = G ? G->dependencies->count : 0;
  R.ColdPeak = statusKB("VmHWM") - Before;
  tovikscan_dependency_graph_dispose(G);
  R.ColdWall = now() - T;
  R.ColdCPU = tovik::bench::processCPUSeconds() - C;

  // The re-scan reuses what the first graph freed, so its resident set
  // hardly moves: the heap tells what it holds instead. A few of them, and
  // their median: one takes milliseconds.
  std::vector<double> Walls, CPUs;
  for (unsigned I = 0; I < WarmRepeats; ++I) {
    long HeapBefore = heapInUse();
    T = now(), C = tovik::bench::processCPUSeconds();
    G = S.run(Scanner);
    R.WarmPeak = heapInUse() - HeapBefore;
    if (!G || G->dependencies->count != R.Modules)
      R.Modules = 0;
    tovikscan_dependency_graph_dispose(G);
    Walls.push_back(now() - T);
    CPUs.push_back(tovik::bench::processCPUSeconds() - C);
    R.WarmKept = heapInUse() - HeapBefore;
  }
  R.WarmWall = median(Walls);
  R.WarmCPU = median(CPUs);

  // The floor of a re-scan that checks every file: a status of each, in the
  // same state of the process.
  CPUs.clear();
  for (unsigned I = 0; I < WarmRepeats; ++I) {
    C = tovik::bench::processCPUSeconds();
    for (const std::string &F : Files) {
      sys::fs::file_status St;
      if (sys::fs::status(F, St))
        R.Modules = 0;
    }
    CPUs.push_back(tovik::bench::processCPUSeconds() - C);
  }
  R.StatCPU = median(CPUs);

  // One interface rewritten: its stamp changes, so the scan plans again.
  std::string Changed = P.interfacePath(Root, 0);
  sys::fs::file_status Was;
  if (sys::fs::status(Changed, Was) ||
      !GeneratedProject::writeFile(Changed, P.interfaceText(0, 1)))
    R.Modules = 0;
  C = tovik::bench::processCPUSeconds();
  G = S.run(Scanner);
  if (!G || G->dependencies->count != R.Modules)
    R.Modules = 0;
  tovikscan_dependency_graph_dispose(G);
  R.ChangedCPU = tovik::bench::processCPUSeconds() - C;
  // Put back as it was, stamp included, for the next round's plan to keep.
  int FD;
  if (!GeneratedProject::writeFile(Changed, P.interfaceText(0)) ||
      sys::fs::openFileForWrite(Changed, FD, sys::fs::CD_OpenExisting,
                                sys::fs::OF_Append) ||
      sys::fs::setLastAccessAndModificationTime(FD,
                                                Was.getLastModificationTime()))
    R.Modules = 0;
  else
    sys::fs::closeFile(FD);
  tovikscan_scanner_dispose(Scanner);
  return R;
}

bool inChild(StringRef Root, const GeneratedProject &P, Round &Out) {
  int Pipe[2];
  if (pipe(Pipe))
    return false;
  pid_t Pid = fork();
  if (Pid == 0) {
    close(Pipe[0]);
    Round R = measure(Root, P);
    (void)!write(Pipe[1], &R, sizeof R);
    _exit(0);
  }
  close(Pipe[1]);
  bool Read = Pid > 0 && read(Pipe[0], &Out, sizeof Out) == sizeof Out;
  close(Pipe[0]);
  int Status = 0;
  if (Pid > 0)
    waitpid(Pid, &Status, 0);
  return Read && WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

int doublings(StringRef Top) {
  std::vector<unsigned> List(Sizes.begin(), Sizes.end());
  if (List.empty())
    List = {2500, 5000, 10000, 20000};
  double Load[3] = {0, 0, 0};
  getloadavg(Load, 3);
  outs() << format("medians of %u rounds, each in a child process; load "
                   "average %.2f %.2f %.2f\n",
                   Runs.getValue(), Load[0], Load[1], Load[2]);
  outs() << "CPU time in ms; memory: the scan's resident peak over the "
            "process before it (KB), the heap the re-scan's graph adds, and "
            "the heap kept once it is disposed of (bytes: the graph shares the "
            "kept plan's records); (x) = ratio to the size before\n";
  outs() << format("%7s | %-16s | %-16s %-14s | %-16s %-14s %8s\n", "modules",
                   "read+lex CPU", "scan CPU", "scan peak", "re-scan CPU",
                   "re-scan graph B", "kept B");
  bool Within = true;
  Round Last{};
  for (size_t SI = 0; SI < List.size(); ++SI) {
    GeneratedProject P = projectOf(List[SI]);
    SmallString<256> Root(Top);
    sys::path::append(Root, std::to_string(List[SI]));
    if (!P.generate(Root))
      return 1;
    // A plan is kept only once its files are older than a coarse clock's
    // tick (see the soak below).
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    std::vector<Round> Rs;
    for (unsigned I = 0; I < std::max(1u, Runs.getValue()); ++I) {
      Round R;
      if (!inChild(Root, P, R) || R.Modules != P.total()) {
        errs() << "scan-scaling: the scan at " << List[SI] << " failed\n";
        return 1;
      }
      Rs.push_back(R);
    }
    sys::fs::remove_directories(Root);
    auto Med = [&](auto Field) {
      std::vector<std::decay_t<decltype(Rs[0].*Field)>> V;
      for (const Round &R : Rs)
        V.push_back(R.*Field);
      return median(V);
    };
    Round M{};
    M.BaseCPU = Med(&Round::BaseCPU);
    M.StatCPU = Med(&Round::StatCPU);
    M.ColdCPU = Med(&Round::ColdCPU);
    M.ColdWall = Med(&Round::ColdWall);
    M.ColdPeak = Med(&Round::ColdPeak);
    M.WarmCPU = Med(&Round::WarmCPU);
    M.WarmWall = Med(&Round::WarmWall);
    M.WarmPeak = Med(&Round::WarmPeak);
    M.WarmKept = Med(&Round::WarmKept);
    M.ChangedCPU = Med(&Round::ChangedCPU);
    auto Cell = [&](double V, double Prev, bool Check, const char *Fmt) {
      std::string S = formatv(Fmt, V).str();
      if (SI && V == 0 && Prev == 0) {
        S += " (flat)";
      } else if (SI) {
        double Ratio = V / Prev;
        if (Check)
          Within &= Ratio <= Target;
        S += formatv(" ({0:f2}x)", Ratio).str();
      }
      return S;
    };
    outs() << format(
        "%7u | %-16s | %-16s %-14s | %-16s %-14s %8ld\n", P.total(),
        Cell(M.BaseCPU * 1e3, Last.BaseCPU * 1e3, false, "{0:f1}").c_str(),
        Cell(M.ColdCPU * 1e3, Last.ColdCPU * 1e3, true, "{0:f1}").c_str(),
        Cell(M.ColdPeak, Last.ColdPeak, true, "{0:f0}").c_str(),
        Cell(M.WarmCPU * 1e3, Last.WarmCPU * 1e3, true, "{0:f1}").c_str(),
        Cell(M.WarmPeak, Last.WarmPeak, true, "{0:f0}").c_str(), M.WarmKept);
    outs() << format(
        "%7s   wall: scan %.1f ms (%.2fx read+lex CPU), "
        "re-scan %.1f ms; status of the same files %s ms CPU "
        "(re-scan %.2fx that); re-scan after a change: "
        "%s ms CPU\n",
        "", M.ColdWall * 1e3, M.ColdCPU / M.BaseCPU, M.WarmWall * 1e3,
        Cell(M.StatCPU * 1e3, Last.StatCPU * 1e3, false, "{0:f1}").c_str(),
        M.WarmCPU / M.StatCPU,
        Cell(M.ChangedCPU * 1e3, Last.ChangedCPU * 1e3, false, "{0:f1}")
            .c_str());
    Last = M;
  }
  outs() << format("target: every doubling <= %.2fx in scan and re-scan CPU "
                   "time and peak memory: %s\n",
                   Target, Within ? "met" : "NOT met");
  return 0;
}

int soak(StringRef Top) {
  GeneratedProject P = projectOf(SoakSize);
  SmallString<256> Root(Top);
  sys::path::append(Root, "soak");
  if (!P.generate(Root))
    return 1;
  // The scanner does not keep the listing of a directory changed in the
  // last two seconds (its clock is coarse): it would keep it from a later
  // scan on, which would look like growth.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  Scan S(Root);
  tovikscan_scanner_t Scanner = tovikscan_scanner_create();
  // Reserved now, so that the figures do not count their own growth.
  std::vector<size_t> Heap;
  std::vector<long> RSS;
  Heap.reserve(Soak);
  RSS.reserve(Soak);
  double Start = now();
  uint64_t Next = 0;
  for (unsigned I = 0; I < Soak; ++I) {
    tovikscan_dependency_graph_s *G = S.run(Scanner);
    if (!G || G->dependencies->count != P.total()) {
      errs() << "scan-scaling: soak scan " << I << " failed\n";
      return 1;
    }
    tovikscan_dependency_graph_dispose(G);
    Heap.push_back(heapInUse());
    RSS.push_back(statusKB("VmRSS"));
    // A few interfaces change between scans, a different few each time:
    // over the soak every one of them is seen in several versions.
    for (unsigned C = 0; C < Changes; ++C, ++Next) {
      unsigned M = (Next * 7919) % P.NumModules;
      if (!GeneratedProject::writeFile(P.interfacePath(Root, M),
                                       P.interfaceText(M, I + 1)))
        return 1;
    }
  }
  double Seconds = now() - Start;
  tovikscan_scanner_dispose(Scanner);
  sys::fs::remove_directories(Root);

  outs() << format("soak: %u re-scans of %u modules on one scanner, graphs "
                   "disposed of, %u interfaces rewritten between scans; "
                   "%.1f s\n",
                   Soak.getValue(), P.total(), Changes.getValue(), Seconds);
  outs() << format("%8s %14s %12s\n", "after", "heap in use KB", "resident KB");
  std::vector<size_t> Shown = {1, 2, 10};
  for (size_t I = 100; I <= Heap.size(); I += I < 1000 ? 100 : 1000)
    Shown.push_back(I);
  if (Shown.back() != Heap.size())
    Shown.push_back(Heap.size());
  for (size_t I : Shown)
    if (I <= Heap.size())
      outs() << format("%8zu %14zu %12ld\n", I, Heap[I - 1] / 1024, RSS[I - 1]);
  if (Heap.size() >= 2) {
    size_t MaxHeap = *std::max_element(Heap.begin() + 1, Heap.end());
    long MaxRSS = *std::max_element(RSS.begin() + 1, RSS.end());
    outs() << format(
        "after the first scan: heap at most %+ld KB, resident at most %+ld "
        "KB (the first scan itself: heap %zu KB); %.1f bytes per re-scan\n",
        long(MaxHeap / 1024) - long(Heap[0] / 1024), MaxRSS - RSS[0],
        Heap[0] / 1024,
        (double(Heap.back()) - double(Heap[1])) / (Heap.size() - 1));
  }
  return 0;
}

int profile(StringRef Top) {
  std::vector<unsigned> List(Sizes.begin(), Sizes.end());
  GeneratedProject P = projectOf(List.empty() ? 20000 : List.back());
  SmallString<256> Root(Top);
  sys::path::append(Root, "profile");
  if (!P.generate(Root))
    return 1;
  Scan S(Root);
  tovikscan_scanner_t Scanner = tovikscan_scanner_create();
  tovikscan_dependency_graph_dispose(S.run(Scanner));
  // Stopped here, a profiler can attach to this process for the re-scans
  // alone, then continue it.
  if (getenv("SCAN_SCALING_STOP"))
    raise(SIGSTOP);
  double T = now();
  for (unsigned I = 0; I < Profile; ++I)
    tovikscan_dependency_graph_dispose(S.run(Scanner));
  outs() << format("%u warm re-scans of %u modules: %.1f ms each\n",
                   Profile.getValue(), P.total(), (now() - T) * 1e3 / Profile);
  tovikscan_scanner_dispose(Scanner);
  sys::fs::remove_directories(Root);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  cl::ParseCommandLineOptions(argc, argv, "Scan scaling benchmark\n");
  SmallString<256> Top;
  if (std::error_code EC =
          sys::fs::createUniqueDirectory("scan-scaling", Top)) {
    errs() << "scan-scaling: " << EC.message() << "\n";
    return 1;
  }
  int Status = Profile ? profile(Top) : Soak ? soak(Top) : doublings(Top);
  sys::fs::remove_directories(Top);
  return Status;
}
