//===- ScannerLifetimeTest.cpp - What a long-lived scanner keeps ----------===//

#include "ScanInvocation.h"
#include "deps/FileCache.h"
#include "tovikscan/TovikScan.h"

#include "llvm/ADT/SmallString.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/raw_ostream.h"

#include "gtest/gtest.h"

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace llvm;

namespace {

std::string text(tovikscan_string_ref_t S) {
  return S.data ? std::string(static_cast<const char *>(S.data), S.length)
                : std::string("<null>");
}

/// Every module with its dependencies and import locations: what a graph
/// whose arena was freed, or mixed up with another's, could not reproduce.
std::string render(const tovikscan_dependency_graph_s *G) {
  std::string Out;
  raw_string_ostream OS(Out);
  OS << text(G->main_module_name) << ":";
  for (uint64_t I = 0; I < G->dependencies->count; ++I) {
    const tovikscan_module_info_s *M = G->dependencies->modules[I];
    OS << " " << text(M->module_name) << "(";
    for (uint64_t D = 0; D < M->direct_dependencies->count; ++D)
      OS << text(M->direct_dependencies->strings[D]) << ",";
    for (uint64_t J = 0; J < M->imports->count; ++J)
      for (uint64_t L = 0; L < M->imports->imports[J]->source_locations->count;
           ++L)
        OS << M->imports->imports[J]
                  ->source_locations->source_locations[L]
                  ->line_number
           << ";";
    OS << ")";
  }
  for (uint64_t I = 0; I < G->diagnostics->count; ++I)
    OS << " diag:"
       << text(
              tovikscan_diagnostic_get_message(G->diagnostics->diagnostics[I]));
  return Out;
}

tovikscan_dependency_graph_s *scan(tovikscan_scanner_t Scanner,
                                   const std::string &CWD,
                                   std::vector<std::string> Args) {
  return tovik::testing::scanArgs(Scanner, CWD, Args);
}

void writeFile(const Twine &Path, StringRef Text) {
  std::error_code EC;
  raw_fd_ostream OS(Path.str(), EC);
  ASSERT_FALSE(EC) << Path.str();
  OS << Text;
}

/// A project of Count interfaces in a chain, each also importing a missing
/// module (a diagnostic), under Root/Name.
std::string makeProject(StringRef Root, StringRef Name, unsigned Count) {
  std::string Dir = (Root + "/" + Name).str();
  EXPECT_FALSE(sys::fs::create_directories(Dir + "/inc"));
  writeFile(Dir + "/main.tovik", ("import " + Name + "0\n").str());
  for (unsigned I = 0; I < Count; ++I) {
    std::string S = "\n";
    if (I + 1 < Count)
      S += "import " + Name.str() + std::to_string(I + 1) + "\n";
    if (I % 3 == 0)
      S += "import Absent" + std::to_string(I) + "\n";
    writeFile(Dir + "/inc/" + Name + Twine(I) + ".tovikinterface", S);
  }
  return Dir;
}

struct TempDir {
  SmallString<128> Path;
  TempDir() { EXPECT_FALSE(sys::fs::createUniqueDirectory("lifetime", Path)); }
  ~TempDir() { sys::fs::remove_directories(Path); }
};

// Graphs of one scanner, made one after another and by concurrent workers,
// disposed of in random orders between further scans: each disposal frees
// that graph alone, the others read as they did, and the scanner frees
// what is left (the sanitizer builds see any mix-up of arenas).
TEST(ScannerLifetime, GraphsDisposedInAnyOrder) {
  TempDir T;
  std::string A = makeProject(T.Path, "A", 12), B = makeProject(T.Path, "B", 5);
  std::vector<std::string> Args = {"-I", "inc", "main.tovik"};
  tovikscan_scanner_t Reference = tovikscan_scanner_create();
  std::string ExpectA = render(scan(Reference, A, Args)),
              ExpectB = render(scan(Reference, B, Args));
  tovikscan_scanner_dispose(Reference);
  ASSERT_NE(ExpectA, ExpectB);

  for (unsigned Seed = 0; Seed < 8; ++Seed) {
    std::mt19937 Random(Seed);
    tovikscan_scanner_t S = tovikscan_scanner_create();
    std::vector<std::pair<tovikscan_dependency_graph_s *, std::string>> Live;
    auto Check = [&] {
      for (auto &[G, Expected] : Live)
        ASSERT_EQ(render(G), Expected) << "seed " << Seed;
      std::lock_guard<std::mutex> Guard(S->GraphsLock);
      ASSERT_EQ(S->Graphs.size(), Live.size()) << "seed " << Seed;
    };
    for (unsigned Round = 0; Round < 6; ++Round) {
      // Workers of one invocation share a plan and get graphs of their own.
      std::vector<tovikscan_dependency_graph_s *> Made(Random() % 4 + 1);
      bool OfA = Random() % 2;
      std::vector<std::thread> Workers;
      for (auto &G : Made)
        Workers.emplace_back([&] { G = scan(S, OfA ? A : B, Args); });
      for (std::thread &W : Workers)
        W.join();
      for (auto *G : Made) {
        ASSERT_NE(G, nullptr);
        Live.push_back({G, OfA ? ExpectA : ExpectB});
      }
      Check();
      std::shuffle(Live.begin(), Live.end(), Random);
      for (unsigned Drop = Random() % (Live.size() + 1); Drop > 0; --Drop) {
        tovikscan_dependency_graph_dispose(Live.back().first);
        Live.pop_back();
        Check();
      }
    }
    tovikscan_dependency_graph_dispose(nullptr);
    tovikscan_scanner_dispose(S);
  }
}

// A scanner that goes on scanning keeps the files that recent scans read and
// drops the others: a project no longer scanned leaves nothing behind, one
// scanned all along loses nothing and still sees its files change.
TEST(ScannerLifetime, KeepsOnlyWhatRecentScansRead) {
  TempDir T;
  std::string A = makeProject(T.Path, "A", 40), B = makeProject(T.Path, "B", 3);
  std::vector<std::string> Args = {"-I", "inc", "main.tovik"};
  constexpr uint32_t Interval =
      tovikscan::StampedCache<tovikscan::SourceSummary>::SweepInterval;
  tovikscan_scanner_t S = tovikscan_scanner_create();
  tovikscan_dependency_graph_s *G = scan(S, A, Args);
  ASSERT_NE(G, nullptr);
  std::string ExpectA = render(G);
  tovikscan_dependency_graph_dispose(G);
  EXPECT_EQ(S->Sources.size(), 41u);

  // B alone, for long enough that A's files are found unused by a sweep.
  std::string ExpectB;
  for (uint32_t I = 0; I < 2 * Interval; ++I) {
    G = scan(S, B, Args);
    ASSERT_NE(G, nullptr);
    if (I == 0)
      ExpectB = render(G);
    EXPECT_EQ(render(G), ExpectB) << "scan " << I;
    tovikscan_dependency_graph_dispose(G);
  }
  EXPECT_EQ(S->Sources.size(), 4u);

  // A and B in turns: both stay, and a changed file of A is seen.
  for (uint32_t I = 0; I < 3 * Interval; ++I) {
    bool OfA = I % 2;
    if (I == Interval + 1)
      writeFile(A + "/inc/A39.tovikinterface", "import Late\n");
    G = scan(S, OfA ? A : B, Args);
    ASSERT_NE(G, nullptr);
    if (OfA && I > Interval)
      EXPECT_NE(render(G).find("diag:unable to resolve module dependency: "
                               "'Late'"),
                std::string::npos);
    else
      EXPECT_EQ(render(G), OfA ? ExpectA : ExpectB) << "scan " << I;
    tovikscan_dependency_graph_dispose(G);
  }
  EXPECT_EQ(S->Sources.size(), 45u);
  tovikscan_scanner_dispose(S);
}

} // namespace
