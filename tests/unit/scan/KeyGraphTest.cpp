//===- KeyGraphTest.cpp - Keys of generated module graphs -----------------===//
//
// Random graphs of textual, binary and Clang modules with bridging headers.
// The generator knows which files each module's build reads and what each
// module imports; from that alone (never from the roots) it tells which
// keys a one-byte change of a file must change: those of every module that
// reads it, directly or through its imports, and no other.
//
//===----------------------------------------------------------------------===//

#include "ScanInvocation.h"
#include "casfs/CASFS.h"
#include "tovikscan/TovikScan.h"

#include "llvm/ADT/SmallString.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/raw_ostream.h"

#include "gtest/gtest.h"

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace llvm;

namespace {

std::string str(tovikscan_string_ref_t S) {
  return S.data ? std::string(static_cast<const char *>(S.data), S.length)
                : std::string();
}

void writeFile(const std::string &Path, StringRef Text) {
  sys::fs::create_directories(sys::path::parent_path(Path));
  std::error_code EC;
  raw_fd_ostream OS(Path, EC);
  ASSERT_FALSE(EC) << Path;
  OS << Text;
}

std::string readFile(const std::string &Path) {
  auto Buffer = MemoryBuffer::getFile(Path);
  return Buffer ? (*Buffer)->getBuffer().str() : std::string("<unreadable>");
}

struct GenModule {
  enum Kind { Textual, Binary, Clang } K;
  std::string Name;
  std::vector<unsigned> Imports; // indices of modules, all above this one
  std::vector<std::string> Own;  // the files its own build reads
  std::string Input;             // its interface or module map
  std::string Id() const {
    return (K == Textual  ? "tovikTextual:"
            : K == Binary ? "tovikBinary:"
                          : "clang:") +
           Name;
  }
};

/// A generated project. Module 0 is the main module.
struct Project {
  std::string Root;
  std::vector<GenModule> Mods;
  std::vector<bool> Reachable;
  /// Every file a byte may be changed in, and where its payload (a run of
  /// hexadecimal digits that nothing parses) starts and ends.
  std::map<std::string, std::pair<size_t, size_t>> Payload;
  std::vector<std::string> MainArgs;

  std::string path(StringRef Rel) const { return Root + "/" + Rel.str(); }

  /// A payload of 16 random digits; Text is what comes before it.
  std::string withPayload(const std::string &Path, std::string Text,
                          std::mt19937 &R, StringRef After = "\n") {
    static const char Hex[] = "0123456789abcdef";
    size_t Begin = Text.size();
    for (int I = 0; I < 16; ++I)
      Text += Hex[R() % 16];
    Payload[Path] = {Begin, Text.size()};
    Text += After;
    return Text;
  }

  /// The modules whose key covers File: those that read it, and every
  /// module that imports one of them, transitively.
  std::set<std::string> readers(const std::string &File) const {
    std::vector<int> Reads(Mods.size(), -1); // -1 unknown, 0 no, 1 yes
    std::function<bool(unsigned)> Visit = [&](unsigned M) -> bool {
      if (Reads[M] >= 0)
        return Reads[M];
      bool Yes = llvm::is_contained(Mods[M].Own, File);
      for (unsigned D : Mods[M].Imports)
        Yes |= Visit(D);
      Reads[M] = Yes;
      return Yes;
    };
    std::set<std::string> Out;
    for (unsigned M = 0; M < Mods.size(); ++M)
      if (Reachable[M] && Visit(M))
        Out.insert(Mods[M].Id());
    return Out;
  }
};

Project generate(StringRef Root, unsigned Seed) {
  std::mt19937 R(Seed);
  Project P;
  P.Root = Root.str();
  unsigned NT = 2 + R() % 7, NB = R() % 3, NC = 1 + R() % 5;
  // Kinds interleaved at random above the main module.
  std::vector<GenModule::Kind> Kinds;
  Kinds.insert(Kinds.end(), NT, GenModule::Textual);
  Kinds.insert(Kinds.end(), NB, GenModule::Binary);
  Kinds.insert(Kinds.end(), NC, GenModule::Clang);
  std::shuffle(Kinds.begin(), Kinds.end(), R);
  P.Mods.push_back({GenModule::Textual, "App", {}, {}, {}});
  unsigned Counter = 0;
  for (GenModule::Kind K : Kinds)
    P.Mods.push_back({K,
                      (K == GenModule::Textual  ? "T"
                       : K == GenModule::Binary ? "B"
                                                : "C") +
                          std::to_string(++Counter),
                      {},
                      {},
                      {}});
  unsigned N = P.Mods.size();
  // Imports only go up, so the graph has no cycle; a Clang module uses
  // Clang modules only, a binary one nothing.
  for (unsigned I = 0; I < N; ++I) {
    GenModule &M = P.Mods[I];
    if (M.K == GenModule::Binary)
      continue;
    for (unsigned J = I + 1; J < N; ++J) {
      if (M.K == GenModule::Clang && P.Mods[J].K != GenModule::Clang)
        continue;
      if (R() % 3 == 0 || (I == 0 && J == 1))
        M.Imports.push_back(J);
    }
  }
  P.Reachable.assign(N, false);
  P.Reachable[0] = true;
  for (unsigned I = 0; I < N; ++I)
    if (P.Reachable[I])
      for (unsigned D : P.Mods[I].Imports)
        P.Reachable[D] = true;

  auto Bridging = [&](const std::string &Stem, std::vector<std::string> &Own) {
    std::string Header = P.path("bridge/" + Stem + "-Bridge.h");
    std::string Text = "// bridging header of " + Stem + "\n";
    if (R() % 2) {
      std::string Inc = P.path("bridge/" + Stem + "-Inc.h");
      Text += "#include \"" + Stem + "-Inc.h\"\n";
      writeFile(Inc, P.withPayload(Inc, "// ", R));
      Own.push_back(Inc);
    }
    writeFile(Header, P.withPayload(Header, Text + "// ", R));
    Own.insert(Own.begin(), Header);
    return Header;
  };

  // Two search paths; each module in one of them, a Clang module in the
  // module map of its folder.
  std::string Dirs[2] = {P.path("inc1"), P.path("inc2")};
  std::map<std::string, std::string> Maps;
  std::vector<std::string> MainBridges; // reachable modules' headers
  for (unsigned I = 1; I < N; ++I) {
    GenModule &M = P.Mods[I];
    std::string Dir = Dirs[R() % 2];
    std::string Imports;
    for (unsigned D : M.Imports)
      Imports += M.K == GenModule::Clang ? "  use " + P.Mods[D].Name + "\n"
                                         : "import " + P.Mods[D].Name + "\n";
    switch (M.K) {
    case GenModule::Textual: {
      M.Input = Dir + "/" + M.Name + ".tovikinterface";
      M.Own.push_back(M.Input);
      std::string Flags = "-module-name " + M.Name;
      if (R() % 2) {
        std::vector<std::string> Headers;
        Flags += " -import-bridging-header " + Bridging(M.Name, Headers);
        M.Own.insert(M.Own.end(), Headers.begin(), Headers.end());
        if (P.Reachable[I])
          MainBridges.insert(MainBridges.end(), Headers.begin(), Headers.end());
      }
      writeFile(M.Input,
                P.withPayload(M.Input,
                              "// tovik-interface-format-version: 1.0\n"
                              "// tovik-module-flags: " +
                                  Flags + "\n" + Imports + "public func f" +
                                  M.Name + "() {}\n// ",
                              R));
      break;
    }
    case GenModule::Binary: {
      M.Input = Dir + "/" + M.Name + ".tovikmodule";
      M.Own.push_back(M.Input);
      writeFile(M.Input, P.withPayload(M.Input, "BINARY\n", R));
      break;
    }
    case GenModule::Clang: {
      std::string Header = Dir + "/" + M.Name + ".h";
      M.Input = Dir + "/module.modulemap";
      M.Own = {M.Input, Header};
      writeFile(Header, P.withPayload(Header, "int c(void);\n// ", R));
      Maps[Dir] += "module " + M.Name + " {\n  header \"" + M.Name + ".h\"\n" +
                   Imports + "}\n";
      break;
    }
    }
  }
  // What no one imports: an interface, a Clang module in a map that others
  // read, and a file that is no module.
  std::string Unused = Dirs[0] + "/Unused.tovikinterface";
  writeFile(Unused, P.withPayload(Unused, "import T1\n// ", R));
  std::string UnusedHeader = Dirs[1] + "/CUnused.h";
  writeFile(UnusedHeader, P.withPayload(UnusedHeader, "// ", R));
  Maps[Dirs[1]] += "module CUnused {\n  header \"CUnused.h\"\n}\n";
  std::string Notes = Dirs[0] + "/notes.txt";
  writeFile(Notes, P.withPayload(Notes, "", R));
  for (auto &[Dir, Text] : Maps) {
    std::string Map = Dir + "/module.modulemap";
    writeFile(Map, P.withPayload(Map, Text + "// ", R));
  }

  GenModule &Main = P.Mods[0];
  std::string A = P.path("src/main.tovik"), B = P.path("src/extra.tovik");
  std::string AImports, BImports;
  for (unsigned D : Main.Imports)
    (R() % 2 ? AImports : BImports) += "import " + P.Mods[D].Name + "\n";
  writeFile(A, P.withPayload(A, AImports + "func main() {}\n// ", R));
  writeFile(B, P.withPayload(B, BImports + "func extra() {}\n// ", R));
  Main.Own = {A, B};
  Main.Input = A;
  std::vector<std::string> Headers;
  std::string MainBridge = Bridging("App", Headers);
  append_range(Main.Own, Headers);
  // The chained bridging header reads every reachable module's header.
  append_range(Main.Own, MainBridges);
  P.MainArgs = {"-module-name",
                "App",
                "-I",
                Dirs[0],
                "-I",
                Dirs[1],
                "-import-bridging-header",
                MainBridge,
                "-module-cache-path",
                P.path("mc"),
                "-cas-path",
                P.path("cas"),
                A,
                B,
                "-o",
                P.path("out/main.o")};
  return P;
}

struct ScannedModule {
  std::string Key, Root, Input;
  std::vector<std::string> CommandLine;
};

class KeyGraphTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(sys::fs::createUniqueDirectory("tovikscan-keygraph", Dir));
  }
  void TearDown() override { sys::fs::remove_directories(Dir); }

  /// Opens the project's store for keys and listings.
  tovikscan_cas_t open(const Project &P) {
    tovikscan_cas_options_t Options = tovikscan_cas_options_create();
    tovikscan_cas_options_set_ondisk_path(Options, P.path("cas").c_str());
    tovikscan_string_ref_t Error;
    tovikscan_cas_t CAS = tovikscan_cas_create_from_options(Options, &Error);
    tovikscan_cas_options_dispose(Options);
    EXPECT_NE(CAS, nullptr) << str(Error);
    return CAS;
  }

  /// Scans Args with a fresh scanner: the modules by identifier, and the
  /// chained bridging header's path and content.
  std::map<std::string, ScannedModule>
  scan(const std::vector<std::string> &Args, std::string *Chained = nullptr,
       std::string *ChainedContent = nullptr) {
    tovikscan_scanner_t Scanner = tovikscan_scanner_create();
    tovikscan_dependency_graph_s *G =
        tovik::testing::scanArgs(Scanner, "", Args);
    std::map<std::string, ScannedModule> Out;
    EXPECT_NE(G, nullptr);
    if (G) {
      tovikscan_diagnostic_set_t *Diags =
          tovikscan_dependency_graph_get_diagnostics(G);
      for (size_t I = 0; I < Diags->count; ++I)
        ADD_FAILURE() << str(
            tovikscan_diagnostic_get_message(Diags->diagnostics[I]));
      tovikscan_dependency_set_t *Set =
          tovikscan_dependency_graph_get_dependencies(G);
      for (size_t I = 0; I < Set->count; ++I) {
        tovikscan_module_info_s *M = Set->modules[I];
        tovikscan_module_detail_s *D = M->details;
        ScannedModule S;
        tovikscan_string_set_t *Line = nullptr;
        if (D->kind == TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL) {
          auto &T = D->textual_detail;
          S.Key = str(T.module_cache_key);
          S.Root = str(T.cas_fs_root_id);
          S.Input = str(T.module_interface_path);
          Line = T.command_line;
          if (I == 0 && Chained)
            *Chained = str(T.chained_bridging_header_path);
          if (I == 0 && ChainedContent)
            *ChainedContent = str(T.chained_bridging_header_content);
        } else if (D->kind == TOVIKSCAN_DEPENDENCY_INFO_TOVIK_BINARY) {
          S.Key = str(D->binary_detail.module_cache_key);
        } else {
          S.Key = str(D->clang_detail.module_cache_key);
          S.Root = str(D->clang_detail.include_tree);
          S.Input = str(D->clang_detail.module_map_path);
          Line = D->clang_detail.command_line;
        }
        for (size_t L = 0; Line && L < Line->count; ++L)
          S.CommandLine.push_back(str(Line->strings[L]));
        Out[str(M->module_name)] = std::move(S);
      }
    }
    tovikscan_scanner_dispose(Scanner);
    return Out;
  }

  static std::string key(tovikscan_cas_t CAS,
                         const std::vector<std::string> &Args,
                         const std::string &Input) {
    std::vector<const char *> Argv;
    for (const std::string &A : Args)
      Argv.push_back(A.c_str());
    tovikscan_string_ref_t Error;
    tovikscan_string_ref_t Key = tovikscan_cache_compute_key(
        CAS, Argv.size(), Argv.data(), Input.c_str(), &Error);
    std::string Out = Key.length ? str(Key) : "error: " + str(Error);
    tovikscan_string_dispose(Key.length ? Key : Error);
    return Out;
  }

  static std::map<std::string, std::string>
  keys(const std::map<std::string, ScannedModule> &G) {
    std::map<std::string, std::string> Out;
    for (auto &[Id, M] : G)
      Out[Id] = M.Key;
    return Out;
  }

  SmallString<128> Dir;
};

TEST_F(KeyGraphTest, AOneByteChangeChangesTheKeysOfExactlyItsReaders) {
  for (unsigned Seed = 1; Seed <= 40; ++Seed) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    std::string Root = (Dir + "/p" + Twine(Seed)).str();
    Project P = generate(Root, Seed);
    std::string Chained, ChainedContent;
    std::map<std::string, ScannedModule> G =
        scan(P.MainArgs, &Chained, &ChainedContent);
    tovikscan_cas_t CAS = open(P);
    ASSERT_NE(CAS, nullptr);

    // The graph is the generator's, every module keyed.
    std::set<std::string> Want, Got;
    for (unsigned M = 0; M < P.Mods.size(); ++M)
      if (P.Reachable[M])
        Want.insert(P.Mods[M].Id());
    for (auto &[Id, M] : G) {
      Got.insert(Id);
      EXPECT_TRUE(StringRef(M.Key).starts_with("llvmcas://")) << Id;
    }
    ASSERT_EQ(Want, Got);

    // The chained bridging header sits in the module cache as the scan
    // says, and is part of the main module's root.
    ASSERT_TRUE(StringRef(Chained).starts_with(P.path("mc/App-")));
    EXPECT_TRUE(StringRef(Chained).ends_with("-ChainedBridgingHeader.h"));
    EXPECT_EQ(readFile(Chained), ChainedContent);

    for (unsigned I = 0; I < P.Mods.size(); ++I) {
      if (!P.Reachable[I])
        continue;
      const GenModule &Gen = P.Mods[I];
      const ScannedModule &S = G[Gen.Id()];
      SCOPED_TRACE(Gen.Id());
      // A key of the module's own command line is its moduleCacheKey.
      if (Gen.K != GenModule::Binary)
        EXPECT_EQ(key(CAS, S.CommandLine, I ? S.Input : Gen.Input), S.Key);
      if (Gen.K == GenModule::Binary)
        continue;
      // Its root holds exactly the files the generator gave it.
      auto Files = tovikscan::listTree(*CAS, S.Root);
      ASSERT_TRUE(!!Files) << toString(Files.takeError());
      std::vector<std::string> Listed, Expected = Gen.Own;
      for (const tovikscan::TreeFile &F : *Files)
        Listed.push_back(F.Path);
      if (I == 0)
        Expected.push_back(Chained);
      llvm::sort(Expected);
      Expected.erase(std::unique(Expected.begin(), Expected.end()),
                     Expected.end());
      EXPECT_EQ(Listed, Expected);
    }
    // The main module's line as written, scanned for its key, and the
    // line the scan gives it, which names its root: one key.
    EXPECT_EQ(key(CAS, P.MainArgs, P.Mods[0].Input), G["tovikTextual:App"].Key);

    // One byte of one file at a time.
    std::mt19937 R(Seed * 7919);
    std::vector<std::string> Files;
    for (auto &[File, Range] : P.Payload)
      Files.push_back(File);
    std::map<std::string, std::string> Before = keys(G);
    for (int Round = 0; Round < 4; ++Round) {
      const std::string &File = Files[R() % Files.size()];
      SCOPED_TRACE("changed " + File);
      auto [Begin, End] = P.Payload[File];
      std::string Text = readFile(File);
      size_t At = Begin + R() % (End - Begin);
      Text[At] = Text[At] == '0' ? '1' : '0';
      writeFile(File, Text);
      std::map<std::string, std::string> After = keys(scan(P.MainArgs));
      std::set<std::string> Readers = P.readers(File);
      for (auto &[Id, Key] : After) {
        if (Readers.count(Id))
          EXPECT_NE(Key, Before[Id]) << Id << " reads the file";
        else
          EXPECT_EQ(Key, Before[Id]) << Id << " does not read the file";
      }
      EXPECT_EQ(key(CAS, P.MainArgs, P.Mods[0].Input),
                After["tovikTextual:App"]);
      Before = std::move(After);
    }

    // What changes no key: modification times, a new file in a search
    // path, output paths.
    for (auto &[File, Range] : P.Payload) {
      int FD;
      ASSERT_FALSE(sys::fs::openFileForWrite(File, FD, sys::fs::CD_OpenExisting,
                                             sys::fs::OF_Append));
      EXPECT_FALSE(sys::fs::setLastAccessAndModificationTime(
          FD, sys::TimePoint<>(std::chrono::seconds(1000000 + Seed))));
      sys::fs::closeFile(FD);
    }
    writeFile(P.path("inc1/Later.tovikinterface"), "import T1\n");
    writeFile(P.path("inc2/later.h"), "int later;\n");
    EXPECT_EQ(keys(scan(P.MainArgs)), Before);
    std::vector<std::string> Moved = P.MainArgs;
    Moved.back() = P.path("elsewhere/main.o");
    append_range(Moved, std::vector<std::string>{
                            "-emit-module-path", P.path("m/App.tovikmodule"),
                            "-emit-dependencies-path", P.path("m/App.d")});
    EXPECT_EQ(keys(scan(Moved)), Before);
    EXPECT_EQ(key(CAS, Moved, P.Mods[0].Input), Before["tovikTextual:App"]);
    tovikscan_cas_dispose(CAS);
  }
}

} // namespace
