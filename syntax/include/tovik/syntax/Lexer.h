//===- Lexer.h - Tokenising Tovik source ------------------------*- C++ -*-===//

#ifndef TOVIK_SYNTAX_LEXER_H
#define TOVIK_SYNTAX_LEXER_H

#include "tovik/syntax/Tokens.h"
#include <vector>

namespace tovik::syntax {

/// A token as the lexer produces it: views into the source buffer.
struct LexedToken {
  enum Flag : uint8_t {
    LexError = 1,
    AtLineStart = 2, // newline in the leading trivia, or first token
  };
  const char *Start; // start of leading trivia
  uint32_t LeadLen;
  uint32_t TextLen;
  uint32_t TrailLen;
  TokenKind Kind;
  uint8_t KW; // reserved keyword + 1, or 0
  uint8_t Flags;

  llvm::StringRef leading() const { return {Start, LeadLen}; }
  llvm::StringRef text() const { return {Start + LeadLen, TextLen}; }
  llvm::StringRef trailing() const {
    return {Start + LeadLen + TextLen, TrailLen};
  }
  std::optional<Keyword> keyword() const {
    if (!KW)
      return std::nullopt;
    return Keyword(KW - 1);
  }
  bool isAtLineStart() const { return Flags & AtLineStart; }
  bool hasError() const { return Flags & LexError; }
};

/// Lexes the whole buffer; the last token is endOfFile. Concatenating every
/// token's leading trivia, text and trailing trivia gives the buffer back.
std::vector<LexedToken> lex(llvm::StringRef Source);

} // namespace tovik::syntax

#endif
