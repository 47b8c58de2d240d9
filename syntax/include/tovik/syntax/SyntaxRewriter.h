//===- SyntaxRewriter.h - Rebuilding a tree ---------------------*- C++ -*-===//

#ifndef TOVIK_SYNTAX_SYNTAXREWRITER_H
#define TOVIK_SYNTAX_SYNTAXREWRITER_H

#include "tovik/syntax/Syntax.h"

namespace tovik::syntax {

/// Rewrites a tree bottom-up. Each visit() gets a node of its kind and
/// returns its replacement; by default it rewrites the children and rebuilds
/// the node when any child changed. A node that an override returns is not
/// visited again. Results are new roots: the rewritten tree shares unchanged
/// subtrees with the original, which stays whole.
class SyntaxRewriter {
public:
  explicit SyntaxRewriter(
      SyntaxTreeViewMode ViewMode = SyntaxTreeViewMode::sourceAccurate)
      : ViewMode(ViewMode) {}
  virtual ~SyntaxRewriter();

  SyntaxTreeViewMode viewMode() const { return ViewMode; }

  /// Dispatches on the node's kind to the matching visit().
  Syntax rewrite(const Syntax &Node);
  TypeSyntax rewrite(const TypeSyntax &Node);
  ExprSyntax rewrite(const ExprSyntax &Node);
  DeclSyntax rewrite(const DeclSyntax &Node);
  StmtSyntax rewrite(const StmtSyntax &Node);
  PatternSyntax rewrite(const PatternSyntax &Node);

  virtual TokenSyntax visit(const TokenSyntax &Token) { return Token; }
#define SYNTAX_COLLECTION(Name, Element)                                       \
  virtual Name##Syntax visit(const Name##Syntax &Node) {                       \
    return Name##Syntax(visitChildren(Node));                                  \
  }
#define SYNTAX_NODE(Name, Base)                                                \
  virtual Base visit(const Name##Syntax &Node) {                               \
    return Base(visitChildren(Node));                                          \
  }
#include "tovik/syntax/SyntaxNodes.def"

protected:
  /// Rewrites every child and rebuilds the node if any changed.
  Syntax visitChildren(const Syntax &Node);

private:
  Syntax dispatch(const Syntax &Node);
  SyntaxTreeViewMode ViewMode;
};

} // namespace tovik::syntax

#endif
