//===- Syntax.cpp - Red-green syntax tree ---------------------------------===//

#include "tovik/syntax/Syntax.h"
#include "Green.h"
#include "llvm/ADT/SmallString.h"
#include <sys/mman.h>
#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#endif
#include <type_traits>

using namespace tovik::syntax;
using namespace tovik::syntax::detail;

//===----------------------------------------------------------------------===//
// Kinds
//===----------------------------------------------------------------------===//

llvm::StringRef tovik::syntax::syntaxKindName(SyntaxKind K) {
  // Each entry of SyntaxNodes.def expands to one case here, so a kind added there gets its name
  // without an edit in this function. The return after the switch serves a value that matches no
  // case.
  switch (K) {
  case SyntaxKind::Token:
    return "TokenSyntax";
#define SYNTAX_COLLECTION(Name, Element)                                       \
  case SyntaxKind::Name:                                                       \
    return #Name "Syntax";
#define SYNTAX_NODE(Name, Base)                                                \
  case SyntaxKind::Name:                                                       \
    return #Name "Syntax";
#include "tovik/syntax/SyntaxNodes.def"
  }
  return "Syntax";
}

bool tovik::syntax::isCollectionKind(SyntaxKind K) {
  // With only SYNTAX_COLLECTION defined before the include, the layout kinds produce no case here
  // and reach the default together with Token.
  switch (K) {
#define SYNTAX_COLLECTION(Name, Element)                                       \
  case SyntaxKind::Name:                                                       \
    return true;
#include "tovik/syntax/SyntaxNodes.def"
  default:
    return false;
  }
}

unsigned tovik::syntax::detail::numLayoutChildren(SyntaxKind K) {
  // Counts the named children and leaves out the slots for unexpected nodes between them. Zero for
  // tokens and collections is relied on by numSlots(), which takes it to mean that the kind has no
  // slots.
  switch (K) {
#define SYNTAX_NODE(Name, Base)                                                \
  case SyntaxKind::Name:                                                       \
    return slots::Name::NumChildren;
#include "tovik/syntax/SyntaxNodes.def"
  default:
    return 0;
  }
}

namespace {
// Starts at 1 for Token, then each entry of the .def file appends a "+1". makeEmptyNode() indexes
// a table of this size by kind, so the kinds have to be numbered from 0 without gaps.
constexpr size_t NumKinds = 1
#define SYNTAX_COLLECTION(Name, Element) +1
#define SYNTAX_NODE(Name, Base) +1
#include "tovik/syntax/SyntaxNodes.def"
    ;
// Compares the Base written in the .def entry exactly, so a kind matches one base class at most.
// Tokens and collections have no SYNTAX_NODE entry and give false.
template <typename B> constexpr bool isBase(SyntaxKind K) {
  switch (K) {
#define SYNTAX_NODE(Name, Base)                                                \
  case SyntaxKind::Name:                                                       \
    return std::is_same_v<Base, B>;
#include "tovik/syntax/SyntaxNodes.def"
  default:
    return false;
  }
}
} // namespace

bool DeclSyntax::classof(SyntaxKind K) { return isBase<DeclSyntax>(K); }
bool ExprSyntax::classof(SyntaxKind K) { return isBase<ExprSyntax>(K); }
bool StmtSyntax::classof(SyntaxKind K) { return isBase<StmtSyntax>(K); }
bool TypeSyntax::classof(SyntaxKind K) { return isBase<TypeSyntax>(K); }
bool PatternSyntax::classof(SyntaxKind K) { return isBase<PatternSyntax>(K); }

//===----------------------------------------------------------------------===//
// Green construction
//===----------------------------------------------------------------------===//

const GreenNode *
SyntaxArena::makeNode(SyntaxKind K, bool Layout,
                      llvm::ArrayRef<const GreenElement *> Children,
                      llvm::ArrayRef<uint8_t> Slots) {
  // A collection passes its child count in CountOrMask, where a layout node passes a bit mask of
  // its filled slots. The Layout flag decides how that number is read later, so the two must
  // agree.
  if (!Layout)
    return Children.size() == 1
               ? makeOneChildNode(K, 0, 1, Children[0])
               : makeNodeImpl(K, 0, uint32_t(Children.size()), Children);
  uint32_t Mask = 0;
  assert(Slots.size() == Children.size() && "one slot per child");
  for (uint8_t Sl : Slots) {
    // Shifting by Sl leaves the bits at Sl and above, so the test rejects a repeated slot as well
    // as a descending one. Slots 1 and 3 give the mask 0b1010, that is 10. The mask has 32 bits,
    // hence the upper limit.
    assert(Sl < 32 && !(Mask >> Sl) && "slots must ascend");
    Mask |= 1u << Sl;
  }
  return makeNodeImpl(K, GF_Layout, Mask, Children);
}

const GreenNode *
SyntaxArena::makeNodeImpl(SyntaxKind K, uint8_t Form, uint32_t CountOrMask,
                          llvm::ArrayRef<const GreenElement *> Children) {
  size_t N = Children.size();
  // A childless node is fully described by its kind and form.
  if (N == 0)
    return emptyNode(K, Form & GF_Layout);
  // Up to 0xFF the count or mask takes the short form and the references begin at byte 8. A
  // collection is short up to 255 children, a layout node as long as its highest filled slot is 7.
  // makeWideNode() has to use the same rule.
  size_t Header = CountOrMask <= 0xFF ? 8 : sizeof(GreenNode);
  // The constructor below writes a whole GreenNode, so a short node with few children still needs
  // that much room even if header and references take less.
  void *Mem = Alloc.Allocate(std::max(Header + N * 4, sizeof(GreenNode)),
                             alignof(GreenNode));
  // Made before the references are written: in a short node they overlap
  // its last field.
  auto *G = new (Mem) GreenNode;
  char *Refs = static_cast<char *>(Mem) + Header;
  uint32_t W = 0;
  uint8_t Or = 0;
  // The range of the offsets is checked once for all children.
  intptr_t Lo = 0, Hi = 0;
  for (size_t I = 0; I != N; ++I) {
    const GreenElement *E = Children[I];
    W += E->Width;
    Or |= E->Flags;
    // References are distances from the node itself, so the bytes of a finished node cannot be
    // copied to another address. A child 64 bytes before the node gives D = -64 and is stored as
    // -16, in units of 4 bytes.
    intptr_t D = intptr_t(uintptr_t(E) - uintptr_t(G));
    assert(!(D & 3) && "elements are 4-byte aligned");
    Lo = std::min(Lo, D);
    Hi = std::max(Hi, D);
    // For a child out of reach this may cut off bits. That does no harm, because the check after
    // the loop then gives up this block and builds a wide node from Children.
    int32_t R = int32_t(D >> 2);
    memcpy(Refs + 4 * I, &R, 4);
  }
  // Lo and Hi both start at 0, so each holds the extreme distance on its side. One child out of
  // range is enough to turn the whole node wide, since all references of a node have one size.
  if (LLVM_UNLIKELY(Lo < -ChildReach || Hi >= ChildReach))
    return makeWideNode(K, Form, CountOrMask, Children, W, Or);
  return finishNode(G, K, Form, CountOrMask, W, Or);
}

const GreenNode *
SyntaxArena::makeWideNode(SyntaxKind K, uint8_t Form, uint32_t CountOrMask,
                          llvm::ArrayRef<const GreenElement *> Children,
                          uint32_t Width, uint8_t ChildFlags) {
  // Rare: a child too far away for an offset. The compact block the caller
  // filled is left unused.
  size_t N = Children.size();
  // Same header rule as in makeNodeImpl(), but full 8-byte pointers follow. Width and flags were
  // already summed there and are passed in. GF_WideChildren tells readers which reference size to
  // expect.
  size_t Header = CountOrMask <= 0xFF ? 8 : sizeof(GreenNode);
  void *Mem = Alloc.Allocate(Header + N * 8, alignof(GreenNode));
  auto *G = new (Mem) GreenNode;
  char *Refs = static_cast<char *>(Mem) + Header;
  // Elements are only known to be 4-byte aligned, so a pointer is copied in bytewise instead of
  // being stored through a pointer type that needs 8.
  for (size_t I = 0; I != N; ++I)
    memcpy(Refs + 8 * I, &Children[I], 8);
  return finishNode(G, K, Form | GF_WideChildren, CountOrMask, Width,
                    ChildFlags);
}

const GreenNode *SyntaxArena::makeEmptyNode(SyntaxKind K, bool Layout) {
  // The table is made on first use, and the trailing parentheses set its entries to null, which
  // the lookup below takes to mean that no such node exists yet.
  if (!Empties)
    Empties.reset(new const GreenNode *[NumKinds]());
  const GreenNode *&E = Empties[size_t(K)];
  // The table has one entry per kind, held by whichever form was asked for first. The other form
  // of the same kind gets a new node on each call and leaves the entry alone.
  if (E && E->isLayout() == Layout)
    return E;
  auto *G = new (Alloc.Allocate<GreenNode>()) GreenNode;
  G->Kind = K;
  G->Flags = Layout ? GF_Layout : 0;
  G->Extra = 0;
  G->Width = 0;
  G->LongCountOrMask = 0;
  // E is a reference into the table, so this assignment fills the entry. The kind is noted in
  // NewEmpties at the same moment, when the entry goes from null to a node.
  if (!E) {
    E = G;
    NewEmpties.push_back(uint16_t(K));
  }
  return G;
}

void *tovik::syntax::detail::mapLarge(size_t Bytes, const void *Hint) {
  // Without MAP_FIXED the hint is no more than a wish, and the kernel may place the block
  // elsewhere. This is why reserveNear() measures the distance afterwards.
  void *P = mmap(const_cast<void *>(Hint), Bytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (P == MAP_FAILED)
    return llvm::safe_malloc(Bytes);
#ifdef MADV_HUGEPAGE
  // The result is ignored because a refusal merely leaves ordinary pages in place.
  madvise(P, Bytes, MADV_HUGEPAGE);
#endif
  return P;
}

void tovik::syntax::detail::adviseHugePages(void *P, size_t Bytes) {
#ifdef MADV_HUGEPAGE
  const uintptr_t Huge = uintptr_t(2) << 20;
  // The range is rounded inwards to whole 2 MiB pages, so memory outside the block is not touched
  // by the advice. A block from 3 to 7 MiB gives 4 to 6 MiB; one from 3 to 5 MiB holds no whole
  // page and is left alone.
  uintptr_t B = (uintptr_t(P) + Huge - 1) & ~(Huge - 1);
  uintptr_t E = (uintptr_t(P) + Bytes) & ~(Huge - 1);
  if (E > B)
    madvise(reinterpret_cast<void *>(B), E - B, MADV_HUGEPAGE);
#endif
}

void tovik::syntax::detail::unmapLarge(void *P, size_t Bytes) {
  munmap(P, Bytes);
}

TokenArray::~TokenArray() { release(); }

void TokenArray::release() {
  if (Block) {
    if (Bytes >= LargeBlock)
      unmapLarge(Block, Bytes);
    else
      free(Block);
  }
  // Clearing the fields makes a second release() do nothing and lets the array be reserved again,
  // which asserts that Data is null.
  Block = nullptr;
  Data = nullptr;
  Size = Cap = Bytes = TextBytes = 0;
}

/// Room for the tokens of Source. Most tokens take several bytes, so for a
/// large buffer one pass of the lexer that only counts costs less than
/// address space for a token per byte, most of it never touched, which a
/// limit on the address space would refuse long before memory runs out.
static size_t tokenRoom(llvm::StringRef Source) {
  // If one token per byte stays below the size of a large block, that bound is taken without
  // running the lexer. A text of 1000 bytes gets 1002 entries.
  if (Source.size() * sizeof(GreenToken) < LargeBlock)
    return Source.size() + 2;
  return countTokens(Source) + 1;
}

bool TokenArray::reserveNear(llvm::StringRef Text) {
  // Returns whether text and tokens lie within one window of 2 GiB, so that the distance between
  // any two places in them fits a signed 32-bit number. On false the block stays reserved, and the
  // caller has to release() it before reserving again.
  reserveFor(Text.size(), Text.data(), tokenRoom(Text));
  if (Text.empty())
    return true;
  uintptr_t Lo = std::min(uintptr_t(Data), uintptr_t(Text.data()));
  uintptr_t Hi =
      std::max(uintptr_t(Data + Cap), uintptr_t(Text.data() + Text.size()));
  return Hi - Lo < (uintptr_t(1) << 31);
}

void TokenArray::reserveFor(size_t SourceBytes, const char *Near,
                            size_t Tokens) {
  assert(!Data && "reserved twice");
  // Tokens of zero means that no count is known, and the bound of one token per byte plus two is
  // used.
  Cap = Tokens ? Tokens : SourceBytes + 2;
  Bytes = Cap * sizeof(GreenToken);
  // Just past the text, tokens reach it with short offsets.
  const void *Hint = nullptr;
  // Two pages are added before rounding down, which leaves more than one page free after the end
  // of the text. With Near at 0x10000 and 100 bytes the sum is 0x12064 and the hint 0x12000. Small
  // blocks come from malloc and ignore the hint.
  if (Near) {
    const uintptr_t Page = 4096;
    Hint = reinterpret_cast<const void *>(
        (uintptr_t(Near) + SourceBytes + 2 * Page) & ~(Page - 1));
  }
  Block =
      Bytes >= LargeBlock ? mapLarge(Bytes, Hint) : llvm::safe_malloc(Bytes);
  Data = static_cast<GreenToken *>(Block);
}

llvm::StringRef TokenArray::reserveWithText(llvm::StringRef Source) {
  assert(!Data && "reserved twice");
  // The text comes first, so token I lies about 16 * I bytes past it.
  size_t TextRoom = (Source.size() + 15) & ~size_t(15);
  // The room for the text is rounded up to 16 so that the tokens behind it start aligned: 100
  // bytes of text take 112. TextBytes keeps the true length without this padding.
  Cap = tokenRoom(Source);
  Bytes = TextRoom + Cap * sizeof(GreenToken);
  Block = Bytes >= LargeBlock ? mapLarge(Bytes) : llvm::safe_malloc(Bytes);
  TextBytes = Source.size();
  char *Text = static_cast<char *>(Block);
  // An empty StringRef may hold a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (!Source.empty())
    memcpy(Text, Source.data(), Source.size());
  Data = reinterpret_cast<GreenToken *>(Text + TextRoom);
  // The result points into the block, so it is valid until release(). Tokens should be lexed from
  // this copy and not from Source, or they would refer to memory this array does not own.
  return {Text, Source.size()};
}

namespace {
/// Tokens that lie one after the other in memory, as those of a parsed
/// text do, go out in one write.
struct RunWriter {
  // The pending run is Len bytes from Start and has not reached OS yet. Whoever calls add() must
  // call flush() after the last element, as writeGreen() does, or the end of the text is lost.
  llvm::raw_ostream &OS;
  const char *Start = nullptr;
  size_t Len = 0;

  void add(const GreenElement *E) {
    if (E->isToken()) {
      llvm::StringRef T = asToken(E)->full();
      // An empty token, such as a missing one, is passed over before its address is looked at. It
      // writes nothing, and its pointer would otherwise break a run that continues behind it.
      if (T.empty())
        return;
      // Compares addresses, not contents: a run grows only if the token begins at the very byte
      // where the last one ended. Tokens of 3 and 5 bytes at 100 and 103 become one write of 8
      // bytes.
      if (Start + Len == T.data()) {
        Len += T.size();
        return;
      }
      flush();
      Start = T.data();
      Len = T.size();
      return;
    }
    const GreenNode *N = asNode(E);
    for (unsigned I = 0, Num = N->numChildren(); I != Num; ++I)
      add(N->childAt(I));
  }
  void flush() {
    if (Len)
      OS.write(Start, Len);
    Len = 0;
  }
};
} // namespace

void tovik::syntax::detail::writeGreen(const GreenElement *E,
                                       llvm::raw_ostream &OS) {
  RunWriter W{OS};
  W.add(E);
  W.flush();
}

//===----------------------------------------------------------------------===//
// Syntax
//===----------------------------------------------------------------------===//

const GreenElement *Syntax::green() const { return Data->Green; }

SyntaxKind Syntax::kind() const { return Data->Green->Kind; }

// Until a process starts its first thread nobody else can hold a value, and
// plain updates of the count are enough; locked ones cost several times more.
// (The shared pointers of the standard library do the same.)
static bool singleThreaded() {
#if __has_include(<sys/single_threaded.h>)
  return __libc_single_threaded;
#else
  // Nothing tells whether threads exist here, so counts take the atomic path and freed red data
  // goes straight back to the heap.
  return false;
#endif
}

void SyntaxDataRef::retain(const SyntaxData *D) {
  // Relaxed order is enough for taking a reference, because the caller already holds one that
  // keeps the data alive.
  if (singleThreaded())
    D->Refs.store(D->Refs.load(std::memory_order_relaxed) + 1,
                  std::memory_order_relaxed);
  else
    D->Refs.fetch_add(1, std::memory_order_relaxed);
}

/// Drops one reference; true when it was the last.
static bool dropRef(const SyntaxData *D) {
  if (singleThreaded()) {
    uint32_t N = D->Refs.load(std::memory_order_relaxed);
    D->Refs.store(N - 1, std::memory_order_relaxed);
    return N == 1;
  }
  // Release order publishes what this owner did with the data, and acquire order lets the last
  // owner see the work of the others before it frees the memory. fetch_sub returns the old value,
  // so 1 means the last reference.
  return D->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

namespace {
/// Red data freed while the process has one thread, kept for reuse: a walk
/// makes and drops millions, a few at a time.
struct FreeData {
  // The link is written over the memory of a dead SyntaxData, so it is valid only between
  // deleteData() and the next newData() that takes the block.
  FreeData *Next;
};
// Neither variable is atomic or locked. They may be changed only while singleThreaded() holds;
// once it does not, blocks still in the list stay there unused.
FreeData *FreeList = nullptr;
unsigned NumFree = 0;
#ifdef TOVIK_NO_DATA_REUSE
// With a limit of 0 the test in deleteData() is true from the start, so the list stays empty and
// newData() falls through to plain new.
constexpr unsigned MaxFree = 0;
#else
constexpr unsigned MaxFree = 4096;
#endif
} // namespace

static SyntaxData *newData() {
  if (FreeList && singleThreaded()) {
    void *P = FreeList;
    // The link has to be read before the constructor runs, because the new object is built over
    // it.
    FreeList = FreeList->Next;
    --NumFree;
    return new (P) SyntaxData;
  }
  return new SyntaxData;
}

static void deleteData(const SyntaxData *D) {
  if (NumFree == MaxFree || !singleThreaded()) {
    delete D;
    return;
  }
  // The destructor must run before the link is written over the object. It also drops the arena
  // reference of a root, so a block waiting in the list does not keep a whole tree alive.
  D->~SyntaxData();
  auto *F = reinterpret_cast<FreeData *>(const_cast<SyntaxData *>(D));
  F->Next = FreeList;
  FreeList = F;
  ++NumFree;
}

void SyntaxDataRef::release(const SyntaxData *D) {
  // Dropping a long chain of last references would recurse once per level.
  while (D && dropRef(D)) {
    // The reference the child held on its parent passes to this loop. Clearing the field keeps the
    // destructor from dropping it a second time. For a leaf two levels below the root, all held
    // once, three rounds free leaf, parent and root; the loop stops at the first ancestor somebody
    // else holds.
    const SyntaxData *Parent =
        const_cast<SyntaxData *>(D)->Parent.D; // taken over, not released
    const_cast<SyntaxData *>(D)->Parent.D = nullptr;
    deleteData(D);
    D = Parent;
  }
}

Syntax Syntax::makeRoot(const GreenElement *Green,
                        std::shared_ptr<SyntaxArena> Arena, uint32_t Offset) {
  SyntaxData *D = newData();
  // Only the root is given the arena. Data made by RedAccess::child() reaches it through the
  // parent chain, so holding any descendant keeps the root and the green tree alive. Green must
  // lie in this arena or in one it depends on.
  D->Arena = std::move(Arena);
  D->Green = Green;
  D->Offset = Offset;
  return Syntax(SyntaxDataRef(D));
}

static const GreenElement *copyGreen(SyntaxArena &A, const GreenElement *E) {
  if (E->isToken()) {
    const GreenToken *T = asToken(E);
    // The trailing trivia is read from the bytes directly behind the token's text. GF_AtLineStart
    // is carried over here because the leading trivia stays the same.
    return A.makeOwnedToken(
        T->tokenKind(), T->leading(), T->text(),
        llvm::StringRef(T->text().end(), T->trailLen()),
        T->Flags & (GF_LexError | GF_Missing | GF_AtLineStart), T->keyword());
  }
  const GreenNode *N = asNode(E);
  llvm::SmallVector<const GreenElement *, 16> C;
  N->appendChildren(C);
  // Children are copied before their node, since makeNode() needs their final addresses for the
  // references and their widths for the sum.
  for (const GreenElement *&Child : C)
    Child = copyGreen(A, Child);
  llvm::SmallVector<uint8_t, 16> S;
  if (N->isLayout())
    N->slotsInto(S);
  return A.makeNode(N->Kind, N->isLayout(), C, S);
}

Syntax Syntax::detached() const {
  auto A = std::make_shared<SyntaxArena>();
  // The copy shares no green element with the old tree, so no addDep() is needed and the old arena
  // can go away. The hint is a guess from the text length: 100 bytes ask for 1424.
  A->Alloc.sizeHint(totalLength() * 4 + 1024);
  const GreenElement *G = copyGreen(*A, Data->Green);
  return makeRoot(G, std::move(A));
}

std::optional<Syntax> Syntax::parent() const {
  if (!Data->Parent)
    return std::nullopt;
  return Syntax(Data->Parent);
}

Syntax Syntax::root() const {
  SyntaxDataRef D = Data;
  while (D->Parent)
    D = D->Parent;
  return Syntax(std::move(D));
}

unsigned Syntax::indexInParent() const { return Data->IndexInParent; }

std::string Syntax::description() const {
  std::string S;
  // Width covers the whole text including trivia, so the string is filled without growing.
  S.reserve(Data->Green->Width);
  llvm::raw_string_ostream OS(S);
  writeGreen(Data->Green, OS);
  OS.flush();
  return S;
}

void Syntax::write(llvm::raw_ostream &OS) const { writeGreen(Data->Green, OS); }

std::string Syntax::trimmedDescription() const {
  return trimmed().description();
}

size_t Syntax::arenaBytes() const {
  const SyntaxArena *A = Data->arena().get();
  if (!A)
    return 0;
  // Sums the arena's own nodes, text and tokens. Arenas it keeps alive through addDep() are not
  // included, so an edited tree can report far less than it holds in memory.
  return A->Alloc.bytesUsed() + A->Tokens.textBytes() +
         A->Tokens.size() * sizeof(GreenToken) + A->Tokens.Ext.bytesUsed();
}

bool Syntax::hasError() const { return Data->Green->hasError(); }
bool Syntax::isMissing() const { return Data->Green->isMissing(); }

uint32_t Syntax::position() const { return Data->Offset; }
uint32_t Syntax::totalLength() const { return Data->Green->Width; }

uint32_t Syntax::positionAfterSkippingLeadingTrivia() const {
  // Missing tokens count too, so the answer may come from one. A node at 10 whose first token has
  // two bytes of leading trivia gives 12; a node without any token falls back to its own position.
  if (auto T = firstToken(SyntaxTreeViewMode::all))
    return T->position() + T->leadingTriviaText().size();
  return position();
}

unsigned Syntax::numChildren() const {
  if (Data->Green->isToken())
    return 0;
  return asNode(Data->Green)->numChildren();
}

Syntax RedAccess::child(const Syntax &Parent, const GreenElement *G,
                        uint32_t Offset, uint32_t Index) {
  // Each call makes new red data, even for a child asked for before, so the data pointers of two
  // handles cannot tell whether they mean the same node. isSameNode() is there for that.
  SyntaxData *D = newData();
  D->Parent = Parent.Data;
  D->Green = G;
  D->Offset = Offset;
  D->IndexInParent = Index;
  return Syntax(SyntaxDataRef(D));
}

Syntax Syntax::child(unsigned Index) const {
  const GreenNode *N = asNode(Data->Green);
  assert(Index < N->numChildren());
  // Green elements know their width but not their position, so the widths of the earlier siblings
  // are added up. At offset 10 with widths 3, 5 and 2, child 2 lies at 18. In a loop over all
  // children this is quadratic; childAt() takes a running offset instead.
  uint32_t Off = Data->Offset;
  for (unsigned I = 0; I != Index; ++I)
    Off += N->childAt(I)->Width;
  return RedAccess::child(*this, N->childAt(Index), Off, Index);
}

Syntax Syntax::childAt(unsigned Index, uint32_t Offset) const {
  // Offset must be this node's position plus the widths of the children before Index. It is not
  // checked, and a wrong value shifts the positions of everything below the child.
  const GreenNode *N = asNode(Data->Green);
  assert(Index < N->numChildren());
  return RedAccess::child(*this, N->childAt(Index), Offset, Index);
}

uint32_t Syntax::childLength(unsigned Index) const {
  return asNode(Data->Green)->childAt(Index)->Width;
}

std::vector<Syntax> Syntax::children(SyntaxTreeViewMode Mode) const {
  std::vector<Syntax> V;
  if (Data->Green->isToken())
    return V;
  const GreenNode *N = asNode(Data->Green);
  V.reserve(N->numChildren());
  uint32_t Off = Data->Offset;
  for (unsigned I = 0, Num = N->numChildren(); I != Num; ++I) {
    const GreenElement *C = N->childAt(I);
    // A skipped child still advances the offset and uses up its index. indexInParent() of a result
    // therefore refers to the full child list and can differ from its place in this vector.
    if (!(Mode == SyntaxTreeViewMode::sourceAccurate && C->isMissing()))
      V.push_back(RedAccess::child(*this, C, Off, I));
    Off += C->Width;
  }
  return V;
}

unsigned Syntax::numSlots() const {
  unsigned N = numLayoutChildren(kind());
  return N ? 2 * N + 1 : 0;
}

std::optional<Syntax> Syntax::childInSlot(unsigned Slot) const {
  if (Data->Green->isToken())
    return std::nullopt;
  // A slot number is not a child index: empty slots take no place in the child array, and
  // indexOfSlot() gives a negative number for them.
  int I = asNode(Data->Green)->indexOfSlot(Slot);
  if (I < 0)
    return std::nullopt;
  return child(I);
}

Syntax Syntax::requiredChild(unsigned ChildIndex) const {
  if (auto C = optionalChild(ChildIndex))
    return std::move(*C);
  assert(false && "required child absent");
  return Syntax();
}

std::optional<UnexpectedNodesSyntax>
Syntax::unexpectedBefore(unsigned I) const {
  if (auto C = childInSlot(2 * I))
    return UnexpectedNodesSyntax(*C);
  return std::nullopt;
}

static const GreenToken *firstGreenToken(const GreenElement *E, bool All) {
  // Works on green elements alone and so makes no red data, which suits callers that need just the
  // text of the token.
  if (E->isToken())
    return (All || !E->isMissing()) ? asToken(E) : nullptr;
  const GreenNode *N = asNode(E);
  for (unsigned I = 0, Num = N->numChildren(); I != Num; ++I)
    if (auto *T = firstGreenToken(N->childAt(I), All))
      return T;
  return nullptr;
}

static const GreenToken *lastGreenToken(const GreenElement *E, bool All) {
  if (E->isToken())
    return (All || !E->isMissing()) ? asToken(E) : nullptr;
  const GreenNode *N = asNode(E);
  for (unsigned I = N->numChildren(); I-- != 0;)
    if (auto *T = lastGreenToken(N->childAt(I), All))
      return T;
  return nullptr;
}

llvm::StringRef Syntax::firstTokenLeadingTriviaText() const {
  const GreenToken *T = firstGreenToken(green(), /*All=*/false);
  return T ? T->leading() : llvm::StringRef();
}

llvm::StringRef Syntax::lastTokenTrailingTriviaText() const {
  const GreenToken *T = lastGreenToken(green(), /*All=*/false);
  return T ? T->trailing() : llvm::StringRef();
}

std::optional<TokenSyntax> Syntax::firstToken(SyntaxTreeViewMode Mode) const {
  bool All = Mode == SyntaxTreeViewMode::all;
  if (isToken())
    return (All || !isMissing())
               ? std::optional<TokenSyntax>(TokenSyntax(*this))
               : std::nullopt;
  // Goes through red nodes, unlike firstGreenToken(), because the resulting token has to know its
  // position and its parents. A child without a suitable token, such as an empty collection, is
  // passed over.
  for (auto &C : children(Mode))
    if (auto T = C.firstToken(Mode))
      return T;
  return std::nullopt;
}

std::optional<TokenSyntax> Syntax::lastToken(SyntaxTreeViewMode Mode) const {
  bool All = Mode == SyntaxTreeViewMode::all;
  if (isToken())
    return (All || !isMissing())
               ? std::optional<TokenSyntax>(TokenSyntax(*this))
               : std::nullopt;
  auto Cs = children(Mode);
  for (auto It = Cs.rbegin(); It != Cs.rend(); ++It)
    if (auto T = It->lastToken(Mode))
      return T;
  return std::nullopt;
}

static void collectTokens(const Syntax &S, SyntaxTreeViewMode Mode,
                          std::vector<TokenSyntax> &Out) {
  // Does not look at whether the token is missing. The filter lies in children(Mode), which is why
  // tokens() has to test the case where the starting element is itself a missing token.
  if (S.isToken()) {
    Out.push_back(TokenSyntax(S));
    return;
  }
  for (auto &C : S.children(Mode))
    collectTokens(C, Mode, Out);
}

std::vector<TokenSyntax> Syntax::tokens(SyntaxTreeViewMode Mode) const {
  std::vector<TokenSyntax> V;
  if (Mode == SyntaxTreeViewMode::sourceAccurate && isToken() && isMissing())
    return V;
  collectTokens(*this, Mode, V);
  return V;
}

bool Syntax::isSameNode(const Syntax &O) const {
  // The offset tells apart two uses of one shared green element in a tree, and the root comparison
  // tells apart trees that share green parts.
  return Data && O.Data && Data->Green == O.Data->Green &&
         Data->Offset == O.Data->Offset && root().Data == O.root().Data;
}

/// Rebuilds a green node with one child array changed.
static Syntax rebuild(const Syntax &Old, SyntaxKind K, bool Layout,
                      llvm::ArrayRef<const GreenElement *> Children,
                      llvm::ArrayRef<uint8_t> Slots,
                      llvm::ArrayRef<const Syntax *> NewParts) {
  // The new arena holds just the new node, while its children stay where they are. addDep() on
  // each source arena keeps them alive; leaving one out would make the node point into freed
  // memory. The result is a root of its own, without the old parent.
  auto A = std::make_shared<SyntaxArena>();
  if (!Old.isNull())
    A->addDep(Old.data()->arena());
  for (const Syntax *P : NewParts)
    if (P && !P->isNull())
      A->addDep(P->data()->arena());
  const GreenNode *G = A->makeNode(K, Layout, Children, Slots);
  return Syntax::makeRoot(G, std::move(A));
}

Syntax Syntax::withChildInSlot(unsigned Slot,
                               const std::optional<Syntax> &NewChild) const {
  const GreenNode *N = asNode(Data->Green);
  llvm::SmallVector<const GreenElement *, 16> C;
  llvm::SmallVector<uint8_t, 16> S;
  bool Placed = false;
  for (unsigned I = 0, Num = N->numChildren(); I != Num; ++I) {
    unsigned Sl = N->slotOf(I);
    // Children come in ascending slot order, so the first one at or past Slot marks the place.
    // With slots 1, 3 and 5, a new child for 3 takes the place of the old one, and one for 2 goes
    // in before 3. Without a new child, slot 3 is emptied.
    if (!Placed && Sl >= Slot) {
      if (NewChild) {
        C.push_back(NewChild->green());
        S.push_back(Slot);
      }
      Placed = true;
      if (Sl == Slot)
        continue;
    }
    C.push_back(N->childAt(I));
    S.push_back(Sl);
  }
  // Reached when the existing slots are all below Slot, or there are no children; the new child
  // then goes last, which keeps the order ascending.
  if (!Placed && NewChild) {
    C.push_back(NewChild->green());
    S.push_back(Slot);
  }
  const Syntax *Parts[] = {NewChild ? &*NewChild : nullptr};
  return rebuild(*this, kind(), true, C, S, Parts);
}

Syntax Syntax::withChild(unsigned Index, const Syntax &NewChild) const {
  const GreenNode *N = asNode(Data->Green);
  llvm::SmallVector<const GreenElement *, 16> C;
  N->appendChildren(C);
  // The slot list is copied unchanged, so the new child takes over the slot of the old one. Index
  // must be below numChildren().
  C[Index] = NewChild.green();
  llvm::SmallVector<uint8_t, 16> S;
  if (N->isLayout())
    N->slotsInto(S);
  const Syntax *Parts[] = {&NewChild};
  return rebuild(*this, kind(), N->isLayout(), C, S, Parts);
}

Syntax tovik::syntax::detail::replaceChildren(const Syntax &Node,
                                              llvm::ArrayRef<Syntax> Children) {
  const GreenNode *N = asNode(Node.green());
  // The slots are taken from the old node by position, so there must be one element per existing
  // child, in the same order. To fill or empty a slot, use withChildInSlot().
  assert(Children.size() == N->numChildren());
  llvm::SmallVector<const GreenElement *, 16> C;
  llvm::SmallVector<const Syntax *, 16> Parts;
  for (const Syntax &E : Children) {
    C.push_back(E.green());
    Parts.push_back(&E);
  }
  llvm::SmallVector<uint8_t, 16> S;
  if (N->isLayout())
    N->slotsInto(S);
  return rebuild(Node, Node.kind(), N->isLayout(), C, S, Parts);
}

Syntax tovik::syntax::detail::makeCollection(SyntaxKind K,
                                             llvm::ArrayRef<Syntax> Elements) {
  llvm::SmallVector<const GreenElement *, 16> C;
  llvm::SmallVector<const Syntax *, 16> Parts;
  for (auto &E : Elements) {
    C.push_back(E.green());
    Parts.push_back(&E);
  }
  // There is no old node, so a null Syntax is passed and only the arenas of the elements are kept
  // alive. A collection has no slots, hence the empty list.
  return rebuild(Syntax(), K, false, C, {}, Parts);
}

Syntax tovik::syntax::detail::makeLayout(
    SyntaxKind K, llvm::ArrayRef<std::optional<Syntax>> Children) {
  llvm::SmallVector<const GreenElement *, 16> C;
  llvm::SmallVector<uint8_t, 16> S;
  llvm::SmallVector<const Syntax *, 16> Parts;
  for (unsigned I = 0; I != Children.size(); ++I) {
    if (!Children[I])
      continue;
    C.push_back(Children[I]->green());
    S.push_back(2 * I + 1);
    Parts.push_back(&*Children[I]);
  }
  return rebuild(Syntax(), K, true, C, S, Parts);
}

/// Replaces the first (or last) present token of a green subtree.
static const GreenElement *replaceEdgeToken(
    const GreenElement *E, bool First, SyntaxArena &A,
    llvm::function_ref<const GreenElement *(const GreenToken *)> Fn) {
  if (E->isToken())
    return E->isMissing() ? nullptr : Fn(asToken(E));
  const GreenNode *N = asNode(E);
  // A subtree without present tokens is left without walking it. A null result makes the caller go
  // on to the next child, here or one level up.
  if (!(N->Flags & GF_HasPresent))
    return nullptr;
  for (unsigned K = 0, Num = N->numChildren(); K != Num; ++K) {
    // Going from the end, four children are tried as 3, 2, 1, 0.
    unsigned I = First ? K : Num - 1 - K;
    const GreenElement *R = replaceEdgeToken(N->childAt(I), First, A, Fn);
    if (!R)
      continue;
    llvm::SmallVector<const GreenElement *, 16> C;
    N->appendChildren(C);
    C[I] = R;
    llvm::SmallVector<uint8_t, 16> S;
    if (N->isLayout())
      N->slotsInto(S);
    // Only the nodes on the path down to the token are made anew; their other children are shared
    // with the old tree.
    return A.makeNode(N->Kind, N->isLayout(), C, S);
  }
  return nullptr;
}

static Syntax withEdgeTrivia(const Syntax &S, bool Leading, const Trivia &T) {
  auto A = std::make_shared<SyntaxArena>();
  // The rebuilt path still points at untouched siblings in the old arena, so that arena has to
  // outlive the new tree.
  A->addDep(S.data()->arena());
  std::string Text = T.text();
  const GreenElement *R =
      replaceEdgeToken(S.green(), Leading, *A, [&](const GreenToken *Tok) {
        uint8_t F = Tok->Flags & (GF_LexError | GF_Missing);
        return A->makeOwnedToken(
            Tok->tokenKind(), Leading ? llvm::StringRef(Text) : Tok->leading(),
            Tok->text(), Leading ? Tok->trailing() : llvm::StringRef(Text), F,
            Tok->keyword());
      });
  // Without a present token there is nothing to carry the trivia, and the same node comes back,
  // still attached to its parent. Otherwise the result is a new root.
  if (!R)
    return S;
  return Syntax::makeRoot(R, std::move(A));
}

Syntax Syntax::withLeadingTrivia(const Trivia &T) const {
  return withEdgeTrivia(*this, true, T);
}
Syntax Syntax::withTrailingTrivia(const Trivia &T) const {
  return withEdgeTrivia(*this, false, T);
}
Syntax Syntax::trimmed() const {
  // Only the outer edges are cleared, and trivia between tokens stays: "  a + b  " becomes "a +
  // b". Each of the two steps rebuilds its own path to the edge token.
  return withLeadingTrivia({}).withTrailingTrivia({});
}

//===----------------------------------------------------------------------===//
// TokenSyntax
//===----------------------------------------------------------------------===//

static const GreenToken *tok(const Syntax &S) { return asToken(S.green()); }

TokenKind TokenSyntax::tokenKind() const { return tok(*this)->tokenKind(); }
llvm::StringRef TokenSyntax::text() const { return tok(*this)->text(); }
std::optional<Keyword> TokenSyntax::keyword() const {
  return tok(*this)->keyword();
}
SourcePresence TokenSyntax::presence() const {
  return tok(*this)->isMissing() ? SourcePresence::missing
                                 : SourcePresence::present;
}
bool TokenSyntax::hasLexicalError() const {
  return tok(*this)->Flags & GF_LexError;
}
llvm::StringRef TokenSyntax::leadingTriviaText() const {
  return tok(*this)->leading();
}
llvm::StringRef TokenSyntax::trailingTriviaText() const {
  return tok(*this)->trailing();
}
bool TokenSyntax::isAtStartOfLine() const {
  // The first token of a text starts a line without a line break before it. For the others the
  // break has to be in their own leading trivia; one in the trailing trivia of the previous token
  // is not seen.
  return position() == 0 ||
         leadingTriviaText().find_first_of("\n\r") != llvm::StringRef::npos;
}
Trivia TokenSyntax::leadingTrivia() const {
  return Trivia::fromText(leadingTriviaText(), position() == 0);
}
Trivia TokenSyntax::trailingTrivia() const {
  return Trivia::fromText(trailingTriviaText());
}

std::optional<Identifier> TokenSyntax::identifier() const {
  TokenKind K = tokenKind();
  if (K != TokenKind::identifier && K != TokenKind::dollarIdentifier)
    return std::nullopt;
  llvm::StringRef T = text();
  // The length test keeps a lone backtick from being taken for both ends of a pair. The quoted
  // name `class` yields class, without the quotes.
  if (T.size() >= 2 && T.front() == '`' && T.back() == '`')
    T = T.drop_front().drop_back();
  return Identifier(T.str());
}

static TokenSyntax remake(const TokenSyntax &Old, TokenKind K,
                          std::optional<Keyword> KW, llvm::StringRef Lead,
                          llvm::StringRef Text, llvm::StringRef Trail) {
  // No addDep() is made on the old arena, and callers pass strings that die when they return. The
  // new token must therefore own its text, which is why it is made with makeOwnedToken().
  auto A = std::make_shared<SyntaxArena>();
  uint8_t F = tok(Old)->Flags & (GF_LexError | GF_Missing);
  const GreenToken *G = A->makeOwnedToken(K, Lead, Text, Trail, F, KW);
  return TokenSyntax(Syntax::makeRoot(G, std::move(A)));
}

TokenSyntax TokenSyntax::withLeadingTrivia(const Trivia &T) const {
  std::string S = T.text();
  return remake(*this, tokenKind(), keyword(), S, text(), trailingTriviaText());
}
TokenSyntax TokenSyntax::withTrailingTrivia(const Trivia &T) const {
  std::string S = T.text();
  return remake(*this, tokenKind(), keyword(), leadingTriviaText(), text(), S);
}
TokenSyntax TokenSyntax::trimmed() const {
  return remake(*this, tokenKind(), keyword(), "", text(), "");
}
TokenSyntax TokenSyntax::withText(llvm::StringRef Text) const {
  return remake(*this, tokenKind(), keyword(), leadingTriviaText(), Text,
                trailingTriviaText());
}
TokenSyntax TokenSyntax::withKind(TokenKind K,
                                  std::optional<Keyword> KW) const {
  // KW replaces the old keyword even when it is empty, so a change to a keyword kind has to name
  // the keyword.
  return remake(*this, K, KW, leadingTriviaText(), text(),
                trailingTriviaText());
}

TokenSyntax TokenSyntax::make(TokenKind Kind, llvm::StringRef Text,
                              const Trivia &Leading, const Trivia &Trailing,
                              SourcePresence Presence,
                              std::optional<Keyword> KW) {
  auto A = std::make_shared<SyntaxArena>();
  uint8_t F = Presence == SourcePresence::missing ? GF_Missing : 0;
  std::string L = Leading.text(), T = Trailing.text();
  // A missing token has no width, so it can stand in a tree without changing the text or the
  // positions behind it. Text and trivia the caller passed are dropped for that reason.
  if (Presence == SourcePresence::missing) {
    L.clear();
    T.clear();
    Text = "";
  }
  const GreenToken *G = A->makeOwnedToken(Kind, L, Text, T, F, KW);
  return TokenSyntax(Syntax::makeRoot(G, std::move(A)));
}

TokenSyntax TokenSyntax::makeIdentifier(llvm::StringRef Text,
                                        const Trivia &Leading,
                                        const Trivia &Trailing) {
  return make(TokenKind::identifier, Text, Leading, Trailing);
}

TokenSyntax TokenSyntax::makeKeyword(Keyword K, const Trivia &Leading,
                                     const Trivia &Trailing) {
  // The text comes from the keyword itself, so the two cannot disagree.
  return make(TokenKind::keyword, keywordText(K), Leading, Trailing,
              SourcePresence::present, K);
}

TokenSyntax TokenSyntax::makeMissing(TokenKind Kind,
                                     std::optional<Keyword> KW) {
  // As the text is empty, KW is the one place that records which keyword was expected.
  return make(Kind, "", {}, {}, SourcePresence::missing, KW);
}
