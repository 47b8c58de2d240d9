//===- CallforgeBench.cpp - callforge end to end on a large interface -----===//
//
// Generates an interface of the requested size, then runs, as child processes
// on the same file, several rounds of: reading it only, reading and parsing it,
// and the whole generator with its output sent to /dev/null. Prints the median
// throughput and peak resident memory of each, and the ratios.
//
//===----------------------------------------------------------------------===//

#include "../BenchChild.h"
#include "llvm/ADT/SmallString.h"
#include "llvm/ADT/StringExtras.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Format.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/raw_ostream.h"

#include <vector>

using namespace llvm;
using tovik::bench::median;
namespace bench = tovik::bench;

static cl::opt<unsigned> SizeMB("mb", cl::desc("Interface size in MiB"),
                                cl::init(50));
static cl::opt<unsigned> Runs("runs", cl::desc("Rounds to take medians of"),
                              cl::init(5));
static cl::opt<bool>
    BuiltIn("built-in",
            cl::desc("Use the built-in units even when gen-interface exists"));
static cl::opt<std::string>
    Keep("keep", cl::desc("Write the interface here and keep it"),
         cl::init(""));

/// One unit of a realistic interface: nested types, aliases, availability,
/// conditional blocks, doc comments and an inlinable body.
static void writeUnit(raw_ostream &OS, unsigned N) {
  OS << "/// A container, number " << N << ".\n"
     << "public struct Box" << N << "<Element> {\n"
     << "  public typealias Index" << N << " = Int\n"
     << "  public var count: Int { get }\n"
     << "  /// Adds a value and returns the new count.\n"
     << "  @discardableResult\n"
     << "  public mutating func add(_ value: Element, at index: Index" << N
     << ") -> Int\n"
     << "  public static func make(count: Int = 0) -> Box" << N << "\n"
     << "  public func withPointer(_ body: (UnsafeRawPointer) throws -> Void) "
        "rethrows\n"
     << "  @available(*, unavailable, message: \"use add(_:at:)\")\n"
     << "  public func insert(_ value: Element)\n"
     << "  public nonmutating func touch(_: Int, _: Int)\n"
     << "}\n"
     << "public typealias Handle" << N << " = UnsafeMutableRawPointer\n"
     << "#if compiler(>=5.9) && os(FreeBSD)\n"
     << "public func open" << N << "(_: Handle" << N
     << "?, into table: inout [String: Int], _ values: Double...) async "
        "throws -> Bool\n"
     << "#else\n"
     << "public func open" << N << "(in range: Range<Int>, default: Int)\n"
     << "#endif\n"
     << "extension Box" << N << " where Element: Equatable {\n"
     << "  @inlinable public func contains(_ e: Element) -> Bool {\n"
     << "    for i in 0..<count where i % 2 == 0 { if i > 10 { return true } "
        "}\n"
     << "    return false\n"
     << "  }\n"
     << "}\n"
     << "public enum Mode" << N << ": Int {\n"
     << "  case fast = 1, slow, off\n"
     << "  public func describe(verbose: Bool = false) -> String\n"
     << "}\n"
     << "public class Store" << N << " {\n"
     << "  public init()\n"
     << "  open func load(var: Int, let name: String) -> [Mode" << N << "]\n"
     << "}\n";
}

/// Runs Argv with stdout to Output; unless MayFail, exits the benchmark when
/// the child fails.
static bench::ChildRun runChild(const std::vector<std::string> &Argv,
                                bool MayFail = false,
                                StringRef Output = "/dev/null") {
  std::optional<bench::ChildRun> R = bench::runChild(Argv, Output);
  if (!R) {
    errs() << "cannot start " << Argv[0] << "\n";
    exit(1);
  }
  if (R->ExitCode < 0 || (!MayFail && R->ExitCode != 0)) {
    errs() << Argv[0] << " failed\n";
    exit(1);
  }
  return *R;
}

int main(int Argc, char **Argv) {
  cl::ParseCommandLineOptions(Argc, Argv, "callforge end-to-end benchmark\n");

  SmallString<256> BinDir(
      sys::fs::getMainExecutable(Argv[0], reinterpret_cast<void *>(&main)));
  sys::path::remove_filename(BinDir);
  auto Tool = [&](StringRef Name) {
    SmallString<256> P(BinDir);
    sys::path::append(P, Name);
    return std::string(P);
  };

  SmallString<256> Path;
  if (!Keep.empty()) {
    Path = Keep;
  } else if (sys::fs::createTemporaryFile("callforge-bench", "tovikinterface",
                                          Path)) {
    errs() << "cannot create a temporary file\n";
    return 1;
  }
  // The syntax benchmark's generator, when it is built beside us, gives the
  // richer interface; otherwise the units above.
  std::string Generator = Tool("gen-interface");
  bool UseGenerator = !BuiltIn && sys::fs::can_execute(Generator);
  if (UseGenerator) {
    runChild({Generator, std::to_string(SizeMB), Path.c_str()});
  } else {
    std::error_code EC;
    raw_fd_ostream OS(Path, EC);
    if (EC) {
      errs() << "cannot write " << Path << ": " << EC.message() << "\n";
      return 1;
    }
    OS << "// tovik-interface-format-version: 1.0\n"
       << "// tovik-module-flags: -module-name Bench\n"
       << "import Tovik\n";
    for (unsigned N = 0; OS.tell() < uint64_t(SizeMB) << 20; ++N)
      writeUnit(OS, N);
  }
  uint64_t Bytes = 0;
  if (std::error_code EC = sys::fs::file_size(Path, Bytes)) {
    errs() << "cannot size " << Path << ": " << EC.message() << "\n";
    return 1;
  }
  double MB = Bytes / double(1 << 20);
  outs() << "interface: " << format("%.1f", MB) << " MiB ("
         << (UseGenerator ? "gen-interface" : "built-in units") << "), " << Runs
         << " rounds, medians\n";

  struct Mode {
    const char *Name;
    std::vector<std::string> Argv;
    std::vector<double> Seconds = {};
    std::vector<double> CPUSeconds = {};
    std::vector<long> RSS = {};
  };
  std::vector<Mode> Modes = {
      {"read only",
       {Tool("callforge_parse_only"), "--read-only", Path.c_str()}},
      {"read + parse", {Tool("callforge_parse_only"), Path.c_str()}},
      {"callforge end to end", {Tool("callforge"), "Bench", Path.c_str()}},
  };
  for (unsigned R = 0; R < Runs; ++R)
    for (Mode &M : Modes) {
      bench::ChildRun S = runChild(M.Argv);
      M.Seconds.push_back(S.WallSeconds);
      M.CPUSeconds.push_back(S.CPUSeconds);
      M.RSS.push_back(S.MaxRSSKB);
    }

  // Wall time suffers from whatever else runs on the machine; CPU time (user
  // plus system) of the child is the steadier figure.
  double ParseCPU = median(Modes[1].CPUSeconds);
  outs() << format("%-22s %10s %10s %11s %11s %9s %8s\n", "", "wall MiB/s",
                   "CPU MiB/s", "wall s", "CPU s", "peak MiB", "CPU/parse");
  for (Mode &M : Modes) {
    double Wall = median(M.Seconds), CPU = median(M.CPUSeconds);
    outs() << format("%-22s %10.1f %10.1f %11.3f %11.3f %9.1f %8.2fx\n", M.Name,
                     MB / Wall, MB / CPU, Wall, CPU, median(M.RSS) / 1024.0,
                     CPU / ParseCPU);
  }
  double EndToEnd = MB / median(Modes[2].CPUSeconds);
  outs() << "end to end " << format("%.1f", EndToEnd)
         << " MiB/s of CPU time, target 80: "
         << (EndToEnd >= 80 ? "met" : "missed") << "\n";
  // The generator parses and walks one item at a time: its peak is meant to
  // follow the input's size plus a bounded window, not a multiple of it.
  double Peak = median(Modes[2].RSS) / 1024.0, Limit = 1.5 * MB + 64;
  outs() << "peak memory " << format("%.1f", Peak)
         << " MiB = " << format("%.2f", Peak / MB)
         << "x the input; target 1.5x + 64 = " << format("%.1f", Limit)
         << " MiB: " << (Peak <= Limit ? "met" : "missed") << "\n";
  // The output of an interface that parses cleanly must parse cleanly too.
  std::vector<std::string> CheckInput = {Tool("callforge_parse_only"),
                                         "--check", Path.c_str()};
  if (runChild(CheckInput, /*MayFail=*/true).ExitCode != 0) {
    outs() << "generated output check: skipped, the interface has errors\n";
  } else {
    SmallString<256> OutPath(Path);
    OutPath += ".out";
    runChild({Tool("callforge"), "Bench", Path.c_str()}, false, OutPath);
    bool Clean =
        runChild({Tool("callforge_parse_only"), "--check", OutPath.c_str()},
                 /*MayFail=*/true)
            .ExitCode == 0;
    outs() << "generated output check: "
           << (Clean ? "parses without error" : "HAS PARSE ERRORS") << "\n";
    if (Keep.empty())
      sys::fs::remove(OutPath);
  }
  if (Keep.empty())
    sys::fs::remove(Path);
  return 0;
}
