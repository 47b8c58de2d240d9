//===- SyntaxSupport.cpp - Builder entry points the generator uses --------===//

#include "SyntaxSupport.h"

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

} // namespace callforge
