//===- Green.h - Immutable green tree storage -------------------*- C++ -*-===//

#ifndef TOVIK_SYNTAX_LIB_GREEN_H
#define TOVIK_SYNTAX_LIB_GREEN_H

#include "tovik/syntax/Syntax.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/Support/Compiler.h"
#include "llvm/Support/MemoryBuffer.h"
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace tovik::syntax::detail {

enum GreenFlags : uint8_t {
  GF_HasError = 1,      // subtree holds an error
  GF_Missing = 2,       // missing token, or node with only missing tokens
  GF_LexError = 4,      // token bytes flagged by the lexer
  GF_HasPresent = 8,    // subtree holds a present token
  GF_Layout = 16,       // node whose children carry slot numbers
  GF_AtLineStart = 32,  // token: newline in leading trivia, or first token
  GF_WideChildren = 64, // node: children held as pointers, not offsets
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
  TokenKind tokKind() const { return TokenKind(Extra); }
  uint32_t trailLen() const { return Width - LeadLen - TextLen; }
  bool isAtLineStart() const { return Flags & GF_AtLineStart; }
  bool hasLexError() const { return Flags & GF_LexError; }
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

/// A node: a 12-byte header, then one reference per present child. Layout
/// nodes store only present children and a bit mask of the slots they fill
/// (at most 32 slots), so their count is the mask's population; collections
/// store the count itself in the same field.
///
/// A child reference is normally a signed 32-bit offset from the node, in
/// 4-byte units (every element is 4-aligned), which halves the tree against
/// plain pointers. When some child is out of that range (a node built by a
/// setter in a small heap block pointing into a large mapping), the node
/// holds 8-byte pointers instead and says so with GF_WideChildren.
struct GreenNode : GreenElement {
  uint32_t CountOrMask;

  bool isLayout() const { return Flags & GF_Layout; }
  bool hasWideChildren() const { return Flags & GF_WideChildren; }
  unsigned numChildren() const {
    return isLayout() ? unsigned(__builtin_popcount(CountOrMask)) : CountOrMask;
  }
  /// Layout nodes: bit s set when slot s holds a child.
  uint32_t slotMask() const { return isLayout() ? CountOrMask : 0; }

  const GreenElement *childAt(unsigned I) const {
    const char *Refs = reinterpret_cast<const char *>(this) + sizeof(GreenNode);
    if (LLVM_LIKELY(!hasWideChildren())) {
      int32_t R;
      memcpy(&R, Refs + 4 * size_t(I), 4);
      return reinterpret_cast<const GreenElement *>(uintptr_t(this) +
                                                    uintptr_t(intptr_t(R) * 4));
    }
    const GreenElement *P;
    memcpy(&P, Refs + 8 * size_t(I), 8);
    return P;
  }
  template <typename Vec> void appendChildren(Vec &V) const {
    for (unsigned I = 0, N = numChildren(); I != N; ++I)
      V.push_back(childAt(I));
  }
  /// Index in the child array of the child in a slot, or -1.
  int indexOfSlot(unsigned Slot) const {
    if (!isLayout() || Slot >= 32 || !(CountOrMask & (1u << Slot)))
      return -1;
    return __builtin_popcount(CountOrMask & ((1u << Slot) - 1));
  }
  unsigned slotOf(unsigned I) const {
    if (!isLayout())
      return I;
    uint32_t M = CountOrMask;
    for (unsigned K = 0; K != I; ++K)
      M &= M - 1;
    return __builtin_ctz(M);
  }
  template <typename Vec> void slotsInto(Vec &S) const {
    S.clear();
    for (uint32_t M = slotMask(); M; M &= M - 1)
      S.push_back(uint8_t(__builtin_ctz(M)));
  }
};
static_assert(sizeof(GreenNode) == 12 && alignof(GreenNode) == 4);

/// Large blocks come from huge-page-backed mappings: page faults dominate
/// the cost of building a big tree otherwise.
void *mapLarge(size_t Bytes);
void unmapLarge(void *P, size_t Bytes);
/// Asks for huge pages over the 2 MiB-aligned part of a large buffer.
void adviseHugePages(void *P, size_t Bytes);
constexpr size_t LargeBlock = size_t(1) << 20;

/// A bump allocator whose first block can be sized for the expected tree.
class ArenaAllocator {
public:
  ArenaAllocator() = default;
  ArenaAllocator(const ArenaAllocator &) = delete;
  ArenaAllocator &operator=(const ArenaAllocator &) = delete;
  ~ArenaAllocator() {
    for (auto &B : Blocks) {
      if (B.second >= LargeBlock)
        unmapLarge(B.first, B.second);
      else
        free(B.first);
    }
  }
  void sizeHint(size_t Bytes) { NextBlock = std::max(NextBlock, Bytes); }
  void *Allocate(size_t N, size_t Align) {
    uintptr_t P = (uintptr_t(Cur) + Align - 1) & ~uintptr_t(Align - 1);
    if (!Cur || P + N > uintptr_t(End)) {
      newBlock(N + Align);
      P = (uintptr_t(Cur) + Align - 1) & ~uintptr_t(Align - 1);
    }
    Cur = reinterpret_cast<char *>(P + N);
    Used += N;
    return reinterpret_cast<void *>(P);
  }
  template <typename T> T *Allocate(size_t N = 1) {
    return static_cast<T *>(Allocate(sizeof(T) * N, alignof(T)));
  }
  size_t bytesUsed() const { return Used; }

private:
  void newBlock(size_t Min) {
    size_t Size = std::max(NextBlock, Min);
    void *B = Size >= LargeBlock ? mapLarge(Size) : malloc(Size);
    Blocks.push_back({B, Size});
    Cur = static_cast<char *>(B);
    End = Cur + Size;
    NextBlock = std::min<size_t>(Size * 2, size_t(64) << 20);
  }
  char *Cur = nullptr, *End = nullptr;
  size_t NextBlock = 1024;
  size_t Used = 0;
  std::vector<std::pair<void *, size_t>> Blocks;
};

struct GreenToken;

/// Token storage of a parsed buffer: at most one token per byte plus the
/// end of input, so one mapping of that bound never moves.
class TokenArray {
public:
  TokenArray() = default;
  TokenArray(const TokenArray &) = delete;
  TokenArray &operator=(const TokenArray &) = delete;
  ~TokenArray();
  void reserveFor(size_t SourceBytes);
  GreenToken &emplace_back();
  GreenToken &back() { return Data[Size - 1]; }
  const GreenToken &back() const { return Data[Size - 1]; }
  bool empty() const { return Size == 0; }
  size_t size() const { return Size; }
  GreenToken *data() { return Data; }
  const GreenToken *data() const { return Data; }
  GreenToken &operator[](size_t I) { return Data[I]; }
  const GreenToken &operator[](size_t I) const { return Data[I]; }
  const GreenToken *begin() const { return Data; }
  const GreenToken *end() const { return Data + Size; }

private:
  GreenToken *Data = nullptr;
  size_t Size = 0, Cap = 0, Bytes = 0;
};

/// Owns green elements and the text they view. Arenas that hold elements
/// referring into other arenas keep those alive.
class SyntaxArena {
public:
  ArenaAllocator Alloc;
  std::vector<std::shared_ptr<SyntaxArena>> Deps;
  /// Tokens of a parsed buffer; nodes point into this array.
  TokenArray Tokens;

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
  /// Nodes without children are shared per kind within the arena.
  const GreenNode *makeNode(SyntaxKind K, bool Layout,
                            llvm::ArrayRef<const GreenElement *> Children,
                            llvm::ArrayRef<uint8_t> Slots);
  /// The arena's node of kind K without children. Kept in the arena rather
  /// than in static storage so that parents can reach it with a short
  /// offset.
  const GreenNode *emptyNode(SyntaxKind K, bool Layout);

  /// Text the tree views when the parse was handed an owned buffer.
  std::unique_ptr<llvm::MemoryBuffer> Buffer;

private:
  std::unique_ptr<const GreenNode *[]> Empties;
};

/// Lexes a buffer into green tokens; the last is endOfFile. The tokens view
/// the buffer, which must outlive them.
void lexGreen(llvm::StringRef Source, TokenArray &Out);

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
