//===- ScannerReuseTest.cpp - Plans kept between scans --------------------===//
//
// A scanner keeps a line's last plan and answers the line again from it
// while every path the plan looked at says what it said. Whatever changes on
// disk or in the environment, a warm scanner must answer as a fresh one does.
//
//===----------------------------------------------------------------------===//

#include "ScanInvocation.h"
#include "deps/FileCache.h"
#include "tovikscan/TovikScan.h"

#include "llvm/ADT/SmallString.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/raw_ostream.h"

#include "gtest/gtest.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace llvm;

namespace {

std::string text(tovikscan_string_ref_t S) {
  return S.data ? std::string(static_cast<const char *>(S.data), S.length)
                : std::string("<null>");
}

std::string join(const tovikscan_string_set_t *Set) {
  std::string Out;
  for (uint64_t I = 0; Set && I < Set->count; ++I)
    Out += (I ? " " : "") + text(Set->strings[I]);
  return Out;
}

/// Everything a graph says, command lines included.
std::string render(const tovikscan_dependency_graph_s *G) {
  if (!G)
    return "<no graph>";
  std::string Out;
  raw_string_ostream OS(Out);
  OS << text(G->main_module_name) << "\n";
  for (uint64_t I = 0; I < G->diagnostics->count; ++I)
    OS << "diag "
       << text(tovikscan_diagnostic_get_message(G->diagnostics->diagnostics[I]))
       << "\n";
  for (uint64_t I = 0; I < G->dependencies->count; ++I) {
    const tovikscan_module_info_s *M = G->dependencies->modules[I];
    OS << text(M->module_name) << " path=" << text(M->module_path)
       << " deps=" << join(M->direct_dependencies)
       << " sources=" << join(M->source_files) << " links=";
    for (uint64_t L = 0; L < M->link_libraries->count; ++L)
      OS << text(M->link_libraries->link_libraries[L]->link_name) << ";";
    for (auto *Set : {M->imports, M->optional_imports})
      for (uint64_t J = 0; J < Set->count; ++J) {
        OS << " import=" << text(Set->imports[J]->import_identifier);
        auto *Locs = Set->imports[J]->source_locations;
        for (uint64_t L = 0; L < Locs->count; ++L)
          OS << "@" << text(Locs->source_locations[L]->buffer_identifier) << ":"
             << Locs->source_locations[L]->line_number;
      }
    const tovikscan_module_detail_s *D = M->details;
    if (D->kind == 0)
      OS << " iface=" << text(D->textual_detail.module_interface_path)
         << " hash=" << text(D->textual_detail.context_hash)
         << " line=" << join(D->textual_detail.command_line) << " chained="
         << text(D->textual_detail.chained_bridging_header_content);
    else if (D->kind == 1)
      OS << " binary=" << text(D->binary_detail.compiled_module_path);
    else
      OS << " map=" << text(D->clang_detail.module_map_path)
         << " line=" << join(D->clang_detail.command_line);
    OS << "\n";
  }
  return Out;
}

void writeFile(const Twine &Path, StringRef Text) {
  sys::fs::create_directories(sys::path::parent_path(Path.str()));
  std::error_code EC;
  raw_fd_ostream OS(Path.str(), EC);
  ASSERT_FALSE(EC) << Path.str();
  OS << Text;
}

struct TempDir {
  SmallString<128> Path;
  TempDir() { EXPECT_FALSE(sys::fs::createUniqueDirectory("reuse", Path)); }
  ~TempDir() { sys::fs::remove_directories(Path); }
};

/// Gives every entry under Root modified in the last minute (and Root) the
/// time Stamp, long past: a kept plan only trusts stamps older than a
/// coarse clock's tick, and what was not touched keeps its own.
void settle(StringRef Root, std::chrono::system_clock::time_point Stamp) {
  auto Recent = std::chrono::system_clock::now() - std::chrono::minutes(1);
  timespec Times[2];
  auto Since = Stamp.time_since_epoch();
  Times[0].tv_sec = Times[1].tv_sec =
      std::chrono::duration_cast<std::chrono::seconds>(Since).count();
  Times[0].tv_nsec = Times[1].tv_nsec = 0;
  std::vector<std::string> Paths{Root.str()};
  std::error_code EC;
  for (sys::fs::recursive_directory_iterator It(Root, EC), End;
       It != End && !EC; It.increment(EC))
    Paths.push_back(It->path());
  // Deepest first: setting a file's time leaves its folder's alone, but
  // the walk above must not see a folder settled before its entries.
  for (auto P = Paths.rbegin(); P != Paths.rend(); ++P) {
    sys::fs::file_status St;
    if (!sys::fs::status(*P, St) && St.getLastModificationTime() > Recent) {
      ASSERT_EQ(::utimensat(AT_FDCWD, P->c_str(), Times, 0), 0) << *P;
    }
  }
}

/// The project: interfaces on two -I paths, a binary module, a Clang module
/// whose header may go missing, a framework, a per-target module directory,
/// a compiled module named by -module-file, a canImport and an import that
/// resolve only once their module appears, and a flags line.
void makeProject(StringRef R) {
  writeFile(R + "/main.tovik", "import A\nimport Top\nimport Fw\nimport Dir\n"
                               "import Bin\nimport Pre\nimport Absent\n"
                               "#if canImport(Later)\nimport Later\n#endif\n");
  writeFile(R + "/inc1/A.tovikinterface", "import B\n");
  writeFile(R + "/inc2/B.tovikinterface",
            "// tovik-module-flags: -module-name B -D X\nimport Top\n");
  writeFile(R + "/inc2/Bin.tovikmodule", "binary");
  writeFile(R + "/inc2/Dir.tovikmodule/x86_64-unknown-linux-gnu.tovikinterface",
            "import A\n");
  writeFile(R + "/c/module.modulemap", "module Top { header \"top.h\" }\n");
  writeFile(R + "/c/top.h", "");
  writeFile(R + "/fw/Fw.framework/Modules/module.modulemap",
            "framework module Fw { umbrella header \"Fw.h\" }\n");
  writeFile(R + "/fw/Fw.framework/Headers/Fw.h", "");
  writeFile(R + "/pre/Pre.tovikinterface", "");
  writeFile(R + "/notes/README", "");
}

// A family of changes, one after another on one project: after each, a warm
// scanner answers as a fresh one does, and once the files have settled the
// same line is answered from the kept plan. Graphs handed out before a
// change read as they did.
TEST(ScannerReuse, WarmScannerAnswersAsAFreshOne) {
  TempDir T;
  std::string R(T.Path);
  makeProject(R);
  std::vector<std::string> Args = {"-target",      "x86_64-unknown-linux-gnu",
                                   "-I",           "inc1",
                                   "-I",           "inc2",
                                   "-Xcc",         "-I",
                                   "-Xcc",         "c",
                                   "-F",           "fw",
                                   "-module-file", "Pre=pre/Pre.tovikmodule",
                                   "main.tovik"};
  std::string Cache = R + "/xdg1";
  ASSERT_EQ(::setenv("XDG_CACHE_HOME", Cache.c_str(), 1), 0);

  struct Change {
    const char *What;
    std::function<void()> Apply;
    bool Changes; // the answer differs from the one before
  };
  std::vector<Change> Changes = {
      {"an interface rewritten",
       [&] {
         writeFile(R + "/inc1/A.tovikinterface", "import B\nimport Bin\n");
       },
       true},
      {"the same size, a later stamp",
       [&] {
         writeFile(R + "/inc1/A.tovikinterface", "import B\nimport Top\n");
       },
       true},
      {"a missing import appears",
       [&] { writeFile(R + "/inc2/Absent.tovikinterface", ""); }, true},
      {"an earlier search path shadows a module",
       [&] { writeFile(R + "/inc1/B.tovikinterface", "import Fw\n"); }, true},
      {"the shadow removed",
       [&] { ASSERT_FALSE(sys::fs::remove(R + "/inc1/B.tovikinterface")); },
       true},
      {"a flags line edited",
       [&] {
         writeFile(R + "/inc2/B.tovikinterface",
                   "// tovik-module-flags: -module-name B -D Y\nimport Top\n");
       },
       true},
      {"a Clang module's header removed",
       [&] { ASSERT_FALSE(sys::fs::remove(R + "/c/top.h")); }, true},
      {"the header back", [&] { writeFile(R + "/c/top.h", "int x;\n"); }, true},
      {"a module map rewritten",
       [&] {
         writeFile(R + "/c/module.modulemap",
                   "module Top { header \"top.h\" link \"top\" }\n"
                   "module Other { header \"top.h\" }\n");
       },
       true},
      {"a framework's umbrella header removed",
       [&] {
         ASSERT_FALSE(sys::fs::remove(R + "/fw/Fw.framework/Headers/Fw.h"));
       },
       true},
      {"a per-target interface removed",
       [&] {
         ASSERT_FALSE(sys::fs::remove(
             R + "/inc2/Dir.tovikmodule/x86_64-unknown-linux-gnu"
                 ".tovikinterface"));
       },
       true},
      {"the compiled module of -module-file built",
       [&] { writeFile(R + "/pre/Pre.tovikmodule", "binary"); }, true},
      {"a module canImport asks for appears",
       [&] { writeFile(R + "/inc1/Later.tovikinterface", "import A\n"); },
       true},
      {"a binary module gives way to an interface",
       [&] {
         ASSERT_FALSE(sys::fs::remove(R + "/inc2/Bin.tovikmodule"));
         writeFile(R + "/inc2/Bin.tovikinterface", "import Later\n");
       },
       true},
      {"the main source edited",
       [&] { writeFile(R + "/main.tovik", "import A\nimport Later\n"); }, true},
      {"the module cache moves with the environment",
       [&] {
         Cache = R + "/xdg2";
         ASSERT_EQ(::setenv("XDG_CACHE_HOME", Cache.c_str(), 1), 0);
       },
       true},
      {"a file nobody reads", [&] { writeFile(R + "/notes/todo.txt", "x"); },
       false},
  };

  auto Base = std::chrono::system_clock::now() - std::chrono::hours(2);
  settle(R, Base);
  tovikscan_scanner_t Warm = tovikscan_scanner_create();
  std::vector<std::pair<tovikscan_dependency_graph_s *, std::string>> Held;
  auto Fresh = [&] {
    tovikscan_scanner_t S = tovikscan_scanner_create();
    std::string Out = render(tovik::testing::scanArgs(S, R, Args));
    tovikscan_scanner_dispose(S);
    return Out;
  };
  std::string Before = Fresh();
  ASSERT_NE(Before, "<no graph>");
  Held.push_back({tovik::testing::scanArgs(Warm, R, Args), Before});
  ASSERT_EQ(render(Held.back().first), Before);

  for (size_t I = 0; I < Changes.size(); ++I) {
    SCOPED_TRACE(Changes[I].What);
    Changes[I].Apply();
    settle(R, Base + std::chrono::seconds(I + 1));
    std::string Expected = Fresh();
    EXPECT_EQ(Expected != Before, Changes[I].Changes);
    uint64_t Reused = Warm->PlansReused;
    tovikscan_dependency_graph_s *G = tovik::testing::scanArgs(Warm, R, Args);
    EXPECT_EQ(render(G), Expected);
    // Nothing changed since: the kept plan answers, and answers the same.
    tovikscan_dependency_graph_s *Again =
        tovik::testing::scanArgs(Warm, R, Args);
    EXPECT_EQ(render(Again), Expected);
    EXPECT_EQ(Warm->PlansReused, Reused + (Changes[I].Changes ? 1 : 2));
    Held.push_back({G, Expected});
    Held.push_back({Again, Expected});
    Before = Expected;
  }
  for (auto &[G, Expected] : Held)
    EXPECT_EQ(render(G), Expected);
  for (auto &[G, Expected] : Held)
    tovikscan_dependency_graph_dispose(G);
  tovikscan_scanner_dispose(Warm);
  ::unsetenv("XDG_CACHE_HOME");
}

// A file modified moments ago could change again within the same tick of a
// coarse clock without a new stamp: a plan that read it is not kept.
TEST(ScannerReuse, RecentFilesAreNotTrusted) {
  TempDir T;
  std::string R(T.Path);
  makeProject(R);
  std::vector<std::string> Args = {"-I",   "inc1",      "-I",
                                   "inc2", "-Xcc",      "-I",
                                   "-Xcc", "c",         "-module-cache-path",
                                   "mc",   "main.tovik"};
  tovikscan_scanner_t S = tovikscan_scanner_create();
  tovikscan_dependency_graph_dispose(tovik::testing::scanArgs(S, R, Args));
  tovikscan_dependency_graph_dispose(tovik::testing::scanArgs(S, R, Args));
  EXPECT_EQ(S->keptPlans(), 0u);
  EXPECT_EQ(S->PlansReused, 0u);
  settle(R, std::chrono::system_clock::now() - std::chrono::hours(1));
  tovikscan_dependency_graph_dispose(tovik::testing::scanArgs(S, R, Args));
  tovikscan_dependency_graph_dispose(tovik::testing::scanArgs(S, R, Args));
  EXPECT_EQ(S->keptPlans(), 1u);
  EXPECT_EQ(S->PlansReused, 1u);
  tovikscan_scanner_dispose(S);
}

// Lines no longer scanned lose their kept plans to the sweep, as their files
// leave the file caches.
TEST(ScannerReuse, KeptPlansOfLinesNoLongerScannedAreDropped) {
  TempDir T;
  std::string R(T.Path);
  makeProject(R);
  settle(R, std::chrono::system_clock::now() - std::chrono::hours(1));
  auto Line = [](StringRef Cache) {
    return std::vector<std::string>{
        "-I",        "inc1",      "-I", "inc2", "-module-cache-path",
        Cache.str(), "main.tovik"};
  };
  constexpr uint32_t Interval =
      tovikscan::StampedCache<tovikscan::SourceSummary>::SweepInterval;
  tovikscan_scanner_t S = tovikscan_scanner_create();
  tovikscan_dependency_graph_dispose(
      tovik::testing::scanArgs(S, R, Line("mc1")));
  EXPECT_EQ(S->keptPlans(), 1u);
  for (uint32_t I = 0; I < 2 * Interval; ++I)
    tovikscan_dependency_graph_dispose(
        tovik::testing::scanArgs(S, R, Line("mc2")));
  EXPECT_EQ(S->keptPlans(), 1u);
  EXPECT_EQ(S->PlansReused, 2 * Interval - 1);
  tovikscan_scanner_dispose(S);
}

// A file made unreadable keeps its stamp: its permissions count too.
TEST(ScannerReuse, PermissionsCount) {
  TempDir T;
  std::string R(T.Path);
  makeProject(R);
  std::vector<std::string> Args = {
      "-I", "inc1", "-I", "inc2", "-module-cache-path", "mc", "main.tovik"};
  settle(R, std::chrono::system_clock::now() - std::chrono::hours(1));
  tovikscan_scanner_t S = tovikscan_scanner_create();
  tovikscan_dependency_graph_dispose(tovik::testing::scanArgs(S, R, Args));
  std::string A = R + "/inc1/A.tovikinterface";
  ASSERT_FALSE(sys::fs::setPermissions(A, sys::fs::perms::owner_write));
  tovikscan_dependency_graph_s *G = tovik::testing::scanArgs(S, R, Args);
  EXPECT_EQ(S->PlansReused, 0u);
  tovikscan_scanner_t Fresh = tovikscan_scanner_create();
  EXPECT_EQ(render(G), render(tovik::testing::scanArgs(Fresh, R, Args)));
  tovikscan_scanner_dispose(Fresh);
  tovikscan_scanner_dispose(S);
  sys::fs::setPermissions(A, sys::fs::perms::all_read |
                                 sys::fs::perms::owner_write);
}

} // namespace
