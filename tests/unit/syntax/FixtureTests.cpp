//===- FixtureTests.cpp - The language tour parses without an error -------===//

#include "RoundTripSupport.h"

#include "llvm/ADT/SmallString.h"
#include "llvm/Support/Program.h"

#include <set>

using namespace tovik::syntax;
using namespace tovik::syntax::testing;

namespace {

const char *const TourPath = "tests/syntax/Inputs/language-tour.tovikinterface";

// The tour is valid Tovik from end to end: any missing or unexpected node is
// a parser fault (or a fixture fault), listed with its line and column.
TEST(Fixture, LanguageTourHasNoError) {
  std::optional<std::string> Tour = readBytes(sourcePath(TourPath));
  ASSERT_TRUE(Tour);
  ASSERT_GT(std::count(Tour->begin(), Tour->end(), '\n'), 2000);
  SourceFileSyntax File = Parser::parse(*Tour);
  std::vector<ErrorSite> Errors = errorsOf(File);
  EXPECT_TRUE(Errors.empty())
      << Errors.size() << " error(s) in " << TourPath << ":\n"
      << describeErrors(*Tour, Errors);
  EXPECT_EQ(File.hasError(), !Errors.empty());
}

// Every top-level item of the tour is a declaration: a declaration that the
// parser misreads as an expression or statement would pass the error check
// only by accident, so this catches it separately.
TEST(Fixture, LanguageTourTopLevelItemsAreDeclarations) {
  std::optional<std::string> Tour = readBytes(sourcePath(TourPath));
  ASSERT_TRUE(Tour);
  SourceFileSyntax File = Parser::parse(*Tour);
  size_t Count = 0;
  for (CodeBlockItemSyntax Item : File.statements()) {
    ++Count;
    EXPECT_TRUE(Item.item().is<DeclSyntax>())
        << lineColumn(*Tour, Item.positionAfterSkippingLeadingTrivia())
        << ": top-level " << syntaxKindName(Item.item().kind()).str() << " \""
        << excerpt(Item.trimmedDescription(), 0, 40) << "\"";
  }
  EXPECT_GT(Count, 300u);
}

// The benchmark generator writes valid Tovik: its output, for a few seeds,
// parses without an error (and so do the benchmarks' inputs).
TEST(Fixture, GeneratedInterfacesHaveNoError) {
  auto Python = llvm::sys::findProgramByName("python3");
  ASSERT_TRUE(bool(Python)) << "python3 is needed to run gen-interface";
  std::string Gen = sourcePath("bench/syntax/gen-interface");
  for (const char *Seed : {"1", "2", "3"}) {
    llvm::SmallString<128> Out;
    ASSERT_FALSE(
        llvm::sys::fs::createTemporaryFile("gen-interface", "tovik", Out));
    llvm::StringRef Args[] = {*Python, Gen, "0.15", Out, Seed};
    ASSERT_EQ(llvm::sys::ExecuteAndWait(*Python, Args), 0);
    std::optional<std::string> Text = readBytes(Out);
    llvm::sys::fs::remove(Out);
    ASSERT_TRUE(Text);
    ASSERT_GT(Text->size(), 150000u);
    SourceFileSyntax File = Parser::parse(*Text);
    EXPECT_EQ(File.description(), *Text);
    std::vector<ErrorSite> Errors = errorsOf(File);
    EXPECT_TRUE(Errors.empty()) << "seed " << Seed << ":\n"
                                << describeErrors(*Text, Errors);
  }
}

std::set<TriviaKind> triviaKindsOf(const Syntax &Root) {
  std::set<TriviaKind> Kinds;
  for (const TokenSyntax &T : Root.tokens(SyntaxTreeViewMode::all)) {
    for (const TriviaPiece &P : T.leadingTrivia())
      Kinds.insert(P.kind());
    for (const TriviaPiece &P : T.trailingTrivia())
      Kinds.insert(P.kind());
  }
  return Kinds;
}

// The tour holds every trivia kind that valid source can hold; the second
// fixture holds bytes that start no token.
TEST(Fixture, EveryTriviaKindIsLexed) {
  std::optional<std::string> Tour = readBytes(sourcePath(TourPath));
  ASSERT_TRUE(Tour);
  std::set<TriviaKind> Kinds = triviaKindsOf(Parser::parse(*Tour));
  for (TriviaKind K :
       {TriviaKind::spaces, TriviaKind::tabs, TriviaKind::verticalTabs,
        TriviaKind::formfeeds, TriviaKind::newlines,
        TriviaKind::carriageReturns, TriviaKind::carriageReturnLineFeeds,
        TriviaKind::lineComment, TriviaKind::docLineComment,
        TriviaKind::blockComment, TriviaKind::docBlockComment,
        TriviaKind::shebang})
    EXPECT_TRUE(Kinds.count(K)) << "no " << triviaKindName(K).str();
  EXPECT_FALSE(Kinds.count(TriviaKind::unexpectedText));

  std::optional<std::string> Odd = readBytes(
      sourcePath("tests/syntax/Inputs/trivia-unexpected.tovikinterface"));
  ASSERT_TRUE(Odd);
  SourceFileSyntax OddFile = Parser::parse(*Odd);
  EXPECT_TRUE(triviaKindsOf(OddFile).count(TriviaKind::unexpectedText));
  EXPECT_TRUE(OddFile.hasError());
}

struct TriviaCase {
  const char *Source;
  const char *TokenText; // first token with this text
  bool Leading;
  std::vector<std::pair<TriviaKind, std::string>> Pieces;
};

// The placement rules of leading and trailing trivia, on the examples of the
// language reference.
TEST(Fixture, TriviaPlacement) {
  using TK = TriviaKind;
  const TriviaCase Cases[] = {
      {"foo(x) // note\n  bar",
       ")",
       false,
       {{TK::spaces, " "}, {TK::lineComment, "// note"}}},
      {"foo(x) // note\n  bar",
       "bar",
       true,
       {{TK::newlines, "\n"}, {TK::spaces, "  "}}},
      {"\n  /// Doc\n  public func f()",
       "public",
       true,
       {{TK::newlines, "\n"},
        {TK::spaces, "  "},
        {TK::docLineComment, "/// Doc"},
        {TK::newlines, "\n"},
        {TK::spaces, "  "}}},
      {"a \t b",
       "a",
       false,
       {{TK::spaces, " "}, {TK::tabs, "\t"}, {TK::spaces, " "}}},
      {"a\r\r\nb",
       "b",
       true,
       {{TK::carriageReturns, "\r"}, {TK::carriageReturnLineFeeds, "\r\n"}}},
      {"a /* x\n y */\nb",
       "a",
       false,
       {{TK::spaces, " "}, {TK::blockComment, "/* x\n y */"}}},
      {"a\n/** d */ //// four\nb",
       "b",
       true,
       {{TK::newlines, "\n"},
        {TK::docBlockComment, "/** d */"},
        {TK::spaces, " "},
        {TK::lineComment, "//// four"},
        {TK::newlines, "\n"}}},
      {"a /**/ /* a /* b */ c */ b",
       "a",
       false,
       {{TK::spaces, " "},
        {TK::blockComment, "/**/"},
        {TK::spaces, " "},
        {TK::blockComment, "/* a /* b */ c */"},
        {TK::spaces, " "}}},
      {"#!/bin/tovik\nimport A",
       "import",
       true,
       {{TK::shebang, "#!/bin/tovik"}, {TK::newlines, "\n"}}},
      {"a\n\n\nb", "b", true, {{TK::newlines, "\n\n\n"}}},
  };
  for (const TriviaCase &C : Cases) {
    SourceFileSyntax File = Parser::parse(C.Source);
    std::optional<TokenSyntax> Found;
    for (const TokenSyntax &T : File.tokens())
      if (T.text() == C.TokenText) {
        Found = T;
        break;
      }
    ASSERT_TRUE(Found) << C.Source;
    Trivia Got = C.Leading ? Found->leadingTrivia() : Found->trailingTrivia();
    auto Show = [](TriviaKind K, llvm::StringRef Text) {
      return triviaKindName(K).str() + "(\"" + excerpt(Text, 0) + "\")";
    };
    std::vector<std::string> Pieces, Expected;
    for (const TriviaPiece &P : Got)
      Pieces.push_back(Show(P.kind(), P.text()));
    for (const auto &[K, Text] : C.Pieces)
      Expected.push_back(Show(K, Text));
    EXPECT_EQ(Pieces, Expected)
        << "\"" << excerpt(C.Source, 0, 40) << "\" token " << C.TokenText
        << (C.Leading ? " leading" : " trailing");
  }
}

} // namespace
