//===- TriviaLexer.h - Splitting trivia into pieces -------------*- C++ -*-===//

#ifndef TOVIK_SYNTAX_LIB_TRIVIALEXER_H
#define TOVIK_SYNTAX_LIB_TRIVIALEXER_H

#include "tovik/syntax/Tokens.h"
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tovik::syntax::detail {

struct TriviaScan {
  TriviaKind Kind;
  size_t Length; // 0: no trivia piece starts here
  bool Error;    // unterminated block comment, stray bytes
};

/// Length of the UTF-8 sequence at P, or 0 when it is malformed.
inline unsigned utf8Length(const unsigned char *P, const unsigned char *E,
                           uint32_t &CP) {
  unsigned char C = *P;
  if (C < 0x80) {
    CP = C;
    return 1;
  }
  unsigned N;
  if (C >= 0xC2 && C <= 0xDF) {
    N = 2;
    CP = C & 0x1F;
  } else if (C >= 0xE0 && C <= 0xEF) {
    N = 3;
    CP = C & 0x0F;
  } else if (C >= 0xF0 && C <= 0xF4) {
    N = 4;
    CP = C & 0x07;
  } else {
    return 0;
  }
  if (E - P < N)
    return 0;
  for (unsigned I = 1; I != N; ++I) {
    if ((P[I] & 0xC0) != 0x80)
      return 0;
    CP = (CP << 6) | (P[I] & 0x3F);
  }
  if ((N == 3 && CP < 0x800) || (N == 4 && (CP < 0x10000 || CP > 0x10FFFF)) ||
      (CP >= 0xD800 && CP <= 0xDFFF))
    return 0;
  return N;
}

/// True for bytes that can start no token: control characters other than
/// whitespace, a byte-order mark and malformed UTF-8.
inline unsigned strayBytes(const char *P, const char *E) {
  unsigned char C = *P;
  if (C < 0x20)
    return (C == '\t' || C == '\n' || C == '\v' || C == '\f' || C == '\r') ? 0
                                                                           : 1;
  if (C == 0x7F)
    return 1;
  if (C < 0x80)
    return 0;
  const auto *U = reinterpret_cast<const unsigned char *>(P);
  uint32_t CP;
  unsigned N = utf8Length(U, reinterpret_cast<const unsigned char *>(E), CP);
  if (!N)
    return 1;
  if (CP == 0xFEFF)
    return N;
  return 0;
}

/// The first A or B at or after P, or E. Comments are long enough for a
/// vector scan to pay.
template <char A, char B>
inline const char *findEither(const char *P, const char *E) {
#ifdef __SSE2__
  while (E - P >= 16) {
    __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i *>(P));
    unsigned M = unsigned(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(V, _mm_set1_epi8(A)),
                                       _mm_cmpeq_epi8(V, _mm_set1_epi8(B)))));
    if (M)
      return P + __builtin_ctz(M);
    P += 16;
  }
#endif
  while (P < E && *P != A && *P != B)
    ++P;
  return P;
}

/// Where the line at P ends: comments run to it.
inline const char *findLineEnd(const char *P, const char *E) {
  return findEither<'\n', '\r'>(P, E);
}

inline size_t scanBlockComment(const char *P, const char *E, bool &Error) {
  const char *S = P;
  P += 2;
  unsigned Depth = 1;
  while ((P = findEither<'*', '/'>(P, E)) < E) {
    if (*P == '*' && P + 1 < E && P[1] == '/') {
      P += 2;
      if (--Depth == 0)
        return P - S;
      continue;
    }
    if (*P == '/' && P + 1 < E && P[1] == '*') {
      P += 2;
      ++Depth;
      continue;
    }
    ++P;
  }
  Error = true;
  return E - S;
}

/// Scans one trivia piece at P. With StopAtNewline, a newline ends the
/// scan (trailing trivia). With InTrivia, every byte is trivia.
inline TriviaScan scanTriviaPiece(const char *P, const char *E, bool AtStart,
                                  bool StopAtNewline, bool InTrivia) {
  auto Run = [&](char C) {
    const char *Q = P;
    while (Q < E && *Q == C)
      ++Q;
    return size_t(Q - P);
  };
  switch (*P) {
  case ' ':
    return {TriviaKind::spaces, Run(' '), false};
  case '\t':
    return {TriviaKind::tabs, Run('\t'), false};
  case '\v':
    return {TriviaKind::verticalTabs, Run('\v'), false};
  case '\f':
    return {TriviaKind::formfeeds, Run('\f'), false};
  case '\n':
    if (StopAtNewline)
      return {TriviaKind::newlines, 0, false};
    return {TriviaKind::newlines, Run('\n'), false};
  case '\r': {
    if (StopAtNewline)
      return {TriviaKind::newlines, 0, false};
    const char *Q = P;
    if (Q + 1 < E && Q[1] == '\n') {
      while (Q + 1 < E && Q[0] == '\r' && Q[1] == '\n')
        Q += 2;
      return {TriviaKind::carriageReturnLineFeeds, size_t(Q - P), false};
    }
    while (Q < E && *Q == '\r' && !(Q + 1 < E && Q[1] == '\n'))
      ++Q;
    return {TriviaKind::carriageReturns, size_t(Q - P), false};
  }
  case '/':
    if (P + 1 < E && P[1] == '/') {
      const char *Q = findLineEnd(P, E);
      bool Doc = Q - P >= 3 && P[2] == '/' && !(Q - P >= 4 && P[3] == '/');
      return {Doc ? TriviaKind::docLineComment : TriviaKind::lineComment,
              size_t(Q - P), false};
    }
    if (P + 1 < E && P[1] == '*') {
      bool Error = false;
      size_t N = scanBlockComment(P, E, Error);
      bool Doc = N >= 3 && P[2] == '*' && !(N >= 4 && P[3] == '/') &&
                 !(N >= 4 && P[3] == '*');
      return {Doc ? TriviaKind::docBlockComment : TriviaKind::blockComment, N,
              Error};
    }
    break;
  case '#':
    if (AtStart && P + 1 < E && P[1] == '!') {
      const char *Q = P;
      while (Q < E && *Q != '\n' && *Q != '\r')
        ++Q;
      return {TriviaKind::shebang, size_t(Q - P), false};
    }
    break;
  default:
    break;
  }
  // Stray bytes: a run of them is one piece.
  const char *Q = P;
  while (Q < E) {
    unsigned N = strayBytes(Q, E);
    if (!N)
      break;
    Q += N;
  }
  if (Q != P) {
    bool BOM = AtStart && Q - P == 3 && (unsigned char)P[0] == 0xEF;
    return {TriviaKind::unexpectedText, size_t(Q - P), !BOM};
  }
  if (InTrivia) {
    // Text handed in as trivia that is no known piece: keep it whole up to
    // the next recognisable piece.
    const char *R = P + 1;
    while (R < E && *R != ' ' && *R != '\t' && *R != '\n' && *R != '\r' &&
           *R != '/')
      ++R;
    return {TriviaKind::unexpectedText, size_t(R - P), true};
  }
  return {TriviaKind::spaces, 0, false};
}

} // namespace tovik::syntax::detail

#endif
