//===- RoundTripTests.cpp - The tree's text is the input, byte for byte ---===//

#include "RoundTripSupport.h"

#include "tovik/syntax/Lexer.h"

#include <random>

using namespace tovik::syntax;
using namespace tovik::syntax::testing;

namespace {

TEST(RoundTrip, EveryProjectInput) {
  std::vector<ProjectInput> Inputs = projectInputs();
  size_t Sections = 0;
  bool SawTour = false;
  for (const ProjectInput &In : Inputs) {
    SawTour |=
        llvm::StringRef(In.Name).ends_with("language-tour.tovikinterface");
    Sections += llvm::StringRef(In.Name).contains(".test:");
    EXPECT_TRUE(roundTrips(In.Bytes, In.Name));
  }
  // The globs must not silently find nothing.
  EXPECT_TRUE(SawTour) << "the language tour fixture is not among "
                       << Inputs.size() << " inputs";
  EXPECT_GT(Sections, 0u) << "no split-file section found";
}

TEST(RoundTrip, LexerTokensGiveBackTheInput) {
  for (const char *Rel :
       {"tests/syntax/Inputs/language-tour.tovikinterface",
        "tests/syntax/Inputs/trivia-unexpected.tovikinterface"}) {
    std::optional<std::string> Bytes = readBytes(sourcePath(Rel));
    ASSERT_TRUE(Bytes) << Rel;
    LexedTokens Tokens = lex(*Bytes);
    ASSERT_FALSE(Tokens.empty());
    EXPECT_EQ(Tokens.back().Kind, TokenKind::endOfFile);
    std::string Joined;
    for (size_t I = 0; I != Tokens.size(); ++I) {
      Joined += Tokens.leading(I);
      Joined += Tokens.text(I);
      Joined += Tokens.trailing(I);
    }
    EXPECT_TRUE(sameBytes(*Bytes, Joined, Rel));

    // The streaming lexer gives the same tokens, trailing trivia included.
    Lexer L(*Bytes);
    LexedToken T;
    size_t I = 0;
    for (; L.next(T); ++I) {
      ASSERT_LT(I, Tokens.size()) << Rel;
      const LexedToken &V = Tokens[I];
      EXPECT_TRUE(T.Offset == V.Offset && T.LeadLen == V.LeadLen &&
                  T.TextLen == V.TextLen && T.Kind == V.Kind && T.KW == V.KW &&
                  T.Flags == V.Flags)
          << Rel << ": token " << I;
      EXPECT_EQ(L.lastTrailing(), Tokens.trailing(I)) << Rel;
    }
    EXPECT_EQ(I, Tokens.size()) << Rel;
    EXPECT_FALSE(L.next(T));
  }
}

// Inputs at the edges of the lexer: empty, trivia only, unterminated
// constructs, stray bytes, every kind of line break at the end.
TEST(RoundTrip, EdgeInputs) {
  const std::string Cases[] = {
      "",
      " ",
      "\n",
      "\r",
      "\r\n",
      "\r\r\n\n",
      "\t\v\f \n",
      "// only a comment",
      "/// doc",
      "/* unterminated block",
      "/* a /* nested */ but unterminated",
      "/**/",
      "*/",
      "#!shebang\nlet x = 1",
      "#!",
      "let s = \"unterminated",
      "let s = \"unterminated\nlet t = 1",
      "let s = \"\"\"\nno end",
      "let s = #\"raw unterminated",
      "let s = \"\\(unclosed interpolation",
      "let s = \"\\(f(\"\\(g(\"deep",
      "let r = #/unterminated regex",
      "let r = #/\nmulti\n",
      "let c = 'a'",
      "`",
      "``",
      "` `",
      "`unterminated",
      "0b102 0x 12abc 0x1.8 1e 1._",
      "<#placeholder#>",
      "@",
      "#",
      "\\",
      "$",
      "$0$1",
      std::string("\0", 1),
      std::string("a\0b", 3),
      "\xEF\xBB\xBF",
      "\xEF\xBB\xBFimport A",
      "\xFF\xFE\xFD",
      "let caf\xC3",
      "\xE2\x88",
      "}}}",
      ")))",
      "]]]",
      "{{{",
      "(((",
      "#if",
      "#if A\n#else\n#else\n#endif\n#endif",
      "#endif",
      "#elseif X",
      "func",
      "func f(",
      "struct S { var x: Int { get",
      "let x = [1, 2,",
      "a ? b",
      "x as",
      "f { $0 } g: ",
      "import",
      "@available(",
      "@available(*, unavailable",
      "precedencegroup P { higherThan: ",
      "switch x { case",
      "\\.a.b[",
      "a.b.c.d.e.f.",
      "\"\\u{\"",
      "\"\\u{110000}\"",
      "\"\\q\"",
      "/*/",
      "/* */ */",
      "a /* b */ + /* c */ d",
      "x++ ++x x+++y",
      "a?.b!.c?",
      "let x = 1;;;;",
      ";",
      "_",
      "_ = _",
  };
  for (const std::string &Input : Cases)
    EXPECT_TRUE(roundTrips(Input, "\"" + excerpt(Input, 0, 40) + "\""));
}

TEST(RoundTrip, TokensLongerThanTheLimit) {
  // A token longer than a token may be is cut, before a UTF-8 sequence if
  // it can; text of continuation bytes alone must still be cut after the
  // token's first byte, or the lexer makes no progress.
  std::string Run(size_t(1) << 24, '\x80');
  for (const char *Opener : {"`", "'"})
    for (const char *Closer : {"", "`", "'"}) {
      std::string Input = Opener + Run + Closer;
      EXPECT_TRUE(roundTrips(Input, std::string(Opener) + "..." + Closer));
    }
}

// Uniformly random bytes, and random sequences of token-like pieces, which
// reach deeper into the parser than bytes alone.
TEST(RoundTrip, RandomBytesAndTokenSoup) {
  std::mt19937 Rng(20261216);
  for (unsigned I = 0; I < 3000; ++I) {
    std::string Input(Rng() % 300, '\0');
    for (char &C : Input)
      C = char(Rng() & 0xff);
    ASSERT_TRUE(roundTrips(Input, "random bytes #" + std::to_string(I)));
  }
  static const char *const Pieces[] = {
      "func",
      " ",
      "\n",
      "f",
      "(",
      ")",
      "{",
      "}",
      "[",
      "]",
      "<",
      ">",
      ":",
      ",",
      ";",
      "=",
      "->",
      "let",
      "var",
      "x",
      "Int",
      "?",
      "!",
      ".",
      "...",
      "@",
      "available",
      "#if",
      "#else",
      "#endif",
      "\"",
      "\\(",
      "#\"",
      "\"#",
      "\"\"\"",
      "/*",
      "*/",
      "//",
      "`",
      "$0",
      "_",
      "1",
      "1.5",
      "0x",
      "&",
      "try",
      "await",
      "case",
      "switch",
      "default",
      "return",
      "in",
      "where",
      "some",
      "any",
      "inout",
      "struct",
      "enum",
      "protocol",
      "extension",
      "init",
      "subscript",
      "get",
      "set",
      "#/",
      "/#",
      "/",
      "\\",
      "'",
      "\t",
      "\r\n",
      "#available",
      "#sourceLocation",
      "import",
      "public",
      "static",
      "{ get }",
      "repeat",
      "each",
      "operator",
      "precedencegroup",
      "macro",
      "actor",
  };
  constexpr size_t NumPieces = sizeof(Pieces) / sizeof(Pieces[0]);
  for (unsigned I = 0; I < 5000; ++I) {
    std::string Input;
    for (unsigned N = Rng() % 80; N; --N)
      Input += Pieces[Rng() % NumPieces];
    ASSERT_TRUE(roundTrips(Input, "token soup #" + std::to_string(I) + " \"" +
                                      excerpt(Input, 0, 60) + "\""));
  }
}

// Inputs on which the fuzzer found bytes lost from the tree.
TEST(RoundTrip, FuzzerFindings) {
  const char *const Cases[] = {
      // A token other than an integer inside a layout constraint's
      // parentheses is dropped.
      "func f<T>() where T: _Trivial(:)",
      "func f<T>() where T: _Trivial(x)",
  };
  for (const char *Input : Cases)
    EXPECT_TRUE(roundTrips(Input, Input));
}

} // namespace
