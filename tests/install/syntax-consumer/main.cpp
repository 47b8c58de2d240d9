// Uses the installed syntax library: parses the declaration given as
// argv[1], walks it and prints the function, its parameters and the number
// of tokens, then checks that the tree's text is the input.
#include "tovik/syntax/Parser.h"
#include "tovik/syntax/SyntaxVisitor.h"

#include <cstdio>
#include <string>

using namespace tovik::syntax;

namespace {
class Printer : public SyntaxVisitor {
public:
  Printer() : SyntaxVisitor(SyntaxTreeViewMode::sourceAccurate) {}
  unsigned Tokens = 0;

  SyntaxVisitorContinueKind visit(const FunctionDeclSyntax &Node) override {
    std::printf("function %s\n", Node.name().text().str().c_str());
    return SyntaxVisitorContinueKind::visitChildren;
  }
  SyntaxVisitorContinueKind
  visit(const FunctionParameterSyntax &Node) override {
    std::printf("parameter %s\n", Node.firstName().text().str().c_str());
    return SyntaxVisitorContinueKind::visitChildren;
  }
  SyntaxVisitorContinueKind visit(const TokenSyntax &) override {
    ++Tokens;
    return SyntaxVisitorContinueKind::visitChildren;
  }
};
} // namespace

int main(int Argc, char **Argv) {
  if (Argc != 2) {
    std::fprintf(stderr, "usage: %s DECLARATION\n", Argv[0]);
    return 2;
  }
  std::string Source = Argv[1];
  DeclSyntax Decl = Parser::parseDecl(Source);
  Printer P;
  P.walk(Decl);
  std::printf("tokens %u\n", P.Tokens);
  std::printf("round trip %s\n",
              Decl.description() == Source ? "equal" : "different");
  return 0;
}
