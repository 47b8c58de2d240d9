//===- Lexer.h - Tokenising Tovik source ------------------------*- C++ -*-===//

#ifndef TOVIK_SYNTAX_LEXER_H
#define TOVIK_SYNTAX_LEXER_H

#include "tovik/syntax/Tokens.h"
#include <cassert>
#include <memory>
#include <vector>

namespace tovik::syntax {

/// A token as the lexer produces it: offsets into the lexed buffer, 16 bytes
/// (a buffer's tokens take about three times its size, and fresh memory
/// costs as much as lexing it). The trailing trivia runs up to the next
/// token's leading trivia, so LexedTokens gives it.
struct LexedToken {
  enum Flag : uint8_t {
    LexError = 1,
    AtLineStart = 2, // newline in the leading trivia, or first token
  };
  uint32_t Offset; // start of leading trivia
  uint32_t LeadLen;
  uint32_t TextLen;
  TokenKind Kind;
  uint8_t KW; // reserved keyword + 1, or 0
  uint8_t Flags;
  uint8_t Unused = 0;

  uint32_t textOffset() const { return Offset + LeadLen; }
  std::optional<Keyword> keyword() const {
    if (!KW)
      return std::nullopt;
    return Keyword(KW - 1);
  }
  bool isAtLineStart() const { return Flags & AtLineStart; }
  bool hasError() const { return Flags & LexError; }
};

/// The tokens of one buffer, which must outlive them; the last is
/// endOfFile. Concatenating every token's leading trivia, text and trailing
/// trivia gives the buffer back.
class LexedTokens {
public:
  LexedTokens() = default;
  LexedTokens(LexedTokens &&O) { *this = std::move(O); }
  LexedTokens &operator=(LexedTokens &&O);
  LexedTokens(const LexedTokens &) = delete;
  LexedTokens &operator=(const LexedTokens &) = delete;
  ~LexedTokens();

  llvm::StringRef source() const { return Source; }
  size_t size() const { return Size; }
  bool empty() const { return Size == 0; }
  const LexedToken &operator[](size_t I) const {
    assert(I < Size && "token index out of range");
    return Data[I];
  }
  const LexedToken &back() const { return (*this)[Size - 1]; }
  const LexedToken *begin() const { return Data; }
  const LexedToken *end() const { return Data + Size; }

  llvm::StringRef leading(size_t I) const {
    return Source.substr((*this)[I].Offset, Data[I].LeadLen);
  }
  llvm::StringRef text(size_t I) const {
    return Source.substr((*this)[I].textOffset(), Data[I].TextLen);
  }
  llvm::StringRef trailing(size_t I) const {
    size_t From = (*this)[I].textOffset() + Data[I].TextLen;
    return Source.slice(From, endOf(I));
  }
  /// Leading trivia, text and trailing trivia.
  llvm::StringRef full(size_t I) const {
    return Source.slice((*this)[I].Offset, endOf(I));
  }

private:
  friend void lex(llvm::StringRef Source, LexedTokens &Out);
  size_t endOf(size_t I) const {
    return I + 1 < Size ? Data[I + 1].Offset : Source.size();
  }
  llvm::StringRef Source;
  // Room for the most tokens a text of the source's size can hold (one per
  // byte and the end): the lexer writes without checking for room, and
  // pages it never reaches are never touched.
  LexedToken *Data = nullptr;
  size_t Size = 0, Capacity = 0;
};

/// Lexes a buffer one token at a time, holding only a small batch of tokens:
/// for readers that look at each token once, such as an import scan.
class Lexer {
public:
  /// Source must outlive the lexer.
  explicit Lexer(llvm::StringRef Source);
  ~Lexer();
  Lexer(const Lexer &) = delete;
  Lexer &operator=(const Lexer &) = delete;

  /// The next token; endOfFile comes last, after which this returns false.
  bool next(LexedToken &Tok) {
    if (Pos == Count && !refill())
      return false;
    Tok = Batch[Pos++];
    return true;
  }
  /// Trailing trivia of the token next() returned last.
  llvm::StringRef lastTrailing() const {
    const LexedToken &T = Batch[Pos - 1];
    return Source.substr(T.textOffset() + T.TextLen, Trail[Pos - 1]);
  }
  llvm::StringRef leading(const LexedToken &T) const {
    return Source.substr(T.Offset, T.LeadLen);
  }
  llvm::StringRef text(const LexedToken &T) const {
    return Source.substr(T.textOffset(), T.TextLen);
  }

private:
  static constexpr unsigned BatchSize = 256;
  struct Impl;
  bool refill();
  llvm::StringRef Source;
  std::unique_ptr<Impl> State;
  unsigned Pos = 0, Count = 0;
  bool Done = false;
  LexedToken Batch[BatchSize];
  uint32_t Trail[BatchSize];
};

/// Lexes the whole buffer (at most 4 GiB, as offsets are 32-bit; larger
/// buffers are a fatal error).
LexedTokens lex(llvm::StringRef Source);
/// The same into Out, reusing its storage: callers that lex many buffers in
/// turn touch fresh memory only once.
void lex(llvm::StringRef Source, LexedTokens &Out);

} // namespace tovik::syntax

#endif
