//===- Lexer.cpp - Tokenising Tovik source --------------------------------===//

#include "tovik/syntax/Lexer.h"
#include "CharClasses.h"
#include "Green.h"
#include "TriviaLexer.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/Support/ErrorHandling.h"
#include <cstring>
#include <utility>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

using namespace tovik::syntax;
using namespace tovik::syntax::detail;

namespace {

/// Token flags as the lexer keeps them: those of LexedToken.
enum : uint8_t {
  LF_LexError = LexedToken::LexError,
  LF_AtLineStart = LexedToken::AtLineStart,
};

struct Mode {
  enum Kind : uint8_t { Normal, String, Interp } K = Normal;
  bool Multi = false;
  bool NeedOpenQuote = false;   // after the opening pound delimiter
  bool NeedClosePounds = false; // after the closing quote of a raw string
  uint16_t Pounds = 0;
  uint32_t Depth = 0;
};

/// Out receives each token through emit(Start, Lead, Text, Trail, Kind,
/// KeywordPlusOne, Flags); run() returns when Out.full(), and
/// Out.hasRoom(N) tells whether N more tokens fit.
template <typename Sink> class LexerImpl {
public:
  LexerImpl(llvm::StringRef Src, Sink &Out)
      : Buf(Src.begin()), End(Src.end()), P(Src.begin()), Out(Out) {
    Modes.push_back(Mode());
  }
  /// Lexes tokens until the sink is full; false once end of input has been
  /// emitted.
  bool run();
  void runGeneralPath() {
    while (step())
      ;
  }

private:
  const char *Buf, *End, *P;
  Sink &Out;
  /// The previous token, for binding and regex decisions, packed so that
  /// recording it is one store: kind, keyword + 1 << 8, whether trailing
  /// trivia followed it << 16, and 1 << 24 once there is one.
  uint32_t Prev = 0;
  bool hasPrev() const { return Prev >> 24; }
  TokenKind prevKind() const { return TokenKind(Prev & 0xFF); }
  uint8_t prevKW() const { return uint8_t(Prev >> 8); }
  bool prevHadTrail() const { return (Prev >> 16) & 1; }
  static uint32_t packPrev(TokenKind K, uint8_t KWPlusOne, bool Trail) {
    return uint32_t(K) | uint32_t(KWPlusOne) << 8 | uint32_t(Trail) << 16 |
           1u << 24;
  }
  /// End of the last run of '#' scanned, and where the last search for a
  /// placeholder's '#>' stopped without one: lexing only moves forward, so
  /// tokens before these ends reuse the scans.
  const char *PoundRunEnd = Buf;
  const char *PlaceholderMissEnd = Buf;
  llvm::SmallVector<Mode, 8> Modes;
  /// Kind of Modes.back(), read for every token.
  Mode::Kind TopKind = Mode::Normal;
  void pushMode(const Mode &M) {
    Modes.push_back(M);
    TopKind = M.K;
  }
  void popMode() {
    Modes.pop_back();
    TopKind = Modes.back().K;
  }

  /// What lexing one token's text found, returned by value rather than kept
  /// in members that every token would write and read back.
  struct Lexed {
    TokenKind Kind;
    uint8_t KW = 0;
    bool Error = false;
  };

  /// Lexes and emits one token in any mode; false once end of input has
  /// been emitted.
  bool step();
  /// The token at TextStart and its trailing trivia, its leading trivia
  /// having run from TokStart.
  bool finishToken(const char *TokStart, const char *TextStart, uint8_t Flags);
  const char *lexLeading(const char *Q, uint8_t &Flags);
  const char *lexTrailing(const char *Q, uint8_t &Flags);
  Lexed lexNormal(const char *&Q);
  Lexed lexInString(const char *&Q);
  Lexed lexNumber(const char *&Q);
  void lexIdentifierRest(const char *&Q);
  Lexed lexOperator(const char *&Q, const char *TokStart);
  bool tryBareRegex(const char *&Q);
  bool regexAllowedHere() const;
  bool leftBound(const char *TokStart) const;
  bool startsStringClose(const char *Q, const Mode &M) const;
  void emit(const char *Start, uint32_t Lead, uint32_t Text, uint32_t Trail,
            TokenKind K, uint8_t KWPlusOne, uint8_t Flags) {
    Out.emit(Start, Lead, Text, Trail, K, KWPlusOne, Flags);
    Prev = packPrev(K, KWPlusOne, Trail != 0);
  }
};

} // namespace

namespace {
/// Byte classes for the hot loops: one load instead of a chain of compares.
enum ByteClass : uint8_t {
  BC_IdentHead = 1,  // ASCII letter or '_'
  BC_IdentChar = 2,  // ASCII identifier character
  BC_TokenStart = 4, // ASCII byte that starts no trivia piece (not '/', '#')
  BC_EndsTrail = 8,  // token start or newline: trailing trivia stops here
  BC_Punct = 16,     // a token of its own outside strings and interpolations
  BC_OpChar = 32,    // ASCII operator character
  // Starts an operator or a number whatever the context: not '/' (comment
  // or regex); '<' unless "<#" (placeholder) follows.
  BC_FastOther = 64,
  BC_NonAscii = 128,
};
struct ByteClassTable {
  uint8_t T[256] = {};
  constexpr ByteClassTable() {
    for (unsigned C = 0; C != 256; ++C) {
      bool Head = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '_';
      bool Ident = Head || (C >= '0' && C <= '9') || C == '$';
      bool Start = C > ' ' && C < 0x7F && C != '/' && C != '#';
      T[C] = (Head ? BC_IdentHead : 0) | (Ident ? BC_IdentChar : 0) |
             (Start ? BC_TokenStart : 0) |
             (Start || C == '\n' ? BC_EndsTrail : 0) |
             (C < 0x80 && isAsciiOperatorChar(C) ? BC_OpChar : 0) |
             (C >= 0x80 ? BC_NonAscii : 0);
      if ((C < 0x80 && isAsciiOperatorChar(C) && C != '/') || C == '.' ||
          (C >= '0' && C <= '9'))
        T[C] |= BC_FastOther;
    }
    for (const char *C = "()[]{},;:@\\"; *C; ++C)
      T[(unsigned char)*C] |= BC_Punct;
  }
};
constexpr ByteClassTable ByteClasses;

/// Kinds of the BC_Punct bytes.
struct PunctKindTable {
  TokenKind K[256] = {};
  constexpr PunctKindTable() {
    K['('] = TokenKind::leftParen;
    K[')'] = TokenKind::rightParen;
    K['['] = TokenKind::leftSquare;
    K[']'] = TokenKind::rightSquare;
    K['{'] = TokenKind::leftBrace;
    K['}'] = TokenKind::rightBrace;
    K[','] = TokenKind::comma;
    K[';'] = TokenKind::semicolon;
    K[':'] = TokenKind::colon;
    K['@'] = TokenKind::atSign;
    K['\\'] = TokenKind::backslash;
  }
};
constexpr PunctKindTable PunctKinds;
} // namespace

static inline bool isAsciiIdentHead(unsigned char C) {
  return ByteClasses.T[C] & BC_IdentHead;
}
static inline bool isAsciiIdentChar(unsigned char C) {
  return ByteClasses.T[C] & BC_IdentChar;
}
static inline bool startsNoTrivia(unsigned char C) {
  return ByteClasses.T[C] & BC_TokenStart;
}

namespace {
/// Byte masks that keep the first N bytes of two little-endian words.
struct WordMasks {
  uint64_t Lo[18], Hi[18];
  constexpr WordMasks() : Lo(), Hi() {
    for (unsigned N = 0; N != 18; ++N) {
      unsigned B0 = 8 * (N < 8 ? N : 8);
      unsigned B1 = N > 16 ? 64 : 8 * (N > 8 ? N - 8 : 0);
      Lo[N] = B0 == 64 ? ~uint64_t(0) : (uint64_t(1) << B0) - 1;
      Hi[N] = B1 == 64 ? ~uint64_t(0) : (uint64_t(1) << B1) - 1;
    }
  }
};
constexpr WordMasks Masks;

/// The reserved words, keyed by their bytes loaded as two words: the lexer
/// asks for every identifier, so a lookup is a hash, one probe and two
/// compares.
class ReservedWords {
public:
  ReservedWords() {
    // Look for a multiplier under which no two words share a slot, so a
    // lookup is one probe; odd constants from a fixed sequence make the
    // table the same on every run.
    for (uint64_t M = 0x9E3779B97F4A7C15ull;; M += 0x2545F4914F6CDD1Eull) {
      Mult = M | 1;
      if (build())
        return;
    }
  }
  /// Keyword + 1 for the word at S (length N, identifier characters only),
  /// or 0. Reads no byte at or past E.
  uint8_t lookup(const char *S, size_t N, const char *E) const {
    if (E - S >= 16)
      return lookupWide(S, N);
    if (N > 16)
      return 0;
    uint64_t W[2] = {0, 0};
    memcpy(W, S, N);
    return probe(W[0], W[1], N);
  }
  /// The same when sixteen bytes from S can be read.
  uint8_t lookupWide(const char *S, size_t N) const {
    // Masks from a table rather than from branches on the length: whether
    // a word is a keyword is as good as random, so a branch on it would
    // often be mispredicted. Words of one byte or over sixteen keep some
    // mask and simply never match a slot's length.
    uint64_t W0, W1;
    memcpy(&W0, S, 8);
    memcpy(&W1, S + 8, 8);
    size_t I = N < 17 ? N : 17;
    return probe(W0 & Masks.Lo[I], W1 & Masks.Hi[I], N);
  }

private:
  static constexpr unsigned Size = 256;
  uint8_t probe(uint64_t W0Key, uint64_t W1Key, size_t N) const {
    unsigned H = hash(W0Key, N);
    bool Hit = (Len[H] == N) & (W0[H] == W0Key) & (W1[H] == W1Key);
    return KWPlusOne[H] & uint8_t(-uint8_t(Hit));
  }
  unsigned hash(uint64_t W, size_t N) const {
    return unsigned(((W ^ N) * Mult) >> 56);
  }
  bool build() {
    memset(Len, 0, sizeof Len);
    for (unsigned K = 0; K != 53; ++K) {
      llvm::StringRef T = keywordText(Keyword(K));
      uint64_t W[2] = {0, 0};
      memcpy(W, T.data(), T.size());
      unsigned H = hash(W[0], T.size());
      if (Len[H])
        return false;
      Len[H] = T.size();
      KWPlusOne[H] = K + 1;
      W0[H] = W[0];
      W1[H] = W[1];
    }
    return true;
  }
  uint64_t Mult = 0;
  uint64_t W0[Size] = {}, W1[Size] = {};
  uint8_t Len[Size] = {}, KWPlusOne[Size] = {};
};
const ReservedWords Reserved;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the reserved-word masks assume little-endian loads");
} // namespace

/// Skips ASCII identifier characters from Q.
static inline const char *skipAsciiIdentChars(const char *Q, const char *E) {
#ifdef __SSE2__
  // Sixteen bytes at a time: letters (case folded), digits, '_' and '$'.
  // A range test is one add and one signed compare: the add moves the
  // range's start to -128.
  while (E - Q >= 16) {
    __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i *>(Q));
    __m128i L = _mm_add_epi8(_mm_or_si128(V, _mm_set1_epi8(0x20)),
                             _mm_set1_epi8(char(0x80 - 'a')));
    __m128i Letter = _mm_cmplt_epi8(L, _mm_set1_epi8(char(0x80 + 26)));
    __m128i D = _mm_add_epi8(V, _mm_set1_epi8(char(0x80 - '0')));
    __m128i Digit = _mm_cmplt_epi8(D, _mm_set1_epi8(char(0x80 + 10)));
    __m128i Other = _mm_or_si128(_mm_cmpeq_epi8(V, _mm_set1_epi8('_')),
                                 _mm_cmpeq_epi8(V, _mm_set1_epi8('$')));
    unsigned M = unsigned(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(Letter, Digit), Other)));
    if (M != 0xFFFF)
      return Q + __builtin_ctz(~M);
    Q += 16;
  }
#endif
  while (Q < E && isAsciiIdentChar(*Q))
    ++Q;
  return Q;
}

/// Skips a run of spaces and newlines (indentation after a line break is
/// most trivia); Newline tells whether the run held a newline.
static inline const char *skipSpacesAndNewlines(const char *P, const char *E,
                                                bool &Newline) {
#ifdef __SSE2__
  unsigned NL = 0;
  while (E - P >= 16) {
    __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i *>(P));
    unsigned Sp =
        unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(V, _mm_set1_epi8(' '))));
    unsigned Nl =
        unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(V, _mm_set1_epi8('\n'))));
    unsigned Run = ~(Sp | Nl) & 0xFFFF;
    if (Run) {
      unsigned N = __builtin_ctz(Run);
      NL |= Nl & ((1u << N) - 1);
      Newline = NL;
      return P + N;
    }
    NL |= Nl;
    P += 16;
  }
  Newline = NL;
#endif
  while (P < E && (*P == ' ' || *P == '\n')) {
    Newline |= *P == '\n';
    ++P;
  }
  return P;
}

static inline const char *skipSpaces(const char *P, const char *E) {
#ifdef __SSE2__
  while (E - P >= 16) {
    __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i *>(P));
    unsigned Run =
        ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(V, _mm_set1_epi8(' ')))) &
        0xFFFF;
    if (Run)
      return P + __builtin_ctz(Run);
    P += 16;
  }
#endif
  while (P < E && *P == ' ')
    ++P;
  return P;
}

/// Decodes the character at Q; returns its length (1 for malformed bytes).
static inline unsigned decode(const char *Q, const char *E, uint32_t &CP) {
  unsigned N = utf8Length(reinterpret_cast<const unsigned char *>(Q),
                          reinterpret_cast<const unsigned char *>(E), CP);
  if (!N) {
    CP = 0xFFFFFFFF;
    return 1;
  }
  return N;
}

/// Length of an identifier character at Q, or 0.
static inline unsigned identCharAt(const char *Q, const char *E) {
  unsigned char C = *Q;
  if (C < 0x80)
    return isAsciiIdentChar(C) ? 1 : 0;
  uint32_t CP;
  unsigned N = decode(Q, E, CP);
  return isIdentifierContinuation(CP) ? N : 0;
}

/// Length of an operator character at Q (no '.'), or 0.
static inline unsigned opCharAt(const char *Q, const char *E) {
  unsigned char C = *Q;
  if (C < 0x80)
    return isAsciiOperatorChar(C) ? 1 : 0;
  uint32_t CP;
  unsigned N = decode(Q, E, CP);
  return isOperatorContinuation(CP) ? N : 0;
}

/// Bytes beside an operator that leave that side unbound.
enum BindingBreak : uint8_t { BB_Left = 1, BB_Right = 2 };
struct BindingBreakTable {
  uint8_t T[256] = {};
  constexpr BindingBreakTable() {
    for (const char *C = " \t\n\r\v\f"; *C; ++C)
      T[(unsigned char)*C] = BB_Left | BB_Right;
    T[0] = BB_Left | BB_Right;
    for (const char *C = "([{,;:"; *C; ++C)
      T[(unsigned char)*C] |= BB_Left;
    for (const char *C = ")]},;:"; *C; ++C)
      T[(unsigned char)*C] |= BB_Right;
  }
};
constexpr BindingBreakTable BindingBreaks;

template <typename Sink>
void LexerImpl<Sink>::lexIdentifierRest(const char *&Q) {
  while (Q < End) {
    unsigned N = identCharAt(Q, End);
    if (!N)
      break;
    Q += N;
  }
}

template <typename Sink>
typename LexerImpl<Sink>::Lexed LexerImpl<Sink>::lexNumber(const char *&Q) {
  TokenKind Kind = TokenKind::unknown;
  uint8_t KW = 0;
  bool Error = false;
  Kind = TokenKind::integerLiteral;
  auto Digits = [&](auto Pred) {
    const char *S = Q;
    while (Q < End && (Pred(*Q) || *Q == '_'))
      ++Q;
    return Q != S;
  };
  auto IsDec = [](char C) { return C >= '0' && C <= '9'; };
  auto IsHex = [](char C) {
    return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') ||
           (C >= 'A' && C <= 'F');
  };
  bool AfterPeriod =
      hasPrev() && prevKind() == TokenKind::period && !prevHadTrail() && Q == P;
  if (*Q == '0' && Q + 1 < End && (Q[1] == 'b' || Q[1] == 'o' || Q[1] == 'x')) {
    char B = Q[1];
    Q += 2;
    bool Any;
    if (B == 'b')
      Any = Digits([](char C) { return C == '0' || C == '1'; });
    else if (B == 'o')
      Any = Digits([](char C) { return C >= '0' && C <= '7'; });
    else
      Any = Digits(IsHex);
    if (!Any)
      Error = true;
    if (B == 'x' && Any) {
      const char *Save = Q;
      if (Q + 1 < End && *Q == '.' && IsHex(Q[1])) {
        ++Q;
        Digits(IsHex);
      }
      if (Q < End && (*Q == 'p' || *Q == 'P')) {
        const char *E = Q + 1;
        if (E < End && (*E == '+' || *E == '-'))
          ++E;
        if (E < End && IsDec(*E)) {
          Q = E;
          Digits(IsDec);
          Kind = TokenKind::floatLiteral;
        } else {
          Q = Save;
        }
      } else {
        Q = Save;
      }
    }
  } else {
    Digits(IsDec);
    if (!AfterPeriod && Q + 1 < End && *Q == '.' && IsDec(Q[1])) {
      ++Q;
      Digits(IsDec);
      Kind = TokenKind::floatLiteral;
    }
    if (Q < End && (*Q == 'e' || *Q == 'E')) {
      const char *E = Q + 1;
      if (E < End && (*E == '+' || *E == '-'))
        ++E;
      if (E < End && IsDec(*E)) {
        Q = E;
        Digits(IsDec);
        Kind = TokenKind::floatLiteral;
      }
    }
  }
  // Identifier characters glued to a literal stay in it, flagged.
  const char *S = Q;
  lexIdentifierRest(Q);
  if (Q != S)
    Error = true;
  return {Kind, KW, Error};
}

template <typename Sink>
bool LexerImpl<Sink>::leftBound(const char *TokStart) const {
  if (TokStart == Buf || !hasPrev())
    return false;
  // Tokens are contiguous: the previous one ends at TokStart.
  if (prevHadTrail())
    return false;
  return !(BindingBreaks.T[(unsigned char)TokStart[-1]] & BB_Left);
}

template <typename Sink> bool LexerImpl<Sink>::regexAllowedHere() const {
  if (!hasPrev())
    return true;
  switch (prevKind()) {
  case TokenKind::binaryOperator:
  case TokenKind::prefixOperator:
  case TokenKind::equal:
  case TokenKind::arrow:
  case TokenKind::leftParen:
  case TokenKind::leftSquare:
  case TokenKind::leftBrace:
  case TokenKind::comma:
  case TokenKind::colon:
  case TokenKind::semicolon:
  case TokenKind::infixQuestionMark:
    return true;
  case TokenKind::keyword: {
    Keyword K = Keyword(prevKW() - 1);
    return !(K == Keyword::self || K == Keyword::Self || K == Keyword::super ||
             K == Keyword::true_ || K == Keyword::false_ || K == Keyword::nil ||
             K == Keyword::Any || K == Keyword::init);
  }
  default:
    return false;
  }
}

template <typename Sink> bool LexerImpl<Sink>::tryBareRegex(const char *&Q) {
  // Q at '/'.
  const char *R = Q + 1;
  if (R >= End || *R == ' ' || *R == '\t' || *R == '\n' || *R == '\r' ||
      *R == '/' || *R == '*')
    return false;
  int Parens = 0;
  bool InClass = false;
  while (R < End && *R != '\n' && *R != '\r') {
    char C = *R;
    if (C == '\\') {
      R += 2;
      continue;
    }
    if (InClass) {
      if (C == ']')
        InClass = false;
    } else if (C == '[') {
      InClass = true;
    } else if (C == '(') {
      ++Parens;
    } else if (C == ')') {
      if (--Parens < 0)
        return false;
    } else if (C == '/') {
      if (R[-1] == ' ' || R[-1] == '\t')
        return false;
      Q = R + 1;
      return true;
    }
    ++R;
  }
  return false;
}

template <typename Sink>
typename LexerImpl<Sink>::Lexed
LexerImpl<Sink>::lexOperator(const char *&Q, const char *TokStart) {
  bool Error = false;
  auto StartsComment = [&](const char *X) {
    return *X == '/' && X + 1 < End && (X[1] == '/' || X[1] == '*');
  };
  if (*Q == '.') {
    ++Q;
    while (Q < End) {
      if (*Q == '.') {
        ++Q;
        continue;
      }
      if (StartsComment(Q))
        break;
      unsigned N = opCharAt(Q, End);
      if (!N)
        break;
      Q += N;
    }
  } else {
    while (Q < End) {
      unsigned char C = *Q;
      if (ByteClasses.T[C] & BC_OpChar) {
        // '/' and '*' may start or end a comment; the rest are plain.
        if (LLVM_UNLIKELY(C == '/' || C == '*')) {
          if (Q != TokStart && StartsComment(Q))
            break;
          if (C == '*' && Q + 1 < End && Q[1] == '/')
            Error = true; // "*/" outside a comment
        }
        ++Q;
        continue;
      }
      if (C < 0x80)
        break;
      unsigned N = opCharAt(Q, End);
      if (!N)
        break;
      Q += N;
    }
  }
  size_t Len = Q - TokStart;
  char C0 = *TokStart;
  if (Len == 1 && C0 == '.')
    return {TokenKind::period, 0, Error};
  bool L = leftBound(TokStart);
  bool R = false;
  if (Q < End) {
    char C = *Q;
    R = !(BindingBreaks.T[(unsigned char)C] & BB_Right) && !StartsComment(Q);
    if (L && C == '.')
      R = false;
  }
  TokenKind Kind;
  if (Len == 1 && C0 == '=')
    Kind = TokenKind::equal;
  else if (Len == 2 && C0 == '-' && TokStart[1] == '>')
    Kind = TokenKind::arrow;
  else if (Len == 1 && C0 == '&' && R && !L)
    Kind = TokenKind::prefixAmpersand;
  else if (Len == 1 && C0 == '?')
    Kind = L ? TokenKind::postfixQuestionMark : TokenKind::infixQuestionMark;
  else if (Len == 1 && C0 == '!' && L)
    Kind = TokenKind::exclamationMark;
  else if (L == R)
    Kind = TokenKind::binaryOperator;
  else if (L)
    Kind = TokenKind::postfixOperator;
  else
    Kind = TokenKind::prefixOperator;
  return {Kind, 0, Error};
}

template <typename Sink>
bool LexerImpl<Sink>::startsStringClose(const char *Q, const Mode &M) const {
  unsigned NQ = M.Multi ? 3 : 1;
  if (End - Q < NQ + M.Pounds)
    return false;
  for (unsigned I = 0; I != NQ; ++I)
    if (Q[I] != '"')
      return false;
  for (unsigned I = 0; I != M.Pounds; ++I)
    if (Q[NQ + I] != '#')
      return false;
  return true;
}

template <typename Sink>
typename LexerImpl<Sink>::Lexed LexerImpl<Sink>::lexInString(const char *&Q) {
  TokenKind Kind = TokenKind::unknown;
  uint8_t KW = 0;
  bool Error = false;
  Mode &M = Modes.back();
  if (M.NeedOpenQuote) {
    M.NeedOpenQuote = false;
    if (End - Q >= 3 && Q[0] == '"' && Q[1] == '"' && Q[2] == '"' &&
        (End - Q == 3 || Q[3] == '\n' || Q[3] == '\r')) {
      M.Multi = true;
      Q += 3;
      Kind = TokenKind::multilineStringQuote;
    } else {
      ++Q;
      Kind = TokenKind::stringQuote;
    }
    return {Kind, KW, Error};
  }
  if (M.NeedClosePounds) {
    Q += M.Pounds;
    Kind = TokenKind::rawStringPoundDelimiter;
    popMode();
    return {Kind, KW, Error};
  }
  if (startsStringClose(Q, M)) {
    Q += M.Multi ? 3 : 1;
    Kind = M.Multi ? TokenKind::multilineStringQuote : TokenKind::stringQuote;
    if (M.Pounds)
      M.NeedClosePounds = true;
    else
      popMode();
    return {Kind, KW, Error};
  }
  // Interpolation start?
  auto IsInterp = [&](const char *R) {
    if (*R != '\\' || End - R < 2 + M.Pounds)
      return false;
    for (unsigned I = 0; I != M.Pounds; ++I)
      if (R[1 + I] != '#')
        return false;
    return R[1 + M.Pounds] == '(';
  };
  if (IsInterp(Q)) {
    Q += 1 + M.Pounds;
    Kind = TokenKind::backslash;
    Mode I;
    I.K = Mode::Interp;
    pushMode(I);
    return {Kind, KW, Error};
  }
  // A literal segment.
  Kind = TokenKind::stringSegment;
  const char *S = Q;
  while (Q < End) {
    if (Q - S >= GreenToken::MaxTextLen - 8)
      break;
    char C = *Q;
    if (!M.Multi && (C == '\n' || C == '\r')) {
      Error = true;
      popMode(); // unterminated: the closing quote will be missing
      return {Kind, KW, Error};
    }
    if (C == '"' && startsStringClose(Q, M))
      return {Kind, KW, Error};
    if (C == '\\') {
      if (IsInterp(Q))
        return {Kind, KW, Error};
      bool Escape = true;
      for (unsigned I = 0; I != M.Pounds; ++I)
        if (Q + 1 + I >= End || Q[1 + I] != '#')
          Escape = false;
      if (Escape) {
        const char *E = Q + 1 + M.Pounds;
        if (E >= End) {
          Error = true;
          Q = E;
          continue;
        }
        char X = *E;
        if (X == 'u' && E + 1 < End && E[1] == '{') {
          const char *H = E + 2;
          unsigned N = 0;
          while (H < End && isxdigit((unsigned char)*H))
            ++H, ++N;
          if (H < End && *H == '}' && N >= 1 && N <= 8)
            Q = H + 1;
          else {
            Error = true;
            Q = E + 1;
          }
          continue;
        }
        if (X == '0' || X == '\\' || X == 't' || X == 'n' || X == 'r' ||
            X == '"' || X == '\'') {
          Q = E + 1;
          continue;
        }
        if (M.Multi && (X == '\n' || X == '\r')) {
          Q = E; // line continuation; the newline is content
          continue;
        }
        Error = true;
        Q = E;
        continue;
      }
    }
    ++Q;
  }
  if (Q >= End) {
    Error = true;
    popMode();
  }
  return {Kind, KW, Error};
}

template <typename Sink>
typename LexerImpl<Sink>::Lexed LexerImpl<Sink>::lexNormal(const char *&Q) {
  TokenKind Kind = TokenKind::unknown;
  uint8_t KW = 0;
  bool Error = false;
  const char *S = Q;
  unsigned char C = *Q;
  // Identifiers and keywords are most tokens: test for them before the
  // switch over punctuation.
  if (isAsciiIdentHead(C)) {
    Q = skipAsciiIdentChars(Q + 1, End);
    if (Q < End && (unsigned char)*Q >= 0x80)
      lexIdentifierRest(Q);
    size_t N = Q - S;
    if (N == 1 && C == '_') {
      Kind = TokenKind::wildcard;
      return {Kind, KW, Error};
    }
    KW = Reserved.lookup(S, N, End);
    // Without a branch: keyword or not is as good as random.
    static_assert(unsigned(TokenKind::keyword) ==
                  unsigned(TokenKind::identifier) + 2);
    Kind = TokenKind(unsigned(TokenKind::identifier) + 2 * (KW != 0));
    return {Kind, KW, Error};
  }
  Mode &M = Modes.back();
  switch (C) {
  case '(':
    ++Q;
    Kind = TokenKind::leftParen;
    if (M.K == Mode::Interp)
      ++M.Depth;
    return {Kind, KW, Error};
  case ')':
    ++Q;
    Kind = TokenKind::rightParen;
    if (M.K == Mode::Interp && --M.Depth == 0)
      popMode();
    return {Kind, KW, Error};
  case '[':
    ++Q;
    Kind = TokenKind::leftSquare;
    return {Kind, KW, Error};
  case ']':
    ++Q;
    Kind = TokenKind::rightSquare;
    return {Kind, KW, Error};
  case '{':
    ++Q;
    Kind = TokenKind::leftBrace;
    return {Kind, KW, Error};
  case '}':
    ++Q;
    Kind = TokenKind::rightBrace;
    return {Kind, KW, Error};
  case ',':
    ++Q;
    Kind = TokenKind::comma;
    return {Kind, KW, Error};
  case ';':
    ++Q;
    Kind = TokenKind::semicolon;
    return {Kind, KW, Error};
  case ':':
    ++Q;
    Kind = TokenKind::colon;
    return {Kind, KW, Error};
  case '@':
    ++Q;
    Kind = TokenKind::atSign;
    return {Kind, KW, Error};
  case '\\':
    ++Q;
    Kind = TokenKind::backslash;
    return {Kind, KW, Error};
  case '"': {
    Mode N;
    N.K = Mode::String;
    N.NeedOpenQuote = true;
    pushMode(N);
    return lexInString(Q);
  }
  case '\'': {
    ++Q;
    while (Q < End && *Q != '\'' && *Q != '\n' && *Q != '\r') {
      if (*Q == '\\' && Q + 1 < End && Q[1] != '\n' && Q[1] != '\r')
        ++Q;
      ++Q;
    }
    if (Q < End && *Q == '\'')
      ++Q;
    Kind = TokenKind::singleQuote;
    Error = true;
    return {Kind, KW, Error};
  }
  case '`': {
    const char *R = Q + 1;
    while (R < End && *R != '`' && *R != '\n' && *R != '\r' && *R != '\0')
      ++R;
    if (R < End && *R == '`' && R > Q + 1) {
      llvm::StringRef Content(Q + 1, R - Q - 1);
      bool AllSpace = Content.find_first_not_of(" \t") == llvm::StringRef::npos;
      bool AllOp = true;
      for (const char *X = Content.begin(); X < Content.end();) {
        unsigned N = *X == '.' ? 1 : opCharAt(X, Content.end());
        if (!N) {
          AllOp = false;
          break;
        }
        X += N;
      }
      if (!AllSpace && !AllOp) {
        Q = R + 1;
        Kind = TokenKind::identifier;
        return {Kind, KW, Error};
      }
    }
    ++Q;
    Kind = TokenKind::backtick;
    Error = true;
    return {Kind, KW, Error};
  }
  case '$': {
    const char *R = Q + 1;
    while (R < End && *R >= '0' && *R <= '9')
      ++R;
    if (R > Q + 1 && (R == End || !identCharAt(R, End))) {
      Q = R;
      Kind = TokenKind::dollarIdentifier;
      return {Kind, KW, Error};
    }
    ++Q;
    lexIdentifierRest(Q);
    Kind = TokenKind::identifier;
    return {Kind, KW, Error};
  }
  case '#': {
    // Each '#' of a run that opens nothing is a token of its own: the run's
    // end is found once, not again for every one of them.
    const char *R = PoundRunEnd;
    if (Q >= R) {
      R = Q;
      while (R < End && *R == '#')
        ++R;
      PoundRunEnd = R;
    }
    unsigned Pounds = R - Q;
    if (R < End && *R == '"') {
      Q = R;
      Kind = TokenKind::rawStringPoundDelimiter;
      Mode N;
      N.K = Mode::String;
      N.NeedOpenQuote = true;
      N.Pounds = Pounds;
      pushMode(N);
      return {Kind, KW, Error};
    }
    if (R < End && *R == '/') {
      // Extended regex literal: ends at '/' followed by the same pounds.
      const char *X = R + 1;
      while (X < End) {
        if (*X == '\\') {
          X += 2;
          continue;
        }
        if (*X == '/') {
          const char *Y = X + 1;
          unsigned N = 0;
          while (Y < End && *Y == '#' && N < Pounds)
            ++Y, ++N;
          if (N == Pounds) {
            Q = Y;
            Kind = TokenKind::regexLiteral;
            return {Kind, KW, Error};
          }
        }
        ++X;
      }
      Q = End;
      Kind = TokenKind::regexLiteral;
      Error = true;
      return {Kind, KW, Error};
    }
    if (Pounds == 1 && R < End && isAsciiIdentHead(*R)) {
      const char *X = R;
      lexIdentifierRest(X);
      llvm::StringRef W(R, X - R);
      TokenKind K = TokenKind::unknown;
      if (W == "if")
        K = TokenKind::poundIf;
      else if (W == "elseif")
        K = TokenKind::poundElseif;
      else if (W == "else")
        K = TokenKind::poundElse;
      else if (W == "endif")
        K = TokenKind::poundEndif;
      else if (W == "available")
        K = TokenKind::poundAvailable;
      else if (W == "unavailable")
        K = TokenKind::poundUnavailable;
      else if (W == "sourceLocation")
        K = TokenKind::poundSourceLocation;
      if (K != TokenKind::unknown) {
        Q = X;
        Kind = K;
        return {Kind, KW, Error};
      }
    }
    ++Q;
    Kind = TokenKind::pound;
    return {Kind, KW, Error};
  }
  case '<':
    // A placeholder closes on its line; once a search has found no '#>' up
    // to the line's end, later '<#' before that end need not search again.
    if (Q + 1 < End && Q[1] == '#' && Q >= PlaceholderMissEnd) {
      const char *R = Q + 2;
      while (R + 1 < End && *R != '\n' && *R != '\r' &&
             !(R[0] == '#' && R[1] == '>'))
        ++R;
      if (R + 1 < End && R[0] == '#' && R[1] == '>') {
        Q = R + 2;
        Kind = TokenKind::identifier;
        Error = true;
        return {Kind, KW, Error};
      }
      PlaceholderMissEnd = R;
    }
    break;
  case '/':
    if (regexAllowedHere() && tryBareRegex(Q))
      return {TokenKind::regexLiteral};
    break;
  default:
    break;
  }
  if (C >= '0' && C <= '9') {
    return lexNumber(Q);
  }
  if (C == '.' || (C < 0x80 && isAsciiOperatorChar(C))) {
    return lexOperator(Q, S);
  }
  if (C >= 0x80) {
    uint32_t CP;
    unsigned N = decode(Q, End, CP);
    if (isIdentifierHead(CP)) {
      Q += N;
      lexIdentifierRest(Q);
      Kind = TokenKind::identifier;
      return {Kind, KW, Error};
    }
    if (isOperatorHead(CP)) {
      return lexOperator(Q, S);
    }
    Q += N;
    Kind = TokenKind::unknown;
    Error = true;
    return {Kind, KW, Error};
  }
  // Any other ASCII character (should not happen: trivia takes controls).
  ++Q;
  Kind = TokenKind::unknown;
  Error = true;
  return {Kind, KW, Error};
}

template <typename Sink>
const char *LexerImpl<Sink>::lexLeading(const char *Q, uint8_t &Flags) {
  // Runs of spaces and newlines are most trivia: take them without asking
  // first whether there are any.
  bool Newline = false;
  while (Q < End) {
    unsigned char C = *Q;
    if (startsNoTrivia(C))
      break;
    if (C == ' ' || C == '\n') {
      Q = skipSpacesAndNewlines(Q, End, Newline);
      if (Newline)
        Flags |= LF_AtLineStart;
      continue;
    }
    TriviaScan S = scanTriviaPiece(Q, End, Q == Buf, false, false);
    if (!S.Length)
      break;
    if (S.Kind == TriviaKind::newlines ||
        S.Kind == TriviaKind::carriageReturns ||
        S.Kind == TriviaKind::carriageReturnLineFeeds ||
        ((S.Kind == TriviaKind::blockComment ||
          S.Kind == TriviaKind::docBlockComment) &&
         findLineEnd(Q, Q + S.Length) != Q + S.Length))
      Flags |= LF_AtLineStart;
    if (S.Error)
      Flags |= LF_LexError;
    Q += S.Length;
  }
  return Q;
}

template <typename Sink>
const char *LexerImpl<Sink>::lexTrailing(const char *Q, uint8_t &Flags) {
  while (Q < End) {
    unsigned char C = *Q;
    if (ByteClasses.T[C] & BC_EndsTrail)
      break;
    if (C == ' ') {
      Q = skipSpaces(Q + 1, End);
      continue;
    }
    TriviaScan S = scanTriviaPiece(Q, End, false, true, false);
    if (!S.Length)
      break;
    if (S.Error)
      Flags |= LF_LexError;
    Q += S.Length;
  }
  return Q;
}

template <typename Sink>
bool LexerImpl<Sink>::finishToken(const char *TokStart, const char *TextStart,
                                  uint8_t Flags) {
  if (!hasPrev())
    Flags |= LF_AtLineStart;
  P = TextStart;
  if (P >= End) {
    emit(TokStart, P - TokStart, 0, 0, TokenKind::endOfFile, 0, Flags);
    return false;
  }
  const char *Q = P;
  Lexed L = TopKind == Mode::String ? lexInString(Q) : lexNormal(Q);
  bool Error = L.Error;
  if (Q == P) { // never stall
    ++Q;
    L.Kind = TokenKind::unknown;
    Error = true;
  }
  if (size_t(Q - TextStart) > GreenToken::MaxTextLen) {
    // Cut before a sequence rather than inside it, but never back to the
    // token's start: ill-formed text may be all continuation bytes, and an
    // empty token would be lexed again and again.
    Q = TextStart + GreenToken::MaxTextLen;
    while (Q - TextStart > 1 && (*Q & 0xC0) == 0x80)
      --Q;
    Error = true;
  }
  P = Q;
  Flags |= uint8_t(Error) * LF_LexError;
  // Trailing trivia, unless the token is followed by string content.
  const char *TrailStart = P;
  if (TopKind != Mode::String) {
    // Most trailing trivia is one space: step over it without a branch,
    // as whether a space follows a token is as good as random.
    P += P < End && *P == ' ';
    P = lexTrailing(P, Flags);
  }
  emit(TokStart, TextStart - TokStart, TrailStart - TextStart, P - TrailStart,
       L.Kind, L.KW, Flags);
  return true;
}

template <typename Sink> bool LexerImpl<Sink>::step() {
  const char *TokStart = P;
  uint8_t Flags = 0;
  const char *TextStart = TopKind == Mode::String ? P : lexLeading(P, Flags);
  return finishToken(TokStart, TextStart, Flags);
}

template <typename Sink> bool LexerImpl<Sink>::run() {
  // The first token goes the general way: only it can follow a shebang or
  // a byte-order mark.
  if (!hasPrev() && !step())
    return false;
  // Most tokens are identifiers, keywords and one-byte punctuation outside
  // strings, with at most spaces and newlines before them and one space
  // after: the inner loop takes those without bounds checks (it stops short
  // of the end), and anything else goes through finishToken from wherever
  // it stopped. Its state lives in locals, the sink's too: the tokens are
  // written with byte stores, which may alias members, so members would be
  // reloaded after every token.
  constexpr ptrdiff_t Margin = 64;
  const char *const E = End;
  for (;;) {
    if (Out.full())
      return true;
    if (TopKind != Mode::Normal || E - P < Margin || !Out.hasRoom(3)) {
      if (!step())
        return false;
      continue;
    }
    Sink O = Out;
    const char *Cur = P, *TokStart = nullptr, *S = nullptr;
    uint32_t Pv = Prev;
    uint8_t Flags = 0;
    for (;;) {
      // A turn emits up to three tokens (a string).
      if (!O.hasRoom(3) || E - Cur < Margin) {
        TokStart = nullptr;
        break;
      }
      TokStart = S = Cur;
      Flags = 0;
      unsigned char C = *S;
      if (!startsNoTrivia(C)) {
        S = lexLeading(S, Flags);
        if (E - S < Margin)
          break;
        C = *S;
      }
      const char *Q;
      TokenKind K;
      uint8_t KW = 0;
      uint8_t Class = ByteClasses.T[C];
      if (Class & BC_IdentHead) {
        Q = skipAsciiIdentChars(S + 1, E);
        size_t N = Q - S;
        // Non-ASCII identifier characters, a token at the very end and
        // oversized ones are for the general path.
        if (E - Q < 2 || (unsigned char)*Q >= 0x80 ||
            N > GreenToken::MaxTextLen)
          break;
        KW = Reserved.lookupWide(S, N);
        // Without a branch: keyword or not is as good as random.
        static_assert(unsigned(TokenKind::keyword) ==
                      unsigned(TokenKind::identifier) + 2);
        K = TokenKind(unsigned(TokenKind::identifier) + 2 * (KW != 0));
        if (N == 1 && C == '_')
          K = TokenKind::wildcard;
      } else if (Class & BC_Punct) {
        Q = S + 1;
        K = PunctKinds.K[C];
      } else if (C == '=' && !(ByteClasses.T[(unsigned char)S[1]] &
                               (BC_OpChar | BC_NonAscii))) {
        // "=" and "->" alone are the commonest operators, and the only ones
        // whose kind does not depend on what stands beside them.
        Q = S + 1;
        K = TokenKind::equal;
      } else if (C == '-' && S[1] == '>' &&
                 !(ByteClasses.T[(unsigned char)S[2]] &
                   (BC_OpChar | BC_NonAscii))) {
        Q = S + 2;
        K = TokenKind::arrow;
      } else if ((Class & BC_FastOther) && !(C == '<' && S[1] == '#')) {
        // Operators and numbers read the previous token and the text
        // position from members.
        Prev = Pv;
        P = S;
        Q = S;
        Lexed L = C <= '9' && C >= '0' ? lexNumber(Q) : lexOperator(Q, S);
        if (size_t(Q - S) > GreenToken::MaxTextLen || E - Q < 2)
          break;
        K = L.Kind;
        Flags |= uint8_t(L.Error) * LF_LexError;
      } else if (C == '"' && S[1] != '"') {
        // A string without escapes or interpolation on one line: its
        // opening quote and content here, its closing quote below.
        const char *R = S + 1;
        while (R != E && R - S < 4096 && *R != '"' && *R != '\\' &&
               *R != '\n' && *R != '\r')
          ++R;
        if (R == E || *R != '"' || E - R < 3)
          break;
        O.emit(TokStart, S - TokStart, 1, 0, TokenKind::stringQuote, 0, Flags);
        O.emit(S + 1, 0, R - S - 1, 0, TokenKind::stringSegment, 0, 0);
        TokStart = S = R;
        Q = R + 1;
        K = TokenKind::stringQuote;
        Flags = 0;
      } else {
        break;
      }
      const char *T = Q + (*Q == ' ');
      if (!(ByteClasses.T[(unsigned char)*T] & BC_EndsTrail))
        T = lexTrailing(T, Flags);
      O.emit(TokStart, S - TokStart, Q - S, T - Q, K, KW, Flags);
      Pv = packPrev(K, KW, T != Q);
      Cur = T;
    }
    Out = O;
    P = Cur;
    Prev = Pv;
    if (TokStart && !finishToken(TokStart, S, Flags))
      return false;
  }
}

namespace {
/// Green token flags for each combination of lexer flags.
constexpr uint8_t GreenFlags[4] = {
    GF_HasPresent, GF_HasPresent | GF_LexError | GF_HasError,
    GF_HasPresent | GF_AtLineStart,
    GF_HasPresent | GF_LexError | GF_HasError | GF_AtLineStart};
struct GreenSink {
  GreenToken *Next; // the token array's end, stored back by the caller
  ArenaAllocator *Ext;
  static constexpr bool full() { return false; }
  static constexpr bool hasRoom(unsigned) { return true; }
  void emit(const char *Start, uint32_t Lead, uint32_t Text, uint32_t Trail,
            TokenKind K, uint8_t KWPlusOne, uint8_t Flags) {
    GreenToken &T = *new (Next++) GreenToken();
    T.Kind = SyntaxKind::Token;
    T.Extra = uint8_t(K);
    T.Width = Lead + Text + Trail;
    T.Flags = GreenFlags[Flags];
    T.setText(Start, Lead, Text, KWPlusOne, *Ext);
  }
};
struct CountSink {
  size_t N = 0;
  static constexpr bool full() { return false; }
  static constexpr bool hasRoom(unsigned) { return true; }
  void emit(const char *, uint32_t, uint32_t, uint32_t, TokenKind, uint8_t,
            uint8_t) {
    ++N;
  }
};
struct ArraySink {
  LexedToken *Out;
  const char *Buf;
  static constexpr bool full() { return false; }
  static constexpr bool hasRoom(unsigned) { return true; }
  void emit(const char *Start, uint32_t Lead, uint32_t Text, uint32_t,
            TokenKind K, uint8_t KWPlusOne, uint8_t Flags) {
    *Out++ = {uint32_t(Start - Buf), Lead, Text, K, KWPlusOne, Flags};
  }
};
} // namespace

static void checkSize(llvm::StringRef Source) {
  if (Source.size() > UINT32_MAX)
    llvm::report_fatal_error("source text too large: offsets are 32-bit");
}

size_t tovik::syntax::detail::countTokens(llvm::StringRef Source) {
  checkSize(Source);
  CountSink S;
  LexerImpl<CountSink> L(Source, S);
  L.run();
  return S.N;
}

void tovik::syntax::detail::lexGreen(llvm::StringRef Source, TokenArray &Out) {
  checkSize(Source);
  if (!Out.reserved())
    Out.reserveFor(Source.size(), Source.data());
  GreenSink S{Out.data() + Out.size(), &Out.Ext};
  LexerImpl<GreenSink> L(Source, S);
  L.run();
  Out.setEnd(S.Next);
}

namespace {
struct VectorSink {
  std::vector<LexedToken> *Out;
  const char *Buf;
  static constexpr bool full() { return false; }
  static constexpr bool hasRoom(unsigned) { return true; }
  void emit(const char *Start, uint32_t Lead, uint32_t Text, uint32_t,
            TokenKind K, uint8_t KWPlusOne, uint8_t Flags) {
    Out->push_back({uint32_t(Start - Buf), Lead, Text, K, KWPlusOne, Flags});
  }
};
} // namespace

std::vector<LexedToken>
tovik::syntax::detail::lexGeneralPath(llvm::StringRef Source) {
  checkSize(Source);
  std::vector<LexedToken> Out;
  VectorSink S{&Out, Source.data()};
  LexerImpl<VectorSink> L(Source, S);
  L.runGeneralPath();
  return Out;
}

namespace {
/// Fills a lexer's batch.
struct BatchSink {
  LexedToken *Tokens;
  uint32_t *Trail;
  unsigned N = 0;
  const char *Buf;
  unsigned Cap;
  bool full() const { return N == Cap; }
  bool hasRoom(unsigned K) const { return N + K <= Cap; }
  void emit(const char *Start, uint32_t Lead, uint32_t Text, uint32_t TrailLen,
            TokenKind K, uint8_t KWPlusOne, uint8_t Flags) {
    Tokens[N] = {uint32_t(Start - Buf), Lead, Text, K, KWPlusOne, Flags};
    Trail[N] = TrailLen;
    ++N;
  }
};
} // namespace

struct Lexer::Impl {
  BatchSink Sink;
  LexerImpl<BatchSink> L;
  Impl(llvm::StringRef Source, LexedToken *Tokens, uint32_t *Trail)
      : Sink{Tokens, Trail, 0, Source.data(), BatchSize}, L(Source, Sink) {}
};

Lexer::Lexer(llvm::StringRef Source) : Source(Source) {
  checkSize(Source);
  State = std::make_unique<Impl>(Source, Batch, Trail);
}

Lexer::~Lexer() = default;

bool Lexer::refill() {
  if (Done)
    return false;
  BatchSink &S = State->Sink;
  S.N = 0;
  if (!State->L.run())
    Done = true;
  Pos = 0;
  Count = S.N;
  return Count != 0;
}

static void freeTokens(LexedToken *Data, size_t Capacity) {
  if (!Data)
    return;
  if (Capacity * sizeof(LexedToken) >= LargeBlock)
    unmapLarge(Data, Capacity * sizeof(LexedToken));
  else
    free(Data);
}

LexedTokens::~LexedTokens() { freeTokens(Data, Capacity); }

LexedTokens &LexedTokens::operator=(LexedTokens &&O) {
  if (this != &O) {
    freeTokens(Data, Capacity);
    Source = O.Source;
    Data = std::exchange(O.Data, nullptr);
    Size = std::exchange(O.Size, 0);
    Capacity = std::exchange(O.Capacity, 0);
  }
  return *this;
}

void tovik::syntax::lex(llvm::StringRef Source, LexedTokens &Out) {
  checkSize(Source);
  // Every token but the end of input takes at least one byte.
  size_t Bound = Source.size() + 2;
  if (Out.Capacity < Bound) {
    freeTokens(Out.Data, Out.Capacity);
    size_t Bytes = Bound * sizeof(LexedToken);
    Out.Data = static_cast<LexedToken *>(
        Bytes >= LargeBlock ? mapLarge(Bytes) : llvm::safe_malloc(Bytes));
    Out.Capacity = Bound;
  }
  Out.Source = Source;
  ArraySink S{Out.Data, Source.data()};
  LexerImpl<ArraySink> L(Source, S);
  L.run();
  Out.Size = S.Out - Out.Data;
  assert(Out.Size <= Bound && "token bound exceeded");
}

LexedTokens tovik::syntax::lex(llvm::StringRef Source) {
  LexedTokens Out;
  lex(Source, Out);
  return Out;
}
