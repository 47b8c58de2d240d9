//===- SyntaxFuzzer.cpp - libFuzzer entry: parse bytes, check the round trip //
//
// Any byte string must parse into a tree whose text is the input, through
// both the whole-file parse and the single-node entry points that the
// generator uses. A difference aborts, so libFuzzer saves the input.
//
//===----------------------------------------------------------------------===//

#include "tovik/syntax/Lexer.h"
#include "tovik/syntax/Parser.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace tovik::syntax;

namespace {

void check(bool OK, const char *What, const std::string &Printed,
           llvm::StringRef Input) {
  if (OK)
    return;
  fprintf(stderr, "%s: round trip differs (%zu input bytes, %zu printed)\n",
          What, Input.size(), Printed.size());
  abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  llvm::StringRef Input(reinterpret_cast<const char *>(Data), Size);

  std::string Lexed;
  LexedTokens Tokens = lex(Input);
  for (size_t I = 0; I != Tokens.size(); ++I) {
    Lexed += Tokens.leading(I);
    Lexed += Tokens.text(I);
    Lexed += Tokens.trailing(I);
  }
  check(Lexed == Input, "lex", Lexed, Input);

  SourceFileSyntax File = Parser::parse(Input);
  std::string Printed = File.description();
  check(Printed == Input, "parse", Printed, Input);
  check(File.totalLength() == Size, "totalLength", Printed, Input);

  // The single-node entry points see short, builder-like texts.
  if (Size < 512) {
    std::string D = Parser::parseDecl(Input).description();
    check(D == Input, "parseDecl", D, Input);
    std::string E = Parser::parseExpr(Input).description();
    check(E == Input, "parseExpr", E, Input);
    std::string T = Parser::parseType(Input).description();
    check(T == Input, "parseType", T, Input);
    std::string B = Parser::parseCodeBlock(Input).description();
    check(B == Input, "parseCodeBlock", B, Input);
    std::string P = Parser::parseFunctionParameter(Input).description();
    check(P == Input, "parseFunctionParameter", P, Input);
    std::string S = Parser::parseStmt(Input).description();
    check(S == Input, "parseStmt", S, Input);
    std::string K = Parser::makeToken(Input).description();
    check(K == Input, "makeToken", K, Input);
  }
  return 0;
}
