//===- LexerTest.cpp - Tokens, keywords and trivia ------------------------===//

#include "tovik/syntax/Lexer.h"
#include "tovik/syntax/Parser.h"
#include "tovik/syntax/Tokens.h"
#include "gtest/gtest.h"
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace tovik::syntax;

namespace {

/// "kind:text" for every token but end of input, space-separated.
std::string kinds(llvm::StringRef Src) {
  std::string S;
  // The result ends with an endOfFile token, on which the loop stops, so trivia or an error flag
  // on that last token stays out of the string.
  LexedTokens Toks = lex(Src);
  for (size_t I = 0; I != Toks.size(); ++I) {
    const LexedToken &T = Toks[I];
    if (T.Kind == TokenKind::endOfFile)
      break;
    if (!S.empty())
      S += ' ';
    S += tokenKindName(T.Kind).str() + ":" + Toks.text(I).str();
    // The mark follows the token's own text. "0x" gives "integerLiteral:0x!" because the token has
    // an error, while the "!" in "exclamationMark:!" is plain text.
    if (T.hasError())
      S += "!";
  }
  return S;
}

// Writes "kind(count)" for the pieces in order, joined by spaces. Whitespace counts its run, so
// "\n  " gives "newlines(1) spaces(2)", and a "\r\n" pair counts once. A comment or a run of
// unexpected bytes counts as 1 whatever its length.
std::string pieces(const Trivia &T) {
  std::string S;
  for (const TriviaPiece &P : T) {
    if (!S.empty())
      S += ' ';
    S += triviaKindName(P.kind()).str() + "(" + std::to_string(P.count()) + ")";
  }
  return S;
}

// The literal numbers are pinned so that inserting or reordering a keyword fails here. Number 52,
// while_, is the last reserved word, which agrees with the K < 53 check in the loop.
TEST(KeywordTest, StableNumbersAndTexts) {
  EXPECT_EQ(unsigned(Keyword::mutating), 130u);
  EXPECT_EQ(unsigned(Keyword::nonmutating), 142u);
  EXPECT_EQ(unsigned(Keyword::tovik), 84u);
  EXPECT_EQ(unsigned(Keyword::while_), 52u);
  EXPECT_EQ(unsigned(Keyword::mutate), 216u);
  EXPECT_EQ(keywordText(Keyword::Self), "Self");
  EXPECT_EQ(keywordText(Keyword::self), "self");
  EXPECT_EQ(keywordText(Keyword::default_), "default");
  // Every keyword's text maps back to it; only the first 53 are reserved.
  for (unsigned K = 0; K != NumKeywords; ++K) {
    llvm::StringRef T = keywordText(Keyword(K));
    // Two keywords with the same text would fail here, since the lookup can give back just one
    // number for that text.
    ASSERT_EQ(keywordFromText(T), Keyword(K)) << T.str();
    EXPECT_EQ(reservedKeywordFromText(T).has_value(), K < 53) << T.str();
  }
  // Lookup is case-sensitive: "mutating" is a keyword and "Mutating" is not, while "Self" and
  // "self" are two separate ones. "_" is no keyword either; the lexer gives it the wildcard kind.
  EXPECT_FALSE(keywordFromText("Mutating"));
  EXPECT_FALSE(keywordFromText("_"));
}

// One table row: Expected is in the format of kinds() in the token table and of pieces() in the
// trivia table. Input is a C string that ends at its first NUL, so inputs holding a NUL are tested
// outside the tables with an explicit length.
struct LexCase {
  const char *Input;
  const char *Expected;
};

// Every word, as the whole buffer and followed by more text (the lexer reads
// words in wide loads, so both the end of the buffer and the middle count),
// and with one character more or less.
TEST(LexerTest, ReservedWordsAndNearMisses) {
  // Each word alone, followed by a short tail, and after another token with
  // a long tail: the lexer takes the last through its fast loop, which runs
  // only well before the end of the buffer.
  const std::string Tail = " = padding padding";
  // The 18 characters of Tail, 80 spaces and a final "x" put the end of the buffer 99 characters
  // after the word.
  const std::string Long = Tail + std::string(80, ' ') + "x";
  struct Place {
    std::string Before, After;
    // Position of the tested word among the tokens. "f(" lexes as an identifier and a leftParen,
    // so the word after it is token 2.
    size_t Index;
  };
  const Place Places[] = {{"", "", 0}, {"", Tail, 0}, {"f(", Long, 2}};
  for (unsigned K = 0; K != NumKeywords; ++K) {
    std::string W = keywordText(Keyword(K)).str();
    bool Reserved = isReservedKeyword(Keyword(K));
    for (const Place &At : Places) {
      std::string Src = At.Before + W + At.After;
      LexedTokens Toks = lex(Src);
      // Contextual keywords come out of the lexer as identifiers, although keywordFromText knows
      // them. "mutating", number 130, is an example.
      EXPECT_EQ(Toks[At.Index].Kind,
                Reserved ? TokenKind::keyword : TokenKind::identifier)
          << Src;
      if (Reserved) {
        EXPECT_EQ(Toks[At.Index].keyword(), Keyword(K)) << Src;
      }
      EXPECT_EQ(Toks.text(At.Index), W);
    }
    // For "while" these are "whilex", "while_", "while0", "xwhile" and "whil".
    for (const std::string &Near :
         {W + "x", W + "_", W + "0", "x" + W, W.substr(0, W.size() - 1)}) {
      // The expected value is looked up instead of assumed empty, because a changed word could
      // itself be a reserved one and would then have to be reported as such.
      std::optional<Keyword> Expected = reservedKeywordFromText(Near);
      for (const Place &At : Places) {
        std::string Src = At.Before + Near + At.After;
        LexedTokens Toks = lex(Src);
        EXPECT_EQ(Toks[At.Index].keyword(), Expected) << Src;
        // Shows that the word stayed in one token: "whilex" must not split into "while" and "x".
        EXPECT_EQ(Toks.text(At.Index), Near) << Src;
      }
    }
  }
}

// The lexer reads ahead without bounds checks only well before the end: a
// text that ends where the readable memory ends, in the middle of each kind
// of token, must lex and parse without a read past it.
TEST(LexerTest, TextEndingAtUnreadableMemory) {
  const size_t Page = size_t(sysconf(_SC_PAGESIZE));
  const std::string Body = "public func f(_ x: Int) -> [String: Int] {\n"
                           "  let s = \"abc\" + g(x, y: 1.5) == z\n";
  // The tails stop inside a construct or right after one. "caf\xC3" ends with the first byte of a
  // two-byte UTF-8 sequence, so a decoder that trusts that byte would read one past the end.
  const char *const Tails[] = {"identifier", "\"unterminated string",
                               "\"",         "12345",
                               "0x1F",       "==",
                               "->",         "<",
                               "=",          "// comment",
                               "/* open",    "x   ",
                               "@",          "#if",
                               "`tick",      "$0",
                               "\"a\\(",     "caf\xC3"};
  // Each tail alone, and drawn out so that its token starts where the fast
  // loop still runs.
  std::vector<std::string> Ends;
  for (const char *Tail : Tails) {
    Ends.push_back(Tail);
    // Repeats the tail's last character 100 times: "12345" gains a hundred more 5s, and "=="
    // becomes a run of 102 equals signs. Taking the last character requires that no tail is empty.
    Ends.push_back(Tail + std::string(100, Tail[std::strlen(Tail) - 1]));
  }
  for (const std::string &Tail : Ends) {
    std::string Text = Body + Body + Tail;
    // Two adjacent pages: the text goes at the end of the first, and the second is made
    // unreadable. mmap returns page-aligned memory, so Map + Page meets the alignment mprotect
    // needs.
    char *Map =
        static_cast<char *>(mmap(nullptr, 2 * Page, PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(Map, MAP_FAILED);
    // From here on, reading even one byte past the first page faults at once instead of passing
    // unnoticed.
    ASSERT_EQ(mprotect(Map + Page, Page, PROT_NONE), 0);
    // A longer text would put Start before the mapping, so this has to hold before the copy.
    ASSERT_LE(Text.size(), Page);
    // Places the last byte of the text at Map + Page - 1. With a 4096-byte page and a 200-byte
    // text, Start is at offset 3896.
    char *Start = Map + Page - Text.size();
    memcpy(Start, Text.data(), Text.size());
    // Views the mapped bytes directly. Lexing Text instead would defeat the test, since a
    // std::string has a readable terminator after its last character.
    llvm::StringRef Src(Start, Text.size());
    LexedTokens Toks = lex(Src);
    EXPECT_EQ(Toks.back().Kind, TokenKind::endOfFile) << Tail;
    // The streaming lexer has to deliver as many tokens as lex(), whose count includes endOfFile,
    // so next() must hand out that token before it returns false.
    size_t Streamed = 0;
    Lexer L(Src);
    for (LexedToken T; L.next(T);)
      ++Streamed;
    EXPECT_EQ(Streamed, Toks.size()) << Tail;
    EXPECT_EQ(Parser::parse(Src).description(), Text) << Tail;
    // Src points into the mapping, so the mapping goes away only after the last use of the text,
    // the tokens and the streaming lexer.
    munmap(Map, 2 * Page);
  }
}

// Rows give the complete token list, so an extra or missing token fails too. Malformed input stays
// in one flagged token, as with "0b102" and "12abc". Some kinds depend on what came before: "/"
// opens a regex literal after "=", but is a binary operator between the names in "a / b / c".
TEST(LexerTest, TokenTable) {
  // Spacing decides an operator's kind: "a+b" and "a + b" give a binaryOperator, "-x" a
  // prefixOperator and "x++" a postfixOperator. A dot joins a number only where a fraction can
  // follow: "1.description" is an integer, a period and a name, while "10.15.4" is a float, a
  // period and an integer. The ">>" that closes nested generics stays one token here.
  const LexCase Cases[] = {
      // identifiers, keywords, wildcard, dollars, backticks
      {"func _ _x __ $0 $value $ `default` `a b`",
       "keyword:func wildcard:_ identifier:_x identifier:__ "
       "dollarIdentifier:$0 identifier:$value identifier:$ "
       "identifier:`default` identifier:`a b`"},
      {"mutating open", "identifier:mutating identifier:open"},
      {"` `", "backtick:`! backtick:`!"},
      {"café ñ", "identifier:café identifier:ñ"},
      // numbers
      {"1.description 0...5 x.0", "integerLiteral:1 period:. "
                                  "identifier:description integerLiteral:0 "
                                  "binaryOperator:... integerLiteral:5 "
                                  "identifier:x period:. integerLiteral:0"},
      {"10.15.4", "floatLiteral:10.15 period:. integerLiteral:4"},
      {"0x1.8p1 0xFF 0b1010 0o17 1_000 1e10 2.5E-3",
       "floatLiteral:0x1.8p1 integerLiteral:0xFF integerLiteral:0b1010 "
       "integerLiteral:0o17 integerLiteral:1_000 floatLiteral:1e10 "
       "floatLiteral:2.5E-3"},
      {"0b102 12abc 0x", "integerLiteral:0b102! integerLiteral:12abc! "
                         "integerLiteral:0x!"},
      {"-1", "prefixOperator:- integerLiteral:1"},
      // operators and binding
      {"a+b a + b -x x++ a!.b", "identifier:a binaryOperator:+ identifier:b "
                                "identifier:a binaryOperator:+ identifier:b "
                                "prefixOperator:- identifier:x identifier:x "
                                "postfixOperator:++ identifier:a "
                                "exclamationMark:! period:. identifier:b"},
      {"a?.b c ? x : y T? = &x", "identifier:a postfixQuestionMark:? "
                                 "period:. identifier:b identifier:c "
                                 "infixQuestionMark:? identifier:x colon:: "
                                 "identifier:y identifier:T "
                                 "postfixQuestionMark:? equal:= "
                                 "prefixAmpersand:& identifier:x"},
      {"x=1 ->", "identifier:x equal:= integerLiteral:1 arrow:->"},
      {"+.+ ..< a//c", "prefixOperator:+ postfixOperator:.+ binaryOperator:..< "
                       "identifier:a"},
      {"Array<Set<Int>>", "identifier:Array binaryOperator:< identifier:Set "
                          "binaryOperator:< identifier:Int "
                          "postfixOperator:>>"},
      // punctuation, pound keywords, attributes
      {"#if #elseif #else #endif #available #unavailable #sourceLocation",
       "poundIf:#if poundElseif:#elseif poundElse:#else poundEndif:#endif "
       "poundAvailable:#available poundUnavailable:#unavailable "
       "poundSourceLocation:#sourceLocation"},
      {"#warning(\"x\") @objc \\.x",
       "pound:# identifier:warning leftParen:( stringQuote:\" "
       "stringSegment:x stringQuote:\" rightParen:) atSign:@ identifier:objc "
       "backslash:\\ period:. identifier:x"},
      {"<#placeholder#>", "identifier:<#placeholder#>!"},
      // A run of '#' that opens nothing is one token per '#', the last of
      // which may still begin a pound keyword or a raw string.
      {"##if ###x ##\"a\"##",
       "pound:# poundIf:#if pound:# pound:# pound:# identifier:x "
       "rawStringPoundDelimiter:## stringQuote:\" stringSegment:a "
       "stringQuote:\" rawStringPoundDelimiter:##"},
      // '<#' without '#>' on its line is an operator and a pound, however
      // many follow on that line; the next line's placeholder still counts.
      {"<# <# a\n<#b#> <#c",
       "prefixOperator:< pound:# prefixOperator:< pound:# identifier:a "
       "identifier:<#b#>! prefixOperator:< pound:# identifier:c"},
      // strings
      {"\"a\\(f(\"b\\(c)\"))d\"",
       "stringQuote:\" stringSegment:a backslash:\\ leftParen:( "
       "identifier:f leftParen:( stringQuote:\" stringSegment:b "
       "backslash:\\ leftParen:( identifier:c rightParen:) stringQuote:\" "
       "rightParen:) rightParen:) stringSegment:d stringQuote:\""},
      {"#\"a\\n\\#(x)\"#", "rawStringPoundDelimiter:# stringQuote:\" "
                           "stringSegment:a\\n backslash:\\# leftParen:( "
                           "identifier:x rightParen:) stringQuote:\" "
                           "rawStringPoundDelimiter:#"},
      {"\"\"\"\nline \"q\"\n\"\"\"", "multilineStringQuote:\"\"\" "
                                     "stringSegment:\nline \"q\"\n "
                                     "multilineStringQuote:\"\"\""},
      {"\"open\nx", "stringQuote:\" stringSegment:open! identifier:x"},
      {"\"bad \\q\"", "stringQuote:\" stringSegment:bad \\q! stringQuote:\""},
      {"'a'", "singleQuote:'a'!"},
      // regex literals
      {"x = /a+b/ #/c/#", "identifier:x equal:= regexLiteral:/a+b/ "
                          "regexLiteral:#/c/#"},
      {"a / b / c", "identifier:a binaryOperator:/ identifier:b "
                    "binaryOperator:/ identifier:c"},
  };
  // Trivia does not appear in these strings, so "a//c" shows just its identifier; the trivia tests
  // below cover what is left out.
  for (const LexCase &C : Cases)
    EXPECT_EQ(kinds(C.Input), C.Expected) << "input: " << C.Input;
}

TEST(LexerTest, TriviaSidesAndLossless) {
  // The tokens are foo, "(", x, ")", bar, public, func and end of input, numbered 0 to 7. Trailing
  // trivia runs up to the line break, and the break with what follows it leads the next token.
  const char *Src = "foo(x) // note\n  bar /* c */\n\t/// Doc\n  public func";
  LexedTokens Toks = lex(Src);
  std::string Joined;
  // The end-of-input token takes part as well, so trivia attached to it would count towards the
  // joined text.
  for (size_t I = 0; I != Toks.size(); ++I) {
    Joined +=
        Toks.leading(I).str() + Toks.text(I).str() + Toks.trailing(I).str();
    EXPECT_EQ(Toks.full(I), Toks.leading(I).str() + Toks.text(I).str() +
                                Toks.trailing(I).str());
  }
  EXPECT_EQ(Joined, Src);
  // ")" keeps the same-line comment; "bar" starts a line.
  EXPECT_EQ(Toks.text(3), ")");
  EXPECT_EQ(pieces(Trivia::fromText(Toks.trailing(3))),
            "spaces(1) lineComment(1)");
  EXPECT_EQ(Toks.text(4), "bar");
  EXPECT_EQ(pieces(Trivia::fromText(Toks.leading(4))), "newlines(1) spaces(2)");
  EXPECT_TRUE(Toks[4].isAtLineStart());
  EXPECT_EQ(pieces(Trivia::fromText(Toks.trailing(4))),
            "spaces(1) blockComment(1)");
  EXPECT_EQ(Toks.text(5), "public");
  // The doc comment stands on a line of its own after bar, so "\n\t/// Doc\n  " leads the
  // declaration's first token instead of trailing bar.
  EXPECT_EQ(pieces(Trivia::fromText(Toks.leading(5))),
            "newlines(1) tabs(1) docLineComment(1) newlines(1) spaces(2)");
  // Only a space separates func from public, whereas bar above has a line break in its leading
  // trivia.
  EXPECT_FALSE(Toks[6].isAtLineStart());
}

TEST(LexerTest, TriviaPieceTable) {
  const LexCase Cases[] = {
      {" \t ", "spaces(1) tabs(1) spaces(1)"},
      {"\r\r\n\n", "carriageReturns(1) carriageReturnLineFeeds(1) "
                   "newlines(1)"},
      {"\v\f", "verticalTabs(1) formfeeds(1)"},
      {"/* a /* b */ c */", "blockComment(1)"},
      {"/** d */ /**/ /*** e */", "docBlockComment(1) spaces(1) "
                                  "blockComment(1) spaces(1) "
                                  "blockComment(1)"},
      {"/// d\n//// e", "docLineComment(1) newlines(1) lineComment(1)"},
      {"\x01\x02", "unexpectedText(1)"},
  };
  for (const LexCase &C : Cases)
    EXPECT_EQ(pieces(Trivia::fromText(C.Input)), C.Expected)
        << "trivia: " << C.Input;
  // The explicit length keeps the leading NUL from ending the string. Both bytes fall into one
  // unexpected piece.
  EXPECT_EQ(pieces(Trivia::fromText(llvm::StringRef("\0\x01", 2))),
            "unexpectedText(1)");
  // With the second argument true, the "#!" line becomes a shebang piece, and its line break
  // remains a separate newlines piece.
  EXPECT_EQ(pieces(Trivia::fromText("#!/usr/bin/env tovik\n", true)),
            "shebang(1) newlines(1)");
  // Stray bytes inside the text are kept, and the whole text survives.
  std::string Src("let\x01 x = \"a\0b\"", 15);
  std::string Joined;
  LexedTokens Toks = lex(Src);
  for (size_t I = 0; I != Toks.size(); ++I)
    Joined +=
        Toks.leading(I).str() + Toks.text(I).str() + Toks.trailing(I).str();
  // Both sides carry their length, so the comparison goes on past the NUL inside the string
  // literal.
  EXPECT_EQ(Joined, Src);
}

TEST(LexerTest, UnterminatedBlockCommentIsFlagged) {
  LexedTokens Toks = lex("a /* never closed");
  // The two tokens are "a" and end of input: the open comment becomes trailing trivia of "a" and
  // makes no token of its own.
  ASSERT_EQ(Toks.size(), 2u);
  // The identifier itself is well formed; its flag reports the fault in the trivia it carries.
  EXPECT_TRUE(Toks[0].hasError());
  EXPECT_EQ(Toks.trailing(0), " /* never closed");
}

TEST(TriviaTest, PiecesAndComments) {
  Trivia T{TriviaPiece::newlines(1), TriviaPiece::spaces(2),
           TriviaPiece(TriviaKind::docLineComment, "/// Doc")};
  EXPECT_EQ(T.text(), "\n  /// Doc");
  EXPECT_TRUE(T[2].isComment());
  EXPECT_FALSE(T[1].isComment());
  EXPECT_TRUE(T.containsNewline());
  // Splitting the joined text again must find the same borders between pieces, including where the
  // indentation ends and the doc comment starts.
  EXPECT_EQ(Trivia::fromText(T.text()), T);
}

} // namespace
