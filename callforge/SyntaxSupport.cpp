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
  return Parser::parse(Source->getBuffer());
}

ExprSyntax parseExpr(StringRef Text) { return Parser::parseExpr(Text); }

CodeBlockSyntax parseCodeBlock(StringRef Text) {
  return Parser::parseCodeBlock(Text);
}

FunctionParameterSyntax parseParameter(StringRef Text) {
  return Parser::parseFunctionParameter(Text);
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
