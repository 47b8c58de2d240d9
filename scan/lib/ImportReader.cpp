//===- ImportReader.cpp - The imports of one Tovik source -----------------===//
//
// Imports are found in the syntax library's token stream: `import` is a
// reserved word, so every `import` keyword token starts an import
// declaration, wherever it stands. The modifiers and attributes written in
// front of it on its line give its access level; the enclosing #if clauses
// tell whether it is optional. Tokens are enough for that, and lexing is far
// cheaper than building a tree for every interface of a large graph.
//
//===----------------------------------------------------------------------===//

#include "ImportReader.h"

#include "tovik/syntax/Lexer.h"

#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringSwitch.h"

using namespace llvm;
using namespace tovikscan;
namespace syn = tovik::syntax;

namespace {

enum class Tok { Ident, PoundKeyword, LParen, RParen, Semicolon, Other, Eof };

struct Token {
  Tok Kind = Tok::Eof;
  StringRef Text; // identifiers and keywords: the name, without backticks
  size_t Offset = 0;
  /// The reserved word the token is, if any.
  std::optional<syn::Keyword> Reserved;
  bool Backticked = false;
  bool NewlineBefore = false;
};

/// The access level a reserved word names.
std::optional<tovikscan_access_level_t> accessKeyword(syn::Keyword K) {
  switch (K) {
  case syn::Keyword::private_:
    return TOVIKSCAN_ACCESS_LEVEL_PRIVATE;
  case syn::Keyword::fileprivate:
    return TOVIKSCAN_ACCESS_LEVEL_FILEPRIVATE;
  case syn::Keyword::internal:
    return TOVIKSCAN_ACCESS_LEVEL_INTERNAL;
  case syn::Keyword::public_:
    return TOVIKSCAN_ACCESS_LEVEL_PUBLIC;
  default:
    return std::nullopt;
  }
}

/// The access level an identifier (not a reserved word) names.
std::optional<tovikscan_access_level_t> accessWord(StringRef Text) {
  if (Text == "package")
    return TOVIKSCAN_ACCESS_LEVEL_PACKAGE;
  if (Text == "open")
    return TOVIKSCAN_ACCESS_LEVEL_PUBLIC;
  return std::nullopt;
}

/// The lexer's tokens, reduced to what the import reader looks at; each is
/// looked at once, so none is stored.
class TokenStream {
public:
  explicit TokenStream(StringRef Source) : Lexer(Source) {}

  Token next() {
    syn::LexedToken L;
    if (!Lexer.next(L))
      return Token();
    return make(L);
  }

  /// The next token the reader acts on outside conditions and imports: a
  /// pound keyword, a semicolon, `import`, a word naming an access level, or
  /// the end. The tokens skipped on the way only matter when they start a
  /// line, which the token returned then says. Most tokens are skipped, so
  /// they are only classified, never made.
  Token nextInteresting() {
    bool Newline = false;
    syn::LexedToken L;
    while (Lexer.next(L)) {
      Newline |= L.isAtLineStart();
      if (interesting(L)) {
        Token T = make(L);
        T.NewlineBefore |= Newline;
        return T;
      }
    }
    return Token();
  }

  Token make(const syn::LexedToken &L) {
    Token T;
    T.Text = Lexer.text(L);
    T.Offset = L.textOffset();
    T.NewlineBefore = L.isAtLineStart();
    switch (L.Kind) {
    case syn::TokenKind::endOfFile:
      T.Kind = Tok::Eof;
      break;
    case syn::TokenKind::keyword:
      T.Kind = Tok::Ident;
      T.Reserved = L.keyword();
      break;
    case syn::TokenKind::identifier:
    case syn::TokenKind::dollarIdentifier:
      T.Kind = Tok::Ident;
      if (T.Text.size() > 1 && T.Text.front() == '`' && T.Text.back() == '`') {
        T.Text = T.Text.drop_front().drop_back();
        T.Backticked = true;
      }
      break;
    case syn::TokenKind::poundIf:
    case syn::TokenKind::poundElseif:
    case syn::TokenKind::poundElse:
    case syn::TokenKind::poundEndif:
      T.Kind = Tok::PoundKeyword;
      T.Text = T.Text.drop_front(); // "if", "elseif", "else", "endif"
      break;
    case syn::TokenKind::leftParen:
      T.Kind = Tok::LParen;
      break;
    case syn::TokenKind::rightParen:
      T.Kind = Tok::RParen;
      break;
    case syn::TokenKind::semicolon:
      T.Kind = Tok::Semicolon;
      break;
    default:
      T.Kind = Tok::Other;
      break;
    }
    return T;
  }

  bool interesting(const syn::LexedToken &L) const {
    switch (L.Kind) {
    case syn::TokenKind::keyword:
      return syn::Keyword(L.KW - 1) == syn::Keyword::import_ ||
             accessKeyword(syn::Keyword(L.KW - 1)).has_value();
    case syn::TokenKind::identifier:
      return (L.TextLen == 7 || L.TextLen == 4) &&
             accessWord(Lexer.text(L)).has_value();
    case syn::TokenKind::poundIf:
    case syn::TokenKind::poundElseif:
    case syn::TokenKind::poundElse:
    case syn::TokenKind::poundEndif:
    case syn::TokenKind::semicolon:
    case syn::TokenKind::endOfFile:
      return true;
    default:
      return false;
    }
  }

private:
  syn::Lexer Lexer;
};

/// The access level a token in front of an import names, if any: four of
/// the words are reserved, "package" and "open" are plain identifiers.
std::optional<tovikscan_access_level_t> accessLevelOf(const Token &T) {
  if (T.Kind != Tok::Ident || T.Backticked)
    return std::nullopt;
  if (T.Reserved)
    return accessKeyword(*T.Reserved);
  return accessWord(T.Text);
}

bool isImportKind(StringRef Word) {
  return StringSwitch<bool>(Word)
      .Cases({"typealias", "struct", "class", "enum", "protocol", "let", "var",
              "func"},
             true)
      .Default(false);
}

/// Maps byte offsets to lines and columns, walking forward only.
class LineTracker {
public:
  explicit LineTracker(StringRef Src) : Src(Src) {}
  std::pair<unsigned, unsigned> locate(size_t Offset) {
    for (; Scanned < Offset; ++Scanned) {
      char C = Src[Scanned];
      bool Break = C == '\n' || (C == '\r' && (Scanned + 1 >= Src.size() ||
                                               Src[Scanned + 1] != '\n'));
      if (Break) {
        ++Line;
        LineStart = Scanned + 1;
      }
    }
    return {Line, static_cast<unsigned>(Offset - LineStart + 1)};
  }

private:
  StringRef Src;
  size_t Scanned = 0, LineStart = 0;
  unsigned Line = 1;
};

} // namespace

ImportSummary tovikscan::readImports(StringRef Source) {
  ImportSummary Result;
  TokenStream S(Source);
  LineTracker Lines(Source);
  // The access level named last by the tokens since the line break that
  // began the current item: what may stand in front of an `import` keyword
  // (attributes, modifiers).
  std::optional<tovikscan_access_level_t> PrefixAccess;
  // One entry per open #if block: whether its current clause asks canImport.
  SmallVector<bool, 4> Clauses;
  // How many of them do: an import is optional under any such clause, and
  // counting saves a walk over every open block per import.
  unsigned AskingClauses = 0;
  auto SetClause = [&](bool Asks) {
    AskingClauses += unsigned(Asks) - unsigned(Clauses.back());
    Clauses.back() = Asks;
  };

  Token T = S.nextInteresting();
  while (T.Kind != Tok::Eof) {
    if (T.Kind == Tok::PoundKeyword) {
      PrefixAccess.reset();
      if (T.Text == "endif") {
        if (!Clauses.empty()) {
          AskingClauses -= Clauses.back();
          Clauses.pop_back();
        }
        T = S.nextInteresting();
        continue;
      }
      if (T.Text == "else") {
        if (!Clauses.empty())
          SetClause(false);
        T = S.nextInteresting();
        continue;
      }
      // #if / #elseif: the condition runs to the end of its line, or further
      // while a parenthesis is open.
      bool Opens = T.Text == "if";
      bool AsksCanImport = false;
      unsigned Depth = 0;
      bool AfterCanImport = false, InCanImport = false;
      T = S.next();
      while (T.Kind != Tok::Eof && T.Kind != Tok::PoundKeyword &&
             (!T.NewlineBefore || Depth > 0)) {
        if (InCanImport && T.Kind == Tok::Ident) {
          AsksCanImport = true;
          Result.CanImportModules.push_back(T.Text.str());
        }
        InCanImport = AfterCanImport && T.Kind == Tok::LParen;
        AfterCanImport =
            T.Kind == Tok::Ident && !T.Backticked && T.Text == "canImport";
        if (T.Kind == Tok::LParen)
          ++Depth;
        else if (T.Kind == Tok::RParen && Depth > 0)
          --Depth;
        T = S.next();
      }
      if (Opens) {
        Clauses.push_back(false);
        SetClause(AsksCanImport);
      } else if (!Clauses.empty()) {
        SetClause(AsksCanImport);
      }
      continue;
    }

    if (T.NewlineBefore)
      PrefixAccess.reset();

    if (T.Reserved == syn::Keyword::import_) {
      Token Import = T;
      ImportDecl D;
      T = S.next();
      if (T.Kind == Tok::Ident && !T.Backticked && isImportKind(T.Text)) {
        D.Kind = T.Text.str();
        T = S.next();
      }
      if (T.Kind != Tok::Ident || T.Reserved == syn::Keyword::import_) {
        PrefixAccess.reset();
        continue; // names no module; the token is looked at afresh
      }
      D.Module = T.Text.str();
      if (PrefixAccess)
        D.Access = *PrefixAccess;
      std::tie(D.Line, D.Column) = Lines.locate(Import.Offset);
      D.Optional = AskingClauses != 0;
      Result.Imports.push_back(std::move(D));
      PrefixAccess.reset();
      T = S.nextInteresting();
      continue;
    }

    if (T.Kind == Tok::Semicolon)
      PrefixAccess.reset();
    else if (auto Level = accessLevelOf(T))
      PrefixAccess = Level;
    T = S.nextInteresting();
  }
  return Result;
}
