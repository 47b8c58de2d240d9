//===- LetWordTests.cpp - Which words parse after "let " ------------------===//
//
// The generator escapes a name exactly when "let NAME" parsed as one
// declaration has an error; this pins the outcome for every keyword and the
// borderline tokens, under several trivia around the word.
//
//===----------------------------------------------------------------------===//

#include "RoundTripSupport.h"

using namespace tovik::syntax;
using namespace tovik::syntax::testing;

namespace {

// Trivia placed around the word, as a token's full text carries it.
const std::pair<const char *, const char *> TriviaAround[] = {
    {"", ""},     {"", " "}, {" ", ""}, {"\n  ", ""}, {"/* c */ ", " // c"},
    {"\t", "\n"},
};

bool letFails(const std::string &Word, const char *Leading,
              const char *Trailing) {
  std::string Text = std::string("let ") + Leading + Word + Trailing;
  DeclSyntax D = parseDeclText(Text);
  // The single-node parse keeps every byte as well.
  EXPECT_EQ(D.description(), Text);
  return D.hasError();
}

/// Words whose outcome differs from Fails, with the trivia that showed it.
std::string mismatches(const std::vector<std::string> &Words, bool Fails) {
  std::string Out;
  for (const std::string &W : Words)
    for (const auto &[Leading, Trailing] : TriviaAround)
      if (letFails(W, Leading, Trailing) != Fails) {
        Out +=
            " \"let " + excerpt(std::string(Leading) + W + Trailing, 0) + "\"";
        break;
      }
  return Out;
}

TEST(LetWord, ReservedWordsFail) {
  std::vector<std::string> Reserved;
  for (unsigned K = 0; K < NumKeywords; ++K)
    if (isReservedKeyword(Keyword(K)))
      Reserved.push_back(keywordText(Keyword(K)).str());
  ASSERT_EQ(Reserved.size(), 53u);
  EXPECT_EQ(mismatches(Reserved, /*Fails=*/true), "")
      << "these reserved words parse after let";
}

TEST(LetWord, ContextualKeywordsParse) {
  std::vector<std::string> Contextual;
  for (unsigned K = 53; K < NumKeywords; ++K)
    Contextual.push_back(keywordText(Keyword(K)).str());
  ASSERT_EQ(Contextual.size(), NumKeywords - 53);
  EXPECT_EQ(mismatches(Contextual, /*Fails=*/false), "")
      << "these contextual keywords fail after let";
}

TEST(LetWord, BorderlineTokens) {
  EXPECT_EQ(mismatches({"$0",      "$12",  "+",
                        "==",      "...",  "1",
                        "1.5",     "0x1F", "\"s\"",
                        "#\"s\"#", "#if",  "#available",
                        "(",       ")",    "{",
                        "[",       ".",    ",",
                        ":",       "->",   "@",
                        "#",       "&",    "?",
                        "`",       "\\",   "/* only a comment */"},
                       /*Fails=*/true),
            "")
      << "these tokens parse after let";
  EXPECT_EQ(mismatches({"x",        "value",       "_",
                        "_x",       "__",          "$x",
                        "$",        "caf\xC3\xA9", "`default`",
                        "`self`",   "`Self`",      "`let`",
                        "`inout`",  "`Any`",       "`test empty input`",
                        "Type",     "Protocol",    "async",
                        "await",    "some",        "any",
                        "each",     "get",         "set",
                        "open",     "package",     "final",
                        "lazy",     "mutating",    "nonmutating",
                        "actor",    "macro",       "consume",
                        "copy",     "unsafe",      "sending",
                        "isolated", "left",        "message",
                        "tovik"},
                       /*Fails=*/false),
            "")
      << "these names fail after let";
}

// The failing parse still has the shape the reference describes: a
// same-line reserved word is unexpected before a missing identifier, while
// let/var/inout nest a binding whose pattern is missing.
TEST(LetWord, ShapeOfTheFailure) {
  DeclSyntax D = parseDeclText("let default");
  std::vector<ErrorSite> Errors = errorsOf(D);
  std::string All = describeErrors("let default", Errors);
  EXPECT_NE(All.find("unexpected \"default\""), std::string::npos) << All;
  EXPECT_NE(All.find("missing identifier"), std::string::npos) << All;

  DeclSyntax Wild = parseDeclText("let _");
  ASSERT_TRUE(Wild.is<VariableDeclSyntax>());
  PatternBindingSyntax B = Wild.as<VariableDeclSyntax>().bindings()[0];
  EXPECT_TRUE(B.pattern().is<WildcardPatternSyntax>());

  DeclSyntax Ctx = parseDeclText("let mutating");
  ASSERT_TRUE(Ctx.is<VariableDeclSyntax>());
  PatternBindingSyntax CB = Ctx.as<VariableDeclSyntax>().bindings()[0];
  ASSERT_TRUE(CB.pattern().is<IdentifierPatternSyntax>());
  TokenSyntax Name = CB.pattern().as<IdentifierPatternSyntax>().identifier();
  EXPECT_EQ(Name.tokenKind(), TokenKind::identifier);
  EXPECT_EQ(Name.text(), "mutating");
}

} // namespace
