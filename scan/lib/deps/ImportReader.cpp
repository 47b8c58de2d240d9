//===- ImportReader.cpp - The imports of one Tovik source -----------------===//
//
// Imports are found in the syntax library's token stream: `import` is a
// reserved word, so every `import` keyword token starts an import
// declaration, wherever it stands. The modifiers and attributes written in
// front of it on its line give its access level; the enclosing #if clauses,
// whose conditions are read into small expression trees here, decide later
// whether it counts. Tokens are enough for that, and lexing is far cheaper
// than building a tree for every interface of a large graph.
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

enum class Tok {
  Ident,
  PoundKeyword,
  LParen,
  RParen,
  Semicolon,
  Operator,
  Other,
  Eof
};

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
    case syn::TokenKind::prefixOperator:
    case syn::TokenKind::binaryOperator:
    case syn::TokenKind::postfixOperator:
    case syn::TokenKind::exclamationMark:
      T.Kind = Tok::Operator;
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

/// A reserved word other than `true` and `false`: no condition holds one.
bool startsDeclaration(const Token &T) {
  return T.Reserved && T.Text != "true" && T.Text != "false";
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

/// Reads the tokens of one #if or #elseif condition into expression nodes.
/// What it cannot read becomes an Unparsed node, which evaluates to unknown.
class ConditionParser {
public:
  ConditionParser(StringRef Source, ArrayRef<Token> Tokens,
                  std::vector<ConditionNode> &Nodes)
      : Source(Source), Nodes(Nodes) {
    // `!`, `&&` and `||` may be lexed together (`&&!x`, `!!x`): split them.
    for (const Token &T : Tokens) {
      if (T.Kind != Tok::Operator) {
        Items.push_back({Item::Word, &T});
        continue;
      }
      StringRef Op = T.Text;
      while (!Op.empty()) {
        if (Op.consume_front("&&"))
          Items.push_back({Item::And, &T});
        else if (Op.consume_front("||"))
          Items.push_back({Item::Or, &T});
        else if (Op.consume_front("!"))
          Items.push_back({Item::Not, &T});
        else {
          Items.push_back({Item::Bad, &T});
          break;
        }
      }
    }
  }

  unsigned parse() {
    std::optional<unsigned> Root = parseOr();
    if (!Root || Pos != Items.size())
      return add(ConditionNode());
    return *Root;
  }

private:
  struct Item {
    enum Kind { Word, And, Or, Not, Bad } K;
    const Token *T;
  };
  static constexpr unsigned MaxDepth = 200;

  StringRef Source;
  std::vector<ConditionNode> &Nodes;
  SmallVector<Item, 16> Items;
  size_t Pos = 0;
  unsigned Depth = 0;

  unsigned add(ConditionNode N) {
    Nodes.push_back(std::move(N));
    return Nodes.size() - 1;
  }
  bool at(Item::Kind K) const {
    return Pos < Items.size() && Items[Pos].K == K;
  }
  bool atToken(Tok K) const {
    return at(Item::Word) && Items[Pos].T->Kind == K;
  }

  std::optional<unsigned>
  binary(Item::Kind K, ConditionNode::Kind NK,
         std::optional<unsigned> (ConditionParser::*Sub)()) {
    std::optional<unsigned> L = (this->*Sub)();
    while (L && at(K)) {
      ++Pos;
      std::optional<unsigned> R = (this->*Sub)();
      if (!R)
        return std::nullopt;
      ConditionNode N;
      N.K = NK;
      N.LHS = *L;
      N.RHS = *R;
      N.Height = std::max(Nodes[*L].Height, Nodes[*R].Height) + 1;
      // Evaluation recurses: a tree too tall for a worker's stack is no
      // condition this reader takes.
      if (N.Height > MaxDepth)
        return std::nullopt;
      L = add(std::move(N));
    }
    return L;
  }
  std::optional<unsigned> parseOr() {
    return binary(Item::Or, ConditionNode::Or, &ConditionParser::parseAnd);
  }
  std::optional<unsigned> parseAnd() {
    return binary(Item::And, ConditionNode::And, &ConditionParser::parseUnary);
  }

  std::optional<unsigned> parseUnary() {
    if (++Depth > MaxDepth)
      return std::nullopt;
    std::optional<unsigned> Result;
    if (at(Item::Not)) {
      ++Pos;
      if (std::optional<unsigned> Operand = parseUnary()) {
        ConditionNode N;
        N.K = ConditionNode::Not;
        N.LHS = *Operand;
        N.Height = Nodes[*Operand].Height + 1;
        if (N.Height <= MaxDepth)
          Result = add(std::move(N));
      }
    } else {
      Result = parsePrimary();
    }
    --Depth;
    return Result;
  }

  std::optional<unsigned> parsePrimary() {
    if (atToken(Tok::LParen)) {
      ++Pos;
      std::optional<unsigned> Inner = parseOr();
      if (!Inner || !atToken(Tok::RParen))
        return std::nullopt;
      ++Pos;
      return Inner;
    }
    if (!atToken(Tok::Ident))
      return std::nullopt;
    const Token &Word = *Items[Pos++].T;
    ConditionNode N;
    if (!Word.Backticked && (Word.Text == "true" || Word.Text == "false")) {
      N.K = ConditionNode::Literal;
      N.Value = Word.Text == "true";
      return add(std::move(N));
    }
    if (Word.Text.starts_with("$") && Word.Text.size() > 1) {
      N.K = ConditionNode::Call;
      N.Text = "$";
      N.Args.push_back(Word.Text.drop_front().str());
      return add(std::move(N));
    }
    N.Text = Word.Text.str();
    if (!atToken(Tok::LParen)) {
      N.K = ConditionNode::Name;
      return add(std::move(N));
    }
    // A call: its arguments are kept as written, for the check to read.
    size_t Open = Items[Pos].T->Offset;
    unsigned Parens = 0;
    for (; Pos < Items.size(); ++Pos) {
      if (atToken(Tok::LParen))
        ++Parens;
      else if (atToken(Tok::RParen) && --Parens == 0)
        break;
    }
    if (Pos == Items.size())
      return std::nullopt;
    StringRef Inside = Source.slice(Open + 1, Items[Pos++].T->Offset).trim();
    N.K = ConditionNode::Call;
    if (!Inside.empty()) {
      SmallVector<StringRef, 2> Args;
      Inside.split(Args, ',');
      for (StringRef A : Args)
        N.Args.push_back(A.trim().str());
    }
    return add(std::move(N));
  }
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
  // Per open #if block, its current clause.
  SmallVector<int, 4> Open;
  SmallVector<Token, 16> Condition;
  Token T = S.nextInteresting();
  while (T.Kind != Tok::Eof) {
    if (T.Kind == Tok::PoundKeyword) {
      PrefixAccess.reset();
      if (T.Text == "endif") {
        if (!Open.empty())
          Open.pop_back();
        T = S.nextInteresting();
        continue;
      }
      // A stray #else or #elseif belongs to no block and is passed over.
      bool Opens = T.Text == "if";
      IfClause Clause;
      if (!Opens) {
        if (Open.empty()) {
          T = S.nextInteresting();
          continue;
        }
        Clause.Previous = Open.back();
        Clause.Parent = Result.Clauses[Open.back()].Parent;
      } else if (!Open.empty()) {
        Clause.Parent = Open.back();
      }
      if (T.Text != "else") {
        // The condition runs to the end of its line, or further while a
        // parenthesis is open.
        Condition.clear();
        unsigned Depth = 0;
        bool AfterCanImport = false, InCanImport = false;
        T = S.next();
        // It also goes on across a line break next to `&&` or `||`, unless
        // what follows cannot be part of it.
        auto Joins = [](const Token &Op) {
          return Op.Kind == Tok::Operator &&
                 (Op.Text.starts_with("&&") || Op.Text.starts_with("||"));
        };
        while (T.Kind != Tok::Eof && T.Kind != Tok::PoundKeyword &&
               (!T.NewlineBefore || Depth > 0 || Joins(T) ||
                (!Condition.empty() && Joins(Condition.back()) &&
                 !startsDeclaration(T)))) {
          if (InCanImport && T.Kind == Tok::Ident)
            Result.CanImportModules.push_back(T.Text.str());
          InCanImport = AfterCanImport && T.Kind == Tok::LParen;
          AfterCanImport =
              T.Kind == Tok::Ident && !T.Backticked && T.Text == "canImport";
          if (T.Kind == Tok::LParen)
            ++Depth;
          else if (T.Kind == Tok::RParen && Depth > 0)
            --Depth;
          Condition.push_back(T);
          T = S.next();
        }
        Clause.Condition =
            ConditionParser(Source, Condition, Result.Conditions).parse();
      } else {
        T = S.nextInteresting();
      }
      Result.Clauses.push_back(Clause);
      int Index = Result.Clauses.size() - 1;
      if (Opens)
        Open.push_back(Index);
      else
        Open.back() = Index;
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
      if (PrefixAccess) {
        D.Access = *PrefixAccess;
        D.HasAccessModifier = true;
      }
      std::tie(D.Line, D.Column) = Lines.locate(Import.Offset);
      D.Clause = Open.empty() ? -1 : Open.back();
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
