//===- GreenLayoutTests.cpp - Compact and wide forms of green storage -----===//
//
// Nodes refer to children by 32-bit offsets and tokens to their text by a
// short offset with 12-bit lengths; both fall back to a wide form, and node
// headers shrink when the count or slot mask fits a byte. These tests build
// each form on purpose, including elements placed more than 8 GB apart,
// and check that all read back the same.
//
//===----------------------------------------------------------------------===//

#include "Green.h"
#include "tovik/syntax/Parser.h"
#include "llvm/Support/MemoryBuffer.h"
#include "gtest/gtest.h"

#include <string>
#include <sys/mman.h>
#include <vector>

using namespace tovik::syntax;
using namespace tovik::syntax::detail;

namespace {

std::string greenText(const GreenElement *E) {
  std::string S;
  llvm::raw_string_ostream OS(S);
  writeGreen(E, OS);
  return S;
}

/// A page mapped at least 16 GB away from Near, or null when the address
/// space has no room at the distances tried.
class FarPage {
public:
  explicit FarPage(const void *Near) {
    const uintptr_t Away = uintptr_t(16) << 30;
    for (uintptr_t Delta : {Away, Away * 4, Away * 16, Away * 64, Away * 256}) {
      for (int Sign : {1, -1}) {
        uintptr_t A =
            (uintptr_t(Near) & ~uintptr_t(4095)) + (Sign > 0 ? Delta : -Delta);
        void *P =
            mmap(reinterpret_cast<void *>(A), Size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (P == MAP_FAILED)
          continue;
        if (P == reinterpret_cast<void *>(A)) {
          Page = static_cast<char *>(P);
          return;
        }
        munmap(P, Size); // an old kernel treated the address as a hint
      }
    }
  }
  ~FarPage() {
    if (Page)
      munmap(Page, Size);
  }
  char *get() const { return Page; }
  static constexpr size_t Size = 4096;

private:
  char *Page = nullptr;
};

GreenToken *placeToken(void *Mem, TokenKind K, const char *Start, uint32_t Lead,
                       uint32_t Text, uint32_t Trail, ArenaAllocator &Ext) {
  auto *T = new (Mem) GreenToken;
  T->Kind = SyntaxKind::Token;
  T->Extra = uint8_t(K);
  T->Width = Lead + Text + Trail;
  T->Flags = GF_HasPresent;
  T->setText(Start, Lead, Text, 0, Ext);
  return T;
}

TEST(GreenLayout, FarChildrenAndTextUseTheWideForms) {
  SyntaxArena A;
  // One block for everything below, so arena elements are surely close.
  A.Alloc.sizeHint(1 << 20);
  llvm::StringRef Near = A.copyText(" near ");
  FarPage Far(Near.data());
  if (!Far.get())
    GTEST_SKIP() << "no room for a mapping 16 GB away";

  // Far token viewing far text: short form. Far token viewing the arena's
  // text: wide form.
  memcpy(Far.get(), "far", 3);
  GreenToken *Short = placeToken(Far.get() + 64, TokenKind::identifier,
                                 Far.get(), 0, 3, 0, A.Alloc);
  GreenToken *Wide = placeToken(Far.get() + 128, TokenKind::identifier,
                                Near.data(), 1, 4, 1, A.Alloc);
  EXPECT_FALSE(Short->isWide());
  EXPECT_TRUE(Wide->isWide());
  EXPECT_EQ(Short->text(), "far");
  EXPECT_EQ(Wide->leading(), " ");
  EXPECT_EQ(Wide->text(), "near");
  EXPECT_EQ(Wide->trailing(), " ");
  Wide->retag(TokenKind::keyword, unsigned(Keyword::let) + 1);
  EXPECT_EQ(Wide->keyword(), Keyword::let);
  EXPECT_EQ(Wide->text(), "near");

  // A node in the arena with a far child holds pointers; one with children
  // from its own arena holds offsets.
  const GreenToken *Local =
      A.makeToken(TokenKind::comma, Near.data(), 0, 1, 0, 0, std::nullopt);
  const GreenNode *WideNode =
      A.makeNode(SyntaxKind::UnexpectedNodes, false, {Local, Short, Wide}, {});
  const GreenNode *Compact =
      A.makeNode(SyntaxKind::UnexpectedNodes, false, {Local, Local}, {});
  EXPECT_TRUE(WideNode->hasWideChildren());
  EXPECT_FALSE(Compact->hasWideChildren());
  ASSERT_EQ(WideNode->numChildren(), 3u);
  EXPECT_EQ(WideNode->childAt(1), Short);
  EXPECT_EQ(WideNode->childAt(2), Wide);
  EXPECT_EQ(WideNode->Width, 1u + 3u + 6u);
  EXPECT_EQ(greenText(WideNode), " far near ");
  EXPECT_EQ(Compact->childAt(1), Local);
  EXPECT_EQ(greenText(Compact), "  ");

  // Counts past 255 need the long header, in both child forms.
  std::vector<const GreenElement *> Many(300, Local);
  const GreenNode *Long =
      A.makeNode(SyntaxKind::UnexpectedNodes, false, Many, {});
  Many.back() = Short;
  const GreenNode *LongWide =
      A.makeNode(SyntaxKind::UnexpectedNodes, false, Many, {});
  EXPECT_TRUE(Compact->hasShortHeader());
  for (const GreenNode *N : {Long, LongWide}) {
    EXPECT_FALSE(N->hasShortHeader());
    ASSERT_EQ(N->numChildren(), 300u);
    EXPECT_EQ(N->childAt(0), Local);
  }
  EXPECT_FALSE(Long->hasWideChildren());
  EXPECT_TRUE(LongWide->hasWideChildren());
  EXPECT_EQ(Long->childAt(299), Local);
  EXPECT_EQ(LongWide->childAt(299), Short);

  // A layout node keeps its slots in either form.
  const GreenNode *WideLayout =
      A.makeNode(SyntaxKind::IdentifierType, true, {Short, Local}, {1, 3});
  EXPECT_TRUE(WideLayout->hasWideChildren());
  EXPECT_EQ(WideLayout->numChildren(), 2u);
  EXPECT_EQ(WideLayout->indexOfSlot(3), 1);
  EXPECT_EQ(WideLayout->indexOfSlot(2), -1);
  EXPECT_EQ(WideLayout->childAt(0), Short);
  const GreenNode *HighSlots =
      A.makeNode(SyntaxKind::FunctionParameter, true, {Local, Local}, {3, 17});
  EXPECT_FALSE(HighSlots->hasShortHeader());
  EXPECT_EQ(HighSlots->slotOf(1), 17u);
  EXPECT_EQ(HighSlots->indexOfSlot(17), 1);
  EXPECT_EQ(HighSlots->childAt(1), Local);

  // One child, the commonest shape, is built apart: near and far, listed
  // and in a slot, in a low slot and in a high one.
  const GreenNode *OneFar =
      A.makeNode(SyntaxKind::IdentifierType, true, {Short}, {1});
  EXPECT_TRUE(OneFar->hasWideChildren());
  EXPECT_EQ(OneFar->childAt(0), Short);
  EXPECT_EQ(OneFar->indexOfSlot(1), 0);
  EXPECT_EQ(greenText(OneFar), "far");
  const GreenNode *OneNear =
      A.makeNode(SyntaxKind::UnexpectedNodes, false, {Local}, {});
  EXPECT_FALSE(OneNear->hasWideChildren());
  EXPECT_TRUE(OneNear->hasShortHeader());
  EXPECT_EQ(OneNear->childAt(0), Local);
  EXPECT_TRUE(OneNear->hasError());
  const GreenNode *OneHigh =
      A.makeNode(SyntaxKind::FunctionParameter, true, {Local}, {17});
  EXPECT_FALSE(OneHigh->hasShortHeader());
  EXPECT_FALSE(OneHigh->hasWideChildren());
  EXPECT_EQ(OneHigh->slotOf(0), 17u);
  EXPECT_EQ(OneHigh->childAt(0), Local);
}

TEST(GreenLayout, LongTokensRoundTrip) {
  // Trivia and text past the short form's 4095 bytes, parsed through both
  // entry points.
  std::string Comment = "// " + std::string(5000, 'c') + "\n";
  std::string Literal = "\"" + std::string(6000, 's') + "\"";
  std::string Src = Comment + "let x = " + Literal + "\nlet y = 1\n";
  SourceFileSyntax Copied = Parser::parse(Src);
  SourceFileSyntax Owned =
      Parser::parse(llvm::MemoryBuffer::getMemBufferCopy(Src));
  for (const SourceFileSyntax &F : {Copied, Owned}) {
    EXPECT_EQ(F.description(), Src);
    EXPECT_FALSE(F.hasError());
    auto Toks = F.tokens(SyntaxTreeViewMode::sourceAccurate);
    ASSERT_GE(Toks.size(), 2u);
    EXPECT_EQ(Toks[0].leadingTriviaText(), Comment);
    EXPECT_EQ(Toks[0].text(), "let");
  }
  // The copied text counts with the tokens.
  EXPECT_GE(Copied.arenaBytes(),
            Src.size() + sizeof(GreenToken) * Copied.tokens().size());
}

TEST(GreenLayout, SettersOnALargeParsedTree) {
  // Big enough for the parse to use large mappings, while setters build
  // small heap arenas that point back into them.
  std::string Src;
  for (int I = 0; I != 20000; ++I)
    Src += "public func f" + std::to_string(I) + "(a: Int) -> Int\n";
  SourceFileSyntax F = Parser::parse(Src);
  ASSERT_EQ(F.statements().size(), 20000u);
  auto Last = F.statements()[19999].item().as<FunctionDeclSyntax>();
  FunctionDeclSyntax G = Last.withName(TokenSyntax::makeIdentifier("g"));
  EXPECT_EQ(G.description(), "\npublic func g(a: Int) -> Int");
  EXPECT_EQ(G.signature().description(), "(a: Int) -> Int");
  EXPECT_EQ(G.modifiers()[0].name().keyword(), Keyword::public_);
  auto Items = F.statements().appending(F.statements()[0]);
  EXPECT_EQ(Items.size(), 20001u);
  EXPECT_EQ(Items[20000].description(), Items[0].description());
}

} // namespace
