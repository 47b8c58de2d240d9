//===- ScannerImportsTest.cpp - Reading the imports of a source -----------===//

#include "../../../scan/lib/ImportReader.h"

#include "gtest/gtest.h"

using namespace tovikscan;

namespace {

std::string describe(const ImportSummary &S) {
  std::string Out;
  for (const ImportDecl &D : S.Imports) {
    Out += D.Module + "@" + std::to_string(D.Line) + ":" +
           std::to_string(D.Column) + " access=" + std::to_string(D.Access);
    if (!D.Kind.empty())
      Out += " kind=" + D.Kind;
    if (D.Optional)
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

TEST(ImportReader, CanImportClausesAreOptional) {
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
                  "  F)\n"
                  "import F\n"
                  "#endif\n");
  EXPECT_EQ(describe(S), "A@2:1 access=4 optional\n"
                         "Nested@4:1 access=4 optional\n"
                         "B@7:1 access=4\n"
                         "C@9:1 access=4 optional\n"
                         "D@11:1 access=4\n"
                         "E@13:1 access=4\n"
                         "F@16:1 access=4 optional\n");
  EXPECT_EQ(S.CanImportModules, (std::vector<std::string>{"A", "C", "F"}));
}

// Damaged text must neither hang nor lose the imports around it.
TEST(ImportReader, ToleratesBrokenText) {
  ImportSummary S = readImports("let s = \"unterminated\nimport A\n"
                                "#endif\n#else\nimport B\n"
                                "import\n"
                                "import 42\n"
                                "#if canImport(C)\nimport C\n"
                                "/* open comment\nimport D\n");
  EXPECT_EQ(describe(S), "A@2:1 access=4\nB@5:1 access=4\nC@9:1 access=4 "
                         "optional\n");
  EXPECT_TRUE(readImports("").Imports.empty());
  EXPECT_TRUE(readImports("\"\\(").Imports.empty());
}

TEST(ImportReader, LineEndingsAndShebang) {
  ImportSummary S =
      readImports("#!/usr/bin/env tovik\r\nimport A\r\n\timport B\rimport C");
  EXPECT_EQ(describe(S), "A@2:1 access=4\nB@3:2 access=4\nC@4:1 access=4\n");
}

} // namespace
