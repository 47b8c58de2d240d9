//===- SyntaxVisitor.cpp - Depth-first tree walk --------------------------===//

#include "tovik/syntax/SyntaxVisitor.h"

using namespace tovik::syntax;

SyntaxVisitor::~SyntaxVisitor() = default;

SyntaxVisitorContinueKind SyntaxVisitor::dispatchVisit(const Syntax &Node) {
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
  return SyntaxVisitorContinueKind::visitChildren;
}

void SyntaxVisitor::dispatchVisitPost(const Syntax &Node) {
  switch (Node.kind()) {
  case SyntaxKind::Token:
    return visitPost(TokenSyntax(Node));
#define SYNTAX_COLLECTION(Name, Element)                                       \
  case SyntaxKind::Name:                                                       \
    return visitPost(Name##Syntax(Node));
#define SYNTAX_NODE(Name, Base)                                                \
  case SyntaxKind::Name:                                                       \
    return visitPost(Name##Syntax(Node));
#include "tovik/syntax/SyntaxNodes.def"
  }
}

void SyntaxVisitor::walk(const Syntax &Node) {
  if (ViewMode == SyntaxTreeViewMode::sourceAccurate && Node.isMissing())
    return;
  if (dispatchVisit(Node) == SyntaxVisitorContinueKind::visitChildren)
    for (const Syntax &C : Node.children(ViewMode))
      walk(C);
  dispatchVisitPost(Node);
}
