//===- DependencyJSONBench.cpp - Throughput of the graph JSON writer ------===//
//
// Writes a generated graph of 10,000 modules with realistic field sizes,
// into a null stream and into a file, and sets the rate beside writing the
// same bytes with one raw write (memory copy, file write) in the same run.
//
// Usage: bench_dependency_json [modules] [runs]
//
//===----------------------------------------------------------------------===//

#include "../BenchArgs.h"
#include "../BenchChild.h"
#include "DependencyJSON.h"

#include "llvm/ADT/SmallString.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/raw_ostream.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

using namespace llvm;
using tovik::bench::median;

namespace {

/// Owns the generated records.
struct Pool {
  // Deques, because push_back leaves existing elements in place: str and set hand out pointers
  // into them, and a short string may hold its characters inside the object itself, so a
  // reallocating vector could leave earlier refs dangling.
  std::deque<std::string> Texts;
  std::deque<std::vector<tovikscan_string_ref_t>> Refs;
  std::deque<tovikscan_string_set_t> Sets;

  tovikscan_string_ref_t str(std::string S) {
    Texts.push_back(std::move(S));
    return {Texts.back().c_str(), Texts.back().size()};
  }
  tovikscan_string_set_t *set(std::vector<std::string> Items) {
    // str appends only to Texts, so Refs.back() stays this call's list. Its data() is taken after
    // the loop because growing the list can move it. No items still yield a set, with count 0.
    Refs.emplace_back();
    for (auto &I : Items)
      Refs.back().push_back(str(std::move(I)));
    Sets.push_back({Refs.back().data(), Refs.back().size()});
    return &Sets.back();
  }
  template <typename T> T *make(T V) {
    auto *P = new T(V); // Leaked on purpose: lives until exit.
    return P;
  }
  template <typename T> T **array(std::vector<T *> V) {
    // An empty V still gets one slot, left uninitialised, so callers store V's size beside the
    // array and readers must go by that.
    auto *A = new T *[V.size() ? V.size() : 1];
    std::copy(V.begin(), V.end(), A);
    return A;
  }
};

std::string name(unsigned I) { return "Module" + std::to_string(I); }

// The records point into P's strings and sets, so P must outlive the graph. The seed is fixed: one
// binary builds the same graph for the same Count on each run, which keeps runs comparable.
tovikscan_dependency_graph_s *generate(Pool &P, unsigned Count) {
  std::vector<tovikscan_module_info_s *> Modules;
  unsigned Seed = 12345;
  auto Rand = [&](unsigned N) {
    // Unsigned arithmetic wraps here without harm. The result comes from the upper 16 bits, so it
    // is below N and at most 65535; N must not be 0.
    Seed = Seed * 1103515245 + 12345;
    return (Seed >> 16) % N;
  };
  static const char *Prefixes[] = {"tovikTextual:", "tovikBinary:", "clang:"};
  for (unsigned I = 0; I < Count; ++I) {
    // Of ten consecutive modules six get kind 0, two kind 1 and two kind 3. I = 7 gives kind 1 and
    // "tovikBinary:Module7"; I = 8 gives kind 3, prefix index 2 and "clang:Module8".
    int32_t Kind = I % 10 < 6 ? 0 : I % 10 < 8 ? 1 : 3;
    unsigned PrefixIndex = Kind == 0 ? 0 : Kind == 1 ? 1 : 2;
    std::string Dir = "/Users/builder/work/project/Sources/" + name(I);
    auto *M = P.make(tovikscan_module_info_s{});
    M->module_name = P.str(Prefixes[PrefixIndex] + name(I));
    M->module_path =
        P.str("/Users/builder/Library/Caches/ModuleCache/3F2A9C1B7E/" +
              name(I) + "-1A2B3C4D5E6F.tovikmodule");
    std::vector<std::string> Sources, Deps, Args;
    // N is drawn once, in the loop's initialiser: 3 to 10 sources here, then 2 to 9 dependencies
    // and 20 to 39 arguments.
    for (unsigned S = 0, N = 3 + Rand(8); S < N; ++S)
      Sources.push_back(Dir + "/Feature" + std::to_string(S) + "/File" +
                        std::to_string(S) + ".tovik");
    // Prefix and number are drawn separately, so the prefix need not match the named module's
    // kind, and a module can be repeated or list itself.
    for (unsigned D = 0, N = 2 + Rand(8); D < N; ++D)
      Deps.push_back(Prefixes[Rand(3)] + name(Rand(Count)));
    for (unsigned A = 0, N = 20 + Rand(20); A < N; ++A)
      Args.push_back(A % 3 ? "-I/Users/builder/work/project/Build/Products/"
                             "Debug/include/" +
                                 std::to_string(A)
                           : "-Xcc");
    // set takes its vector by value, so these calls pass copies; Sources and Deps are needed again
    // for the imports.
    M->source_files = P.set(Sources);
    M->direct_dependencies = P.set(Deps);
    std::vector<tovikscan_link_library_info_s *> Libs;
    for (unsigned L = 0, N = Rand(3); L < N; ++L)
      Libs.push_back(P.make(tovikscan_link_library_info_s{
          P.str("lib" + std::to_string(L)), L % 2 == 0, L % 2 == 1, false}));
    M->link_libraries =
        P.make(tovikscan_link_library_set_t{P.array(Libs), Libs.size()});
    std::vector<tovikscan_import_info_s *> Imports;
    for (unsigned D = 0; D < Deps.size(); ++D) {
      std::vector<tovikscan_source_location_s *> Locs;
      // One or two locations against at least three sources keeps the index in range; the path
      // text is shared with source_files, not duplicated.
      for (unsigned L = 0, N = 1 + Rand(2); L < N; ++L)
        Locs.push_back(P.make(tovikscan_source_location_s{
            M->source_files->strings[L % Sources.size()], 1 + Rand(40),
            1 + Rand(10)}));
      // One import per dependency, but named by position: the first is Module0 whatever Deps[0]
      // holds.
      Imports.push_back(P.make(tovikscan_import_info_s{
          P.str(name(D)),
          P.make(tovikscan_source_location_set_t{P.array(Locs), Locs.size()}),
          Rand(5)}));
    }
    M->imports =
        P.make(tovikscan_import_info_set_t{P.array(Imports), Imports.size()});
    // The element type is spelled out because it cannot be deduced from {}. The set is present but
    // has count 0.
    M->optional_imports = P.make(
        tovikscan_import_info_set_t{P.array<tovikscan_import_info_s>({}), 0});
    M->library_level = Rand(4);
    auto *Details = P.make(tovikscan_module_detail_s{});
    Details->kind = Kind;
    if (Kind == 0) {
      auto &T = Details->textual_detail;
      T.module_interface_path = P.str(Dir + "/" + name(I) + ".tovikinterface");
      T.compiled_module_candidates =
          P.set({"/Prebuilt/" + name(I) + ".tovikmodule"});
      T.command_line = P.set(Args);
      T.bridging_header_command_line = P.set({});
      T.context_hash = P.str("3F2A9C1B7E0D4C5B");
      T.module_cache_key = P.str(
          "llvmcas://"
          "a3f5c9e1b2d4f6a8c0e2b4d6f8a0c2e4b6d8f0a2c4e6b8d0f2a4c6e8b0d2f4a6");
      T.user_module_version = P.str("1.0.0");
      T.source_imported_dependencies = P.set(Deps);
      // Reached by textual modules only: I = 14 gets these fields, while I = 7 is binary and does
      // not.
      if (I % 7 == 0) {
        T.bridging_header_path = P.str(Dir + "/Bridging-Header.h");
        T.bridging_source_files = P.set({Dir + "/Bridging-Header.h"});
        T.bridging_module_dependencies = P.set({"Foundation"});
      }
    } else if (Kind == 1) {
      auto &B = Details->binary_detail;
      // Copies pointer and length only, so both fields refer to the same characters in the pool.
      B.compiled_module_path = M->module_path;
      B.module_doc_path = P.str(Dir + "/" + name(I) + ".tovikdoc");
      B.header_dependency_module_dependencies = P.set({});
      B.header_dependencies_source_files = P.set({});
      B.user_module_version = P.str("2.1");
    } else {
      auto &C = Details->clang_detail;
      C.module_map_path = P.str(Dir + "/include/module.modulemap");
      C.context_hash = P.str("3F2A9C1B7E0D4C5B");
      C.command_line = P.set(Args);
    }
    M->details = Details;
    Modules.push_back(M);
  }
  auto *Set =
      P.make(tovikscan_dependency_set_t{P.array(Modules), Modules.size()});
  return P.make(tovikscan_dependency_graph_s{P.str(name(0)), Set, nullptr});
}

/// Wall-clock and CPU seconds of each run: on a shared machine the wall
/// clock swings with the load, the CPU time much less.
struct Times {
  std::vector<double> Wall, CPU;
};

// The CPU readings enclose the wall readings. Objects local to Fn are destroyed before the clocks
// stop, so a stream's final flush and close are counted.
template <typename F> void measure(Times &T, F &&Fn) {
  double CPUStart = tovik::bench::processCPUSeconds();
  auto Start = std::chrono::steady_clock::now();
  Fn();
  T.Wall.push_back(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - Start)
          .count());
  T.CPU.push_back(tovik::bench::processCPUSeconds() - CPUStart);
}

} // namespace

int main(int argc, char **argv) {
  std::vector<uint64_t> Args =
      tovik::bench::readNumbers(argc, argv, {{"MODULES", 10000}, {"RUNS", 9}});
  unsigned Count = Args[0];
  // median indexes into its samples and needs at least one, hence readNumbers refusing 0 matters
  // here.
  unsigned Runs = Args[1];
  Pool P;
  tovikscan_dependency_graph_s *Graph = generate(P, Count);

  // Written once untimed, to supply the byte count for all rates and the payload for both
  // baselines. The inner scope ends the stream before Doc is read, so nothing can remain buffered.
  std::string Doc;
  {
    raw_string_ostream OS(Doc);
    tovik::dependencies::writeJSON(OS, Graph);
  }
  double MB = Doc.size() / 1e6;

  SmallString<128> Path;
  if (std::error_code EC =
          sys::fs::createTemporaryFile("bench-dependency-json", "json", Path)) {
    errs() << "cannot create a temporary file: " << EC.message() << "\n";
    return 1;
  }

  Times WriterNull, Copy, WriterFile, RawFile;
  // Filled in advance, so the timed memcpy does not pay for first touching fresh pages.
  std::string Sink(Doc.size(), '\0');
  // Each round runs all four contenders, so a change in machine load affects them alike instead of
  // skewing one.
  for (unsigned R = 0; R < Runs; ++R) {
    measure(WriterNull, [&] {
      raw_null_ostream OS;
      tovik::dependencies::writeJSON(OS, Graph);
    });
    measure(Copy, [&] {
      std::memcpy(Sink.data(), Doc.data(), Doc.size());
      // The empty asm takes the pointer and clobbers memory, so the compiler must assume the copy
      // is read and cannot drop it.
      asm volatile("" ::"r"(Sink.data()) : "memory");
    });
    // Opening truncates the file, so each run writes the whole document from the start, as the raw
    // write below does.
    measure(WriterFile, [&] {
      std::error_code EC;
      raw_fd_ostream OS(Path, EC);
      tovik::dependencies::writeJSON(OS, Graph);
    });
    measure(RawFile, [&] {
      std::error_code EC;
      raw_fd_ostream OS(Path, EC);
      OS.write(Doc.data(), Doc.size());
    });
  }
  sys::fs::remove(Path);

  auto Rate = [&](const std::vector<double> &V) { return MB / median(V); };
  outs() << "modules: " << Count << ", document: " << format("%.1f", MB)
         << " MB, runs: " << Runs << " (medians)\n";
  outs() << "                                 wall MB/s  ratio | MB per CPU s  "
            "ratio\n";
  // All rows share the same MB, so a ratio is the base's median time over the row's: 0.250 means
  // four times as long, and a base set against itself prints 1.000.
  auto Row = [&](const char *Name, Times &T, Times &Base) {
    outs() << format("%-32s %9.1f %6.3f | %12.1f %6.3f\n", Name, Rate(T.Wall),
                     Rate(T.Wall) / Rate(Base.Wall), Rate(T.CPU),
                     Rate(T.CPU) / Rate(Base.CPU));
  };
  Row("null stream: memcpy of the bytes", Copy, Copy);
  Row("null stream: writeJSON", WriterNull, Copy);
  Row("file: one raw write", RawFile, RawFile);
  Row("file: writeJSON", WriterFile, RawFile);
  // Printed for the reader to compare; the exit status does not depend on it.
  outs() << "target: file writeJSON ratio >= 0.25 of the raw write\n";
  return 0;
}
