//===- CharClasses.h - Identifier and operator characters -------*- C++ -*-===//

#ifndef TOVIK_SYNTAX_LIB_CHARCLASSES_H
#define TOVIK_SYNTAX_LIB_CHARCLASSES_H

#include <cstdint>

namespace tovik::syntax::detail {

// Sorts single code points into those that can start or continue an identifier or an operator.
// ASCII is settled by direct tests; for most other code points the head predicates run a binary
// search over a static range table. The continuation predicates accept whatever their head
// predicate accepts and add digits, combining marks and the like, so a head is also a valid
// continuation. Nothing here keeps state, and callers must pass decoded code points, not UTF-8
// bytes.
constexpr bool isAsciiOperatorChar(unsigned char C) {
  switch (C) {
  case '/':
  case '=':
  case '-':
  case '+':
  case '!':
  case '*':
  case '%':
  case '<':
  case '>':
  case '&':
  case '|':
  case '^':
  case '~':
  case '?':
    return true;
  default:
    return false;
  }
}

struct CodeRange {
  uint32_t Lo, Hi;
};

// Binary search over inclusive ranges. The table must be ascending and without overlaps, or a code
// point that is in it can be missed.
template <unsigned N>
inline bool inRanges(uint32_t C, const CodeRange (&R)[N]) {
  unsigned L = 0, H = N;
  while (L < H) {
    unsigned M = (L + H) / 2;
    if (C < R[M].Lo)
      H = M;
    else if (C > R[M].Hi)
      L = M + 1;
    else
      return true;
  }
  return false;
}

inline bool isIdentifierHead(uint32_t C) {
  if (C < 0x80)
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '_';
  static const CodeRange R[] = {
      {0xA8, 0xA8},     {0xAA, 0xAA},     {0xAD, 0xAD},     {0xAF, 0xAF},
      {0xB2, 0xB5},     {0xB7, 0xBA},     {0xBC, 0xBE},     {0xC0, 0xD6},
      {0xD8, 0xF6},     {0xF8, 0xFF},     {0x100, 0x2FF},   {0x370, 0x167F},
      {0x1681, 0x180D}, {0x180F, 0x1DBF}, {0x1E00, 0x1FFF}, {0x200B, 0x200D},
      {0x202A, 0x202E}, {0x203F, 0x2040}, {0x2054, 0x2054}, {0x2060, 0x206F},
      {0x2070, 0x20CF}, {0x2100, 0x218F}, {0x2460, 0x24FF}, {0x2776, 0x2793},
      {0x2C00, 0x2DFF}, {0x2E80, 0x2FFF}, {0x3004, 0x3007}, {0x3021, 0x302F},
      {0x3031, 0x303F}, {0x3040, 0xD7FF}, {0xF900, 0xFD3D}, {0xFD40, 0xFDCF},
      {0xFDF0, 0xFE1F}, {0xFE30, 0xFE44}, {0xFE47, 0xFFFD},
  };
  // Planes 1 to 14 are accepted whole except the last two code points of each plane: 0x1FFFD
  // passes, 0x1FFFE does not, and 0xF0000 is past the end.
  if (C >= 0x10000)
    return C <= 0xEFFFF && (C & 0xFFFF) <= 0xFFFD;
  return inRanges(C, R);
}

inline bool isIdentifierContinuation(uint32_t C) {
  if (C < 0x80)
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '_' ||
           (C >= '0' && C <= '9') || C == '$';
  // Combining marks can continue an identifier but not start one, which is why the head table has
  // gaps at these four ranges, such as 0x300 to 0x36F.
  if ((C >= 0x300 && C <= 0x36F) || (C >= 0x1DC0 && C <= 0x1DFF) ||
      (C >= 0x20D0 && C <= 0x20FF) || (C >= 0xFE20 && C <= 0xFE2F))
    return true;
  return isIdentifierHead(C);
}

inline bool isOperatorHead(uint32_t C) {
  if (C < 0x80)
    return isAsciiOperatorChar(C);
  static const CodeRange R[] = {
      {0xA1, 0xA7},     {0xA9, 0xA9},     {0xAB, 0xAC},     {0xAE, 0xAE},
      {0xB0, 0xB1},     {0xB6, 0xB6},     {0xBB, 0xBB},     {0xBF, 0xBF},
      {0xD7, 0xD7},     {0xF7, 0xF7},     {0x2016, 0x2017}, {0x2020, 0x2027},
      {0x2030, 0x203E}, {0x2041, 0x2053}, {0x2055, 0x205E}, {0x2190, 0x23FF},
      {0x2500, 0x2775}, {0x2794, 0x2BFF}, {0x2E00, 0x2E7F}, {0x3001, 0x3003},
      {0x3008, 0x3020}, {0x3030, 0x3030},
  };
  return inRanges(C, R);
}

inline bool isOperatorContinuation(uint32_t C) {
  if (isOperatorHead(C))
    return true;
  // Besides combining marks, this takes the variation selectors at 0xFE00 and 0xE0100. The
  // identifier predicates accept those too, so the token being read decides where they belong.
  return (C >= 0x300 && C <= 0x36F) || (C >= 0x1DC0 && C <= 0x1DFF) ||
         (C >= 0x20D0 && C <= 0x20FF) || (C >= 0xFE00 && C <= 0xFE0F) ||
         (C >= 0xFE20 && C <= 0xFE2F) || (C >= 0xE0100 && C <= 0xE01EF);
}

} // namespace tovik::syntax::detail

#endif
