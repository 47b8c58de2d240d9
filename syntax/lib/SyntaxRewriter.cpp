//===- SyntaxRewriter.cpp - Rebuilding a tree -----------------------------===//

#include "tovik/syntax/SyntaxRewriter.h"
#include "Green.h"

using namespace tovik::syntax;

SyntaxRewriter::~SyntaxRewriter() = default;

Syntax SyntaxRewriter::dispatch(const Syntax &Node) {
  switch (Node.kind()) {
  case SyntaxKind::Token:
    return visit(TokenSyntax(Node));
#define SYNTAX_COLLECTION(Name, Element)                                       \
  case SyntaxKind::Name:                                                       \
    return visit(Name##Syntax(Node));
#define SYNTAX_NODE(Name, Base)                                                \
  case SyntaxKind::Name:                                                       \
    return visit(Name##Syntax(Node));
#include "tovik/syntax/SyntaxNodes.def"
  }
  return Node;
}

Syntax SyntaxRewriter::rewrite(const Syntax &Node) { return dispatch(Node); }
TypeSyntax SyntaxRewriter::rewrite(const TypeSyntax &Node) {
  return dispatch(Node).as<TypeSyntax>();
}
ExprSyntax SyntaxRewriter::rewrite(const ExprSyntax &Node) {
  return dispatch(Node).as<ExprSyntax>();
}
DeclSyntax SyntaxRewriter::rewrite(const DeclSyntax &Node) {
  return dispatch(Node).as<DeclSyntax>();
}
StmtSyntax SyntaxRewriter::rewrite(const StmtSyntax &Node) {
  return dispatch(Node).as<StmtSyntax>();
}
PatternSyntax SyntaxRewriter::rewrite(const PatternSyntax &Node) {
  return dispatch(Node).as<PatternSyntax>();
}

Syntax SyntaxRewriter::visitChildren(const Syntax &Node) {
  if (Node.isToken())
    return Node;
  Syntax Result = Node;
  bool Changed = false;
  // Children are visited in their original tree so that parents stay
  // readable in overrides; the copy collects the replacements.
  unsigned N = Node.numChildren();
  std::vector<Syntax> NewChildren;
  NewChildren.reserve(N);
  for (unsigned I = 0; I != N; ++I) {
    Syntax C = Node.child(I);
    if (ViewMode == SyntaxTreeViewMode::sourceAccurate && C.isMissing()) {
      NewChildren.push_back(C);
      continue;
    }
    Syntax R = dispatch(C);
    if (R.green() != C.green())
      Changed = true;
    NewChildren.push_back(R);
  }
  if (!Changed)
    return Node;
  for (unsigned I = 0; I != N; ++I)
    if (NewChildren[I].green() != Node.child(I).green())
      Result = Result.withChild(I, NewChildren[I]);
  return Result;
}
