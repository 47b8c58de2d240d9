//===- ScanBench.cpp - Scans of a large generated module graph ------------===//
//
// Generates a project of 2,000 textual interfaces (about 200 lines each, each
// importing five others) and 500 Clang modules (one module map, each module
// using another), then measures, as medians of several rounds in one run:
//   - baseline: reading every file of the graph once and lexing it;
//   - a scan with one worker (a fresh scanner: nothing cached);
//   - a scan with two workers sharing one fresh scanner (wall time);
//   - a scan on a scanner that has already seen the files (warm cache).
// It prints each figure and the ratios against the baseline and against one
// worker. Targets: scan <= 3x baseline; two workers <= one worker.
//
// Usage: scan-bench [-modules N] [-clang N] [-runs N] [-dir PATH]
//
//===----------------------------------------------------------------------===//

#include "../BenchChild.h"
#include "GeneratedProject.h"
#include "tovik/syntax/Lexer.h"
#include "tovikscan/TovikScan.h"

#include "llvm/ADT/SmallString.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Format.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/raw_ostream.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

using namespace llvm;

static cl::opt<unsigned> NumModules("modules", cl::desc("Textual modules"),
                                    cl::init(2000));
static cl::opt<unsigned> NumClang("clang", cl::desc("Clang modules"),
                                  cl::init(500));
static cl::opt<unsigned> Runs("runs", cl::desc("Rounds to take medians of"),
                              cl::init(7));
static cl::opt<std::string>
    Dir("dir", cl::desc("Write the project here and keep it"), cl::init(""));

using namespace tovik::bench;

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  size_t N = V.size();
  return N % 2 ? V[N / 2] : (V[N / 2 - 1] + V[N / 2]) / 2;
}

/// Reads every file once and lexes it; returns the token count so that the
/// work cannot be optimised away.
size_t readAndLex(const std::vector<std::string> &Files) {
  size_t Tokens = 0;
  for (const std::string &F : Files) {
    auto Buffer = MemoryBuffer::getFile(F, /*IsText=*/false,
                                        /*RequiresNullTerminator=*/false);
    if (!Buffer)
      return 0;
    Tokens += tovik::syntax::lex((*Buffer)->getBuffer()).size();
  }
  return Tokens;
}

struct Args {
  std::vector<std::string> Quoted;
  std::vector<const char *> Argv;
  explicit Args(std::vector<std::string> Plain) {
    for (const std::string &A : Plain)
      Quoted.push_back("\"" + A + "\"");
    for (const std::string &A : Quoted)
      Argv.push_back(A.c_str());
  }
};

/// One worker's scan, as the driver makes it. Returns the module count.
uint64_t scanOnce(tovikscan_scanner_t Scanner, StringRef Root, const Args &A) {
  tovikscan_scan_invocation_t Inv = tovikscan_scan_invocation_create();
  tovikscan_scan_invocation_set_working_directory(Inv, Root.str().c_str());
  tovikscan_scan_invocation_set_argv(Inv, A.Argv.size(),
                                     const_cast<const char **>(A.Argv.data()));
  tovikscan_dependency_graph_s *G =
      tovikscan_dependency_graph_create(Scanner, Inv);
  tovikscan_scan_invocation_dispose(Inv);
  return G ? G->dependencies->count : 0;
}

/// Wall time of Workers concurrent scans on one fresh scanner; their CPU
/// time in *CPU.
double timeScan(StringRef Root, const Args &A, unsigned Workers,
                uint64_t &Modules, double *CPU = nullptr) {
  tovikscan_scanner_t Scanner = tovikscan_scanner_create();
  std::vector<uint64_t> Counts(Workers);
  // CPU time of the whole process: on a shared machine the wall time of two
  // workers also measures how much of a second core was free.
  double CPUStart = tovik::bench::processCPUSeconds();
  auto Start = Clock::now();
  std::vector<std::thread> Threads;
  for (unsigned W = 0; W < Workers; ++W)
    Threads.emplace_back([&, W] { Counts[W] = scanOnce(Scanner, Root, A); });
  for (std::thread &T : Threads)
    T.join();
  double Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
  if (CPU)
    *CPU = tovik::bench::processCPUSeconds() - CPUStart;
  tovikscan_scanner_dispose(Scanner);
  Modules = *std::min_element(Counts.begin(), Counts.end());
  return Seconds;
}

} // namespace

int main(int argc, char **argv) {
  cl::ParseCommandLineOptions(argc, argv, "Scan benchmark\n");
  SmallString<256> Root;
  if (Dir.empty()) {
    if (std::error_code EC =
            sys::fs::createUniqueDirectory("scan-bench", Root)) {
      errs() << "scan-bench: " << EC.message() << "\n";
      return 1;
    }
  } else {
    Root = Dir;
  }
  if (!GeneratedProject{NumModules, NumClang}.generate(Root))
    return 1;
  std::vector<std::string> Files = GeneratedProject{NumModules, 0}.files(Root);
  uint64_t Bytes = 0;
  for (const std::string &F : Files) {
    uint64_t Size = 0;
    sys::fs::file_size(F, Size);
    Bytes += Size;
  }
  Args A({"-module-name", "Bench", "-I", "Interfaces", "-I", "Clang",
          "main.tovik"});

  // Warm the page cache and check the graph once.
  uint64_t Modules = 0;
  timeScan(Root, A, 1, Modules);
  size_t Tokens = readAndLex(Files);
  uint64_t Expected = 1 + NumModules + NumClang;
  if (Modules != Expected || !Tokens) {
    errs() << "scan-bench: the graph has " << Modules << " modules, expected "
           << Expected << "\n";
    return 1;
  }

  std::vector<double> Base, One, Two, Warm, BaseCPU, OneCPU, TwoCPU;
  for (unsigned R = 0; R < Runs; ++R) {
    double CPUStart = tovik::bench::processCPUSeconds();
    auto Start = Clock::now();
    Tokens = readAndLex(Files);
    Base.push_back(std::chrono::duration<double>(Clock::now() - Start).count());
    BaseCPU.push_back(tovik::bench::processCPUSeconds() - CPUStart);
    uint64_t M1 = 0, M2 = 0;
    double C1 = 0, C2 = 0;
    One.push_back(timeScan(Root, A, 1, M1, &C1));
    Two.push_back(timeScan(Root, A, 2, M2, &C2));
    OneCPU.push_back(C1);
    TwoCPU.push_back(C2);
    if (M1 != Expected || M2 != Expected) {
      errs() << "scan-bench: a scan lost modules\n";
      return 1;
    }
    tovikscan_scanner_t Scanner = tovikscan_scanner_create();
    scanOnce(Scanner, Root, A);
    Start = Clock::now();
    scanOnce(Scanner, Root, A);
    Warm.push_back(std::chrono::duration<double>(Clock::now() - Start).count());
    tovikscan_scanner_dispose(Scanner);
  }

  double B = median(Base), S1 = median(One), S2 = median(Two), W = median(Warm);
  outs() << "graph: " << Expected << " modules (" << NumModules << " textual, "
         << NumClang << " Clang, main), " << Files.size() << " files, "
         << format("%.1f", Bytes / 1e6) << " MB, " << Tokens
         << " tokens; medians of " << Runs << " rounds\n";
  outs() << format("read+lex baseline       %8.1f ms\n", B * 1e3);
  outs() << format("scan, 1 worker          %8.1f ms  %5.2fx baseline "
                   "(target <= 3)\n",
                   S1 * 1e3, S1 / B);
  outs() << format("scan, 2 workers (wall)  %8.1f ms  %5.2fx baseline, "
                   "%5.2fx one worker (target <= 1)\n",
                   S2 * 1e3, S2 / B, S2 / S1);
  outs() << format("CPU time: 1 worker %.1f ms, 2 workers %.1f ms together "
                   "(%.2fx: the work the second worker adds)\n",
                   median(OneCPU) * 1e3, median(TwoCPU) * 1e3,
                   median(TwoCPU) / median(OneCPU));
  outs() << format("CPU time: read+lex %.1f ms, 1 worker %.1f ms (%.2fx "
                   "baseline; target <= 3)\n",
                   median(BaseCPU) * 1e3, median(OneCPU) * 1e3,
                   median(OneCPU) / median(BaseCPU));
  outs() << format("scan, warm cache        %8.1f ms  %5.2fx baseline\n",
                   W * 1e3, W / B);
  if (Dir.empty())
    sys::fs::remove_directories(Root);
  return 0;
}
