//===- SyntaxSupport.cpp - Builder entry points the generator uses --------===//

#include "SyntaxSupport.h"

#include "tovik/syntax/Lexer.h"
#include "tovik/syntax/Parser.h"
#include "llvm/ADT/StringMap.h"

using namespace llvm;
using namespace tovik::syntax;

namespace callforge {

SourceFileSyntax parseSourceFile(StringRef Source) {
  return Parser::parse(Source);
}

SourceFileSyntax parseSourceFile(std::unique_ptr<MemoryBuffer> Source) {
  // The tree views the buffer in place instead of copying the file.
  return Parser::parse(std::move(Source));
}

ExprSyntax parseExpr(StringRef Text) { return Parser::parseExpr(Text); }

CodeBlockSyntax parseCodeBlock(StringRef Text) {
  return Parser::parseCodeBlock(Text);
}

FunctionParameterSyntax parseParameter(StringRef Text) {
  // The receiver parameter is the same for the methods of a type, which come
  // one after the other (with or without a comma after it, inout or not): a
  // few recent parses are kept. Values are immutable, so handing one out
  // again is the same as parsing the text anew.
  struct Entry {
    std::string Text;
    FunctionParameterSyntax Parameter;
  };
  static Entry Recent[4];
  static unsigned Next = 0;
  for (const Entry &E : Recent)
    if (!E.Parameter.isNull() && E.Text == Text)
      return E.Parameter;
  Entry &E = Recent[Next++ % std::size(Recent)];
  E.Text = Text.str();
  E.Parameter = Parser::parseFunctionParameter(Text);
  return E.Parameter;
}

TokenSyntax makeToken(StringRef Text) { return Parser::makeToken(Text); }

bool needsBackticksAsVariableName(const TokenSyntax &Token) {
  // Every argument of every wrapper asks this, and interfaces repeat the same
  // few names endlessly: remember the answer per full token text, which is
  // all the parse depends on.
  static StringMap<bool> Answers;
  std::string Text = Token.description();
  auto [It, Inserted] = Answers.try_emplace(Text, false);
  if (Inserted)
    It->second = Parser::parseDecl("let " + Text).hasError();
  return It->second;
}

std::optional<TokenSyntax> lastPresentToken(const Syntax &Node) {
  if (Node.isToken()) {
    if (Node.as<TokenSyntax>().isMissing())
      return std::nullopt;
    return Node.as<TokenSyntax>();
  }
  for (unsigned I = Node.numChildren(); I-- != 0;)
    if (std::optional<TokenSyntax> T = lastPresentToken(Node.child(I)))
      return T;
  return std::nullopt;
}

/// Whether Node is a top-level item of a source file. The walk sees one
/// such item at a time when the file is parsed item by item, so what lies
/// beyond it must not change the output.
static bool isTopLevelItem(const Syntax &Node, const Syntax &Parent) {
  if (!Node.is<CodeBlockItemSyntax>())
    return false;
  std::optional<Syntax> File = Parent.parent();
  return File && File->is<SourceFileSyntax>();
}

std::optional<TokenSyntax> previousToken(const Syntax &Node) {
  Syntax S = Node;
  while (std::optional<Syntax> Parent = S.parent()) {
    if (isTopLevelItem(S, *Parent))
      return std::nullopt;
    for (unsigned I = S.indexInParent(); I-- != 0;)
      if (std::optional<TokenSyntax> T = Parent->child(I).lastToken())
        return T;
    S = std::move(*Parent);
  }
  return std::nullopt;
}

std::optional<TokenSyntax> nextToken(const Syntax &Node) {
  Syntax S = Node;
  while (std::optional<Syntax> Parent = S.parent()) {
    if (isTopLevelItem(S, *Parent))
      return std::nullopt;
    for (unsigned I = S.indexInParent() + 1, N = Parent->numChildren(); I < N;
         ++I)
      if (std::optional<TokenSyntax> T = Parent->child(I).firstToken())
        return T;
    S = std::move(*Parent);
  }
  return std::nullopt;
}

bool endsInLineComment(const Trivia &Pieces) {
  for (auto It = Pieces.pieces().rbegin(), E = Pieces.pieces().rend(); It != E;
       ++It) {
    if (It->isNewline())
      return false;
    if (It->kind() == TriviaKind::lineComment ||
        It->kind() == TriviaKind::docLineComment)
      return true;
  }
  return false;
}

bool endsInLineComment(StringRef TriviaText) {
  if (!TriviaText.contains("//"))
    return false;
  return endsInLineComment(Trivia::fromText(TriviaText));
}

/// Lexes Left + Joint + Right; true when that gives exactly the two tokens
/// Left and Right, whose kinds are stored in Kinds.
static bool lexesAsTwo(StringRef Left, StringRef Joint, StringRef Right,
                       TokenKind Kinds[2]) {
  std::string Text = (Left + Joint + Right).str();
  LexedTokens Tokens = lex(Text);
  if (Tokens.size() != 3 || Tokens.text(0) != Left || Tokens.text(1) != Right)
    return false;
  Kinds[0] = Tokens[0].Kind;
  Kinds[1] = Tokens[1].Kind;
  return true;
}

bool joinsLike(StringRef Left, StringRef Joint, StringRef Right,
               StringRef RefLeft, StringRef RefJoint, StringRef RefRight) {
  TokenKind Kinds[2], RefKinds[2];
  if (!lexesAsTwo(Left, Joint, Right, Kinds))
    return false;
  // A reference that does not lex cleanly either gives nothing to keep.
  if (!lexesAsTwo(RefLeft, RefJoint, RefRight, RefKinds))
    return true;
  return Kinds[0] == RefKinds[0] && Kinds[1] == RefKinds[1];
}

} // namespace callforge
