//===- ScannerImportsTest.cpp - Reading the imports of a source -----------===//

#include "deps/Conditions.h"
#include "deps/ImportReader.h"

#include "gtest/gtest.h"

using namespace tovikscan;

namespace {

/// Each import, with " optional" in a possibly active clause and nothing at
/// all in an inactive one, as a scan for Context would see them.
std::string describe(const ImportSummary &S,
                     const ConditionContext *Context = nullptr) {
  std::string Out;
  std::vector<ClauseState> States;
  // Without a Context, States stays empty and is not consulted: each import then counts as Active,
  // whatever clause holds it.
  if (Context)
    States = classifyClauses(S, *Context);
  for (const ImportDecl &D : S.Imports) {
    ClauseState State = Context ? importState(D, States) : ClauseState::Active;
    if (State == ClauseState::Inactive)
      continue;
    Out += D.Module + "@" + std::to_string(D.Line) + ":" +
           std::to_string(D.Column) + " access=" + std::to_string(D.Access);
    if (!D.Kind.empty())
      Out += " kind=" + D.Kind;
    if (State == ClauseState::Possible)
      Out += " optional";
    Out += "\n";
  }
  return Out;
}

TEST(ImportReader, AccessLevelsKindsAndLocations) {
  ImportSummary S = readImports("import A\n"
                                "  public import B.Sub\n"
                                "package import struct C.Point\n"
                                "internal import func D.+\n"
                                "@_implementationOnly fileprivate import E\n"
                                "@_spi(Internal) private import F\n"
                                "@_exported import `G`\n"
                                "open import H; import I\n"
                                "private var x = 1; import J\n"
                                "package\n"
                                "f() import K\n");
  // The location is that of the word import itself, so B, indented by two and behind public, is at
  // column 10, and the module is the first name of a dotted path. Access runs from 0 for private
  // through fileprivate, internal and package to 4 for public, open or no modifier. The private
  // before J and the package before K belong to other declarations, so both imports get 4.
  EXPECT_EQ(describe(S), "A@1:1 access=4\n"
                         "B@2:10 access=4\n"
                         "C@3:9 access=3 kind=struct\n"
                         "D@4:10 access=2 kind=func\n"
                         "E@5:34 access=1\n"
                         "F@6:25 access=0\n"
                         "G@7:12 access=4\n"
                         "H@8:6 access=4\n"
                         "I@8:16 access=4\n"
                         "J@9:20 access=4\n"
                         "K@11:5 access=4\n");
}

// Only real tokens count: comments, strings of every form and interpolations
// inside them hide the word.
TEST(ImportReader, IgnoresCommentsAndStrings) {
  ImportSummary S = readImports("// import A\n"
                                "/* import B /* nested */ import C */\n"
                                "let s = \"import D \\\" import E\"\n"
                                "let r = #\"import F \"# + ##\"x\\#(y)\"##\n"
                                "let m = \"\"\"\n"
                                "  import G \"\"\n"
                                "  \"\"\"\n"
                                "let i = \"a\\(f(\"import H\", (1)))b\"\n"
                                "let `import` = 1\n"
                                "let re = #/import I/#\n"
                                "import Real\n");
  EXPECT_EQ(describe(S), "Real@11:1 access=4\n");
}

// Clauses are read with their nesting; a scan for Linux where only A can be
// imported decides which of them count.
TEST(ImportReader, ClausesAreReadForTheScanToDecide) {
  // Clauses are numbered in the order read: 0 is #if canImport(A), 1 the nested #if, 2 to 4 the
  // rest of the first chain, and 5 the last #if, whose condition spans two lines.
  ImportSummary S =
      readImports("#if canImport(A)\n"
                  "import A\n"
                  "#if os(Linux)\n"
                  "import Nested\n"
                  "#endif\n"
                  "#elseif DEBUG\n"
                  "import B\n"
                  "#elseif os(Linux) && canImport(C, _version: 1.2)\n"
                  "import C\n"
                  "#else\n"
                  "import D\n"
                  "#endif\n"
                  "import E\n"
                  "#if canImport(\n"
                  "  F) || hasFeature(G)\n"
                  "import F\n"
                  "#endif\n");
  ConditionContext C =
      makeConditionContext("x86_64-unknown-linux-gnu", {}, {}, "");
  auto OnlyA = [](llvm::StringRef M) {
    return ModuleAvailability{M == "A", ""};
  };
  C.CanImport = OnlyA;
  // canImport(A) holds, so the later clauses of its chain are inactive and B, C and D drop out,
  // although os(Linux) holds in C's condition too. For F, canImport fails and hasFeature(G) stays
  // undecided, which leaves the clause possible.
  EXPECT_EQ(describe(S, &C), "A@2:1 access=4\n"
                             "Nested@4:1 access=4\n"
                             "E@13:1 access=4\n"
                             "F@16:1 access=4 optional\n");
  // The names are collected while reading, before any clause is decided, so C is listed although
  // its clause loses.
  EXPECT_EQ(S.CanImportModules, (std::vector<std::string>{"A", "C", "F"}));
  ASSERT_EQ(S.Clauses.size(), 6u);
  EXPECT_EQ(S.Clauses[5].Parent, -1);
  EXPECT_EQ(S.Clauses[1].Parent, 0);   // #if os(Linux) inside #if canImport(A)
  EXPECT_EQ(S.Clauses[2].Previous, 0); // #elseif DEBUG
  EXPECT_EQ(S.Clauses[3].Previous, 2);
  EXPECT_EQ(S.Clauses[4].Condition, -1); // #else
}

// Damaged text must neither hang nor lose the imports around it.
TEST(ImportReader, ToleratesBrokenText) {
  // The unterminated string ends with its line, so A is still read. The stray #endif and #else do
  // not hide B, an import without a name yields nothing, and the open comment swallows D.
  ImportSummary S = readImports("let s = \"unterminated\nimport A\n"
                                "#endif\n#else\nimport B\n"
                                "import\n"
                                "import 42\n"
                                "#if canImport(C)\nimport C\n"
                                "/* open comment\nimport D\n");
  EXPECT_EQ(describe(S), "A@2:1 access=4\nB@5:1 access=4\nC@9:1 access=4\n");
  // The unclosed #if still holds C.
  EXPECT_EQ(S.Imports[2].Clause, 0);
  // Conditions too deep to evaluate safely are unknown, not a crash.
  for (std::string Op : {" && ", " || "}) {
    // The chain gets 100001 operands, far more than a recursive evaluation could be sure to have
    // stack for; the expected " optional" is how describe shows an undecided clause.
    std::string Long = "#if A";
    for (int I = 0; I < 100000; ++I)
      Long += Op + "A";
    ImportSummary Deep = readImports(Long + "\nimport A\n#endif\n");
    ConditionContext C = makeConditionContext("", {"A"}, {}, "");
    C.CanImport = [](llvm::StringRef) { return ModuleAvailability(); };
    EXPECT_EQ(describe(Deep, &C), "A@2:1 access=4 optional\n");
  }
  EXPECT_TRUE(readImports("").Imports.empty());
  // The text ends inside an interpolation that has just been opened.
  EXPECT_TRUE(readImports("\"\\(").Imports.empty());
}

TEST(ImportReader, LineEndingsAndShebang) {
  ImportSummary S =
      readImports("#!/usr/bin/env tovik\r\nimport A\r\n\timport B\rimport C");
  EXPECT_EQ(describe(S), "A@2:1 access=4\nB@3:2 access=4\nC@4:1 access=4\n");
}

} // namespace
