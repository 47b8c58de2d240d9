//===- DiagnosticsTest.cpp - Positions and messages of syntax errors ------===//

#include "tovik/syntax/Diagnostics.h"
#include "tovik/syntax/Parser.h"
#include "gtest/gtest.h"

using namespace tovik::syntax;

namespace {

TEST(SourceLocationConverter, LinesEndAtEveryLineBreak) {
  // LF, CR LF and a lone CR each end a line; the column counts bytes.
  llvm::StringRef Text = "ab\r\ncd\ref\ng\xC3\xA9h";
  SourceLocationConverter Converter(Text);
  struct Case {
    uint32_t Offset;
    unsigned Line, Column;
  } Cases[] = {{0, 1, 1},  {2, 1, 3},  {3, 1, 4}, {4, 2, 1},
               {6, 2, 3},  {7, 3, 1},  {9, 3, 3}, {10, 4, 1},
               {13, 4, 4}, {14, 4, 5}, {99, 4, 5}};
  for (const Case &C : Cases) {
    SourceLocationConverter::Location L = Converter.location(C.Offset);
    EXPECT_EQ(L.Line, C.Line) << "offset " << C.Offset;
    EXPECT_EQ(L.Column, C.Column) << "offset " << C.Offset;
  }
  EXPECT_EQ(Converter.lineText(1), "ab");
  EXPECT_EQ(Converter.lineText(2), "cd");
  EXPECT_EQ(Converter.lineText(3), "ef");
  EXPECT_EQ(Converter.lineText(4), "g\xC3\xA9h");
  // A line number past the last line yields empty text.
  EXPECT_EQ(Converter.lineText(5), "");
}

TEST(Diagnose, OneMessagePerError) {
  struct Case {
    const char *Source;
    std::vector<std::pair<uint32_t, std::string>> Expected;
  } Cases[] = {
      {"public func f()\n", {}},
      {"class Lamp {\n  func on()\n",
       {{24, "expected '}' to end class 'Lamp'"}}},
      {"func f(x: Int, y: ) {}\n", {{18, "expected type in parameter"}}},
      {"let in = 1\n", {{4, "expected name in variable, found 'in'"}}},
      {"enum E { case a }\n}\n", {{18, "unexpected text '}' in file"}}},
  };
  // In the class case the missing brace is reported at 24, right after "on()" and before the
  // newline, while the stray '}' is reported at 18, past the newline that precedes it.
  for (const Case &C : Cases) {
    SourceFileSyntax Tree = Parser::parse(C.Source);
    std::vector<SyntaxDiagnostic> Got = diagnose(Tree);
    std::vector<std::pair<uint32_t, std::string>> Pairs;
    for (const SyntaxDiagnostic &D : Got)
      Pairs.push_back({D.Offset, D.Message});
    EXPECT_EQ(Pairs, C.Expected) << C.Source;
    // Holds both ways: an error flag without a message fails, and so does a message without the
    // flag.
    EXPECT_EQ(Got.empty(), !Tree.hasError()) << C.Source;
  }
}

} // namespace
