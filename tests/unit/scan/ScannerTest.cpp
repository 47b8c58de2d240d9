//===- ScannerTest.cpp - Dependency scans through the C interface ---------===//

#include "ScanInvocation.h"
#include "tovikscan/TovikScan.h"

#include "llvm/ADT/StringRef.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/raw_ostream.h"

#include "gtest/gtest.h"

#include <string>
#include <thread>
#include <vector>

using namespace llvm;

namespace {

// Null data reads as "<null>" while an empty string stays empty, so a comparison can tell a field
// that was never set from one set to nothing.
std::string text(tovikscan_string_ref_t S) {
  return S.data ? std::string(static_cast<const char *>(S.data), S.length)
                : std::string("<null>");
}

// The set itself must not be null; an empty one gives an empty string.
std::string join(const tovikscan_string_set_t *S) {
  std::string Out;
  for (uint64_t I = 0; I < S->count; ++I)
    Out += (I ? "," : "") + text(S->strings[I]);
  return Out;
}

/// A compact rendering of everything a graph holds, paths made relative to
/// Root, for comparisons.
std::string render(tovikscan_dependency_graph_s *G, StringRef Root) {
  std::string Out;
  raw_string_ostream OS(Out);
  // Works on a copy and replaces until Root no longer occurs. Root must therefore not be empty,
  // nor occur in "$ROOT", or the loop would not end.
  auto Rel = [&](std::string S) {
    for (size_t P; (P = S.find(Root.str())) != std::string::npos;)
      S.replace(P, Root.size(), "$ROOT");
    return S;
  };
  OS << "main " << text(G->main_module_name) << "\n";
  for (uint64_t I = 0; I < G->diagnostics->count; ++I)
    OS << "diag "
       << tovikscan_diagnostic_get_severity(G->diagnostics->diagnostics[I])
       << " "
       << Rel(text(
              tovikscan_diagnostic_get_message(G->diagnostics->diagnostics[I])))
       << "\n";
  // The first module must be the main one, of kind 0. The check below tests the count before it
  // reads modules[0], and as an EXPECT it lets the rendering go on, so a failing test still shows
  // the whole text.
  tovikscan_dependency_set_t *Deps =
      tovikscan_dependency_graph_get_dependencies(G);
  // The driver's chained bridging header action relies on this.
  EXPECT_TRUE(Deps->count > 0 && Deps->modules[0]->details->kind == 0);
  for (uint64_t I = 0; I < Deps->count; ++I) {
    tovikscan_module_info_s *M = Deps->modules[I];
    OS << text(M->module_name) << " kind=" << M->details->kind
       << " path=" << Rel(text(M->module_path))
       << " sources=" << Rel(join(M->source_files))
       << " deps=" << join(M->direct_dependencies) << " links=";
    for (uint64_t L = 0; L < M->link_libraries->count; ++L)
      OS << text(M->link_libraries->link_libraries[L]->link_name)
         << (M->link_libraries->link_libraries[L]->is_framework ? "(fw)" : "")
         << ";";
    // Both sets are printed under labels of their own, so an import that moves from optional to
    // required changes the text even if its name and locations stay the same.
    for (auto *Set : {M->imports, M->optional_imports}) {
      OS << (Set == M->imports ? " imports=" : " optional=");
      for (uint64_t J = 0; J < Set->count; ++J) {
        tovikscan_import_info_s *Imp = Set->imports[J];
        OS << text(Imp->import_identifier) << "/" << Imp->access_level;
        for (uint64_t L = 0; L < Imp->source_locations->count; ++L) {
          auto *Loc = Imp->source_locations->source_locations[L];
          // Just the file name is printed, which keeps the expected text short and independent of
          // Root; line and column follow it.
          OS << "@" << sys::path::filename(text(Loc->buffer_identifier)) << ":"
             << Loc->line_number << ":" << Loc->column_number;
        }
        OS << ";";
      }
    }
    if (M->details->kind == 0) {
      // Each detail member is read under its own kind: 0 is textual, 1 binary and 3 Clang. The
      // chained bridging header content is not printed here, so ExampleGraph compares it
      // separately.
      auto &T = M->details->textual_detail;
      OS << " iface=" << Rel(text(T.module_interface_path))
         << " bridging=" << Rel(text(T.bridging_header_path))
         << " version=" << text(T.user_module_version);
    }
    if (M->details->kind == 1)
      OS << " binary="
         << Rel(text(M->details->binary_detail.compiled_module_path));
    if (M->details->kind == 3)
      OS << " map=" << Rel(text(M->details->clang_detail.module_map_path));
    OS << "\n";
  }
  return Out;
}

struct ScanResult {
  tovikscan_dependency_graph_s *Graph;
};

// The graph belongs to Scanner. These tests do not dispose of graphs one by one but leave them to
// tovikscan_scanner_dispose, so a graph must not be read after that call.
tovikscan_dependency_graph_s *scan(tovikscan_scanner_t Scanner,
                                   const std::string &CWD,
                                   std::vector<std::string> Args) {
  return tovik::testing::scanArgs(Scanner, CWD, Args);
}

// TOVIK_SOURCE_ROOT must be a string literal, since it is joined to the next one by the
// preprocessor's adjacent literals rule.
const std::string Examples = TOVIK_SOURCE_ROOT "/examples";
// Must stay below Examples, which its initializer reads: globals of one file are initialized in
// order of definition. The relative paths count from the working directory, for which the tests
// pass Examples. The prefix map replaces the checkout's own location with /examples, as the
// expected module paths contain fixed hashes that must not depend on where the sources lie.
const std::vector<std::string> ExampleArgs = {"-module-name",
                                              "App",
                                              "-I",
                                              "Interfaces",
                                              "-I",
                                              "Clang",
                                              "-import-bridging-header",
                                              "App/App-Bridging-Header.h",
                                              "-module-cache-path",
                                              "MC",
                                              "-cache-prefix-map",
                                              Examples + "=/examples",
                                              "App/main.tovik",
                                              "App/Model.tovik"};

TEST(Scanner, ExampleGraph) {
  tovikscan_scanner_t S = tovikscan_scanner_create();
  tovikscan_dependency_graph_s *G = scan(S, Examples, ExampleArgs);
  ASSERT_NE(G, nullptr);
  // Modules come in the order they are reached: App, then its direct dependencies, then CBase,
  // which Networking and CUtils both need but which is listed once. Networking, imported by both
  // sources, is one import with two locations. The unresolved Missing gives a diagnostic, while
  // the unresolved Telemetry, being optional, gives none. A change to the fixtures that moves an
  // import or alters a hash has to be followed here.
  EXPECT_EQ(render(G, Examples),
            "main App\n"
            "diag 0 unable to resolve module dependency: 'Missing'\n"
            "tovikTextual:App kind=0 path=$ROOT/App.tovikmodule "
            "sources=$ROOT/App/main.tovik,$ROOT/App/Model.tovik "
            "deps=tovikTextual:Networking,clang:CUtils,tovikBinary:Analytics,"
            "tovikTextual:Logging links= imports=Networking/4@main.tovik:2:1"
            "@Model.tovik:2:9;CUtils/2@main.tovik:3:10;Analytics/4@main.tovik:"
            "4:22;Missing/4@main.tovik:5:1;Logging/1@Model.tovik:7:13; "
            "optional=Telemetry/4@Model.tovik:12:1; iface= "
            "bridging=$ROOT/App/App-Bridging-Header.h version=\n"
            "tovikTextual:Networking kind=0 "
            "path=$ROOT/MC/Networking-261a23e7df55898f.tovikmodule "
            "sources=$ROOT/Interfaces/Networking.tovikinterface "
            "deps=tovikTextual:Logging,clang:CBase links= "
            "imports=Logging/4@Networking.tovikinterface:3:1;CBase/4@"
            "Networking.tovikinterface:4:1; optional= "
            "iface=$ROOT/Interfaces/Networking.tovikinterface "
            "bridging=$ROOT/Interfaces/Networking-Bridging.h version=2.1\n"
            "clang:CUtils kind=3 path=$ROOT/MC/CUtils-ce886b478d88f191.pcm "
            "sources=$ROOT/Clang/CUtils.h,$ROOT/Clang/CUtilsStrings.h "
            "deps=clang:CBase links=cutils; imports= optional= "
            "map=$ROOT/Clang/module.modulemap\n"
            "tovikBinary:Analytics kind=1 "
            "path=$ROOT/Interfaces/Analytics.tovikmodule sources= deps= "
            "links= imports= optional= "
            "binary=$ROOT/Interfaces/Analytics.tovikmodule\n"
            "tovikTextual:Logging kind=0 "
            "path=$ROOT/MC/Logging-640290faa2a0c5d0.tovikmodule "
            "sources=$ROOT/Interfaces/Logging.tovikinterface deps= links= "
            "imports= optional= iface=$ROOT/Interfaces/Logging.tovikinterface "
            "bridging= version=1.0\n"
            "clang:CBase kind=3 path=$ROOT/MC/CBase-ce886b478d88f191.pcm "
            "sources=$ROOT/Clang/CBase.h deps= links=cbase; imports= "
            "optional= map=$ROOT/Clang/module.modulemap\n");
  tovikscan_module_detail_s *Main =
      tovikscan_module_info_get_details(G->dependencies->modules[0]);
  EXPECT_EQ(tovikscan_module_detail_get_kind(Main), 0);
  // The header of the imported Networking interface comes before the main module's own. The paths
  // are absolute because this text does not go through render and its $ROOT replacement.
  EXPECT_EQ(
      text(tovikscan_tovik_textual_detail_get_chained_bridging_header_content(
          Main)),
      "#include \"" + Examples +
          "/Interfaces/Networking-Bridging.h\"\n"
          "#include \"" +
          Examples + "/App/App-Bridging-Header.h\"\n");
  tovikscan_scanner_dispose(S);
}

// Workers share one scanner and its cache; every one of them must get the
// same graph, in separate records.
TEST(Scanner, ConcurrentScansAgree) {
  tovikscan_scanner_t S = tovikscan_scanner_create();
  // The expected text comes from a scanner of its own, so that Fresh has nothing cached when the
  // workers start and they compete to fill it.
  std::string Expected = render(scan(S, Examples, ExampleArgs), Examples);
  tovikscan_scanner_t Fresh = tovikscan_scanner_create();
  // Sized before the threads start and not resized afterwards: each worker writes its own element,
  // which needs no lock.
  std::vector<tovikscan_dependency_graph_s *> Graphs(8);
  std::vector<std::thread> Threads;
  for (size_t I = 0; I < Graphs.size(); ++I)
    Threads.emplace_back(
        [&, I] { Graphs[I] = scan(Fresh, Examples, ExampleArgs); });
  for (std::thread &T : Threads)
    T.join();
  for (size_t I = 0; I < Graphs.size(); ++I) {
    ASSERT_NE(Graphs[I], nullptr);
    EXPECT_EQ(render(Graphs[I], Examples), Expected) << "worker " << I;
    // Compares each pair once, 28 pairs for 8 workers: equal text alone would not show that the
    // records are separate.
    for (size_t J = 0; J < I; ++J)
      EXPECT_NE(Graphs[I], Graphs[J]);
  }
  tovikscan_scanner_dispose(Fresh);
  tovikscan_scanner_dispose(S);
}

TEST(Scanner, NoGraphWithoutReadableInputs) {
  tovikscan_scanner_t S = tovikscan_scanner_create();
  // Options without any source file.
  EXPECT_EQ(scan(S, Examples, {"-module-name", "App"}), nullptr);
  // One unreadable input is enough to refuse the whole graph, even though the other can be read.
  EXPECT_EQ(scan(S, Examples, {"App/main.tovik", "App/Absent.tovik"}), nullptr);
  EXPECT_EQ(scan(S, Examples, {"App"}), nullptr); // a directory
  // The source is named relative to a working directory that does not exist, so it cannot be
  // found.
  EXPECT_EQ(scan(S, Examples + "/absent", {"App/main.tovik"}), nullptr);
  // The option lacks its value.
  EXPECT_EQ(scan(S, Examples, {"-module-name"}), nullptr);
  // Unquoted arguments are refused rather than misread.
  tovikscan_scan_invocation_t Inv = tovikscan_scan_invocation_create();
  // Bypasses scanArgs, which would add the quotes.
  const char *Argv[] = {"App/main.tovik"};
  tovikscan_scan_invocation_set_working_directory(Inv, Examples.c_str());
  tovikscan_scan_invocation_set_argv(Inv, 1, Argv);
  EXPECT_EQ(tovikscan_dependency_graph_create(S, Inv), nullptr);
  tovikscan_scan_invocation_dispose(Inv);
  tovikscan_scanner_dispose(S);
}

} // namespace

namespace {

// The folder must exist already; an existing file is replaced. The stream is closed on return, so
// the text is on disk before the next scan. A failed ASSERT leaves this helper but not the calling
// test.
void writeFile(const Twine &Path, StringRef Text) {
  std::error_code EC;
  raw_fd_ostream OS(Path.str(), EC);
  ASSERT_FALSE(EC) << Path.str();
  OS << Text;
}

// Names keep their kind prefix and the graph's order, so a comparison also notices a module that
// changes from binary to textual.
std::string moduleNames(tovikscan_dependency_graph_s *G) {
  std::string Out;
  for (uint64_t I = 0; I < G->dependencies->count; ++I)
    Out += (I ? " " : "") + text(G->dependencies->modules[I]->module_name);
  return Out;
}

// Each message ends in a newline; an empty result means there were no diagnostics.
std::string diagnostics(tovikscan_dependency_graph_s *G) {
  std::string Out;
  for (uint64_t I = 0; I < G->diagnostics->count; ++I)
    Out +=
        text(tovikscan_diagnostic_get_message(G->diagnostics->diagnostics[I])) +
        "\n";
  return Out;
}

// One scanner serves a whole run, and files may change between its scans: a
// changed file, a new file in a search path and a removed one must all be
// seen, never the cached past.
TEST(Scanner, SeesFilesChangeBetweenScans) {
  SmallString<128> Dir;
  ASSERT_FALSE(sys::fs::createUniqueDirectory("scanner-test", Dir));
  std::string Root(Dir);
  ASSERT_FALSE(sys::fs::create_directory(Root + "/inc"));
  writeFile(Root + "/main.tovik", "import A\n");
  writeFile(Root + "/inc/A.tovikinterface", "public func a()\n");
  std::vector<std::string> Args = {"-I", "inc", "-I", "inc", "main.tovik"};

  tovikscan_scanner_t S = tovikscan_scanner_create();
  tovikscan_dependency_graph_s *G = scan(S, Root, Args);
  ASSERT_NE(G, nullptr);
  // The search path named twice gives no duplicate warning.
  EXPECT_EQ(diagnostics(G), "");
  EXPECT_EQ(moduleNames(G), "tovikTextual:main tovikTextual:A");

  // A now imports B, which is not there yet.
  writeFile(Root + "/inc/A.tovikinterface", "import B\npublic func a()\n");
  // The same scanner and the same arguments as before, so what differs in the answer can come from
  // the files alone. The earlier graph stays with the scanner until it is disposed of.
  G = scan(S, Root, Args);
  EXPECT_EQ(diagnostics(G), "unable to resolve module dependency: 'B'\n");
  // A stays in the graph although one of its own imports cannot be resolved.
  EXPECT_EQ(moduleNames(G), "tovikTextual:main tovikTextual:A");

  // The scan before looked for B in this folder and failed; that failure must not be remembered.
  writeFile(Root + "/inc/B.tovikmodule", "binary");
  G = scan(S, Root, Args);
  EXPECT_EQ(diagnostics(G), "");
  EXPECT_EQ(moduleNames(G), "tovikTextual:main tovikTextual:A tovikBinary:B");

  // The binary gives way to an interface; the main source changes too.
  ASSERT_FALSE(sys::fs::remove(Root + "/inc/B.tovikmodule"));
  writeFile(Root + "/inc/B.tovikinterface", "public func b()\n");
  writeFile(Root + "/main.tovik", "import B\nimport A\n");
  G = scan(S, Root, Args);
  EXPECT_EQ(diagnostics(G), "");
  // B now comes first, as main imports it first, and is listed once although A imports it too.
  EXPECT_EQ(moduleNames(G), "tovikTextual:main tovikTextual:B tovikTextual:A");

  ASSERT_FALSE(sys::fs::remove(Root + "/main.tovik"));
  // With its input gone the scan must fail rather than answer with what it knew of the file.
  EXPECT_EQ(scan(S, Root, Args), nullptr);
  tovikscan_scanner_dispose(S);
  sys::fs::remove_directories(Root);
}

} // namespace

namespace {

std::string importNames(const tovikscan_import_info_set_t *Set) {
  std::string Out;
  for (uint64_t I = 0; I < Set->count; ++I)
    Out += (I ? " " : "") + text(Set->imports[I]->import_identifier);
  return Out;
}

// Clang modules reached both through `use` lines and through imports are one
// module; optional imports that resolve are dependencies; a module imported
// both ways is a required import only, with every location.
TEST(Scanner, ClangUsesAndOptionalImports) {
  SmallString<128> Dir;
  ASSERT_FALSE(sys::fs::createUniqueDirectory("scanner-test", Dir));
  std::string Root(Dir);
  ASSERT_FALSE(sys::fs::create_directory(Root + "/c"));
  // Top uses one module that exists and one that does not, and Base has its header in a subfolder.
  writeFile(
      Root + "/c/module.modulemap",
      "module Top { header \"top.h\" use Base use Gone }\n"
      "module Base { header \"sub/base.h\" link framework \"BaseKit\" }\n");
  ASSERT_FALSE(sys::fs::create_directory(Root + "/c/sub"));
  writeFile(Root + "/c/top.h", "");
  writeFile(Root + "/c/sub/base.h", "");
  writeFile(Root + "/c/Opt.tovikinterface", "");
  writeFile(Root + "/main.tovik", "import Top\n"
                                  "#if hasFeature(O)\nimport Opt\n#endif\n"
                                  "#if hasFeature(B)\nimport Both\n#endif\n"
                                  "import Both\nimport Base\n");
  writeFile(Root + "/c/Both.tovikinterface", "");

  tovikscan_scanner_t S = tovikscan_scanner_create();
  tovikscan_dependency_graph_s *G = scan(S, Root, {"-I", "c", "main.tovik"});
  ASSERT_NE(G, nullptr);
  // A use line that names an unknown module is reported just as an unresolved import is.
  EXPECT_EQ(diagnostics(G), "unable to resolve module dependency: 'Gone'\n");
  // Required imports come before optional ones: Opt is last although it stands second in the
  // source. Base, reached from main and through Top, is listed once. The indices used below rely
  // on this order.
  EXPECT_EQ(moduleNames(G), "tovikTextual:main clang:Top tovikTextual:Both "
                            "clang:Base tovikTextual:Opt");
  tovikscan_module_info_s *Main = G->dependencies->modules[0];
  EXPECT_EQ(importNames(Main->imports), "Top Both Base");
  // Index 1 is Both, which keeps the location of its conditional import next to that of the plain
  // one.
  EXPECT_EQ(Main->imports->imports[1]->source_locations->count, 2u);
  EXPECT_EQ(importNames(Main->optional_imports), "Opt");
  EXPECT_EQ(join(Main->direct_dependencies),
            "clang:Top,tovikTextual:Both,clang:Base,tovikTextual:Opt");
  tovikscan_module_info_s *Top = G->dependencies->modules[1];
  // The unresolved Gone is left out of the dependencies.
  EXPECT_EQ(join(Top->direct_dependencies), "clang:Base");
  tovikscan_module_info_s *Base = G->dependencies->modules[3];
  // The header's path is taken from the folder of the module map, not from the working directory.
  EXPECT_EQ(join(Base->source_files), Root + "/c/sub/base.h");
  // An ASSERT, because the next line reads element 0.
  ASSERT_EQ(Base->link_libraries->count, 1u);
  EXPECT_TRUE(Base->link_libraries->link_libraries[0]->is_framework);
  tovikscan_scanner_dispose(S);
  sys::fs::remove_directories(Root);
}

} // namespace
