//===- Tokens.h - Token kinds, keywords and trivia --------------*- C++ -*-===//

#ifndef TOVIK_SYNTAX_TOKENS_H
#define TOVIK_SYNTAX_TOKENS_H

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/raw_ostream.h"
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovik::syntax {

enum class TokenKind : uint8_t {
#define TOKEN(Name, Text) Name,
#include "tovik/syntax/TokenKinds.def"
};

/// Name of the kind as written in the table ("identifier", "leftParen").
llvm::StringRef tokenKindName(TokenKind K);
/// Fixed spelling of the kind, or "" when the kind has no fixed text.
llvm::StringRef tokenKindFixedText(TokenKind K);

/// Every keyword with its stable raw value; mutating is 130 and
/// nonmutating is 142. Enumerators whose text is a C++ keyword carry a
/// trailing underscore (Keyword::default_).
enum class Keyword : uint8_t {
#define KEYWORD(Name, Text, Value) Name = Value,
#include "tovik/syntax/Keywords.def"
};
constexpr unsigned NumKeywords = 217;

llvm::StringRef keywordText(Keyword K);
/// True for the 53 words that are always lexed as keywords.
inline bool isReservedKeyword(Keyword K) { return unsigned(K) < 53; }
/// Any keyword, reserved or contextual, with this exact text.
std::optional<Keyword> keywordFromText(llvm::StringRef Text);
/// Only the reserved words.
std::optional<Keyword> reservedKeywordFromText(llvm::StringRef Text);

enum class SourcePresence : uint8_t { present, missing };

enum class TriviaKind : uint8_t {
  spaces,
  tabs,
  verticalTabs,
  formfeeds,
  newlines,
  carriageReturns,
  carriageReturnLineFeeds,
  lineComment,
  docLineComment,
  blockComment,
  docBlockComment,
  shebang,
  unexpectedText,
};

llvm::StringRef triviaKindName(TriviaKind K);

/// One piece of trivia. Counted kinds (spaces ... carriageReturnLineFeeds)
/// hold a run of one character (or CR LF pair); Text always holds the bytes.
class TriviaPiece {
public:
  TriviaPiece(TriviaKind Kind, std::string Text)
      : Kind(Kind), Text(std::move(Text)) {}

  static TriviaPiece spaces(unsigned N) {
    return {TriviaKind::spaces, std::string(N, ' ')};
  }
  static TriviaPiece tabs(unsigned N) {
    return {TriviaKind::tabs, std::string(N, '\t')};
  }
  static TriviaPiece newlines(unsigned N) {
    return {TriviaKind::newlines, std::string(N, '\n')};
  }
  static TriviaPiece carriageReturnLineFeeds(unsigned N);
  static TriviaPiece lineComment(llvm::StringRef T) {
    return {TriviaKind::lineComment, T.str()};
  }
  static TriviaPiece blockComment(llvm::StringRef T) {
    return {TriviaKind::blockComment, T.str()};
  }

  TriviaKind kind() const { return Kind; }
  llvm::StringRef text() const { return Text; }
  /// Repetition count of a counted kind (1 for the other kinds).
  unsigned count() const;
  bool isComment() const;
  bool isNewline() const {
    return Kind == TriviaKind::newlines ||
           Kind == TriviaKind::carriageReturns ||
           Kind == TriviaKind::carriageReturnLineFeeds;
  }
  bool operator==(const TriviaPiece &O) const {
    return Kind == O.Kind && Text == O.Text;
  }

private:
  TriviaKind Kind;
  std::string Text;
};

/// An ordered list of trivia pieces.
class Trivia {
public:
  Trivia() = default;
  Trivia(std::vector<TriviaPiece> Pieces) : Pieces(std::move(Pieces)) {}
  Trivia(std::initializer_list<TriviaPiece> Pieces) : Pieces(Pieces) {}

  /// Splits raw trivia text into pieces. AtFileStart allows a shebang.
  static Trivia fromText(llvm::StringRef Text, bool AtFileStart = false);

  const std::vector<TriviaPiece> &pieces() const { return Pieces; }
  auto begin() const { return Pieces.begin(); }
  auto end() const { return Pieces.end(); }
  size_t size() const { return Pieces.size(); }
  bool empty() const { return Pieces.empty(); }
  const TriviaPiece &operator[](size_t I) const { return Pieces[I]; }

  Trivia appending(TriviaPiece P) const;
  /// The concatenated text of all pieces.
  std::string text() const;
  void write(llvm::raw_ostream &OS) const;
  bool containsNewline() const;
  bool operator==(const Trivia &O) const { return Pieces == O.Pieces; }

private:
  std::vector<TriviaPiece> Pieces;
};

} // namespace tovik::syntax

#endif
