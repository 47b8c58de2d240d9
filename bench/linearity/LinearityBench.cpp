//===- LinearityBench.cpp - Cost per doubling of each input shape ---------===//
//
// Generates each shape at N, 2N and 4N units and runs the tools on it as
// child processes, several rounds each. Prints the median CPU time and peak
// memory growth (peak resident set above the same tool's on an empty input),
// and their ratio per doubling beside the target: linear work costs 2x, and
// anything above 2.3x is flagged.
//
// A shape is a generator that writes its input (one file, or a tree of files
// for a scan) under a directory and returns the path to hand to the tools;
// tools are the last column of the table, so a scan shape adds a generator
// and a tool that takes a directory.
//
//===----------------------------------------------------------------------===//

#include "../BenchChild.h"
#include "llvm/ADT/SmallString.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Format.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/raw_ostream.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace llvm;
using tovik::bench::median;
namespace bench = tovik::bench;

static cl::opt<unsigned> Runs("runs", cl::desc("Rounds to take medians of"),
                              cl::init(3));
static cl::opt<double> Scale("scale",
                             cl::desc("Multiplies every shape's base size"),
                             cl::init(4.0));
static cl::list<std::string>
    Only("shape", cl::desc("Run only the named shapes (repeatable)"));
static cl::opt<bool> List("list", cl::desc("List the shapes and exit"));

namespace {
/// Writes the input of size N under Dir; returns the path tools take.
using Generator = std::function<std::string(unsigned N, StringRef Dir)>;

/// Argument vector of a tool run on Input, with the binaries' directory.
using Command =
    std::function<std::vector<std::string>(StringRef BinDir, StringRef Input)>;

struct Tool {
  const char *Name;
  Command Argv;
};

struct Shape {
  const char *Name;
  unsigned BaseN; // units at the smallest size
  Generator Generate;
  std::vector<Tool> Tools;
};

std::string join(StringRef Dir, StringRef Name) {
  SmallString<256> P(Dir);
  sys::path::append(P, Name);
  return std::string(P);
}

/// A generator of one file from a function that prints N units.
Generator file(std::function<void(raw_ostream &, unsigned)> Print) {
  return [Print](unsigned N, StringRef Dir) {
    std::string Path = join(Dir, "input.tovikinterface");
    std::error_code EC;
    raw_fd_ostream OS(Path, EC);
    if (EC) {
      errs() << "cannot write " << Path << ": " << EC.message() << "\n";
      exit(1);
    }
    Print(OS, N);
    return Path;
  };
}

Command inBin(const char *Name, std::vector<std::string> Before = {}) {
  return [=](StringRef BinDir, StringRef Input) {
    std::vector<std::string> A = {join(BinDir, Name)};
    A.insert(A.end(), Before.begin(), Before.end());
    A.push_back(Input.str());
    return A;
  };
}

const Tool Parse = {"parse", inBin("callforge_parse_only")};
const Tool Callforge = {"callforge", inBin("callforge", {"M"})};

std::vector<Shape> shapes() {
  return {
      {"generic-args-unclosed-expr",
       20000,
       file([](raw_ostream &OS, unsigned N) {
         OS << "let x = ";
         for (unsigned I = 0; I < N; ++I)
           OS << "A<B, ";
         OS << "\n";
       }),
       {Parse}},
      {"generic-args-chain-expr",
       20000,
       file([](raw_ostream &OS, unsigned N) {
         OS << "let x = a";
         for (unsigned I = 0; I < N; ++I)
           OS << "\n  .m" << I << "<T, [U: V]>(x < y, z > w)";
         OS << "\n";
       }),
       {Parse}},
      {"generic-args-type",
       20000,
       file([](raw_ostream &OS, unsigned N) {
         OS << "public func f(x: G<";
         for (unsigned I = 0; I < N; ++I)
           OS << (I ? ", " : "") << "A" << I << "<B, C.D>";
         OS << ">) -> Int\n";
       }),
       {Parse, Callforge}},
      {"parameters-long",
       20000,
       file([](raw_ostream &OS, unsigned N) {
         OS << "public func f(";
         for (unsigned I = 0; I < N; ++I)
           OS << (I ? ", " : "") << "a" << I << ": Int";
         OS << ") -> Int\n";
       }),
       {Parse, Callforge}},
      {"parameters-deep",
       2000,
       file([](raw_ostream &OS, unsigned N) {
         // Function types in parameters, nested as deep as the parser
         // allows, repeated in one long list.
         OS << "public func f(";
         for (unsigned I = 0; I < N; ++I) {
           OS << (I ? ", " : "") << "p" << I << ": ";
           for (unsigned D = 0; D < 40; ++D)
             OS << "(_ x: ";
           OS << "Int";
           for (unsigned D = 0; D < 40; ++D)
             OS << ") -> Int";
         }
         OS << ")\n";
       }),
       {Parse, Callforge}},
      {"members",
       20000,
       file([](raw_ostream &OS, unsigned N) {
         OS << "public struct S {\n";
         for (unsigned I = 0; I < N; ++I)
           OS << "  public func m" << I << "(x: Int, y: [String]) -> Int\n";
         OS << "}\n";
       }),
       {Parse, Callforge}},
      {"if-elseif-chain",
       20000,
       file([](raw_ostream &OS, unsigned N) {
         for (unsigned I = 0; I < N; ++I)
           OS << (I ? "#elseif" : "#if") << " FLAG" << I << "\npublic func f"
              << I << "(x: Int)\n";
         OS << "#endif\n";
       }),
       {Parse, Callforge}},
      {"operator-sequence",
       50000,
       file([](raw_ostream &OS, unsigned N) {
         OS << "let x = a";
         static const char *Ops[] = {" + ",  " * ",  " - ",  " / ",
                                     " == ", " && ", " ?? ", " < "};
         for (unsigned I = 0; I < N; ++I)
           OS << Ops[I % 8] << "b" << I;
         OS << "\n";
       }),
       {Parse}},
      {"string-interpolation",
       50000,
       file([](raw_ostream &OS, unsigned N) {
         OS << "let s = \"";
         for (unsigned I = 0; I < N; ++I)
           OS << "x\\(a" << I << ") ";
         OS << "\"\n";
       }),
       {Parse}},
      {"attributes",
       20000,
       file([](raw_ostream &OS, unsigned N) {
         for (unsigned I = 0; I < N; ++I)
           OS << "@available(macOS " << I % 20 << ", *) @attr" << I << " ";
         OS << "\npublic func f(x: Int)\n";
       }),
       {Parse, Callforge}},
      {"pound-run",
       50000,
       file([](raw_ostream &OS, unsigned N) {
         // '#' after '#' opening neither a raw string nor a regex.
         for (unsigned I = 0; I < N; ++I)
           OS << '#';
         OS << "\n";
       }),
       {Parse, Callforge}},
      {"placeholder-openers",
       50000,
       file([](raw_ostream &OS, unsigned N) {
         // '<#' without its '#>' on the line.
         for (unsigned I = 0; I < N; ++I)
           OS << "<# ";
         OS << "\n";
       }),
       {Parse, Callforge}},
      {"attribute-blocks",
       10000,
       file([](raw_ostream &OS, unsigned N) {
         // '#if' blocks of attributes, each asking whether a declaration
         // follows the run.
         for (unsigned I = 0; I < N; ++I)
           OS << "#if F" << I << "\n@a" << I << "\n#endif\n";
         OS << "public func f(x: Int)\n";
       }),
       {Parse, Callforge}},
      {"functions",
       20000,
       file([](raw_ostream &OS, unsigned N) {
         for (unsigned I = 0; I < N; ++I)
           OS << "public func f" << I << "(_ a: Int, b: [String: Int]?) "
              << "throws -> Bool\n";
       }),
       {Parse, Callforge}},
  };
}

struct Sample {
  double CPUSeconds;
  long MaxRSSKB;
};

Sample run(const std::vector<std::string> &Argv) {
  // Some shapes are deliberately malformed: their warnings are not figures.
  std::optional<bench::ChildRun> R =
      bench::runChild(Argv, "/dev/null", "/dev/null");
  if (!R) {
    errs() << "cannot start " << Argv[0] << "\n";
    exit(1);
  }
  if (R->ExitCode != 0) {
    errs() << Argv[0] << " failed on " << Argv.back() << "\n";
    exit(1);
  }
  return {R->CPUSeconds, R->MaxRSSKB};
}

Sample medianRun(const std::vector<std::string> &Argv) {
  std::vector<double> T;
  std::vector<long> M;
  for (unsigned R = 0; R < Runs; ++R) {
    Sample S = run(Argv);
    T.push_back(S.CPUSeconds);
    M.push_back(S.MaxRSSKB);
  }
  return {median(T), median(M)};
}
} // namespace

int main(int Argc, char **Argv) {
  cl::ParseCommandLineOptions(Argc, Argv,
                              "cost per doubling of input shapes\n");
  std::vector<Shape> Shapes = shapes();
  if (List) {
    for (const Shape &S : Shapes)
      outs() << S.Name << "\n";
    return 0;
  }
  SmallString<256> BinDir(
      sys::fs::getMainExecutable(Argv[0], reinterpret_cast<void *>(&main)));
  sys::path::remove_filename(BinDir);
  SmallString<256> Dir;
  if (sys::fs::createUniqueDirectory("linearity-bench", Dir)) {
    errs() << "cannot create a temporary directory\n";
    return 1;
  }
  std::string Empty = join(Dir, "empty.tovikinterface");
  {
    std::error_code EC;
    raw_fd_ostream OS(Empty, EC);
  }

  constexpr double Target = 2.3;
  outs() << "medians of " << Runs << " rounds; CPU = user + system time; "
         << "memory = peak RSS above the tool's on an empty input\n";
  outs() << format("%-28s %-9s %8s %9s %9s %8s %8s  %s\n", "shape", "tool", "N",
                   "MiB in", "CPU s", "mem MiB", "x time", "x memory");
  bool AllMet = true;
  for (const Shape &S : Shapes) {
    if (!Only.empty() && !llvm::is_contained(Only, S.Name))
      continue;
    unsigned N0 = std::max(1u, unsigned(S.BaseN * Scale));
    std::vector<std::string> Inputs;
    std::vector<uint64_t> Sizes;
    for (unsigned K = 0; K < 3; ++K) {
      SmallString<256> Sub(Dir);
      sys::path::append(Sub, std::string(S.Name) + "-" + std::to_string(K));
      sys::fs::create_directories(Sub);
      Inputs.push_back(S.Generate(N0 << K, Sub));
      uint64_t B = 0;
      sys::fs::file_size(Inputs.back(), B);
      Sizes.push_back(B);
    }
    for (const Tool &T : S.Tools) {
      long Base = medianRun(T.Argv(BinDir, Empty)).MaxRSSKB;
      Sample Prev{0, 0};
      for (unsigned K = 0; K < 3; ++K) {
        Sample Cur = medianRun(T.Argv(BinDir, Inputs[K]));
        double Mem = std::max(0L, Cur.MaxRSSKB - Base) / 1024.0;
        outs() << format("%-28s %-9s %8u %9.2f %9.3f %8.1f", S.Name, T.Name,
                         N0 << K, Sizes[K] / 1048576.0, Cur.CPUSeconds, Mem);
        if (K) {
          // Below a few milliseconds or a megabyte, noise is the ratio.
          double PrevMem = std::max(0L, Prev.MaxRSSKB - Base) / 1024.0;
          double RT =
              Prev.CPUSeconds >= 0.01 ? Cur.CPUSeconds / Prev.CPUSeconds : 0;
          double RM = PrevMem >= 1 ? Mem / PrevMem : 0;
          auto Show = [&](double R) {
            if (!R)
              return std::string("   -   ");
            char Buf[16];
            snprintf(Buf, sizeof Buf, "%5.2fx%c", R, R > Target ? '!' : ' ');
            return std::string(Buf);
          };
          outs() << "  " << Show(RT) << "  " << Show(RM);
          AllMet &= RT <= Target && RM <= Target;
        }
        outs() << "\n";
        Prev = Cur;
      }
    }
  }
  outs() << "target: at most " << format("%.1f", Target)
         << "x per doubling: " << (AllMet ? "met" : "MISSED (marked !)")
         << "\n";
  sys::fs::remove_directories(Dir);
  return 0;
}
