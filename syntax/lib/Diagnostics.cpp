//===- Diagnostics.cpp - Syntax errors as messages with positions ---------===//

#include "tovik/syntax/Diagnostics.h"
#include "llvm/ADT/StringExtras.h"
#include <algorithm>

using namespace llvm;

namespace tovik::syntax {

namespace {

/// The slot of a node kind's child named "name", if it has one.
std::optional<unsigned> nameSlot(SyntaxKind K) {
// The node table expands to one if block per kind, in which every child compares its own name with
// "name". The slot is twice the child's index plus one, so index 1 gives slot 3.
#define SYNTAX_NODE(Name, Base) if (K == SyntaxKind::Name) {
#define CHILD(Node, Name, CapName, Type)                                       \
  if (StringRef(#Name) == "name")                                              \
    return 2 * slots::Node::Name + 1;
#define END_NODE(Name)                                                         \
  return std::nullopt;                                                         \
  }
#include "tovik/syntax/SyntaxNodes.def"
  return std::nullopt;
}

/// What a person calls a node of this kind: "function", "class", or the
/// kind's name in words ("function parameter clause").
std::string kindWords(SyntaxKind K) {
  // Kinds whose everyday word differs from the words in their kind name, or that are listed for
  // directness; the rest fall through to the splitting below.
  switch (K) {
  case SyntaxKind::FunctionDecl:
    return "function";
  case SyntaxKind::StructDecl:
    return "struct";
  case SyntaxKind::ClassDecl:
    return "class";
  case SyntaxKind::ActorDecl:
    return "actor";
  case SyntaxKind::EnumDecl:
    return "enum";
  case SyntaxKind::ProtocolDecl:
    return "protocol";
  case SyntaxKind::ExtensionDecl:
    return "extension";
  case SyntaxKind::TypeAliasDecl:
    return "type alias";
  case SyntaxKind::VariableDecl:
    return "variable";
  case SyntaxKind::InitializerDecl:
    return "initializer";
  case SyntaxKind::DeinitializerDecl:
    return "deinitializer";
  case SyntaxKind::IfConfigDecl:
    return "conditional block";
  case SyntaxKind::IfConfigClause:
    return "conditional clause";
  case SyntaxKind::SourceFile:
    return "file";
  case SyntaxKind::FunctionParameterClause:
    return "parameter list";
  case SyntaxKind::FunctionParameter:
    return "parameter";
  case SyntaxKind::CodeBlockItem:
    return "statement";
  default:
    break;
  }
  StringRef Name = syntaxKindName(K);
  Name.consume_back("Syntax");
  // At most one of the two suffixes is dropped, and Expr is tried only when Decl was not there.
  if (!Name.consume_back("Decl"))
    Name.consume_back("Expr");
  std::string Words;
  for (size_t I = 0; I < Name.size(); ++I) {
    char C = Name[I];
    // Each capital starts a new word, so GenericParameterClause becomes "generic parameter
    // clause". The first letter gets no space before it.
    if (isUpper(C)) {
      if (I)
        Words += ' ';
      Words += toLower(C);
    } else {
      Words += C;
    }
  }
  return Words;
}

/// Text shown in quotes: whitespace runs become one space, long texts are
/// cut.
std::string quoted(StringRef Text) {
  // A whitespace run is only remembered, then written as one space when the next visible character
  // arrives. Leading and trailing whitespace therefore vanishes: "\n a \t b " gives 'a b'.
  std::string Flat;
  bool Space = false;
  for (char C : Text) {
    if (C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\v' ||
        C == '\f') {
      Space = true;
      continue;
    }
    if (Space && !Flat.empty())
      Flat += ' ';
    Space = false;
    Flat += C;
  }
  constexpr size_t Limit = 40;
  // The limit counts bytes and the dots come on top of it. Flat[Cut] is the first byte dropped: if
  // a three-byte character fills bytes 39 to 41, Cut moves from 40 to 39 and the whole character
  // goes.
  if (Flat.size() > Limit) {
    size_t Cut = Limit;
    // Never cut inside a UTF-8 sequence.
    while (Cut > 0 && (static_cast<unsigned char>(Flat[Cut]) & 0xC0) == 0x80)
      --Cut;
    Flat.resize(Cut);
    Flat += "...";
  }
  return "'" + Flat + "'";
}

/// "function 'f'", "class 'Lamp'", "extension of 'Box'", "parameter clause".
std::string describe(const Syntax &Node) {
  if (Node.isToken())
    return quoted(TokenSyntax(Node).text());
  std::string Words = kindWords(Node.kind());
  // The name is used only when it is a token that is really in the source. With a missing name the
  // node is described by its kind words alone, not by empty quotes.
  if (std::optional<unsigned> Slot = nameSlot(Node.kind()))
    if (std::optional<Syntax> Name = Node.childInSlot(*Slot))
      if (Name->isToken() && !TokenSyntax(*Name).isMissing())
        return Words + " " + quoted(TokenSyntax(*Name).text());
  // An extension is told apart by the type it extends, provided that type was written.
  if (auto Ext = Node.asOpt<ExtensionDeclSyntax>())
    if (!Ext->extendedType().isMissing())
      return Words + " of " + quoted(Ext->extendedType().trimmedDescription());
  return Words;
}

/// A block or clause is named after what it belongs to.
std::string describeOwner(const Syntax &Node) {
  switch (Node.kind()) {
  case SyntaxKind::MemberBlock:
  case SyntaxKind::CodeBlock:
  case SyntaxKind::AccessorBlock:
  case SyntaxKind::MemberBlockItemList:
  case SyntaxKind::CodeBlockItemList:
    // Climbs until it reaches a kind that can be named, so the statement list in a function's body
    // ends up as that function. A block that stands directly as a statement or member item has no
    // such owner and describes itself. At the root the climb stops.
    if (std::optional<Syntax> Parent = Node.parent())
      return Parent->kind() == SyntaxKind::CodeBlockItem ||
                     Parent->kind() == SyntaxKind::MemberBlockItem
                 ? describe(Node)
                 : describeOwner(*Parent);
    return describe(Node);
  case SyntaxKind::IdentifierPattern:
  case SyntaxKind::PatternBinding:
  case SyntaxKind::PatternBindingList:
    // A name being bound is named after the declaration.
    if (std::optional<Syntax> Parent = Node.parent())
      return describeOwner(*Parent);
    return describe(Node);
  case SyntaxKind::FunctionParameterClause:
  case SyntaxKind::GenericParameterClause:
  case SyntaxKind::GenericArgumentClause:
    // "parameter clause of function 'f'"
    for (std::optional<Syntax> P = Node.parent(); P; P = P->parent())
      if (P->is<DeclSyntax>())
        return describe(Node) + " of " + describe(*P);
    return describe(Node);
  default:
    return describe(Node);
  }
}

/// How a missing token is named: its fixed text in quotes, or what it
/// stands for.
std::string expectedToken(const TokenSyntax &Token) {
  // The keyword is checked before the token kind because it gives the exact word to expect.
  if (std::optional<Keyword> K = Token.keyword())
    return "'" + keywordText(*K).str() + "'";
  switch (Token.tokenKind()) {
  case TokenKind::identifier:
  case TokenKind::dollarIdentifier:
    return "name";
  case TokenKind::integerLiteral:
    return "integer";
  case TokenKind::floatLiteral:
    return "number";
  case TokenKind::binaryOperator:
  case TokenKind::prefixOperator:
  case TokenKind::postfixOperator:
    return "operator";
  case TokenKind::stringSegment:
    return "text";
  default:
    break;
  }
  // Punctuation shows its fixed spelling in quotes; a kind without one falls back to its name in
  // the token table.
  StringRef Fixed = tokenKindFixedText(Token.tokenKind());
  if (!Fixed.empty())
    return "'" + Fixed.str() + "'";
  return tokenKindName(Token.tokenKind()).str();
}

/// How a missing node is named: by its category, or by its first token.
std::string expectedNode(const Syntax &Node) {
  // The categories come before the first token: for an absent type, "type" tells the reader more
  // than the name of whichever token would begin it.
  if (Node.is<TypeSyntax>())
    return "type";
  if (Node.is<ExprSyntax>())
    return "expression";
  if (Node.is<PatternSyntax>())
    return "pattern";
  if (Node.is<StmtSyntax>())
    return "statement";
  if (Node.is<DeclSyntax>())
    return "declaration";
  // The view mode must be all, since the tokens of a missing node are themselves missing and the
  // source-accurate view leaves them out.
  if (std::optional<TokenSyntax> First =
          Node.firstToken(SyntaxTreeViewMode::all))
    return expectedToken(*First);
  return kindWords(Node.kind());
}

// Tokens that finish a construct. For these the message says "to end" the owner instead of "in"
// it.
bool isCloser(TokenKind K) {
  return K == TokenKind::rightBrace || K == TokenKind::rightParen ||
         K == TokenKind::rightSquare || K == TokenKind::rightAngle ||
         K == TokenKind::poundEndif;
}

/// "expected ')' to end parameter clause of function 'f'",
/// "expected ':' in function parameter".
std::string expectedMessage(const Syntax &Missing) {
  std::string What;
  bool Closes = false;
  if (Missing.isToken()) {
    TokenSyntax Token(Missing);
    What = expectedToken(Token);
    Closes = isCloser(Token.tokenKind());
  } else {
    What = expectedNode(Missing);
  }
  // Without a parent there is no owner to name, so the message stops after what was expected.
  std::optional<Syntax> Parent = Missing.parent();
  if (!Parent)
    return "expected " + What;
  // A missing semicolon gets the same text whatever its parent is, because naming the surrounding
  // block would not explain it.
  if (Missing.isToken() &&
      TokenSyntax(Missing).tokenKind() == TokenKind::semicolon)
    return "expected ';' to separate statements on one line";
  if (Closes)
    return "expected " + What + " to end " + describeOwner(*Parent);
  return "expected " + What + " in " + describeOwner(*Parent);
}

/// Whether a sibling has text in the source.
bool isPresent(const Syntax &Node) {
  // The length test is needed besides isMissing(): an empty list is not missing, yet has no text.
  return !Node.isMissing() && Node.totalLength() != 0;
}

// Walks the erroneous parts of a tree and turns each error it meets into one message, merging
// unexpected text with a missing sibling right after it.
class Collector {
public:
  // Filled in walk order: a node's children are handled left to right, and a child's own messages
  // come before those of its next sibling.
  std::vector<SyntaxDiagnostic> Diagnostics;

  void visit(const Syntax &Node) {
    // The error flag of a node covers its whole subtree, so parts without errors are left without
    // looking at their children.
    if (!Node.hasError())
      return;
    // Missing tokens are what many messages are about, and only the all view returns them.
    std::vector<Syntax> Children = Node.children(SyntaxTreeViewMode::all);
    for (size_t I = 0; I < Children.size(); ++I) {
      const Syntax &Child = Children[I];
      if (Child.kind() == SyntaxKind::UnexpectedNodes) {
        // Text that stands where a missing token or node is expected
        // makes one message.
        if (I + 1 < Children.size() && isMissingError(Children[I + 1])) {
          // The message points at the text that was found, not at the zero-width place of the
          // missing element, and reads like "expected ')' to end ..., found 'x y'".
          add(Child.positionAfterSkippingLeadingTrivia(),
              expectedMessage(Children[I + 1]) + ", found " +
                  quoted(Child.trimmedDescription()));
          // Steps over the missing sibling, which would otherwise be reported a second time on the
          // next round.
          ++I;
          continue;
        }
        // Unexpected text is reported as a whole. Its children are not visited, so malformed
        // tokens inside it get no message of their own.
        add(Child.positionAfterSkippingLeadingTrivia(),
            "unexpected text " + quoted(Child.trimmedDescription()) + " " +
                place(Children, I, Node));
        continue;
      }
      // A missing node is reported once and not entered; going into it would add a message for
      // each of its missing tokens.
      if (isMissingError(Child)) {
        add(Child.position(), expectedMessage(Child));
        continue;
      }
      if (Child.isToken()) {
        // A present token has no children to visit, so its only possible error is one flagged by
        // the lexer.
        TokenSyntax Token(Child);
        if (Token.hasLexicalError())
          add(Token.positionAfterSkippingLeadingTrivia(),
              "malformed text " + quoted(Token.text()));
        continue;
      }
      visit(Child);
    }
  }

private:
  static bool isMissingError(const Syntax &Node) {
    if (Node.isToken())
      return TokenSyntax(Node).isMissing();
    // A list with nothing in it is not missing; a node made only of missing
    // tokens is.
    return !Node.isCollection() && Node.hasError() && Node.isMissing();
  }

  /// "before function 'f'" when a declaration or other node follows in the
  /// same parent; otherwise "in" the parent's owner.
  static std::string place(const std::vector<Syntax> &Children, size_t I,
                           const Syntax &Parent) {
    // Looks for the nearest following sibling with text, passing over absent ones.
    for (size_t J = I + 1; J < Children.size(); ++J) {
      const Syntax &Next = Children[J];
      if (!isPresent(Next))
        continue;
      // A token is no useful landmark, so the search ends and the parent's owner is named instead.
      if (Next.isToken())
        break;
      // A list has no name a reader would know, so its first element stands for it.
      if (Next.isCollection()) {
        if (Next.numChildren() == 0)
          continue;
        return "before " + describe(Next.child(0));
      }
      return "before " + describe(Next);
    }
    return "in " + describeOwner(Parent);
  }

  void add(uint32_t Offset, std::string Message) {
    Diagnostics.push_back({Offset, std::move(Message)});
  }
};

} // namespace

std::vector<SyntaxDiagnostic> diagnose(const Syntax &Tree) {
  Collector C;
  // Collector::visit() reports on the children of a node, never on the node itself, so a tree that
  // is a single token is handled here.
  if (Tree.isToken()) {
    TokenSyntax Token(Tree);
    if (Token.isMissing())
      C.Diagnostics.push_back({Token.position(), expectedMessage(Token)});
    else if (Token.hasLexicalError())
      C.Diagnostics.push_back({Token.positionAfterSkippingLeadingTrivia(),
                               "malformed text " + quoted(Token.text())});
    // The move is needed because a member of a local object is not moved out by a plain return; it
    // would be copied.
    return std::move(C.Diagnostics);
  }
  C.visit(Tree);
  return std::move(C.Diagnostics);
}

// Text is only viewed, so the caller's buffer must stay alive as long as the converter is used.
SourceLocationConverter::SourceLocationConverter(StringRef Text) : Text(Text) {
  index();
}

// The text is rebuilt from the root even when Tree is a subtree, because node offsets count from
// the start of the whole source. Text then views the copy in Owned.
SourceLocationConverter::SourceLocationConverter(const Syntax &Tree)
    : Owned(Tree.root().description()), Text(Owned) {
  index();
}

void SourceLocationConverter::index() {
  LineStarts.push_back(0);
  for (size_t I = 0, N = Text.size(); I < N; ++I) {
    // CR LF is one line break, while a lone CR or LF also ends a line. "a\r\nb" gives the starts 0
    // and 3.
    if (Text[I] == '\r' && I + 1 < N && Text[I + 1] == '\n')
      ++I;
    if (Text[I] == '\n' || Text[I] == '\r')
      LineStarts.push_back(static_cast<uint32_t>(I + 1));
  }
}

SourceLocationConverter::Location
SourceLocationConverter::location(uint32_t Offset) const {
  // An offset past the end is treated as the end of the text.
  Offset = std::min<uint32_t>(Offset, static_cast<uint32_t>(Text.size()));
  auto It = std::upper_bound(LineStarts.begin(), LineStarts.end(), Offset);
  unsigned Line = static_cast<unsigned>(It - LineStarts.begin());
  return {Line, Offset - LineStarts[Line - 1] + 1};
}

StringRef SourceLocationConverter::lineText(unsigned Line) const {
  // Lines are numbered from 1; a number outside the text gives an empty line.
  if (Line == 0 || Line > LineStarts.size())
    return {};
  size_t Start = LineStarts[Line - 1];
  size_t End = Line < LineStarts.size() ? LineStarts[Line] : Text.size();
  StringRef L = Text.slice(Start, End);
  // LF has to go first, since in a CR LF pair the CR is at the end only after that.
  L.consume_back("\n");
  L.consume_back("\r");
  return L;
}

// Writes three lines: position, severity and message; the source line or a part of it; and a caret
// under the column. Colour changes happen only when Colors is set.
void printDiagnostic(raw_ostream &OS, StringRef FileName,
                     const SourceLocationConverter &Converter,
                     const SyntaxDiagnostic &Diagnostic, StringRef Severity,
                     bool Colors) {
  SourceLocationConverter::Location Loc = Converter.location(Diagnostic.Offset);
  if (Colors)
    OS.changeColor(raw_ostream::SAVEDCOLOR, /*Bold=*/true);
  OS << FileName << ':' << Loc.Line << ':' << Loc.Column << ": ";
  if (Colors)
    OS.changeColor(Severity == "error" ? raw_ostream::RED
                                       : raw_ostream::MAGENTA,
                   /*Bold=*/true);
  OS << Severity << ": ";
  if (Colors)
    OS.changeColor(raw_ostream::SAVEDCOLOR, /*Bold=*/true);
  OS << Diagnostic.Message;
  if (Colors)
    OS.resetColor();
  OS << '\n';
  // A long line is shown around the column only: every error on one huge
  // line would otherwise repeat all of it.
  StringRef Line = Converter.lineText(Loc.Line);
  constexpr size_t MaxShown = 256;
  // Zero-based here. The clamp matters when the offset lies on the line break, which lineText()
  // has cut off.
  size_t Column = std::min<size_t>(Loc.Column - 1, Line.size());
  size_t Start = 0, End = Line.size();
  if (Line.size() > MaxShown) {
    // Centres the window on the column where it can: in a line of 1000 bytes, column 500 shows
    // bytes 372 to 628, and column 100 shows 0 to 256.
    Start = Column > MaxShown / 2 ? Column - MaxShown / 2 : 0;
    End = std::min(Line.size(), Start + MaxShown);
    // The bounds check comes first because End may equal the line's length, where there is no byte
    // to read.
    auto IsContinuation = [&](size_t I) {
      return I < Line.size() &&
             (static_cast<unsigned char>(Line[I]) & 0xC0) == 0x80;
    };
    // Both ends move outward to a character boundary, so the window can exceed MaxShown by a few
    // bytes but never splits valid UTF-8.
    while (Start > 0 && IsContinuation(Start))
      --Start;
    while (IsContinuation(End))
      ++End;
  }
  OS << Line.slice(Start, End) << '\n';
  // The caret lines up under the column: tabs are kept, each other
  // character (not byte) becomes one space.
  std::string Caret;
  // Counting begins at Start because the shown text does. For a tab, a two-byte letter and then
  // the column, the caret follows one tab and one space.
  for (char C : Line.slice(Start, Column))
    if (C == '\t')
      Caret += '\t';
    else if ((static_cast<unsigned char>(C) & 0xC0) != 0x80)
      Caret += ' ';
  if (Colors)
    OS.changeColor(raw_ostream::GREEN, /*Bold=*/true);
  OS << Caret << '^';
  if (Colors)
    OS.resetColor();
  OS << '\n';
}

} // namespace tovik::syntax
