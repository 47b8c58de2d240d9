//===- Lexer.cpp - Tokenising Tovik source --------------------------------===//

#include "tovik/syntax/Lexer.h"
#include "CharClasses.h"
#include "Green.h"
#include "TriviaLexer.h"
#include "llvm/ADT/SmallVector.h"

using namespace tovik::syntax;
using namespace tovik::syntax::detail;

namespace {

struct Mode {
  enum Kind : uint8_t { Normal, String, Interp } K = Normal;
  bool Multi = false;
  bool NeedOpenQuote = false;   // after the opening pound delimiter
  bool NeedClosePounds = false; // after the closing quote of a raw string
  uint16_t Pounds = 0;
  uint32_t Depth = 0;
};

/// Out receives each token through emit(Start, Lead, Text, Trail, Kind,
/// KeywordPlusOne, Flags).
template <typename Sink> class LexerImpl {
public:
  LexerImpl(llvm::StringRef Src, Sink &Out)
      : Buf(Src.begin()), End(Src.end()), P(Src.begin()), Out(Out) {
    Modes.push_back(Mode());
  }
  void run();

private:
  const char *Buf, *End, *P;
  Sink &Out;
  // The previous token, for binding and regex decisions.
  bool HasPrev = false;
  TokenKind PrevKind = TokenKind::unknown;
  uint8_t PrevKW = 0;
  uint32_t PrevTrail = 0;
  const char *PrevEnd = nullptr;
  llvm::SmallVector<Mode, 8> Modes;

  // Per-token state.
  TokenKind Kind;
  uint8_t KW;
  bool Error;

  void lexNormal(const char *&Q);
  void lexInString(const char *&Q);
  void lexNumber(const char *&Q);
  void lexIdentifierRest(const char *&Q);
  void lexOperator(const char *&Q, const char *TokStart);
  bool tryBareRegex(const char *&Q);
  bool regexAllowedHere() const;
  bool leftBound(const char *TokStart) const;
  bool startsStringClose(const char *Q, const Mode &M) const;
  void emit(const char *Start, uint32_t Lead, uint32_t Text, uint32_t Trail,
            TokenKind K, uint8_t KWPlusOne, uint8_t Flags) {
    Out.emit(Start, Lead, Text, Trail, K, KWPlusOne, Flags);
    HasPrev = true;
    PrevKind = K;
    PrevKW = KWPlusOne;
    PrevTrail = Trail;
    PrevEnd = Start + Lead + Text + Trail;
  }
};

} // namespace

namespace {
/// Byte classes for the hot loops: one load instead of a chain of compares.
enum ByteClass : uint8_t {
  BC_IdentHead = 1,  // ASCII letter or '_'
  BC_IdentChar = 2,  // ASCII identifier character
  BC_TokenStart = 4, // ASCII byte that starts no trivia piece (not '/', '#')
};
struct ByteClassTable {
  uint8_t T[256] = {};
  constexpr ByteClassTable() {
    for (unsigned C = 0; C != 256; ++C) {
      bool Head = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '_';
      bool Ident = Head || (C >= '0' && C <= '9') || C == '$';
      bool Start = C > ' ' && C < 0x7F && C != '/' && C != '#';
      T[C] = (Head ? BC_IdentHead : 0) | (Ident ? BC_IdentChar : 0) |
             (Start ? BC_TokenStart : 0);
    }
  }
};
constexpr ByteClassTable ByteClasses;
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

static inline bool isWS(char C) {
  return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\v' ||
         C == '\f' || C == '\0';
}

template <typename Sink>
void LexerImpl<Sink>::lexIdentifierRest(const char *&Q) {
  while (Q < End) {
    unsigned N = identCharAt(Q, End);
    if (!N)
      break;
    Q += N;
  }
}

template <typename Sink> void LexerImpl<Sink>::lexNumber(const char *&Q) {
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
      HasPrev && PrevKind == TokenKind::period && PrevTrail == 0 && Q == P;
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
}

template <typename Sink>
bool LexerImpl<Sink>::leftBound(const char *TokStart) const {
  if (TokStart == Buf || !HasPrev)
    return false;
  if (PrevTrail != 0 || PrevEnd != TokStart)
    return false;
  char C = TokStart[-1];
  if (isWS(C) || C == '(' || C == '[' || C == '{' || C == ',' || C == ';' ||
      C == ':')
    return false;
  return true;
}

template <typename Sink> bool LexerImpl<Sink>::regexAllowedHere() const {
  if (!HasPrev)
    return true;
  switch (PrevKind) {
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
    Keyword K = Keyword(PrevKW - 1);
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
      Kind = TokenKind::regexLiteral;
      return true;
    }
    ++R;
  }
  return false;
}

template <typename Sink>
void LexerImpl<Sink>::lexOperator(const char *&Q, const char *TokStart) {
  bool Dot = *Q == '.';
  if (Dot) {
    ++Q;
    while (Q < End) {
      if (*Q == '.') {
        ++Q;
        continue;
      }
      if (*Q == '/' && Q + 1 < End && (Q[1] == '/' || Q[1] == '*'))
        break;
      unsigned N = opCharAt(Q, End);
      if (!N)
        break;
      Q += N;
    }
  } else {
    while (Q < End) {
      if (*Q == '/' && Q + 1 < End && (Q[1] == '/' || Q[1] == '*') &&
          Q != TokStart)
        break;
      if (*Q == '*' && Q + 1 < End && Q[1] == '/') {
        Error = true; // "*/" outside a comment
      }
      unsigned N = opCharAt(Q, End);
      if (!N)
        break;
      Q += N;
    }
  }
  llvm::StringRef Text(TokStart, Q - TokStart);
  if (Text == ".") {
    Kind = TokenKind::period;
    return;
  }
  bool L = leftBound(TokStart);
  bool R = false;
  if (Q < End) {
    char C = *Q;
    R = !(isWS(C) || C == ')' || C == ']' || C == '}' || C == ',' || C == ';' ||
          C == ':' ||
          (C == '/' && Q + 1 < End && (Q[1] == '/' || Q[1] == '*')));
    if (L && C == '.')
      R = false;
  }
  if (Text == "=") {
    Kind = TokenKind::equal;
    return;
  }
  if (Text == "->") {
    Kind = TokenKind::arrow;
    return;
  }
  if (Text == "&" && R && !L) {
    Kind = TokenKind::prefixAmpersand;
    return;
  }
  if (Text == "?") {
    Kind = L ? TokenKind::postfixQuestionMark : TokenKind::infixQuestionMark;
    return;
  }
  if (Text == "!" && L) {
    Kind = TokenKind::exclamationMark;
    return;
  }
  if (L == R)
    Kind = TokenKind::binaryOperator;
  else if (L)
    Kind = TokenKind::postfixOperator;
  else
    Kind = TokenKind::prefixOperator;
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

template <typename Sink> void LexerImpl<Sink>::lexInString(const char *&Q) {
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
    return;
  }
  if (M.NeedClosePounds) {
    Q += M.Pounds;
    Kind = TokenKind::rawStringPoundDelimiter;
    Modes.pop_back();
    return;
  }
  if (startsStringClose(Q, M)) {
    Q += M.Multi ? 3 : 1;
    Kind = M.Multi ? TokenKind::multilineStringQuote : TokenKind::stringQuote;
    if (M.Pounds)
      M.NeedClosePounds = true;
    else
      Modes.pop_back();
    return;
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
    Modes.push_back(I);
    return;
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
      Modes.pop_back(); // unterminated: the closing quote will be missing
      return;
    }
    if (C == '"' && startsStringClose(Q, M))
      return;
    if (C == '\\') {
      if (IsInterp(Q))
        return;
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
    Modes.pop_back();
  }
}

template <typename Sink> void LexerImpl<Sink>::lexNormal(const char *&Q) {
  const char *S = Q;
  unsigned char C = *Q;
  Mode &M = Modes.back();
  switch (C) {
  case '(':
    ++Q;
    Kind = TokenKind::leftParen;
    if (M.K == Mode::Interp)
      ++M.Depth;
    return;
  case ')':
    ++Q;
    Kind = TokenKind::rightParen;
    if (M.K == Mode::Interp && --M.Depth == 0)
      Modes.pop_back();
    return;
  case '[':
    ++Q;
    Kind = TokenKind::leftSquare;
    return;
  case ']':
    ++Q;
    Kind = TokenKind::rightSquare;
    return;
  case '{':
    ++Q;
    Kind = TokenKind::leftBrace;
    return;
  case '}':
    ++Q;
    Kind = TokenKind::rightBrace;
    return;
  case ',':
    ++Q;
    Kind = TokenKind::comma;
    return;
  case ';':
    ++Q;
    Kind = TokenKind::semicolon;
    return;
  case ':':
    ++Q;
    Kind = TokenKind::colon;
    return;
  case '@':
    ++Q;
    Kind = TokenKind::atSign;
    return;
  case '\\':
    ++Q;
    Kind = TokenKind::backslash;
    return;
  case '"': {
    Mode N;
    N.K = Mode::String;
    N.NeedOpenQuote = true;
    Modes.push_back(N);
    lexInString(Q);
    return;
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
    return;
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
        return;
      }
    }
    ++Q;
    Kind = TokenKind::backtick;
    Error = true;
    return;
  }
  case '$': {
    const char *R = Q + 1;
    while (R < End && *R >= '0' && *R <= '9')
      ++R;
    if (R > Q + 1 && (R == End || !identCharAt(R, End))) {
      Q = R;
      Kind = TokenKind::dollarIdentifier;
      return;
    }
    ++Q;
    lexIdentifierRest(Q);
    Kind = TokenKind::identifier;
    return;
  }
  case '#': {
    const char *R = Q;
    while (R < End && *R == '#')
      ++R;
    unsigned Pounds = R - Q;
    if (R < End && *R == '"') {
      Q = R;
      Kind = TokenKind::rawStringPoundDelimiter;
      Mode N;
      N.K = Mode::String;
      N.NeedOpenQuote = true;
      N.Pounds = Pounds;
      Modes.push_back(N);
      return;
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
            return;
          }
        }
        ++X;
      }
      Q = End;
      Kind = TokenKind::regexLiteral;
      Error = true;
      return;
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
        return;
      }
    }
    ++Q;
    Kind = TokenKind::pound;
    return;
  }
  case '<':
    if (Q + 1 < End && Q[1] == '#') {
      const char *R = Q + 2;
      while (R + 1 < End && *R != '\n' && *R != '\r' &&
             !(R[0] == '#' && R[1] == '>'))
        ++R;
      if (R + 1 < End && R[0] == '#' && R[1] == '>') {
        Q = R + 2;
        Kind = TokenKind::identifier;
        Error = true;
        return;
      }
    }
    break;
  case '/':
    if (regexAllowedHere() && tryBareRegex(Q))
      return;
    break;
  default:
    break;
  }
  if (C >= '0' && C <= '9') {
    lexNumber(Q);
    return;
  }
  if (isAsciiIdentHead(C)) {
    ++Q;
    while (Q < End && isAsciiIdentChar(*Q))
      ++Q;
    if (Q < End && (unsigned char)*Q >= 0x80)
      lexIdentifierRest(Q);
    llvm::StringRef W(S, Q - S);
    if (W.size() == 1 && C == '_') {
      Kind = TokenKind::wildcard;
      return;
    }
    if (auto K = reservedKeywordFromText(W)) {
      Kind = TokenKind::keyword;
      KW = uint8_t(*K) + 1;
      return;
    }
    Kind = TokenKind::identifier;
    return;
  }
  if (C == '.' || (C < 0x80 && isAsciiOperatorChar(C))) {
    lexOperator(Q, S);
    return;
  }
  if (C >= 0x80) {
    uint32_t CP;
    unsigned N = decode(Q, End, CP);
    if (isIdentifierHead(CP)) {
      Q += N;
      lexIdentifierRest(Q);
      Kind = TokenKind::identifier;
      return;
    }
    if (isOperatorHead(CP)) {
      lexOperator(Q, S);
      return;
    }
    Q += N;
    Kind = TokenKind::unknown;
    Error = true;
    return;
  }
  // Any other ASCII character (should not happen: trivia takes controls).
  ++Q;
  Kind = TokenKind::unknown;
  Error = true;
}

template <typename Sink> void LexerImpl<Sink>::run() {
  while (true) {
    const char *TokStart = P;
    uint8_t Flags = 0;
    Mode::Kind MK = Modes.back().K;
    bool InString = MK == Mode::String;
    if (!InString) {
      while (P < End) {
        // Runs of spaces and newlines are most trivia; take them here.
        unsigned char C = *P;
        if (startsNoTrivia(C))
          break;
        if (C == ' ' || C == '\n') {
          const char *R = P + 1;
          while (R < End && *R == char(C))
            ++R;
          if (C == '\n')
            Flags |= GF_AtLineStart;
          P = R;
          continue;
        }
        TriviaScan S = scanTriviaPiece(P, End, P == Buf, false, false);
        if (!S.Length)
          break;
        if (S.Kind == TriviaKind::newlines ||
            S.Kind == TriviaKind::carriageReturns ||
            S.Kind == TriviaKind::carriageReturnLineFeeds ||
            ((S.Kind == TriviaKind::blockComment ||
              S.Kind == TriviaKind::docBlockComment) &&
             llvm::StringRef(P, S.Length).find_first_of("\n\r") !=
                 llvm::StringRef::npos))
          Flags |= GF_AtLineStart;
        if (S.Error)
          Flags |= GF_LexError;
        P += S.Length;
      }
    }
    if (!HasPrev)
      Flags |= GF_AtLineStart;
    const char *TextStart = P;
    if (P >= End) {
      emit(TokStart, P - TokStart, 0, 0, TokenKind::endOfFile, 0, Flags);
      return;
    }
    Kind = TokenKind::unknown;
    KW = 0;
    Error = false;
    const char *Q = P;
    if (InString)
      lexInString(Q);
    else
      lexNormal(Q);
    if (Q == P) { // never stall
      ++Q;
      Kind = TokenKind::unknown;
      Error = true;
    }
    if (size_t(Q - TextStart) > GreenToken::MaxTextLen) {
      Q = TextStart + GreenToken::MaxTextLen;
      while ((*Q & 0xC0) == 0x80)
        --Q;
      Error = true;
    }
    P = Q;
    if (Error)
      Flags |= GF_LexError;
    // Trailing trivia, unless the token is followed by string content.
    const char *TrailStart = P;
    bool NoTrail = Modes.back().K == Mode::String;
    if (!NoTrail) {
      while (P < End) {
        unsigned char C = *P;
        if (startsNoTrivia(C) || C == '\n')
          break;
        if (C == ' ') {
          ++P;
          while (P < End && *P == ' ')
            ++P;
          continue;
        }
        TriviaScan S = scanTriviaPiece(P, End, false, true, false);
        if (!S.Length)
          break;
        if (S.Error)
          Flags |= GF_LexError;
        P += S.Length;
      }
    }
    emit(TokStart, TextStart - TokStart, TrailStart - TextStart, P - TrailStart,
         Kind, KW, Flags);
  }
}

namespace {
struct GreenSink {
  TokenArray &Out;
  void emit(const char *Start, uint32_t Lead, uint32_t Text, uint32_t Trail,
            TokenKind K, uint8_t KWPlusOne, uint8_t Flags) {
    GreenToken &T = Out.emplace_back();
    T.Kind = SyntaxKind::Token;
    T.Extra = uint8_t(K);
    T.Width = Lead + Text + Trail;
    T.Flags = Flags | GF_HasPresent | ((Flags & GF_LexError) ? GF_HasError : 0);
    T.setText(Start, Lead, Text, KWPlusOne, Out.Ext);
  }
};
struct VectorSink {
  std::vector<LexedToken> &Out;
  void emit(const char *Start, uint32_t Lead, uint32_t Text, uint32_t Trail,
            TokenKind K, uint8_t KWPlusOne, uint8_t Flags) {
    uint8_t F = 0;
    if (Flags & GF_LexError)
      F |= LexedToken::LexError;
    if (Flags & GF_AtLineStart)
      F |= LexedToken::AtLineStart;
    Out.push_back({Start, Lead, Text, Trail, K, KWPlusOne, F});
  }
};
} // namespace

void tovik::syntax::detail::lexGreen(llvm::StringRef Source, TokenArray &Out) {
  if (!Out.reserved())
    Out.reserveFor(Source.size(), Source.data());
  GreenSink S{Out};
  LexerImpl<GreenSink> L(Source, S);
  L.run();
}

std::vector<LexedToken> tovik::syntax::lex(llvm::StringRef Source) {
  std::vector<LexedToken> Out;
  Out.reserve(Source.size() / 3 + 16);
  if (Out.capacity() * sizeof(LexedToken) >= LargeBlock)
    adviseHugePages(Out.data(), Out.capacity() * sizeof(LexedToken));
  VectorSink S{Out};
  LexerImpl<VectorSink> L(Source, S);
  L.run();
  return Out;
}
