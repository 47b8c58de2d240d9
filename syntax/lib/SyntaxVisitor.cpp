//===- SyntaxVisitor.cpp - Depth-first tree walk --------------------------===//

#include "tovik/syntax/SyntaxVisitor.h"
#include "Green.h"
#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/SmallVector.h"
#include <algorithm>
#include <cstring>
#include <mutex>

using namespace tovik::syntax;
using namespace tovik::syntax::detail;

namespace {
constexpr size_t NumKinds = 0
#define SYNTAX_KIND(Name) +1
#include "tovik/syntax/SyntaxNodes.def"
    ;
enum : uint8_t { OverridesVisit = 1, OverridesVisitPost = 2 };

const void *vtableOf(const SyntaxVisitor &V) {
  const void *VTable;
  std::memcpy(&VTable, static_cast<const void *>(&V), sizeof(VTable));
  return VTable;
}

#if defined(__x86_64__) && defined(__GXX_ABI_VERSION)
#define TOVIK_FIND_OVERRIDES 1
/// Whether two visitors run the same code for a virtual member function. In
/// the Itanium ABI its pointer holds one plus the offset of its vtable slot.
template <typename MemberFn>
bool sameTarget(const SyntaxVisitor &A, const SyntaxVisitor &B, MemberFn F) {
  struct {
    ptrdiff_t Ptr, Adj;
  } Rep;
  static_assert(sizeof(MemberFn) == sizeof(Rep));
  std::memcpy(&Rep, &F, sizeof(Rep));
  if (!(Rep.Ptr & 1))
    return false;
  auto Entry = [&](const SyntaxVisitor &V) {
    const void *Fn;
    std::memcpy(&Fn, static_cast<const char *>(vtableOf(V)) + Rep.Ptr - 1,
                sizeof(Fn));
    return Fn;
  };
  return Entry(A) == Entry(B);
}
#endif
} // namespace

SyntaxVisitor::~SyntaxVisitor() = default;

void SyntaxVisitor::findOverrides() {
  // Visitors are made often (one per parameter, say), their types are few:
  // each type's table is made once and kept for the process.
  // (Never destroyed: walks may run while static objects are torn down.)
  static std::mutex Lock;
  static auto *Tables = new llvm::DenseMap<const void *, const uint8_t *>;
  const void *VTable = vtableOf(*this);
  std::lock_guard<std::mutex> Guard(Lock);
  const uint8_t *&Table = (*Tables)[VTable];
  if (!Table)
    Table = makeOverrideTable();
  Overridden = Table;
  OverriddenFor = VTable;
}

const uint8_t *SyntaxVisitor::makeOverrideTable() const {
  // Without a way to tell, every kind counts as overridden: slower, same
  // visits.
  auto *Bits = new uint8_t[NumKinds];
  std::fill(Bits, Bits + NumKinds, OverridesVisit | OverridesVisitPost);
#ifdef TOVIK_FIND_OVERRIDES
  const SyntaxVisitor Defaults(ViewMode);
  auto Mark = [&](SyntaxKind K, auto Visit, auto VisitPost) {
    uint8_t B = 0;
    if (!sameTarget(*this, Defaults, Visit))
      B |= OverridesVisit;
    if (!sameTarget(*this, Defaults, VisitPost))
      B |= OverridesVisitPost;
    Bits[size_t(K)] = B;
  };
#define SYNTAX_KIND(Name)                                                      \
  Mark(SyntaxKind::Name,                                                       \
       static_cast<SyntaxVisitorContinueKind (SyntaxVisitor::*)(               \
           const Name##Syntax &)>(&SyntaxVisitor::visit),                      \
       static_cast<void (SyntaxVisitor::*)(const Name##Syntax &)>(             \
           &SyntaxVisitor::visitPost));
#include "tovik/syntax/SyntaxNodes.def"
#endif
  return Bits;
}

SyntaxVisitorContinueKind SyntaxVisitor::dispatchVisit(const Syntax &Node) {
  switch (Node.kind()) {
#define SYNTAX_KIND(Name)                                                      \
  case SyntaxKind::Name:                                                       \
    return visit(Name##Syntax(Node));
#include "tovik/syntax/SyntaxNodes.def"
  }
  return SyntaxVisitorContinueKind::visitChildren;
}

void SyntaxVisitor::dispatchVisitPost(const Syntax &Node) {
  switch (Node.kind()) {
#define SYNTAX_KIND(Name)                                                      \
  case SyntaxKind::Name:                                                       \
    return visitPost(Name##Syntax(Node));
#include "tovik/syntax/SyntaxNodes.def"
  }
}

/// One walk: the path from the walk's root to the current element, whose
/// red values are made only when a visit needs one.
struct SyntaxVisitor::Walk {
  struct Step {
    const GreenElement *Green;
    uint32_t Offset;
    uint32_t Index;
    Syntax Red; // null until needed
  };
  SyntaxVisitor &V;
  llvm::SmallVector<Step, 32> Path;

  Syntax red() {
    size_t I = Path.size() - 1, J = I;
    while (Path[J].Red.isNull())
      --J;
    for (++J; J <= I; ++J)
      Path[J].Red = RedAccess::child(Path[J - 1].Red, Path[J].Green,
                                     Path[J].Offset, Path[J].Index);
    return Path[I].Red;
  }

  /// Visits the last step of the path and what is under it.
  void visitLast() {
    const GreenElement *G = Path.back().Green;
    uint8_t Bits = V.Overridden[size_t(G->Kind)];
    bool Enter = true;
    if (Bits & OverridesVisit)
      Enter =
          V.dispatchVisit(red()) == SyntaxVisitorContinueKind::visitChildren;
    if (Enter && !G->isToken()) {
      const GreenNode *N = asNode(G);
      bool SkipMissing = V.ViewMode == SyntaxTreeViewMode::sourceAccurate;
      uint32_t Offset = Path.back().Offset;
      for (unsigned I = 0, Num = N->numChildren(); I != Num; ++I) {
        const GreenElement *C = N->childAt(I);
        // A token nobody visits has nothing under it either.
        if (C->isToken() && !V.Overridden[size_t(SyntaxKind::Token)]) {
          Offset += C->Width;
          continue;
        }
        if (!(SkipMissing && C->isMissing())) {
          Path.push_back({C, Offset, I, Syntax()});
          visitLast();
          Path.pop_back();
        }
        Offset += C->Width;
      }
    }
    if (Bits & OverridesVisitPost)
      V.dispatchVisitPost(red());
  }
};

void SyntaxVisitor::walk(const Syntax &Node) {
  if (ViewMode == SyntaxTreeViewMode::sourceAccurate && Node.isMissing())
    return;
  // A walk started while a derived constructor runs sees that class's
  // overrides; the table follows the dynamic type.
  if (OverriddenFor != vtableOf(*this))
    findOverrides();
  Walk W{*this, {}};
  W.Path.push_back({Node.green(), Node.position(), Node.indexInParent(), Node});
  W.visitLast();
}
