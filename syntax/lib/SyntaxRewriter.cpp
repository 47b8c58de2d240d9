//===- SyntaxRewriter.cpp - Rebuilding a tree -----------------------------===//

#include "tovik/syntax/SyntaxRewriter.h"
#include "Green.h"

using namespace tovik::syntax;

// Rewrites a syntax tree from the node it is given: the node's kind picks the visit overload for
// its typed wrapper, and visitChildren sends each child back through the same dispatch. A subtree
// in which nothing changed is returned as the original node.
SyntaxRewriter::~SyntaxRewriter() = default;

Syntax SyntaxRewriter::dispatch(const Syntax &Node) {
  switch (Node.kind()) {
#define SYNTAX_KIND(Name)                                                      \
  case SyntaxKind::Name:                                                       \
    return visit(Name##Syntax(Node));
#include "tovik/syntax/SyntaxNodes.def"
  }
  return Node;
}

Syntax SyntaxRewriter::rewrite(const Syntax &Node) { return dispatch(Node); }
// An override reached from here must return something that as<TypeSyntax> accepts, since dispatch
// itself lets through any Syntax.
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
  // Children are visited in the original tree so that overrides can read
  // parents; the node is rebuilt once if any child changed.
  std::vector<Syntax> Children = Node.children(SyntaxTreeViewMode::all);
  bool Changed = false;
  for (Syntax &C : Children) {
    // The skipped child stays in Children, so the rebuilt node keeps every slot at its index.
    if (ViewMode == SyntaxTreeViewMode::sourceAccurate && C.isMissing())
      continue;
    Syntax R = dispatch(C);
    // Compares green identity, not text: a replacement that reads the same still counts as a
    // change.
    if (R.green() != C.green()) {
      C = R;
      Changed = true;
    }
  }
  if (!Changed)
    return Node;
  return detail::replaceChildren(Node, Children);
}
