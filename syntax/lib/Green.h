//===- Green.h - Immutable green tree storage -------------------*- C++ -*-===//

#ifndef TOVIK_SYNTAX_LIB_GREEN_H
#define TOVIK_SYNTAX_LIB_GREEN_H

#include "tovik/syntax/Syntax.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/Support/Allocator.h"
#include <memory>
#include <vector>

namespace tovik::syntax::detail {

enum GreenFlags : uint8_t {
  GF_HasError = 1,   // subtree holds an error
  GF_Missing = 2,    // missing token, or node with only missing tokens
  GF_LexError = 4,   // token bytes flagged by the lexer
  GF_HasPresent = 8, // subtree holds a present token
  GF_Layout = 16,    // node whose children carry slot numbers
};

struct GreenElement {
  SyntaxKind Kind;
  uint8_t Flags;
  uint8_t Extra; // token: TokenKind
  uint32_t Width;

  bool isToken() const { return Kind == SyntaxKind::Token; }
  bool hasError() const { return Flags & GF_HasError; }
  bool isMissing() const { return Flags & GF_Missing; }
};

struct GreenToken : GreenElement {
  static constexpr uint32_t MaxTextLen = (1u << 24) - 1;
  const char *Start; // start of leading trivia
  uint32_t LeadLen;
  uint32_t TextLen : 24;
  uint32_t KW : 8; // keyword + 1, or 0

  TokenKind tokenKind() const { return TokenKind(Extra); }
  llvm::StringRef leading() const { return {Start, LeadLen}; }
  llvm::StringRef text() const { return {Start + LeadLen, TextLen}; }
  llvm::StringRef trailing() const {
    return {Start + LeadLen + TextLen, Width - LeadLen - TextLen};
  }
  llvm::StringRef full() const { return {Start, Width}; }
  std::optional<Keyword> keyword() const {
    if (!KW)
      return std::nullopt;
    return Keyword(KW - 1);
  }
};

/// A node. Children follow the header; layout nodes store only present
/// children, each with its slot number in a byte array after the pointers.
struct GreenNode : GreenElement {
  uint32_t NumChildren;
  uint32_t Pad;

  const GreenElement *const *children() const {
    return reinterpret_cast<const GreenElement *const *>(this + 1);
  }
  const GreenElement *childAt(unsigned I) const { return children()[I]; }
  const uint8_t *slots() const {
    return reinterpret_cast<const uint8_t *>(children() + NumChildren);
  }
  bool isLayout() const { return Flags & GF_Layout; }
  /// Index in the child array of the child in a slot, or -1.
  int indexOfSlot(unsigned Slot) const {
    if (!isLayout())
      return -1;
    const uint8_t *S = slots();
    for (unsigned I = 0; I != NumChildren; ++I)
      if (S[I] == Slot)
        return I;
    return -1;
  }
  unsigned slotOf(unsigned I) const { return isLayout() ? slots()[I] : I; }
};

/// Owns green elements and the text they view. Arenas that hold elements
/// referring into other arenas keep those alive.
class SyntaxArena {
public:
  llvm::BumpPtrAllocator Alloc;
  std::vector<std::shared_ptr<SyntaxArena>> Deps;

  void addDep(const std::shared_ptr<SyntaxArena> &A) {
    if (!A || A.get() == this)
      return;
    for (auto &D : Deps)
      if (D == A)
        return;
    Deps.push_back(A);
  }
  llvm::StringRef copyText(llvm::StringRef T) {
    if (T.empty())
      return {};
    char *P = Alloc.Allocate<char>(T.size());
    memcpy(P, T.data(), T.size());
    return {P, T.size()};
  }

  GreenToken *makeToken(TokenKind K, const char *Start, uint32_t LeadLen,
                        uint32_t TextLen, uint32_t TrailLen, uint8_t Flags,
                        std::optional<Keyword> KW) {
    auto *T = new (Alloc.Allocate<GreenToken>()) GreenToken;
    T->Kind = SyntaxKind::Token;
    T->Extra = uint8_t(K);
    T->Width = LeadLen + TextLen + TrailLen;
    T->Start = Start;
    T->LeadLen = LeadLen;
    assert(TextLen <= GreenToken::MaxTextLen && "token text too long");
    T->TextLen = TextLen;
    T->KW = KW ? unsigned(*KW) + 1 : 0;
    uint8_t F = Flags;
    if (F & GF_Missing)
      F |= GF_HasError;
    else
      F |= GF_HasPresent;
    if (F & GF_LexError)
      F |= GF_HasError;
    T->Flags = F;
    return T;
  }

  /// A token whose text is copied into this arena.
  GreenToken *makeOwnedToken(TokenKind K, llvm::StringRef Lead,
                             llvm::StringRef Text, llvm::StringRef Trail,
                             uint8_t Flags, std::optional<Keyword> KW) {
    size_t N = Lead.size() + Text.size() + Trail.size();
    char *P = N ? Alloc.Allocate<char>(N) : nullptr;
    if (N) {
      memcpy(P, Lead.data(), Lead.size());
      memcpy(P + Lead.size(), Text.data(), Text.size());
      memcpy(P + Lead.size() + Text.size(), Trail.data(), Trail.size());
    }
    return makeToken(K, P, Lead.size(), Text.size(), Trail.size(), Flags, KW);
  }

  /// A node from (slot, child) pairs in slot order; null children skipped.
  GreenNode *makeNode(SyntaxKind K, bool Layout,
                      llvm::ArrayRef<const GreenElement *> Children,
                      llvm::ArrayRef<uint8_t> Slots);
};

/// Shared empty node of a collection kind; needs no arena.
const GreenNode *emptyCollection(SyntaxKind K);

struct SyntaxData {
  std::shared_ptr<const SyntaxData> Parent;
  std::shared_ptr<SyntaxArena> Arena;
  const GreenElement *Green;
  uint32_t Offset;
  uint32_t IndexInParent;
};

inline const GreenNode *asNode(const GreenElement *E) {
  return static_cast<const GreenNode *>(E);
}
inline const GreenToken *asToken(const GreenElement *E) {
  return static_cast<const GreenToken *>(E);
}

/// Number of children of a layout kind (0 for collections).
unsigned numLayoutChildren(SyntaxKind K);

/// Writes all token text of a green subtree.
void writeGreen(const GreenElement *E, llvm::raw_ostream &OS);

} // namespace tovik::syntax::detail

#endif
