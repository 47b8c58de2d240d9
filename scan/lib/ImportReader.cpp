//===- ImportReader.cpp - The imports of one Tovik source -----------------===//
//
// Imports are found at the token level: `import` is a reserved word, so every
// `import` token outside comments and string literals starts an import
// declaration, wherever it stands. The modifiers and attributes written in
// front of it give its access level; the enclosing #if clauses tell whether it
// is optional. Only the lexical rules that decide where comments, strings and
// tokens begin and end matter here, so a small skimmer does the work; it keeps
// no tree and allocates nothing per token.
//
//===----------------------------------------------------------------------===//

#include "ImportReader.h"

#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringExtras.h"
#include "llvm/ADT/StringSwitch.h"

using namespace llvm;
using namespace tovikscan;

namespace {

enum class Tok { Ident, PoundKeyword, At, LParen, RParen, Period, Other, Eof };

struct Token {
  Tok Kind = Tok::Eof;
  StringRef Text; // identifiers: the name, without backticks
  size_t Offset = 0;
  bool Backticked = false;
  bool NewlineBefore = false;
};

class Skimmer {
public:
  explicit Skimmer(StringRef Source) : Src(Source) {}

  Token next() {
    Token T;
    T.NewlineBefore = skipTrivia();
    T.Offset = Pos;
    if (Pos >= Src.size())
      return T;
    char C = Src[Pos];
    if (isIdentHead(C)) {
      size_t Start = Pos;
      while (Pos < Src.size() && isIdentChar(Src[Pos]))
        ++Pos;
      T.Kind = Tok::Ident;
      T.Text = Src.slice(Start, Pos);
      return T;
    }
    switch (C) {
    case '`': {
      size_t End = Src.find_first_of("`\n\r", Pos + 1);
      if (End != StringRef::npos && Src[End] == '`' && End > Pos + 1) {
        T.Kind = Tok::Ident;
        T.Backticked = true;
        T.Text = Src.slice(Pos + 1, End);
        Pos = End + 1;
        return T;
      }
      ++Pos;
      T.Kind = Tok::Other;
      return T;
    }
    case '"':
      skipString(0);
      T.Kind = Tok::Other;
      return T;
    case '#': {
      size_t Pounds = 0;
      while (Pos + Pounds < Src.size() && Src[Pos + Pounds] == '#')
        ++Pounds;
      char After = Pos + Pounds < Src.size() ? Src[Pos + Pounds] : '\0';
      if (After == '"') {
        Pos += Pounds;
        skipString(Pounds);
        T.Kind = Tok::Other;
        return T;
      }
      if (After == '/') {
        skipExtendedRegex(Pounds);
        T.Kind = Tok::Other;
        return T;
      }
      ++Pos;
      size_t Start = Pos;
      while (Pos < Src.size() && isIdentChar(Src[Pos]))
        ++Pos;
      StringRef Word = Src.slice(Start, Pos);
      if (Word == "if" || Word == "elseif" || Word == "else" ||
          Word == "endif") {
        T.Kind = Tok::PoundKeyword;
        T.Text = Word;
        return T;
      }
      Pos = Start; // a macro expansion: `#` then its name
      T.Kind = Tok::Other;
      return T;
    }
    case '@':
      ++Pos;
      T.Kind = Tok::At;
      return T;
    case '(':
      ++Pos;
      T.Kind = Tok::LParen;
      return T;
    case ')':
      ++Pos;
      T.Kind = Tok::RParen;
      return T;
    case '.':
      ++Pos;
      T.Kind = Tok::Period;
      return T;
    default:
      T.Kind = Tok::Other;
      T.Text = Src.substr(Pos++, 1);
      return T;
    }
  }

private:
  StringRef Src;
  size_t Pos = 0;

  static bool isIdentHead(char C) {
    // Every byte of a non-ASCII character continues a name: the import
    // reader only compares names, so the exact Unicode classes do not matter.
    return isAlpha(C) || C == '_' || C == '$' ||
           static_cast<unsigned char>(C) >= 0x80;
  }
  static bool isIdentChar(char C) { return isIdentHead(C) || isDigit(C); }

  /// Skips whitespace and comments; true when a line break was crossed.
  bool skipTrivia() {
    bool Newline = Pos == 0;
    if (Pos == 0 && Src.starts_with("#!"))
      Pos = std::min(Src.find_first_of("\n\r"), Src.size());
    while (Pos < Src.size()) {
      char C = Src[Pos];
      if (C == '\n' || C == '\r') {
        Newline = true;
        ++Pos;
      } else if (C == ' ' || C == '\t' || C == '\v' || C == '\f' || C == '\0') {
        ++Pos;
      } else if (C == '/' && Pos + 1 < Src.size() && Src[Pos + 1] == '/') {
        Pos = std::min(Src.find_first_of("\n\r", Pos), Src.size());
      } else if (C == '/' && Pos + 1 < Src.size() && Src[Pos + 1] == '*') {
        Newline |= skipBlockComment();
      } else {
        break;
      }
    }
    return Newline;
  }

  /// Block comments nest; an unterminated one runs to the end.
  bool skipBlockComment() {
    bool Newline = false;
    unsigned Depth = 0;
    while (Pos < Src.size()) {
      if (Src[Pos] == '/' && Pos + 1 < Src.size() && Src[Pos + 1] == '*') {
        ++Depth;
        Pos += 2;
      } else if (Src[Pos] == '*' && Pos + 1 < Src.size() &&
                 Src[Pos + 1] == '/') {
        Pos += 2;
        if (--Depth == 0)
          return Newline;
      } else {
        Newline |= Src[Pos] == '\n' || Src[Pos] == '\r';
        ++Pos;
      }
    }
    return Newline;
  }

  bool closesWithPounds(size_t At, size_t Pounds) const {
    for (size_t I = 0; I < Pounds; ++I)
      if (At + I >= Src.size() || Src[At + I] != '#')
        return false;
    return true;
  }

  /// Pos is on the opening quote; Pounds `#` came before it.
  void skipString(size_t Pounds) {
    bool Multiline = Src.substr(Pos).starts_with("\"\"\"");
    Pos += Multiline ? 3 : 1;
    while (Pos < Src.size()) {
      char C = Src[Pos];
      if (!Multiline && (C == '\n' || C == '\r'))
        return; // unterminated: the string ends with its line
      if (C == '\\' && closesWithPounds(Pos + 1, Pounds)) {
        size_t After = Pos + 1 + Pounds;
        if (After < Src.size() && Src[After] == '(') {
          Pos = After + 1;
          skipInterpolation();
          continue;
        }
        Pos = std::min(After + 1, Src.size()); // an escaped character
        continue;
      }
      if (C == '"') {
        bool Closes = Multiline ? Src.substr(Pos).starts_with("\"\"\"") : true;
        size_t QuoteEnd = Pos + (Multiline ? 3 : 1);
        if (Closes && closesWithPounds(QuoteEnd, Pounds)) {
          Pos = QuoteEnd + Pounds;
          return;
        }
      }
      ++Pos;
    }
  }

  /// Pos is behind the `(` of `\(`; skips tokens up to the balancing `)`.
  void skipInterpolation() {
    unsigned Depth = 1;
    while (true) {
      Token T = next();
      if (T.Kind == Tok::Eof)
        return;
      if (T.Kind == Tok::LParen)
        ++Depth;
      else if (T.Kind == Tok::RParen && --Depth == 0)
        return;
    }
  }

  /// `#/ ... /#`: Pos is on the first `#`.
  void skipExtendedRegex(size_t Pounds) {
    Pos += Pounds + 1;
    while (Pos < Src.size()) {
      if (Src[Pos] == '\\') {
        Pos += 2;
        continue;
      }
      if (Src[Pos] == '/' && closesWithPounds(Pos + 1, Pounds)) {
        Pos += 1 + Pounds;
        return;
      }
      ++Pos;
    }
    Pos = Src.size();
  }
};

std::optional<tovikscan_access_level_t> accessLevelOf(StringRef Word) {
  return StringSwitch<std::optional<tovikscan_access_level_t>>(Word)
      .Case("private", TOVIKSCAN_ACCESS_LEVEL_PRIVATE)
      .Case("fileprivate", TOVIKSCAN_ACCESS_LEVEL_FILEPRIVATE)
      .Case("internal", TOVIKSCAN_ACCESS_LEVEL_INTERNAL)
      .Case("package", TOVIKSCAN_ACCESS_LEVEL_PACKAGE)
      .Cases({"public", "open"}, TOVIKSCAN_ACCESS_LEVEL_PUBLIC)
      .Default(std::nullopt);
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
  Skimmer S(Source);
  LineTracker Lines(Source);
  // Tokens since the last line break that began a new item: what may stand in
  // front of an `import` keyword (attributes, modifiers).
  SmallVector<Token, 16> Prefix;
  // One entry per open #if block: whether its current clause asks canImport.
  SmallVector<bool, 4> Clauses;
  auto IsOptional = [&] {
    for (bool B : Clauses)
      if (B)
        return true;
    return false;
  };

  Token T = S.next();
  while (T.Kind != Tok::Eof) {
    if (T.Kind == Tok::PoundKeyword) {
      Prefix.clear();
      if (T.Text == "endif") {
        if (!Clauses.empty())
          Clauses.pop_back();
        T = S.next();
        continue;
      }
      if (T.Text == "else") {
        if (!Clauses.empty())
          Clauses.back() = false;
        T = S.next();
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
      if (Opens)
        Clauses.push_back(AsksCanImport);
      else if (!Clauses.empty())
        Clauses.back() = AsksCanImport;
      continue;
    }

    if (T.NewlineBefore)
      Prefix.clear();

    if (T.Kind == Tok::Ident && !T.Backticked && T.Text == "import") {
      Token Import = T;
      ImportDecl D;
      T = S.next();
      if (T.Kind == Tok::Ident && !T.Backticked && isImportKind(T.Text)) {
        D.Kind = T.Text.str();
        T = S.next();
      }
      if (T.Kind != Tok::Ident || (!T.Backticked && T.Text == "import")) {
        Prefix.clear();
        continue; // names no module; the token is looked at afresh
      }
      D.Module = T.Text.str();
      for (const Token &P : Prefix)
        if (P.Kind == Tok::Ident && !P.Backticked)
          if (auto Level = accessLevelOf(P.Text))
            D.Access = *Level;
      std::tie(D.Line, D.Column) = Lines.locate(Import.Offset);
      D.Optional = IsOptional();
      Result.Imports.push_back(std::move(D));
      Prefix.clear();
      T = S.next();
      continue;
    }

    if (T.Kind == Tok::Other && T.Text == ";")
      Prefix.clear();
    else
      Prefix.push_back(T);
    T = S.next();
  }
  return Result;
}
