//===- ModuleMapTest.cpp - Module map reading -----------------------------===//

#include "deps/ModuleMap.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/StringSet.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/VirtualFileSystem.h"

#include "gtest/gtest.h"

#include <random>

using namespace llvm;
using namespace tovikscan;

namespace {

using Strings = std::vector<std::string>;

// Keeps declaration order and drops the flags, so a comparison against a literal list checks order
// and count as well as the paths.
Strings headerPaths(const ModuleMapModule &M) {
  Strings Out;
  for (const ModuleMapHeader &H : M.Headers)
    Out.push_back(H.Path);
  return Out;
}

TEST(ModuleMap, ReadsEveryDeclarationKind) {
  ModuleMapFile F = parseModuleMap(R"(
// comment
framework module A [system] [extern_c] {
  umbrella header "A.h"
  private header "APriv.h"
  textual header "AText.h" { size 12 mtime 34 }
  exclude header "Excluded.h"
  umbrella "Dir"
  requires cplusplus, !objc
  export *
  export B.Sub.*
  export_as AKit
  config_macros [exhaustive] NDEBUG, DEBUG
  conflict C, "never together"
  use B.Sub
  link "z"
  link framework "Foundation"
  explicit module Inner {
    header "Inner.h"
    use C
  }
  module * { export * }
}
/* between */ extern module D "D/module.modulemap"
module B { header "/abs/B.h" }
)",
                                   "/m/module.modulemap");
  ASSERT_EQ(F.Error, "");
  ASSERT_EQ(F.Modules.size(), 2u);
  const ModuleMapModule *A = F.find("A");
  ASSERT_NE(A, nullptr);
  EXPECT_TRUE(A->IsFramework);
  EXPECT_EQ(A->File, "/m/module.modulemap");
  EXPECT_EQ(A->Line, 3u);
  // One list holds all kinds of header declaration, told apart by flags: the excluded header and
  // the umbrella directory are in it too. The header of the submodule Inner is not, since it
  // belongs to Inner's own list.
  EXPECT_EQ(headerPaths(*A),
            (Strings{"A.h", "APriv.h", "AText.h", "Excluded.h", "Dir"}));
  const auto &H = A->Headers;
  EXPECT_TRUE(H[0].IsUmbrella && !H[0].IsDirectory);
  EXPECT_TRUE(H[1].IsPrivate && !H[1].IsTextual);
  EXPECT_TRUE(H[2].IsTextual && !H[2].IsPrivate);
  EXPECT_TRUE(H[3].IsExcluded);
  EXPECT_TRUE(H[4].IsUmbrella && H[4].IsDirectory);
  EXPECT_EQ(H[1].Line, 5u);
  // The position is that of the opening quote of the path, not of the keyword: two spaces,
  // `private` in columns 3 to 9, `header` in 11 to 16, then the quote in 18.
  EXPECT_EQ(H[1].Column, 18u);
  ASSERT_EQ(A->Requires.size(), 2u);
  EXPECT_EQ(A->Requires[0].Feature, "cplusplus");
  EXPECT_FALSE(A->Requires[0].Negated);
  EXPECT_EQ(A->Requires[1].Feature, "objc");
  EXPECT_TRUE(A->Requires[1].Negated);
  // A dotted name is kept as one joined string. The `use C` inside Inner stays with Inner and does
  // not climb to A.
  EXPECT_EQ(A->Uses, (Strings{"B.Sub"}));
  ASSERT_EQ(A->Links.size(), 2u);
  EXPECT_EQ(A->Links[0].Name, "z");
  EXPECT_FALSE(A->Links[0].IsFramework);
  EXPECT_EQ(A->Links[1].Name, "Foundation");
  EXPECT_TRUE(A->Links[1].IsFramework);
  // `module *` names nothing to keep.
  ASSERT_EQ(A->Submodules.size(), 1u);
  EXPECT_EQ(A->Submodules[0].Name, "Inner");
  EXPECT_TRUE(A->Submodules[0].IsExplicit);
  EXPECT_EQ(A->Submodules[0].Uses, (Strings{"C"}));
  EXPECT_EQ(headerPaths(*F.find("B")), (Strings{"/abs/B.h"}));
  // An extern declaration is kept apart from the modules, so find() misses it and only
  // findExtern() gives it. Its path stays as written, not resolved against the map that declares
  // it.
  EXPECT_EQ(F.find("D"), nullptr);
  const ModuleMapExtern *D = F.findExtern("D");
  ASSERT_NE(D, nullptr);
  EXPECT_EQ(D->Path, "D/module.modulemap");
  EXPECT_EQ(D->File, "/m/module.modulemap");
}

TEST(ModuleMap, EmptyFileHasNoModules) {
  ModuleMapFile F = parseModuleMap("  // nothing\n/* here */\n");
  EXPECT_EQ(F.Error, "");
  EXPECT_TRUE(F.Modules.empty());
}

TEST(ModuleMap, QuotedNames) {
  // Quotes are dropped per component, so `"Crate".Sub` is read as Crate.Sub, the same as if it had
  // been written bare. The hyphen in the submodule's name is accepted because it is quoted.
  ModuleMapFile F = parseModuleMap(R"(
module "Crate" { module "with-hyphen" { header "a.h" } }
module Other { use "Crate".Sub  export "Crate"  export_as "Kit" }
)");
  ASSERT_EQ(F.Error, "");
  ASSERT_NE(F.find("Crate"), nullptr);
  EXPECT_EQ(F.find("Crate")->Submodules.at(0).Name, "with-hyphen");
  EXPECT_EQ(F.find("Other")->Uses, (Strings{"Crate.Sub"}));
}

// Extensions land under their parent wherever in the file it is declared,
// after the parent's own submodules and in the order they are written.
TEST(ModuleMap, ExtensionsMergeIntoTheirParent) {
  // X.Early comes before X itself, so its parent is not yet known when it is read. X.Own.Deeper
  // has to be placed two levels down, inside a submodule that X declares in its own body.
  ModuleMapFile F = parseModuleMap(R"(
module X.Early { header "early.h" }
module X { module Own { header "own.h" } }
explicit module X.Own.Deeper { header "deeper.h" }
module X.Late { header "late.h" }
module Y.Sub { header "y.h" }
)");
  ASSERT_EQ(F.Error, "");
  ASSERT_EQ(F.Modules.size(), 1u);
  const ModuleMapModule &X = *F.find("X");
  ASSERT_EQ(X.Submodules.size(), 3u);
  EXPECT_EQ(X.Submodules[0].Name, "Own");
  EXPECT_EQ(X.Submodules[1].Name, "Early");
  EXPECT_EQ(X.Submodules[2].Name, "Late");
  ASSERT_EQ(X.Submodules[0].Submodules.size(), 1u);
  EXPECT_TRUE(X.Submodules[0].Submodules[0].IsExplicit);
  // Y may live in another file (a private map extends the public one).
  ASSERT_EQ(F.Extensions.size(), 1u);
  // Parent is the path without the last component: for Y.Sub it is just Y, while Sub is the name
  // of the module waiting to be placed.
  EXPECT_EQ(F.Extensions[0].Parent, (Strings{"Y"}));

  ModuleMapFile Public = parseModuleMap("module Y { header \"y0.h\" }");
  // Merging must do two things: settle the extension of Y, which F could not place alone, and
  // bring over the complete module X.
  mergeModuleMaps(Public, F);
  EXPECT_TRUE(Public.Extensions.empty());
  ASSERT_NE(Public.find("Y"), nullptr);
  EXPECT_EQ(Public.find("Y")->Submodules.at(0).Name, "Sub");
  ASSERT_NE(Public.find("X"), nullptr);
}

// A broken file offers no module at all, and says where it broke.
TEST(ModuleMap, SyntaxErrorsGivePositions) {
  // Errors read line:column, both counted from 1, and point at the token that did not fit. In
  // `module A { use }` that is the brace in column 16. When the text runs out, the position is
  // just past its end, so a final newline gives 3:1 in the first case. An unterminated string or
  // comment is reported where it opens.
  struct Case {
    const char *Text;
    const char *Error;
  } Cases[] = {
      {"module A {\n  header \"a.h\"\n", "3:1: expected '}' to end module 'A'"},
      {"module A\n{ header a.h }", "2:10: expected a header path"},
      {"module {}", "1:8: expected a module name"},
      {"modul A {}", "1:1: expected 'module'"},
      {"module A { frobnicate }", "1:12: unknown module member 'frobnicate'"},
      {"module A { link cbase }", "1:17: expected a library name in quotes"},
      {"module A { header \"a.h }", "1:19: unterminated string"},
      {"module A {} /* open", "1:13: unterminated comment"},
      {"module A { use }", "1:16: expected a module name"},
      {"module A {}\nmodule B { header \"b.h\" ", "2:25: expected '}' to end "
                                                  "module 'B'"},
      {"module my-lib {}", "1:10: expected '{' after the module name"},
      {"module A { umbrella }", "1:21: expected 'header'"},
      {"module A { requires !, objc }", "1:22: expected a feature name"},
      {"extern module E {}", "1:17: expected the path of the extern module "
                             "map"},
      {"module A.B. { }", "1:13: expected a module name after '.'"},
  };
  for (const Case &C : Cases) {
    ModuleMapFile F = parseModuleMap(C.Text);
    EXPECT_EQ(F.Error, C.Error) << C.Text;
    // This matters most where a complete module A comes before the broken part: A must be dropped
    // as well, not returned as a partial result.
    EXPECT_TRUE(F.Modules.empty()) << C.Text;
    EXPECT_TRUE(F.Extensions.empty()) << C.Text;
  }
}

TEST(ModuleMap, FeaturesPerTarget) {
  // Interop is what turns on the cplusplus features; the triple decides the rest. The Linux cases
  // show that objc and blocks are not assumed on a target outside Apple's.
  struct Case {
    const char *Triple;
    bool Interop;
    Strings Has, HasNot;
  } Cases[] = {
      {"x86_64-apple-macosx13.0",
       false,
       {"macos", "macosx", "objc", "objc_arc", "blocks", "tls"},
       {"ios", "cplusplus", "linux", "simulator"}},
      {"arm64-apple-ios17.0-simulator",
       true,
       {"ios", "simulator", "objc", "cplusplus", "cplusplus17", "tls"},
       {"macos", "tvos"}},
      {"x86_64-unknown-linux-gnu",
       false,
       {"linux", "tls"},
       {"objc", "objc_arc", "blocks", "cplusplus", "macos"}},
      {"aarch64-unknown-linux-android",
       true,
       {"linux", "android", "cplusplus"},
       {"objc"}},
      {"x86_64-unknown-windows-msvc", false, {"windows", "tls"}, {"linux"}},
  };
  for (const Case &C : Cases) {
    ModuleMapFeatures F(C.Triple, C.Interop);
    for (const std::string &Name : C.Has)
      EXPECT_TRUE(F.has(Name)) << C.Triple << " " << Name;
    for (const std::string &Name : C.HasNot)
      EXPECT_FALSE(F.has(Name)) << C.Triple << " " << Name;
  }
  ModuleMapFeatures Mac("x86_64-apple-macosx13.0", false);
  // The second member of a requirement is the negation. With Interop false, both `objc` and
  // `!cplusplus` hold on macOS, so nothing is unmet and the result is null.
  std::vector<ModuleMapRequirement> Reqs = {{"objc", false},
                                            {"cplusplus", true}};
  EXPECT_EQ(Mac.firstUnmet(Reqs), nullptr);
  // objc_arc is available on this target, so its negated form fails, and it is the first in the
  // list to do so.
  Reqs.push_back({"objc_arc", true});
  ASSERT_NE(Mac.firstUnmet(Reqs), nullptr);
  EXPECT_EQ(Mac.firstUnmet(Reqs)->Feature, "objc_arc");
}

//===----------------------------------------------------------------------===//
// What a module is made of
//===----------------------------------------------------------------------===//

struct Tree {
  // Each Tree gets a file system of its own, so files added in one test cannot satisfy a lookup in
  // another.
  IntrusiveRefCntPtr<vfs::InMemoryFileSystem> FS =
      makeIntrusiveRefCnt<vfs::InMemoryFileSystem>();
  // Contents are empty because these tests look only at which paths exist. Adding a file also
  // creates its parent directories, so none are set up separately.
  void file(StringRef Path) {
    FS->addFile(Path, 0, MemoryBuffer::getMemBuffer(""));
  }
  // Runs the whole path from text to contents: parse, look up the module by name, then collect it
  // for the given target. MapPath need not exist in the tree; it serves to resolve relative header
  // paths.
  ModuleMapContents collect(StringRef MapPath, StringRef Text, StringRef Module,
                            StringRef Triple, bool Interop = false) {
    ModuleMapFile F = parseModuleMap(Text, MapPath);
    EXPECT_EQ(F.Error, "");
    const ModuleMapModule *M = F.find(Module);
    // A fatal ASSERT needs a function returning void, so the null case is recorded here as a
    // failure and then handled by returning empty contents.
    EXPECT_NE(M, nullptr);
    if (!M)
      return {};
    return collectModule(*M, ModuleMapFeatures(Triple, Interop), *FS);
  }
};

constexpr const char *Mac = "arm64-apple-macosx14.0";
constexpr const char *Linux = "x86_64-unknown-linux-gnu";

TEST(ModuleMapContents, FrameworkHeadersLiveInHeadersAndPrivateHeaders) {
  Tree T;
  // Side.h exists in two places on purpose: the copy inside Side.framework must not be chosen by
  // the last check below.
  for (const char *P :
       {"/F/Gizmo.framework/Headers/Gizmo.h",
        "/F/Gizmo.framework/Headers/Parts.h",
        "/F/Gizmo.framework/PrivateHeaders/Secret.h",
        "/F/Gizmo.framework/Extra/More.h", "/F/Side.framework/Headers/Side.h",
        "/F/Headers/Side.h"})
    T.file(P);
  // The map's place under Gizmo.framework/Modules makes Gizmo.framework the root. Plain headers
  // are looked up in its Headers/, private ones in PrivateHeaders/, but an umbrella directory
  // directly under the root, which is why Extra is not searched for in Headers/.
  ModuleMapContents C = T.collect("/F/Gizmo.framework/Modules/module.modulemap",
                                  R"(framework module Gizmo {
  umbrella header "Gizmo.h"
  header "Parts.h"
  private header "Secret.h"
  module Extra { umbrella "Extra" }
  link framework "Gizmo"
})",
                                  "Gizmo", Mac);
  EXPECT_EQ(C.Missing, "");
  EXPECT_EQ(C.Headers, (Strings{"/F/Gizmo.framework/Headers/Gizmo.h",
                                "/F/Gizmo.framework/Headers/Parts.h",
                                "/F/Gizmo.framework/PrivateHeaders/Secret.h",
                                "/F/Gizmo.framework/Extra/More.h"}));
  ASSERT_EQ(C.Links.size(), 1u);
  EXPECT_TRUE(C.Links[0].IsFramework);
  // A framework module declared outside X.framework/Modules/ has its
  // Headers/ beside its map, as Clang reads it, not in a framework there.
  ModuleMapContents Side =
      T.collect("/F/module.modulemap",
                "framework module Side { header \"Side.h\" }", "Side", Mac);
  EXPECT_EQ(Side.Headers, (Strings{"/F/Headers/Side.h"}));
}

TEST(ModuleMapContents, UmbrellaDirectoryIsSortedRecursiveLessExcluded) {
  Tree T;
  // README.txt and a.c lie within the umbrella directory to show that it takes in headers by their
  // extension, not whatever files it holds.
  for (const char *P : {"/p/parts/z.h", "/p/parts/a.h", "/p/parts/b/c.hpp",
                        "/p/parts/b/deep/d.h", "/p/parts/b/skip.h",
                        "/p/parts/README.txt", "/p/parts/a.c", "/p/top.h"})
    T.file(P);
  // The exclusion sits in a submodule yet removes a file from the parent's umbrella directory, so
  // exclusions must be gathered from the whole tree before headers are listed. `top.h` and
  // `./top.h` name one file and must count once.
  ModuleMapContents C = T.collect("/p/module.modulemap", R"(module Parts {
  header "parts/z.h"
  umbrella "parts"
  module Hidden { exclude header "parts/b/skip.h" }
  header "top.h"
  header "./top.h"
})",
                                  "Parts", Linux);
  // The directory walk yields a.h, b/c.hpp, b/deep/d.h and z.h in that order; z.h was already
  // listed, so the umbrella adds just the first three.
  EXPECT_EQ(C.Missing, "");
  // z.h first, where it is declared, and only once.
  EXPECT_EQ(C.Headers,
            (Strings{"/p/parts/z.h", "/p/parts/a.h", "/p/parts/b/c.hpp",
                     "/p/parts/b/deep/d.h", "/p/top.h"}));
}

TEST(ModuleMapContents, RequiresDropsSubmodulesPerTarget) {
  Tree T;
  for (const char *P : {"/r/base.h", "/r/objc.h", "/r/cxx.h", "/r/c.h",
                        "/r/mac.h", "/r/nested.h"})
    T.file(P);
  // absent.h is never created. On macOS its submodule is dropped for requiring linux. On Linux
  // that requirement holds, but the enclosing Mac fails, and a failed module takes its submodules
  // with it; otherwise the header would be reported missing.
  const char *Map = R"(module R {
  header "base.h"
  module ObjC { requires objc  header "objc.h"  link "objcglue" }
  module Cxx { requires cplusplus  header "cxx.h"  use Std }
  module C { requires !cplusplus  header "c.h" }
  module Mac { requires macos, !ios
    header "mac.h"
    module Nested { header "nested.h" }
    module Missing { requires linux  header "absent.h" }
  }
})";
  // The expected uses and links follow the submodules that declare them: Std appears only where
  // cplusplus holds, and objcglue only where objc does. For iOS, Mac is dropped because a module
  // needs all of its requirements to hold.
  struct Case {
    const char *Triple;
    bool Interop;
    Strings Headers;
    Strings Uses;
    size_t Links;
  } Cases[] = {
      {Mac,
       false,
       {"/r/base.h", "/r/objc.h", "/r/c.h", "/r/mac.h", "/r/nested.h"},
       {},
       1},
      {Linux, false, {"/r/base.h", "/r/c.h"}, {}, 0},
      {Linux, true, {"/r/base.h", "/r/cxx.h"}, {"Std"}, 0},
      {"arm64-apple-ios17.0",
       true,
       {"/r/base.h", "/r/objc.h", "/r/cxx.h"},
       {"Std"},
       1},
  };
  for (const Case &C : Cases) {
    ModuleMapContents Got =
        T.collect("/r/module.modulemap", Map, "R", C.Triple, C.Interop);
    EXPECT_EQ(Got.Missing, "") << C.Triple;
    EXPECT_EQ(Got.Headers, C.Headers) << C.Triple << " " << C.Interop;
    EXPECT_EQ(Got.Uses, C.Uses) << C.Triple;
    EXPECT_EQ(Got.Links.size(), C.Links) << C.Triple;
  }
  // A top-level module whose requirements fail is made of nothing.
  ModuleMapContents None =
      T.collect("/r/module.modulemap",
                "module N { requires ios  header \"base.h\" }", "N", Linux);
  EXPECT_TRUE(None.Headers.empty());
  EXPECT_EQ(None.Missing, "");
}

TEST(ModuleMapContents, MissingHeaderNamesTheDeclaration) {
  Tree T;
  T.file("/q/here.h");
  T.file("/q/gone.h/inside.h"); // a directory where a header is declared
  struct Case {
    const char *Text;
    const char *Missing;
  } Cases[] = {
      {"module Q {\n  header \"here.h\"\n  header \"no-such-file.h\"\n}",
       "/q/module.modulemap:3:10: header 'no-such-file.h' of module 'Q' not "
       "found"},
      {"module Q { module S {\n    private header \"absent.h\" } }",
       "/q/module.modulemap:2:20: header 'absent.h' of module 'Q.S' not "
       "found"},
      {"module Q { umbrella \"nodir\" }",
       "/q/module.modulemap:1:21: umbrella directory 'nodir' of module 'Q' "
       "not found"},
      {"module Q { header \"gone.h\" }",
       "/q/module.modulemap:1:19: header 'gone.h' of module 'Q' not found"},
      // Neither an excluded header nor one of an unavailable submodule needs
      // to exist.
      {"module Q { exclude header \"x.h\"  module S { requires ios  header "
       "\"y.h\" } }",
       ""},
  };
  for (const Case &C : Cases)
    EXPECT_EQ(T.collect("/q/module.modulemap", C.Text, "Q", Linux).Missing,
              C.Missing)
        << C.Text;
}

//===----------------------------------------------------------------------===//
// Random module maps against a model
//===----------------------------------------------------------------------===//

/// Writes random module maps from the grammar into an in-memory tree and
/// keeps, beside the text, the header set each top-level module should have.
class MapGenerator {
public:
  // All top-level modules share one map and so one root, even in the framework form, where the
  // directory is named after Top0 alone. The parser derives header locations from MapPath, so it
  // has to agree with Dir.
  MapGenerator(unsigned Seed, bool Framework)
      : Rng(Seed), Framework(Framework) {
    Dir = Framework ? "/g/Top0.framework" : "/g";
    MapPath = Framework ? Dir + "/Modules/module.modulemap"
                        : Dir + "/module.modulemap";
  }

  // A node of the model, filled in while the text of the same module is written. Headers may hold
  // repeats and entries that are excluded elsewhere; these are sorted out later, in expected().
  struct Module {
    std::string Name;
    bool Available = true; // its own requirements hold
    // Header paths this module contributes (resolved), and its exclusions.
    Strings Headers, Excluded;
    std::vector<Module> Children;
  };

  std::string MapPath;
  std::vector<Module> Tops;
  IntrusiveRefCntPtr<vfs::InMemoryFileSystem> FS =
      makeIntrusiveRefCnt<vfs::InMemoryFileSystem>();

  // Fills Tops and FS as it writes the text, so it must run before expected() and before the tree
  // is read. Call it once per generator: a second call would add to Tops modules that the first
  // text does not declare.
  std::string generate() {
    std::vector<std::string> Decls;
    unsigned NumTops = 1 + pick(3);
    for (unsigned I = 0; I < NumTops; ++I) {
      // The reference handed to module() stays valid because nothing below it grows Tops; the
      // recursion adds only to Children.
      Tops.emplace_back();
      std::string Name = "Top" + std::to_string(I);
      Decls.push_back(module(Tops.back(), Name, 0, /*Top=*/true));
    }
    // Extensions, placed anywhere in the file but in order among
    // themselves; extern declarations anywhere.
    std::vector<std::string> Extensions;
    // An extension becomes the last child of its parent in the model, after the parent's own
    // submodules. That is where the parser puts it, wherever its text lands in the file.
    for (unsigned I = 0, N = pick(3); I < N; ++I) {
      Module &Parent = Tops[pick(Tops.size())];
      Parent.Children.emplace_back();
      std::string Name = "Ext" + std::to_string(Counter++);
      Extensions.push_back(module(Parent.Children.back(), Name, 1, false,
                                  quoted(Parent.Name) + "."));
    }
    // Min is the first position the next extension may take. With two declarations, a first
    // extension inserted at 1 makes Min 2 and the size 3, so the next goes to 2 or 3, never before
    // the first. Without this the model's order of children would differ from the text's.
    size_t Min = 0;
    for (std::string &E : Extensions) {
      size_t At = Min + pick(Decls.size() - Min + 1);
      Decls.insert(Decls.begin() + At, E);
      Min = At + 1;
    }
    for (unsigned I = 0, N = pick(2); I < N; ++I)
      Decls.insert(Decls.begin() + pick(Decls.size() + 1),
                   "extern module Far" + std::to_string(I) + " " + comment() +
                       "\"far/module.modulemap\"\n");
    std::string Text;
    for (const std::string &D : Decls)
      Text += D + comment() + "\n";
    return Text;
  }

  /// The model: headers of available modules in declaration order, each
  /// once, less what an available module excludes.
  Strings expected(const Module &Top) const {
    // Two passes are needed, because a module further on can exclude a header that an earlier one
    // lists.
    StringSet<> Excluded, Seen;
    collectExcluded(Top, Excluded);
    Strings Out;
    addHeaders(Top, Excluded, Seen, Out);
    return Out;
  }

private:
  std::mt19937 Rng;
  bool Framework;
  std::string Dir;
  // Shared by headers, directories and nested modules, so that a fresh name never meets an old one
  // by accident. Repeats come only from PlainRels.
  unsigned Counter = 0;
  Strings Created;   // header files made so far, resolved
  Strings PlainRels; // names of plain headers, for declaring one again
  // These two lists must agree with the features the test below builds: macOS with Interop off,
  // which is why cplusplus counts as unavailable. Changing the triple there means changing them
  // here.
  const Strings Available = {"macos", "objc", "blocks", "tls"};
  const Strings Unavailable = {"ios", "cplusplus", "linux", "simulator"};

  // Gives a number from 0 to N - 1. N must be at least 1, since for 0 the subtraction wraps
  // around. How the distribution maps the engine's output is left to the standard library, so a
  // seed may give another map on another platform.
  unsigned pick(size_t N) {
    return std::uniform_int_distribution<unsigned>(0, N - 1)(Rng);
  }
  bool chance(unsigned Percent) { return pick(100) < Percent; }

  // Each result begins and ends with white space, so it can stand between any two tokens; the line
  // comment brings its own newline, or it would swallow what follows. Braces and quotes in it
  // check that the parser skips them.
  std::string comment() {
    switch (pick(6)) {
    case 0:
      return " // note { } \"quoted\"\n";
    case 1:
      return " /* block\n comment */ ";
    default:
      return " ";
    }
  }
  // For names used as references. One with a hyphen must be quoted or the map would not parse;
  // others are quoted at random, which must make no difference.
  std::string quoted(const std::string &Name) {
    bool Quote = StringRef(Name).contains('-') || chance(30);
    return Quote ? "\"" + Name + "\"" : Name;
  }
  std::string name(const std::string &Base) {
    // A hyphen only in quotes.
    return chance(20) ? "\"" + Base + "-q\"" : Base;
  }

  void create(const std::string &Path) {
    FS->addFile(Path, 0, MemoryBuffer::getMemBuffer(""));
    Created.push_back(Path);
  }
  // Without a framework, private headers share the directory of the public ones. Umbrella
  // directories do not come through here, as they hang directly off Dir.
  std::string headerBase(bool Private) const {
    if (!Framework)
      return Dir + "/";
    return Dir + (Private ? "/PrivateHeaders/" : "/Headers/");
  }

  // Returns the text of one declaration and records its effect in M at the same time. The two must
  // stay in step, as the model is never derived from the text.
  std::string member(Module &M, unsigned Depth) {
    std::string C = comment();
    // At depth 3 the pick stops at 12, so the default case is out of reach and nesting ends there.
    switch (pick(Depth < 3 ? 14 : 13)) {
    case 0:
    case 1: { // a plain, private or textual header, maybe one seen before
      // Private names are kept out of PlainRels: in a framework they resolve to PrivateHeaders/,
      // so reusing one as a plain header would name a different file.
      bool Private = chance(30), Textual = chance(30);
      std::string Rel = "h" + std::to_string(Counter++) + ".h";
      if (!Private && !PlainRels.empty() && chance(20))
        Rel = PlainRels[pick(PlainRels.size())];
      else if (!Private)
        PlainRels.push_back(Rel);
      std::string Path = headerBase(Private) + Rel;
      // A repeated name is already in the tree. Its path is still added to M.Headers, and the
      // model drops the repeat later.
      if (!FS->exists(Path))
        create(Path);
      M.Headers.push_back(Path);
      // The file is made with modification time 0, so this mtime disagrees with it; the header is
      // expected to be found all the same.
      std::string Attrs = chance(20) ? " { size 0 mtime 1 }" : "";
      return std::string(Private ? "private " : "") +
             (Textual ? "textual " : "") + "header" + C + "\"" + Rel + "\"" +
             Attrs;
    }
    case 2: { // umbrella header
      std::string Rel = "u" + std::to_string(Counter++) + ".h";
      create(headerBase(false) + Rel);
      M.Headers.push_back(headerBase(false) + Rel);
      return "umbrella header \"" + Rel + "\"";
    }
    case 3: { // an umbrella directory with nested folders; maybe excluded
      std::string Rel = "dir" + std::to_string(Counter++);
      std::string Base = Dir + "/" + Rel;
      // Sorting gives a.hpp, b.h, n/m/y.h, n/x.h, the order a sorted recursive walk yields. They
      // enter the model as one block, at the place of the umbrella declaration.
      Strings Files = {Base + "/b.h", Base + "/a.hpp", Base + "/n/x.h",
                       Base + "/n/m/y.h"};
      for (const std::string &F : Files)
        create(F);
      // Left out of the model: the umbrella must pass over it because it is not a header.
      FS->addFile(Base + "/n/notes.txt", 0, MemoryBuffer::getMemBuffer(""));
      llvm::sort(Files);
      M.Headers.insert(M.Headers.end(), Files.begin(), Files.end());
      std::string Text = "umbrella" + C + "\"" + Rel + "\"";
      if (chance(50)) {
        // The umbrella directory sits under the framework, excluded
        // headers under Headers/: only a plain directory can exclude one.
        if (!Framework) {
          M.Excluded.push_back(Base + "/n/x.h");
          Text += "\nexclude header \"" + Rel + "/n/x.h\"";
        }
      }
      return Text;
    }
    case 4: { // exclude a header that exists, or one that does not
      // The fresh name is declared by no module, so excluding it changes no header list. Half the
      // time the file does not exist, which must not be reported as missing.
      std::string Rel = "x" + std::to_string(Counter++) + ".h";
      if (chance(50))
        create(headerBase(false) + Rel);
      M.Excluded.push_back(headerBase(false) + Rel);
      return "exclude header \"" + Rel + "\"";
    }
    case 5: { // requirements
      std::string Text = "requires";
      for (unsigned I = 0, N = 1 + pick(2); I < N; ++I) {
        // `F` holds when F is available, `!F` when it is not.
        bool Negate = chance(40), Holds = chance(70);
        // Of the four combinations, Holds with Negate picks an unavailable feature, as in `!ios`,
        // and so does neither, as in plain `ios`. When exactly one is set, the feature is an
        // available one.
        const Strings &Pool = Holds != Negate ? Available : Unavailable;
        // One failing requirement settles it for the module, whatever other `requires`
        // declarations say, and it also drops headers written before it.
        M.Available &= Holds;
        Text += std::string(I ? ", " : " ") + (Negate ? "!" : "") +
                Pool[pick(Pool.size())];
      }
      return Text;
    }
    // From here to `module *` the declarations leave M untouched: they must parse, but add no
    // headers. The names they refer to need not exist.
    case 6:
      return chance(50) ? "export *" : "export Top0.Sub.*";
    case 7:
      return "export_as " + quoted("Kit");
    case 8:
      return "use " + quoted("Top0") + ".Sub";
    case 9:
      return chance(50) ? "link \"z\"" : "link framework \"Cocoa\"";
    case 10:
      return "config_macros [exhaustive] NDEBUG," + C + "DEBUG";
    case 11:
      return "conflict Other, \"never together\"";
    case 12:
      return "module * { export * }";
    default: { // a nested submodule
      // The child is added before its text is written, so the model's children follow the order of
      // the text.
      M.Children.emplace_back();
      return module(M.Children.back(), "S" + std::to_string(Counter++),
                    Depth + 1, false);
    }
    }
  }

  // The returned text ends at the closing brace, with no newline; callers add the separator.
  // Prefix goes into the text alone, so an extension's M.Name is only its last component.
  std::string module(Module &M, const std::string &Base, unsigned Depth,
                     bool Top, const std::string &Prefix = "") {
    std::string Written = name(Base);
    // The model keeps the name without quotes, which is the form find() is asked for.
    M.Name = Written.front() == '"' ? Written.substr(1, Written.size() - 2)
                                    : Written;
    std::string Text;
    if (!Top && chance(30))
      Text += "explicit ";
    // Every top-level module of a framework's map is a framework module.
    if (Top && Framework)
      Text += "framework ";
    Text += "module " + Prefix + Written + comment();
    if (chance(30))
      Text += "[system] ";
    if (chance(20))
      Text += "[extern_c] ";
    Text += "{\n";
    for (unsigned I = 0, N = pick(7); I < N; ++I)
      Text += member(M, Depth) + comment() + "\n";
    return Text + "}";
  }

  // An unavailable module ends the descent, so neither its own exclusions nor those of its
  // submodules take effect.
  void collectExcluded(const Module &M, StringSet<> &Out) const {
    if (!M.Available)
      return;
    for (const std::string &E : M.Excluded)
      Out.insert(E);
    for (const Module &C : M.Children)
      collectExcluded(C, Out);
  }
  // A module's own headers come before those of its children, even when a submodule is written
  // between them in the text. An excluded path is tested first and so never enters Seen.
  void addHeaders(const Module &M, const StringSet<> &Excluded,
                  StringSet<> &Seen, Strings &Out) const {
    if (!M.Available)
      return;
    for (const std::string &H : M.Headers)
      if (!Excluded.contains(H) && Seen.insert(H).second)
        Out.push_back(H);
    for (const Module &C : M.Children)
      addHeaders(C, Excluded, Seen, Out);
  }
};

TEST(ModuleMapGenerated, RandomMapsGiveTheModelsHeaders) {
  ModuleMapFeatures Features("x86_64-apple-macosx13.0", false);
  for (unsigned Seed = 0; Seed < 400; ++Seed) {
    // Even seeds give plain maps, odd ones framework maps, 200 of each.
    bool Framework = Seed % 2;
    MapGenerator G(Seed, Framework);
    std::string Text = G.generate();
    ModuleMapFile F = parseModuleMap(Text, G.MapPath);
    ASSERT_EQ(F.Error, "") << "seed " << Seed << "\n" << Text;
    // The generator extends only modules of the same file, so an extension left over means the
    // parser failed to find its parent.
    ASSERT_TRUE(F.Extensions.empty()) << "seed " << Seed;
    ASSERT_EQ(F.Modules.size(), G.Tops.size()) << "seed " << Seed;
    for (const MapGenerator::Module &Top : G.Tops) {
      const ModuleMapModule *M = F.find(Top.Name);
      ASSERT_NE(M, nullptr) << "seed " << Seed << " " << Top.Name;
      ModuleMapContents C = collectModule(*M, Features, *G.FS);
      // The generator creates the file for each header it declares, except some that are only
      // excluded, so nothing may be missing.
      EXPECT_EQ(C.Missing, "") << "seed " << Seed;
      EXPECT_EQ(C.Headers, G.expected(Top))
          << "seed " << Seed << " module " << Top.Name << "\n"
          << Text;
    }
  }
}

} // namespace
