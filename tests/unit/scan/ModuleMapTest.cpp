//===- ModuleMapTest.cpp - Module map reading -----------------------------===//

#include "../../../scan/lib/ModuleMap.h"

#include "gtest/gtest.h"

using namespace tovikscan;

namespace {

TEST(ModuleMap, ReadsHeadersUsesAndLinks) {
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
)");
  ASSERT_EQ(F.Error, "");
  ASSERT_EQ(F.Modules.size(), 2u);
  const ModuleMapModule *A = F.find("A");
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(A->Headers,
            (std::vector<std::string>{"A.h", "APriv.h", "AText.h", "Inner.h"}));
  EXPECT_EQ(A->Uses, (std::vector<std::string>{"B.Sub", "C"}));
  ASSERT_EQ(A->Links.size(), 2u);
  EXPECT_EQ(A->Links[0].Name, "z");
  EXPECT_FALSE(A->Links[0].IsFramework);
  EXPECT_EQ(A->Links[1].Name, "Foundation");
  EXPECT_TRUE(A->Links[1].IsFramework);
  EXPECT_EQ(F.find("B")->Headers, (std::vector<std::string>{"/abs/B.h"}));
  EXPECT_EQ(F.find("D"), nullptr);
}

TEST(ModuleMap, EmptyFileHasNoModules) {
  ModuleMapFile F = parseModuleMap("  // nothing\n/* here */\n");
  EXPECT_EQ(F.Error, "");
  EXPECT_TRUE(F.Modules.empty());
}

// A broken file offers no module at all, and says where it broke.
TEST(ModuleMap, SyntaxErrorsGivePositions) {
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
  };
  for (const Case &C : Cases) {
    ModuleMapFile F = parseModuleMap(C.Text);
    EXPECT_EQ(F.Error, C.Error) << C.Text;
    EXPECT_TRUE(F.Modules.empty()) << C.Text;
  }
}

} // namespace
