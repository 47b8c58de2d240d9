//===- ScanLinearity.cpp - How scan cost grows with the input -------------===//
//
// For each input shape, generates a project at sizes N, 2N and 4N and scans
// it as the driver does (graph, then its JSON into a null stream), each run
// in a child process of its own, so that its CPU time and peak memory are
// its own. Prints per size the median CPU time and peak resident memory,
// and per doubling the ratio of each beside the target (2.3): a ratio near 4
// betrays a quadratic path. The memory ratio is over the memory an empty
// scan takes, so the constant start-up cost does not hide the growth.
//
// Usage: scan-linearity [-n N] [-runs R] [-shape NAME]
//
//===----------------------------------------------------------------------===//

#include "DependencyJSON.h"
#include "tovikscan/TovikScan.h"

#include "llvm/ADT/SmallString.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Format.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/raw_ostream.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace llvm;

static cl::opt<unsigned> BaseSize("n", cl::desc("Scale of the smallest size"),
                                  cl::init(1));
static cl::opt<unsigned> Runs("runs", cl::desc("Runs per size (median)"),
                              cl::init(5));
static cl::opt<std::string> OnlyShape("shape", cl::desc("Run only this shape"),
                                      cl::init(""));

namespace {

constexpr double Target = 2.3;

struct Shape {
  const char *Name;
  /// The count of items at scale 1.
  unsigned Items;
  /// Writes the project for Count items under Root; returns the driver's
  /// arguments, relative to Root.
  std::function<std::vector<std::string>(StringRef Root, unsigned Count)> Make;
};

void writeFile(const Twine &Path, StringRef Text) {
  std::ofstream(Path.str(), std::ios::binary) << Text.str();
}

std::vector<std::string> mainArgs(std::vector<std::string> Extra) {
  std::vector<std::string> Args{"-module-name", "Bench"};
  Args.insert(Args.end(), Extra.begin(), Extra.end());
  Args.push_back("main.tovik");
  return Args;
}

const Shape Shapes[] = {
    // Distinct imports in one source, which no search path provides.
    {"imports, distinct", 25000,
     [](StringRef Root, unsigned N) {
       std::string S;
       for (unsigned I = 0; I < N; ++I)
         S += "import Missing" + std::to_string(I) + "\n";
       writeFile(Root + "/main.tovik", S);
       return mainArgs({});
     }},
    // Few modules imported over and over: locations pile up per import.
    {"imports, repeated", 25000,
     [](StringRef Root, unsigned N) {
       std::string S;
       for (unsigned I = 0; I < N; ++I)
         S += (I % 2 ? "@_implementationOnly import R" : "public import R") +
              std::to_string(I % 10) + "\n";
       writeFile(Root + "/main.tovik", S);
       return mainArgs({});
     }},
    // Imports each under one more level of canImport.
    {"imports, nested #if", 4000,
     [](StringRef Root, unsigned N) {
       std::string S;
       for (unsigned I = 0; I < N; ++I)
         S += "#if canImport(Opt" + std::to_string(I) + ")\nimport Opt" +
              std::to_string(I) + "\n";
       for (unsigned I = 0; I < N; ++I)
         S += "#endif\n";
       writeFile(Root + "/main.tovik", S);
       return mainArgs({});
     }},
    // Textual interfaces in one directory, each importing the next two and
    // optionally one further on (absent near the end). No cycles: each one
    // is reported with its whole path, which may grow with the graph.
    {"textual modules", 2000,
     [](StringRef Root, unsigned N) {
       sys::fs::create_directories(Root + "/I");
       for (unsigned I = 0; I < N; ++I) {
         std::string S =
             "// tovik-module-flags: -module-name M" + std::to_string(I) + "\n";
         for (unsigned D = I + 1; D <= I + 2 && D < N; ++D)
           S += "import M" + std::to_string(D) + "\n";
         S += "#if canImport(M" + std::to_string(2 * I + 1) + ")\nimport M" +
              std::to_string(2 * I + 1) + "\n#endif\npublic func f() {}\n";
         writeFile(Root + "/I/M" + Twine(I) + ".tovikinterface", S);
       }
       writeFile(Root + "/main.tovik", "import M0\n");
       return mainArgs({"-I", "I"});
     }},
    // Clang modules of one module map, each using the next two.
    {"Clang modules", 4000,
     [](StringRef Root, unsigned N) {
       sys::fs::create_directories(Root + "/C");
       std::string Map;
       for (unsigned I = 0; I < N; ++I) {
         Map += "module C" + std::to_string(I) + " {\n  header \"C" +
                std::to_string(I) + ".h\"\n";
         for (unsigned D = I + 1; D <= I + 2 && D < N; ++D)
           Map += "  use C" + std::to_string(D) + "\n";
         Map += "  link \"c" + std::to_string(I) + "\"\n}\n";
         writeFile(Root + "/C/C" + Twine(I) + ".h", "");
       }
       writeFile(Root + "/C/module.modulemap", Map);
       writeFile(Root + "/main.tovik", "import C0\n");
       return mainArgs({"-I", "C"});
     }},
};

/// Scans the project once in a child process; its CPU seconds and peak
/// resident kilobytes. Modules is the graph's module count (0: no graph).
bool scanInChild(StringRef Root, const std::vector<std::string> &Plain,
                 double &CPU, long &PeakKB, uint64_t &Modules) {
  int Pipe[2];
  if (pipe(Pipe))
    return false;
  pid_t Pid = fork();
  if (Pid < 0)
    return false;
  if (Pid == 0) {
    close(Pipe[0]);
    std::vector<std::string> Quoted;
    for (const std::string &A : Plain)
      Quoted.push_back("\"" + A + "\"");
    std::vector<const char *> Argv;
    for (const std::string &A : Quoted)
      Argv.push_back(A.c_str());
    uint64_t Count = 0;
    if (!Plain.empty()) {
      tovikscan_scanner_t Scanner = tovikscan_scanner_create();
      tovikscan_scan_invocation_t Inv = tovikscan_scan_invocation_create();
      tovikscan_scan_invocation_set_working_directory(Inv, Root.str().c_str());
      tovikscan_scan_invocation_set_argv(Inv, Argv.size(), Argv.data());
      tovikscan_dependency_graph_s *G =
          tovikscan_dependency_graph_create(Scanner, Inv);
      if (G) {
        Count = G->dependencies->count;
        raw_null_ostream Null;
        tovik::dependencies::writeJSON(Null, G);
      }
    }
    (void)!write(Pipe[1], &Count, sizeof Count);
    _exit(0);
  }
  close(Pipe[1]);
  Modules = 0;
  bool Read = read(Pipe[0], &Modules, sizeof Modules) == sizeof Modules;
  close(Pipe[0]);
  int Status;
  rusage U;
  if (wait4(Pid, &Status, 0, &U) != Pid || !WIFEXITED(Status) ||
      WEXITSTATUS(Status) != 0 || !Read)
    return false;
  CPU = U.ru_utime.tv_sec + U.ru_utime.tv_usec / 1e6 + U.ru_stime.tv_sec +
        U.ru_stime.tv_usec / 1e6;
  PeakKB = U.ru_maxrss;
  return true;
}

template <typename T> T median(std::vector<T> V) {
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
  cl::ParseCommandLineOptions(argc, argv, "Scan linearity benchmark\n");
  SmallString<256> Root;
  if (std::error_code EC =
          sys::fs::createUniqueDirectory("scan-linearity", Root)) {
    errs() << "scan-linearity: " << EC.message() << "\n";
    return 1;
  }
  // What a child that scans nothing holds: the floor of every peak.
  std::vector<long> Floors;
  for (unsigned R = 0; R < std::max(1u, Runs.getValue()); ++R) {
    double CPU;
    long KB;
    uint64_t M;
    if (scanInChild(Root, {}, CPU, KB, M))
      Floors.push_back(KB);
  }
  long FloorKB = Floors.empty() ? 0 : median(Floors);
  double Load[3] = {0, 0, 0};
  getloadavg(Load, 3);
  outs() << format("runs per size: %u (medians); empty scan peak %ld KB; "
                   "load average %.2f %.2f %.2f\n",
                   Runs.getValue(), FloorKB, Load[0], Load[1], Load[2]);
  outs() << format("%-22s %8s %10s %8s %10s %10s %8s\n", "shape", "items",
                   "CPU ms", "ratio", "peak KB", "growth KB", "ratio");
  bool OK = true, Within = true;
  for (const Shape &S : Shapes) {
    if (!OnlyShape.empty() && OnlyShape != S.Name)
      continue;
    double LastCPU = 0;
    long LastGrowth = 0;
    for (unsigned Scale : {1u, 2u, 4u}) {
      unsigned N = S.Items * BaseSize * Scale;
      SmallString<256> Dir(Root);
      sys::path::append(Dir, std::to_string(N));
      sys::fs::remove_directories(Dir);
      sys::fs::create_directories(Dir);
      std::vector<std::string> Args = S.Make(Dir, N);
      std::vector<double> CPUs;
      std::vector<long> Peaks;
      uint64_t Modules = 0;
      for (unsigned R = 0; R < std::max(1u, Runs.getValue()); ++R) {
        double CPU;
        long KB;
        if (!scanInChild(Dir, Args, CPU, KB, Modules) || !Modules) {
          errs() << "scan-linearity: the scan of '" << S.Name << "' at " << N
                 << " failed\n";
          OK = false;
          break;
        }
        CPUs.push_back(CPU);
        Peaks.push_back(KB);
      }
      sys::fs::remove_directories(Dir);
      if (CPUs.empty())
        break;
      double CPU = median(CPUs);
      long Peak = median(Peaks), Growth = std::max(1L, Peak - FloorKB);
      outs() << format("%-22s %8u %10.1f", S.Name, N, CPU * 1e3);
      if (Scale == 1) {
        outs() << format(" %8s %10ld %10ld %8s\n", "", Peak, Growth, "");
      } else {
        double TimeRatio = CPU / LastCPU,
               MemRatio = double(Growth) / LastGrowth;
        Within &= TimeRatio <= Target && MemRatio <= Target;
        outs() << format(" %7.2fx %10ld %10ld %7.2fx\n", TimeRatio, Peak,
                         Growth, MemRatio);
      }
      LastCPU = CPU;
      LastGrowth = Growth;
    }
  }
  outs() << format("target: each doubling <= %.1fx in CPU time and in memory "
                   "growth: %s\n",
                   Target, Within ? "met" : "NOT met");
  sys::fs::remove_directories(Root);
  return OK ? 0 : 1;
}
