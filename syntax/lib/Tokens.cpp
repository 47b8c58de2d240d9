//===- Tokens.cpp - Token kinds, keywords and trivia ----------------------===//

#include "tovik/syntax/Tokens.h"
#include "TriviaLexer.h"
#include <algorithm>
#include <array>
#include <cstring>

using namespace tovik::syntax;

// Maps token kinds, keywords and trivia kinds to text, finds keywords from their text, and splits
// trivia into pieces. The token and keyword tables are expanded from .def files, and a keyword's
// value doubles as its index in the text arrays, so the order in Keywords.def must match those
// values. Keyword lookups share two hash tables, built on first use and only read afterwards.
// Trivia is cut so that its pieces, joined again, give the input text.
llvm::StringRef tovik::syntax::tokenKindName(TokenKind K) {
  switch (K) {
#define TOKEN(Name, Text)                                                      \
  case TokenKind::Name:                                                        \
    return #Name;
#include "tovik/syntax/TokenKinds.def"
  }
  return "unknown";
}

llvm::StringRef tovik::syntax::tokenKindFixedText(TokenKind K) {
  switch (K) {
#define TOKEN(Name, Text)                                                      \
  case TokenKind::Name:                                                        \
    return Text;
#include "tovik/syntax/TokenKinds.def"
  }
  return "";
}

static const char *const KeywordTexts[NumKeywords] = {
#define KEYWORD(Name, Text, Value) Text,
#include "tovik/syntax/Keywords.def"
};

// Text has to be a string literal: sizeof counts its bytes, and the subtraction drops the
// terminating NUL.
static const llvm::StringRef KeywordRefs[NumKeywords] = {
#define KEYWORD(Name, Text, Value) llvm::StringRef(Text, sizeof(Text) - 1),
#include "tovik/syntax/Keywords.def"
};

llvm::StringRef tovik::syntax::keywordText(Keyword K) {
  return KeywordRefs[unsigned(K)];
}

namespace {
/// Open-addressing table from keyword text to keyword; the lexer asks it for
/// every identifier, so it must be cheap.
struct KeywordTable {
  // A power of two, so masking with Size - 1 wraps a probe around. It must stay above the number
  // of keywords, because a failed lookup stops only at a free slot.
  static constexpr unsigned Size = 1024;
  // Indexes into KeywordTexts, with -1 for a free slot.
  std::array<int16_t, Size> Slots;
  std::array<uint8_t, NumKeywords> Lengths;
  size_t MaxLen = 0;

  // Length, first two and last byte, multiplicatively mixed: every keyword
  // has at least two bytes, and probing settles the rare collisions.
  static unsigned hash(llvm::StringRef S) {
    // The casts keep a byte of 0x80 or more from sign-extending over the other fields. The text
    // "if" packs to 0x02666669: length 2, last byte 0x66, then 0x66 and 0x69.
    uint32_t H =
        uint32_t((unsigned char)S[0]) | uint32_t((unsigned char)S[1]) << 8 |
        uint32_t((unsigned char)S.back()) << 16 | uint32_t(S.size()) << 24;
    // Keeps the top ten bits of the product, giving 0 to 1023; a change to Size needs a new shift.
    return (H * 0x9E3779B1u) >> 22;
  }
  explicit KeywordTable(bool ReservedOnly) {
    Slots.fill(-1);
    for (unsigned K = 0; K != NumKeywords; ++K)
      Lengths[K] = strlen(KeywordTexts[K]);
    // Reserved keywords must be the first 53 entries of Keywords.def; adding one means raising
    // this number.
    unsigned N = ReservedOnly ? 53 : NumKeywords;
    for (unsigned K = 0; K != N; ++K) {
      MaxLen = std::max<size_t>(MaxLen, Lengths[K]);
      unsigned H = hash(KeywordTexts[K]) & (Size - 1);
      // Linear probing; lookup has to step in the same way to find what was placed here.
      while (Slots[H] >= 0)
        H = (H + 1) & (Size - 1);
      Slots[H] = K;
    }
  }
  std::optional<Keyword> lookup(llvm::StringRef S) const {
    // hash reads S[1], so shorter texts must be turned away first. The upper bound rejects long
    // identifiers without hashing them.
    if (S.size() < 2 || S.size() > MaxLen)
      return std::nullopt;
    unsigned H = hash(S) & (Size - 1);
    while (Slots[H] >= 0) {
      const char *T = KeywordTexts[Slots[H]];
      // Equal lengths are checked first, which also keeps memcmp inside both texts.
      if (Lengths[Slots[H]] == S.size() && memcmp(T, S.data(), S.size()) == 0)
        return Keyword(Slots[H]);
      H = (H + 1) & (Size - 1);
    }
    return std::nullopt;
  }
};
} // namespace

std::optional<Keyword> tovik::syntax::keywordFromText(llvm::StringRef Text) {
  // Initialised once even when several threads make the first call.
  static const KeywordTable T(false);
  return T.lookup(Text);
}

std::optional<Keyword>
tovik::syntax::reservedKeywordFromText(llvm::StringRef Text) {
  static const KeywordTable T(true);
  return T.lookup(Text);
}

llvm::StringRef tovik::syntax::triviaKindName(TriviaKind K) {
  switch (K) {
  case TriviaKind::spaces:
    return "spaces";
  case TriviaKind::tabs:
    return "tabs";
  case TriviaKind::verticalTabs:
    return "verticalTabs";
  case TriviaKind::formfeeds:
    return "formfeeds";
  case TriviaKind::newlines:
    return "newlines";
  case TriviaKind::carriageReturns:
    return "carriageReturns";
  case TriviaKind::carriageReturnLineFeeds:
    return "carriageReturnLineFeeds";
  case TriviaKind::lineComment:
    return "lineComment";
  case TriviaKind::docLineComment:
    return "docLineComment";
  case TriviaKind::blockComment:
    return "blockComment";
  case TriviaKind::docBlockComment:
    return "docBlockComment";
  case TriviaKind::shebang:
    return "shebang";
  case TriviaKind::unexpectedText:
    return "unexpectedText";
  }
  return "unexpectedText";
}

TriviaPiece TriviaPiece::carriageReturnLineFeeds(unsigned N) {
  std::string S;
  for (unsigned I = 0; I != N; ++I)
    S += "\r\n";
  return {TriviaKind::carriageReturnLineFeeds, S};
}

// Counts characters for runs of one character and pairs for CRLF, so "\r\n\r\n" gives 2. A piece
// of another kind is 1 whatever its length.
unsigned TriviaPiece::count() const {
  switch (Kind) {
  case TriviaKind::spaces:
  case TriviaKind::tabs:
  case TriviaKind::verticalTabs:
  case TriviaKind::formfeeds:
  case TriviaKind::newlines:
  case TriviaKind::carriageReturns:
    return Text.size();
  case TriviaKind::carriageReturnLineFeeds:
    return Text.size() / 2;
  default:
    return 1;
  }
}

bool TriviaPiece::isComment() const {
  return Kind == TriviaKind::lineComment ||
         Kind == TriviaKind::docLineComment ||
         Kind == TriviaKind::blockComment ||
         Kind == TriviaKind::docBlockComment;
}

Trivia Trivia::fromText(llvm::StringRef Text, bool AtFileStart) {
  std::vector<TriviaPiece> Pieces;
  const char *P = Text.begin(), *E = Text.end();
  while (P != E) {
    // Only the very first byte can open a shebang; a later "#!" becomes unexpectedText. For
    // example, "  // a\n" splits into spaces of length 2, a lineComment of 4 and newlines of 1.
    detail::TriviaScan S =
        detail::scanTriviaPiece(P, E, AtFileStart && P == Text.begin(),
                                /*StopAtNewline=*/false, /*InTrivia=*/true);
    if (!S.Length) // cannot happen inside trivia text; guard the loop
      S = {TriviaKind::unexpectedText, 1, false};
    // The piece gets its own copy of the bytes, so the result does not depend on Text staying
    // alive.
    Pieces.emplace_back(S.Kind, std::string(P, S.Length));
    P += S.Length;
  }
  return Trivia(std::move(Pieces));
}

// Leaves this trivia untouched and does not merge neighbours: spaces appended after spaces remain
// two pieces.
Trivia Trivia::appending(TriviaPiece P) const {
  Trivia T = *this;
  T.Pieces.push_back(std::move(P));
  return T;
}

std::string Trivia::text() const {
  std::string S;
  for (auto &P : Pieces)
    S += P.text();
  return S;
}

void Trivia::write(llvm::raw_ostream &OS) const {
  for (auto &P : Pieces)
    OS << P.text();
}

bool Trivia::containsNewline() const {
  for (auto &P : Pieces)
    if (P.isNewline())
      return true;
  return false;
}
