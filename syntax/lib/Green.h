//===- Green.h - Immutable green tree storage -------------------*- C++ -*-===//

#ifndef TOVIK_SYNTAX_LIB_GREEN_H
#define TOVIK_SYNTAX_LIB_GREEN_H

#include "tovik/syntax/Syntax.h"
#include "llvm/ADT/SmallVector.h"
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace tovik::syntax::detail {

enum GreenFlags : uint8_t {
  GF_HasError = 1,     // subtree holds an error
  GF_Missing = 2,      // missing token, or node with only missing tokens
  GF_LexError = 4,     // token bytes flagged by the lexer
  GF_HasPresent = 8,   // subtree holds a present token
  GF_Layout = 16,      // node whose children carry slot numbers
  GF_AtLineStart = 32, // token: newline in leading trivia, or first token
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

/// A node. Children follow the header; layout nodes store only present
/// children and a bit mask of the slots they fill (at most 32 slots).
struct GreenNode : GreenElement {
  uint32_t NumChildren;
  uint32_t SlotMask; // layout nodes: bit s set when slot s holds a child

  const GreenElement *const *children() const {
    return reinterpret_cast<const GreenElement *const *>(this + 1);
  }
  unsigned numChildren() const { return NumChildren; }
  const GreenElement *childAt(unsigned I) const { return children()[I]; }
  bool isLayout() const { return Flags & GF_Layout; }
  /// Index in the child array of the child in a slot, or -1.
  int indexOfSlot(unsigned Slot) const {
    if (!isLayout() || Slot >= 32 || !(SlotMask & (1u << Slot)))
      return -1;
    return __builtin_popcount(SlotMask & ((1u << Slot) - 1));
  }
  unsigned slotOf(unsigned I) const {
    if (!isLayout())
      return I;
    uint32_t M = SlotMask;
    for (unsigned K = 0; K != I; ++K)
      M &= M - 1;
    return __builtin_ctz(M);
  }
  template <typename Vec> void slotsInto(Vec &S) const {
    S.clear();
    for (uint32_t M = SlotMask; M; M &= M - 1)
      S.push_back(uint8_t(__builtin_ctz(M)));
  }
};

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
  GreenNode *makeNode(SyntaxKind K, bool Layout,
                      llvm::ArrayRef<const GreenElement *> Children,
                      llvm::ArrayRef<uint8_t> Slots);
};

/// Lexes a buffer into green tokens; the last is endOfFile. The tokens view
/// the buffer, which must outlive them.
void lexGreen(llvm::StringRef Source, TokenArray &Out);

/// Shared empty node of a collection kind; needs no arena.
const GreenNode *emptyCollection(SyntaxKind K);

/// A red value's place in its tree. Only a root holds the arena: the others
/// keep it alive through their parent chain.
struct SyntaxData {
  mutable std::atomic<uint32_t> Refs{1};
  uint32_t IndexInParent = 0;
  const GreenElement *Green = nullptr;
  SyntaxDataRef Parent;
  uint32_t Offset = 0;
  std::shared_ptr<SyntaxArena> Arena; // roots only

  /// The arena of the tree this value belongs to.
  const std::shared_ptr<SyntaxArena> &arena() const {
    const SyntaxData *D = this;
    while (D->Parent)
      D = D->Parent.get();
    return D->Arena;
  }
};

/// Makes red values where the public interface has no way to.
struct RedAccess {
  /// The child of Parent holding G, at the given offset and index, both
  /// already known to the caller.
  static Syntax child(const Syntax &Parent, const GreenElement *G,
                      uint32_t Offset, uint32_t Index);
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
