//===- SyntaxVisitor.h - Depth-first tree walk ------------------*- C++ -*-===//

#ifndef TOVIK_SYNTAX_SYNTAXVISITOR_H
#define TOVIK_SYNTAX_SYNTAXVISITOR_H

#include "tovik/syntax/Syntax.h"

namespace tovik::syntax {

enum class SyntaxVisitorContinueKind { visitChildren, skipChildren };

/// Walks a tree depth-first in source order. visit() runs before a node's
/// children (which are entered unless it returns skipChildren), visitPost()
/// after them. In sourceAccurate mode missing tokens and nodes made only of
/// missing tokens are not visited.
///
/// The walk goes over the immutable tree and makes a Syntax value only for
/// nodes whose visit() or visitPost() is overridden (and their ancestors, so
/// that parent() works): kinds left to the defaults cost no allocation.
class SyntaxVisitor {
public:
  explicit SyntaxVisitor(SyntaxTreeViewMode ViewMode) : ViewMode(ViewMode) {}
  virtual ~SyntaxVisitor();

  SyntaxTreeViewMode viewMode() const { return ViewMode; }

  /// Visits Node and, as the visits decide, its descendants.
  void walk(const Syntax &Node);

#define SYNTAX_KIND(Name)                                                      \
  virtual SyntaxVisitorContinueKind visit(const Name##Syntax &) {              \
    return SyntaxVisitorContinueKind::visitChildren;                           \
  }                                                                            \
  virtual void visitPost(const Name##Syntax &) {}
#include "tovik/syntax/SyntaxNodes.def"

private:
  struct Walk;
  SyntaxVisitorContinueKind dispatchVisit(const Syntax &Node);
  void dispatchVisitPost(const Syntax &Node);
  void findOverrides();
  const uint8_t *makeOverrideTable() const;
  SyntaxTreeViewMode ViewMode;
  /// Per kind: bit 0 set when visit() is overridden, bit 1 for visitPost().
  /// Shared by the visitors of one dynamic type; looked up by the first walk.
  const uint8_t *Overridden = nullptr;
  const void *OverriddenFor = nullptr;
};

} // namespace tovik::syntax

#endif
