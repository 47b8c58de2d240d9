//===- Green.h - Immutable green tree storage -------------------*- C++ -*-===//

#ifndef TOVIK_SYNTAX_LIB_GREEN_H
#define TOVIK_SYNTAX_LIB_GREEN_H

#include "tovik/syntax/Lexer.h"
#include "tovik/syntax/Syntax.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/Support/Compiler.h"
#include "llvm/Support/MemAlloc.h"
#include "llvm/Support/MemoryBuffer.h"
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace tovik::syntax::detail {

/// Bits set in V. The baseline x86-64 target has no population-count
/// instruction, and the builtin becomes a library call on every child
/// lookup.
inline unsigned popCount32(uint32_t V) {
  V = V - ((V >> 1) & 0x55555555u);
  V = (V & 0x33333333u) + ((V >> 2) & 0x33333333u);
  V = (V + (V >> 4)) & 0x0F0F0F0Fu;
  return (V * 0x01010101u) >> 24;
}

enum GreenFlags : uint8_t {
  GF_HasError = 1,      // subtree holds an error
  GF_Missing = 2,       // missing token, or node with only missing tokens
  GF_LexError = 4,      // token bytes flagged by the lexer
  GF_HasPresent = 8,    // subtree holds a present token
  GF_Layout = 16,       // node whose children carry slot numbers
  GF_AtLineStart = 32,  // token: newline in leading trivia, or first token
  GF_WideChildren = 64, // node: children held as pointers, not offsets
  GF_WideToken = 128,   // token: text described out of line
  GF_ShortHeader = 128, // node: count or mask in Extra, header of 8 bytes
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

class ArenaAllocator;

/// Where a token's text lives, for tokens that do not fit the short form.
struct GreenTokenText {
  const char *Start;
  uint32_t LeadLen;
  uint32_t TextLen;
  uint8_t KW;
};

/// A token in 16 bytes. The short form keeps the text's start as a signed
/// byte offset from the token and both lengths in 12 bits each; a token
/// whose text is too far away or too long holds a pointer to a
/// GreenTokenText instead and says so with GF_WideToken. Since the offset
/// is relative to the token's own address, tokens are never copied: they
/// are made in place.
struct GreenToken : GreenElement {
  static constexpr uint32_t MaxTextLen = (1u << 24) - 1;
  static constexpr uint32_t MaxShortLen = (1u << 12) - 1;

  GreenToken() = default;
  GreenToken(const GreenToken &) = delete;
  GreenToken &operator=(const GreenToken &) = delete;

  /// Points the token at its text; Ext provides storage when the short
  /// form cannot express it. Width must be set first.
  void setText(const char *Start, uint32_t LeadLen, uint32_t TextLen,
               uint8_t KWPlusOne, ArenaAllocator &Ext);
  /// Changes the token's kind and keyword, keeping its text.
  void retag(TokenKind K, uint8_t KWPlusOne) {
    Extra = uint8_t(K);
    if (LLVM_UNLIKELY(isWide()))
      ext()->KW = KWPlusOne;
    else
      Packed = (Packed & 0xFFFFFF) | (uint32_t(KWPlusOne) << 24);
  }

  bool isWide() const { return Flags & GF_WideToken; }
  const char *start() const {
    if (LLVM_UNLIKELY(isWide()))
      return ext()->Start;
    return reinterpret_cast<const char *>(uintptr_t(this) +
                                          uintptr_t(intptr_t(Off)));
  }
  uint32_t leadLen() const {
    return LLVM_UNLIKELY(isWide()) ? ext()->LeadLen : Packed & MaxShortLen;
  }
  uint32_t textLen() const {
    return LLVM_UNLIKELY(isWide()) ? ext()->TextLen
                                   : (Packed >> 12) & MaxShortLen;
  }
  /// Keyword + 1, or 0.
  unsigned kwPlusOne() const {
    return LLVM_UNLIKELY(isWide()) ? ext()->KW : Packed >> 24;
  }

  TokenKind tokenKind() const { return TokenKind(Extra); }
  TokenKind tokKind() const { return TokenKind(Extra); }
  uint32_t trailLen() const { return Width - leadLen() - textLen(); }
  bool isAtLineStart() const { return Flags & GF_AtLineStart; }
  bool hasLexError() const { return Flags & GF_LexError; }
  llvm::StringRef leading() const { return {start(), leadLen()}; }
  llvm::StringRef text() const { return {start() + leadLen(), textLen()}; }
  llvm::StringRef trailing() const {
    uint32_t L = leadLen(), T = textLen();
    return {start() + L + T, Width - L - T};
  }
  llvm::StringRef full() const { return {start(), Width}; }
  std::optional<Keyword> keyword() const {
    unsigned KW = kwPlusOne();
    if (!KW)
      return std::nullopt;
    return Keyword(KW - 1);
  }

private:
  GreenTokenText *ext() const {
    GreenTokenText *P;
    memcpy(&P, &Off, sizeof(P));
    return P;
  }
  // Short form: Off, then Packed = LeadLen:12 | TextLen:12 | KW:8. Wide
  // form: the 8 bytes hold a GreenTokenText pointer.
  int32_t Off = 0;
  uint32_t Packed = 0;
};
static_assert(sizeof(GreenToken) == 16 && alignof(GreenToken) == 4);

/// A node: a header, then one reference per present child. Layout nodes
/// store only present children and a bit mask of the slots they fill (at
/// most 32 slots), so their count is the mask's population; collections
/// store the count itself. A count or mask below 256 lives in Extra and the
/// header takes 8 bytes (GF_ShortHeader); otherwise it follows in a 32-bit
/// field and the header takes 12.
///
/// A child reference is normally a signed 32-bit offset from the node, in
/// 4-byte units (every element is 4-aligned), which halves the tree against
/// plain pointers. When some child is out of that range (a node built by a
/// setter in a small heap block pointing into a large mapping), the node
/// holds 8-byte pointers instead and says so with GF_WideChildren.
struct GreenNode : GreenElement {
  /// Only in nodes without GF_ShortHeader; read through countOrMask().
  uint32_t LongCountOrMask;

  bool isLayout() const { return Flags & GF_Layout; }
  bool hasWideChildren() const { return Flags & GF_WideChildren; }
  bool hasShortHeader() const { return Flags & GF_ShortHeader; }
  uint32_t countOrMask() const {
    return hasShortHeader() ? Extra : LongCountOrMask;
  }
  unsigned numChildren() const {
    uint32_t V = countOrMask();
    return isLayout() ? popCount32(V) : V;
  }
  /// Layout nodes: bit s set when slot s holds a child.
  uint32_t slotMask() const { return isLayout() ? countOrMask() : 0; }

  const GreenElement *childAt(unsigned I) const {
    const char *Refs = reinterpret_cast<const char *>(this) +
                       (hasShortHeader() ? 8 : sizeof(GreenNode));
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
    uint32_t M = slotMask();
    if (Slot >= 32 || !(M & (1u << Slot)))
      return -1;
    return int(popCount32(M & ((1u << Slot) - 1)));
  }
  unsigned slotOf(unsigned I) const {
    if (!isLayout())
      return I;
    uint32_t M = countOrMask();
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
/// the cost of building a big tree otherwise. Like every allocation of the
/// library, a failure goes to llvm::report_bad_alloc_error.
void *mapLarge(size_t Bytes, const void *Hint = nullptr);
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
  void sizeHint(size_t Bytes) {
    NextBlock = std::max(NextBlock, Bytes);
    // A large tree goes in one block from the start: nodes there pointing
    // at elements in the inline room would need the wide form.
    if (Cur == Inline && Bytes > sizeof(Inline))
      End = Cur;
  }
  void *Allocate(size_t N, size_t Align) {
    uintptr_t P = (uintptr_t(Cur) + Align - 1) & ~uintptr_t(Align - 1);
    if (LLVM_UNLIKELY(P + N > uintptr_t(End) || !Cur))
      return allocateInNewBlock(N, Align);
    Cur = reinterpret_cast<char *>(P + N);
    Used += N;
    return reinterpret_cast<void *>(P);
  }
  template <typename T> T *Allocate(size_t N = 1) {
    return static_cast<T *>(Allocate(sizeof(T) * N, alignof(T)));
  }
  size_t bytesUsed() const { return Used; }

  /// A point the allocator can go back to, freeing what came after it.
  struct Mark {
    size_t NumBlocks;
    char *Cur, *End;
    size_t NextBlock, Used;
  };
  Mark mark() const { return {Blocks.size(), Cur, End, NextBlock, Used}; }
  /// Frees everything allocated since M; nothing made since may be used.
  void rewind(const Mark &M) {
    while (Blocks.size() > M.NumBlocks) {
      auto [P, Size] = Blocks.back();
      if (Size >= LargeBlock)
        unmapLarge(P, Size);
      else
        free(P);
      Blocks.pop_back();
    }
    Cur = M.Cur;
    End = M.End;
    NextBlock = M.NextBlock;
    Used = M.Used;
  }

private:
  // Out of line so that callers, inlined in the parser's hottest paths,
  // keep their registers.
  LLVM_ATTRIBUTE_NOINLINE void *allocateInNewBlock(size_t N, size_t Align) {
    newBlock(N + Align);
    uintptr_t P = (uintptr_t(Cur) + Align - 1) & ~uintptr_t(Align - 1);
    Cur = reinterpret_cast<char *>(P + N);
    Used += N;
    return reinterpret_cast<void *>(P);
  }
  void newBlock(size_t Min) {
    size_t Size = std::max(NextBlock, Min);
    void *B = Size >= LargeBlock ? mapLarge(Size) : llvm::safe_malloc(Size);
    Blocks.push_back({B, Size});
    Cur = static_cast<char *>(B);
    End = Cur + Size;
    NextBlock = std::min<size_t>(Size * 2, size_t(64) << 20);
  }
  // Most arenas hold one node made by a setter: it fits in the arena
  // itself, with no block of its own to allocate and free.
  alignas(8) char Inline[128];
  char *Cur = Inline, *End = Inline + sizeof(Inline);
  size_t NextBlock = 1024;
  size_t Used = 0;
  llvm::SmallVector<std::pair<void *, size_t>, 2> Blocks;
};

inline void GreenToken::setText(const char *Start, uint32_t LeadLen,
                                uint32_t TextLen, uint8_t KWPlusOne,
                                ArenaAllocator &Ext) {
  intptr_t D = Start ? intptr_t(uintptr_t(Start) - uintptr_t(this)) : 0;
  assert((Start || Width == 0) && "text without a start");
  if (LLVM_LIKELY(D == intptr_t(int32_t(D)) && LeadLen <= MaxShortLen &&
                  TextLen <= MaxShortLen)) {
    Flags &= ~GF_WideToken;
    Off = int32_t(D);
    Packed = LeadLen | (TextLen << 12) | (uint32_t(KWPlusOne) << 24);
    return;
  }
  auto *X = new (Ext.Allocate<GreenTokenText>()) GreenTokenText;
  X->Start = Start;
  X->LeadLen = LeadLen;
  X->TextLen = TextLen;
  X->KW = KWPlusOne;
  Flags |= GF_WideToken;
  memcpy(&Off, &X, sizeof(X));
}

/// Token storage of a parsed buffer, in one mapping that never moves: room
/// for the tokens a lexer counted in it first, or for a small buffer for
/// the most it can hold (one per byte and the end of input).
class TokenArray {
public:
  TokenArray() = default;
  TokenArray(const TokenArray &) = delete;
  TokenArray &operator=(const TokenArray &) = delete;
  ~TokenArray();
  /// Room for the tokens of a buffer of SourceBytes (Tokens of them when
  /// known, else the most it can hold), placed near Near if the system
  /// allows so that tokens reach their text in the short form.
  void reserveFor(size_t SourceBytes, const char *Near = nullptr,
                  size_t Tokens = 0);
  /// Like reserveFor, with a copy of Source at the start of the same
  /// block; returns the copy.
  llvm::StringRef reserveWithText(llvm::StringRef Source);
  /// Reserves for Text near it; false when the block landed too far away
  /// for every token to reach Text in the short form.
  bool reserveNear(llvm::StringRef Text);
  /// Frees the block and the tokens in it.
  void release();
  bool reserved() const { return Data; }
  /// Bytes of text copied by reserveWithText.
  size_t textBytes() const { return TextBytes; }
  /// Takes the tokens made in place up to NewEnd.
  void setEnd(GreenToken *NewEnd) {
    assert(NewEnd >= Data + Size && size_t(NewEnd - Data) <= Cap &&
           "token bound exceeded");
    Size = NewEnd - Data;
  }
  /// Storage for the text descriptions of wide tokens.
  ArenaAllocator Ext;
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
  void *Block = nullptr;
  size_t Size = 0, Cap = 0, Bytes = 0, TextBytes = 0;
};

/// Child offsets count 4-byte units in 32 bits: a node reaches children
/// within 8 GiB either way, farther ones need the wide form.
constexpr intptr_t ChildReach = intptr_t(1) << 33;

/// Fills a node's header once its references are in place: in a short
/// node the count field's bytes hold the first reference, so they must not
/// be written over.
inline const GreenNode *finishNode(GreenNode *G, SyntaxKind K, uint8_t F,
                                   uint32_t CountOrMask, uint32_t Width,
                                   uint8_t ChildFlags) {
  G->Kind = K;
  if (CountOrMask <= 0xFF) {
    G->Extra = uint8_t(CountOrMask);
    F |= GF_ShortHeader;
  } else {
    G->Extra = 0;
    G->LongCountOrMask = CountOrMask;
  }
  F |= ChildFlags & GF_HasError;
  if (K == SyntaxKind::UnexpectedNodes)
    F |= GF_HasError;
  if (ChildFlags & GF_HasPresent)
    F |= GF_HasPresent;
  else if (ChildFlags & GF_Missing)
    F |= GF_Missing;
  G->Flags = F;
  G->Width = Width;
  return G;
}

/// Owns green elements and the text they view. Arenas that hold elements
/// referring into other arenas keep those alive.
class SyntaxArena {
public:
  ArenaAllocator Alloc;
  llvm::SmallVector<std::shared_ptr<SyntaxArena>, 2> Deps;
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
    T->Flags = 0;
    assert(TextLen <= GreenToken::MaxTextLen && "token text too long");
    T->setText(Start, LeadLen, TextLen, KW ? unsigned(*KW) + 1 : 0, Alloc);
    uint8_t F = Flags | (T->Flags & GF_WideToken);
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
  /// A layout node whose children fill the slots set in Mask, in order.
  const GreenNode *makeLayoutNode(SyntaxKind K,
                                  llvm::ArrayRef<const GreenElement *> Children,
                                  uint32_t Mask) {
    assert(unsigned(__builtin_popcount(Mask)) == Children.size() &&
           "one slot per child");
    if (Children.size() == 1)
      return makeOneChildNode(K, GF_Layout, Mask, Children[0]);
    return makeNodeImpl(K, GF_Layout, Mask, Children);
  }
  /// A node with one child, as over half of all nodes are: built without
  /// the general loop.
  const GreenNode *makeOneChildNode(SyntaxKind K, uint8_t Form,
                                    uint32_t CountOrMask,
                                    const GreenElement *Child) {
    if (LLVM_UNLIKELY(CountOrMask > 0xFF))
      return makeNodeImpl(K, Form, CountOrMask, Child);
    void *Mem = Alloc.Allocate(sizeof(GreenNode), alignof(GreenNode));
    auto *G = new (Mem) GreenNode;
    intptr_t D = intptr_t(uintptr_t(Child) - uintptr_t(G));
    if (LLVM_UNLIKELY(D < -ChildReach || D >= ChildReach))
      return makeWideNode(K, Form, CountOrMask, Child, Child->Width,
                          Child->Flags);
    int32_t R = int32_t(D >> 2);
    memcpy(static_cast<char *>(Mem) + 8, &R, 4);
    return finishNode(G, K, Form, CountOrMask, Child->Width, Child->Flags);
  }
  /// The arena's node of kind K without children. Kept in the arena rather
  /// than in static storage so that parents can reach it with a short
  /// offset.
  const GreenNode *emptyNode(SyntaxKind K, bool Layout) {
    if (LLVM_LIKELY(Empties)) {
      const GreenNode *E = Empties[size_t(K)];
      if (E && E->isLayout() == Layout)
        return E;
    }
    return makeEmptyNode(K, Layout);
  }

  /// Text the tree views when the parse was handed an owned buffer.
  std::unique_ptr<llvm::MemoryBuffer> Buffer;

  /// Where a parse that may be undone started.
  struct Mark {
    ArenaAllocator::Mark Alloc;
    size_t NumNewEmpties;
  };
  Mark mark() const { return {Alloc.mark(), NewEmpties.size()}; }
  /// Frees the elements made since M: an undone parse leaves nothing.
  void rewind(const Mark &M) {
    while (NewEmpties.size() > M.NumNewEmpties) {
      Empties[NewEmpties.back()] = nullptr;
      NewEmpties.pop_back();
    }
    Alloc.rewind(M.Alloc);
  }

private:
  const GreenNode *makeNodeImpl(SyntaxKind K, uint8_t Form,
                                uint32_t CountOrMask,
                                llvm::ArrayRef<const GreenElement *> Children);
  LLVM_ATTRIBUTE_NOINLINE const GreenNode *
  makeWideNode(SyntaxKind K, uint8_t Form, uint32_t CountOrMask,
               llvm::ArrayRef<const GreenElement *> Children, uint32_t Width,
               uint8_t ChildFlags);
  const GreenNode *makeEmptyNode(SyntaxKind K, bool Layout);
  std::unique_ptr<const GreenNode *[]> Empties;
  /// Kinds whose shared empty node was made, in order, so that a rewind
  /// forgets those it frees.
  std::vector<uint16_t> NewEmpties;
};

/// The number of tokens lexGreen makes of a buffer, the end of input
/// included.
size_t countTokens(llvm::StringRef Source);

/// Lexes a buffer into green tokens; the last is endOfFile. The tokens view
/// the buffer, which must outlive them.
void lexGreen(llvm::StringRef Source, TokenArray &Out);

/// Lexes a buffer token by token through the general path only, without the
/// fast loop lex() and lexGreen() take for common tokens: a reference the
/// tests compare them with.
std::vector<LexedToken> lexGeneralPath(llvm::StringRef Source);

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
