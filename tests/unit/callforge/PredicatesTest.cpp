//===- PredicatesTest.cpp - Syntax predicates and token helpers -----------===//

#include "Predicates.h"

#include "tovik/syntax/Parser.h"
#include "gtest/gtest.h"

using namespace callforge;
using namespace tovik::syntax;

namespace {

// An empty needle is found in every haystack, even an empty one, and case counts, so "unsafeThing"
// does not match "Unsafe".
TEST(Contains, StrstrRules) {
  EXPECT_TRUE(contains("anything", ""));
  EXPECT_TRUE(contains("", ""));
  EXPECT_TRUE(contains("UnsafeMutablePointer<Int8>", "Unsafe"));
  EXPECT_FALSE(contains("unsafeThing", "Unsafe"));
  // The search ends at the first NUL of either string.
  EXPECT_FALSE(contains(llvm::StringRef("Int\0Unsafe", 10), "Unsafe"));
  // The needle is seven bytes long but counts only up to its NUL, so "Uns" is what gets searched
  // for and found. The explicit length is needed because a plain literal would already end at the
  // NUL.
  EXPECT_TRUE(contains("Unsafe", llvm::StringRef("Uns\0zzz", 7)));
}

// Only a line feed directly after the comment goes with it. A space or "\r" in between keeps it,
// and whitespace around a removed comment joins up: two spaces before "/// doc\n" and two after it
// leave four.
TEST(WithoutComments, EachCommentTakesTheFollowingLineFeed) {
  struct {
    const char *Input, *Expected;
  } Cases[] = {
      {"// c\n", ""},
      {"\n  /// doc\n  ", "\n    "},
      {"\n/// a\n/// b\n", "\n"},
      {"/* x */ \n", " \n"},
      {"/** d */\n  ", "  "},
      {"// c\r\n", "\r\n"},
      {"// c\r", "\r"},
      {"\n\n  ", "\n\n  "},
  };
  for (const auto &C : Cases)
    EXPECT_EQ(C.Expected, withoutComments(Trivia::fromText(C.Input)).text())
        << C.Input;
}

// "Unsafe" may stand anywhere in the type's text, while inout counts only as the outermost
// specifier: one inside a function type's parameters or a generic argument gives false. The two
// answers are independent, as "inout UnsafeRawPointer" shows.
TEST(TypePredicates, UnsafeAndInout) {
  struct {
    const char *Type;
    bool Unsafe, Inout;
  } Cases[] = {
      {"UnsafeMutablePointer<Int8>?", true, false},
      {"[UnsafeRawPointer]", true, false},
      {"OpaquePointer", true, false},
      {"MyUnsafeBuffer", true, false},
      {"unsafeThing", false, false},
      {"inout Int", false, true},
      {"inout UnsafeRawPointer", true, true},
      {"borrowing Int", false, false},
      {"(inout Int) -> Void", false, false},
      {"Array<inout Int>", false, false},
      {"Int", false, false},
  };
  for (const auto &C : Cases) {
    TypeSyntax Type = Parser::parseType(C.Type);
    EXPECT_EQ(C.Unsafe, isUnsafe(Type)) << C.Type;
    EXPECT_EQ(C.Inout, isInout(Type)) << C.Type;
  }
}

// The comment inside the parameter belongs to the type's trivia, so the search covers it although
// the type itself is a plain Int.
TEST(TypePredicates, UnsafeSeesTheTypesTrivia) {
  auto Decl = Parser::parseDecl("func f(_ x: Int /* Unsafe */)")
                  .as<FunctionDeclSyntax>();
  EXPECT_TRUE(hasUnsafeType(Decl));
  EXPECT_FALSE(hasUnsafeType(
      Parser::parseDecl("func f() -> Int").as<FunctionDeclSyntax>()));
  EXPECT_TRUE(hasUnsafeType(
      Parser::parseDecl("func f() -> OpaquePointer").as<FunctionDeclSyntax>()));
  // Neither the generic parameter's constraint nor the where clause counts. The parameter's own
  // type is just T, which holds no "Unsafe".
  EXPECT_FALSE(hasUnsafeType(
      Parser::parseDecl("func f<T: UnsafeP>(_ x: T) where T: Unsafe")
          .as<FunctionDeclSyntax>()));
}

// The word must be an argument by itself, on any platform; inside a message string it does not
// count. The attribute's name must be exactly "available".
TEST(IsUnavailable, OnlyABareUnavailableArgument) {
  struct {
    const char *Attribute;
    bool Unavailable;
  } Cases[] = {
      {"@available(*, unavailable)", true},
      {"@available(FreeBSD, unavailable, message: \"x\")", true},
      {"@available(*, deprecated)", false},
      {"@available(*, deprecated, message: \"unavailable\")", false},
      {"@available(FreeBSD 13.2, *)", false},
      {"@available(FreeBSD, obsoleted: 14)", false},
      {"@availability(*, unavailable)", false},
      {"@_available(*, unavailable)", false},
      {"@discardableResult", false},
  };
  for (const auto &C : Cases) {
    auto Decl = Parser::parseDecl(std::string(C.Attribute) + " func f()")
                    .as<FunctionDeclSyntax>();
    // Stops the test before the index below would reach into an empty list.
    ASSERT_EQ(1u, Decl.attributes().size()) << C.Attribute;
    auto Attribute = Decl.attributes()[0].as<AttributeSyntax>();
    EXPECT_EQ(C.Unavailable, isUnavailable(Attribute)) << C.Attribute;
  }
}

TEST(TokenHelpers, Backticks) {
  TokenSyntax Backticked = Parser::makeToken("`default`");
  EXPECT_EQ("default", withoutBackticks(Backticked).description());

  // Leading trivia is dropped even when there are no backticks to remove, whereas the trailing
  // spaces of the next case stay.
  TokenSyntax Count = Parser::makeToken("count").withLeadingTrivia(
      Trivia{TriviaPiece::spaces(1)});
  EXPECT_EQ("count", withoutBackticks(Count).description());

  TokenSyntax Keyword = Parser::makeToken("func").withTrailingTrivia(
      Trivia{TriviaPiece::spaces(2)});
  EXPECT_EQ("func  ", withoutBackticks(Keyword).description());

  TokenSyntax X =
      Parser::makeToken("x").withLeadingTrivia(Trivia{TriviaPiece::spaces(1)});
  TokenSyntax EscapedX = escaped(X);
  EXPECT_EQ(" `x`", EscapedX.description());
  EXPECT_EQ(TokenKind::identifier, EscapedX.tokenKind());
  // No check for existing backticks.
  EXPECT_EQ("``default``", escaped(Backticked).description());

  // The trivia comes from the first token and the text from the second. The result is an
  // identifier although "in" is a word that escapeIfNeeded puts in backticks.
  TokenSyntax Copied = copyTrivia(X, Parser::makeToken("in"));
  EXPECT_EQ(" in", Copied.description());
  EXPECT_EQ(TokenKind::identifier, Copied.tokenKind());
}

// Reserved words get backticks, contextual ones such as "async" do not, and a name already in
// backticks is not wrapped twice, unlike with escaped().
TEST(TokenHelpers, EscapeIfNeeded) {
  struct {
    const char *Token, *Expected;
  } Cases[] = {
      {"value", "value"},
      {"default", "`default`"},
      {"in", "`in`"},
      {"class", "`class`"},
      {"self", "`self`"},
      {"let", "`let`"},
      {"`default`", "`default`"},
      {"_", "_"},
      {"async", "async"},
      {"mutating", "mutating"},
      {"Type", "Type"},
      {"$0", "`$0`"},
      {"$x", "$x"},
  };
  for (const auto &C : Cases)
    EXPECT_EQ(C.Expected,
              escapeIfNeeded(Parser::makeToken(C.Token)).description())
        << C.Token;
  // Trivia neither changes the answer nor is lost.
  TokenSyntax In =
      Parser::makeToken("in").withLeadingTrivia(Trivia{TriviaPiece::spaces(1)});
  EXPECT_EQ(" `in`", escapeIfNeeded(In).description());
}

// The declared name decides, not the new spelling: "call_1st" would be a valid identifier, but
// bare "1st" is not, so the backticks return around the whole. Bare "default" is shaped like an
// identifier, so it loses them.
TEST(TokenHelpers, RawIdentifiersKeepBackticksWhenBareTextIsNoIdentifier) {
  struct {
    const char *Name, *Spelled; // the name as declared, "call_" + bare text
  } Cases[] = {
      {"plain", "call_plain"},
      {"`plain`", "call_plain"},
      {"`default`", "call_default"},
      {"`Self`", "call_Self"},
      {"`$x`", "call_$x"},
      {"`\u00fcber`", "call_\u00fcber"},
      {"`empty input is rejected`", "`call_empty input is rejected`"},
      {"`1st`", "`call_1st`"},
      {"`a.b`", "`call_a.b`"},
      {"`_`", "`call__`"},
      {"`$0`", "`call_$0`"},
      {"`caf\u00e9 au lait`", "`call_caf\u00e9 au lait`"},
      {"`a+b`", "`call_a+b`"},
      {"`\u00fcber alles`", "`call_\u00fcber alles`"},
  };
  for (const auto &C : Cases) {
    TokenSyntax Name = Parser::makeToken(C.Name);
    // Makes sure that the whole spelling, spaces and operator characters included, was read as an
    // identifier token.
    ASSERT_TRUE(Name.identifier()) << C.Name;
    EXPECT_EQ(C.Spelled,
              spelledLike(Name, "call_" + withoutBackticksText(Name)))
        << C.Name;
  }
  // Operators are no identifiers and are written as they stand.
  EXPECT_EQ("call_<=>", spelledLike(Parser::makeToken("<=>"), "call_<=>"));
}

} // namespace
