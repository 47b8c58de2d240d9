//===- StreamingTests.cpp - Items handed over one at a time ---------------===//
//
// Parser::parseItems must hand over exactly the items of the whole-file
// parse, node for node and at the same positions, whatever the window size:
// checked on every project input and on generated texts whose items cross
// window ends in every way (brackets, conditional blocks, strings and
// comments over lines, stray closers, line ends of both kinds).
//
//===----------------------------------------------------------------------===//

#include "DeclGenerators.h"
#include "RoundTripSupport.h"

#include <random>

using namespace tovik::syntax;
using namespace tovik::syntax::testing;

namespace {

void dump(const Syntax &S, std::string &Out) {
  Out += std::to_string(unsigned(S.kind()));
  Out += '@';
  Out += std::to_string(S.position());
  if (auto T = S.asOpt<TokenSyntax>()) {
    Out += T->isMissing() ? "!" : "=";
    Out += std::to_string(unsigned(T->tokenKind()));
    Out += T->description();
    Out += '\n';
    return;
  }
  Out += "(\n";
  for (const Syntax &C : S.children(SyntaxTreeViewMode::all))
    dump(C, Out);
  Out += ")\n";
}

/// Items of the whole parse and of the item-by-item parse, as dumps.
void checkSameItems(const std::string &Name, llvm::StringRef Text,
                    size_t Window) {
  SCOPED_TRACE(Name + " window " + std::to_string(Window));
  SourceFileSyntax File = Parser::parse(Text);
  std::vector<std::string> Whole;
  for (CodeBlockItemSyntax Item : File.statements()) {
    Whole.emplace_back();
    dump(Item, Whole.back());
  }
  std::vector<std::string> ByItem;
  ParserOptions Opts;
  Opts.ItemWindowBytes = Window;
  Parser::parseItems(
      Text,
      [&](const CodeBlockItemSyntax &Item) {
        ByItem.emplace_back();
        dump(Item, ByItem.back());
      },
      Opts);
  ASSERT_EQ(ByItem.size(), Whole.size());
  for (size_t I = 0; I < Whole.size(); ++I)
    ASSERT_EQ(ByItem[I], Whole[I]) << "item " << I;
}

const size_t Windows[] = {0, 64, 700, 5000};

TEST(ParseItems, SameItemsAsWholeFileOnProjectInputs) {
  for (const ProjectInput &In : projectInputs())
    for (size_t W : Windows)
      checkSameItems(In.Name, In.Bytes, W);
}

/// Declarations, many spread over several lines or holding brackets,
/// strings and comments, plus damage a window end must not split wrongly.
std::string generated(unsigned Seed, unsigned Units) {
  static const char *Pieces[] = {
      "public func f(a: Int,\n  b: [String: Int]) -> Int\n",
      "@available(macOS 10, *)\npublic func g()\n",
      "public struct S<T> {\n  public var x: Int { get }\n  public "
      "func m()\n}\n",
      "#if FLAG\npublic func h()\n#elseif OTHER\npublic func i()\n#endif\n",
      "public let s = \"\"\"\n  text\n  public func no()\n  \"\"\"\n",
      "/* public func no()\n */ public func j()\n",
      "/// Doc.\npublic func k(_ x: Int) async throws -> [Int]\n",
      "public typealias A = Dictionary<String,\n  [Int]>\n",
      "let v = a\n  .b(c)\n  .d\n",
      "let w = x < y\n",
      "let u = f<Int>(3); let t = (1,\n 2)\n",
      "}\n",
      "public func broken(x: Int\n",
      "extension S {\r\n  public func n()\r\n}\r\n",
      "#endif\n",
      "let q = [\n  1,\n  2\n]\n",
      "enum E { case a, b }\n",
      "public func l() -> Int { return 1 }\n",
  };
  std::mt19937 Rng(Seed);
  std::string Text;
  for (unsigned I = 0; I < Units; ++I)
    Text += Pieces[Rng() % std::size(Pieces)];
  return Text;
}

TEST(ParseItems, SameItemsAsWholeFileOnGeneratedTexts) {
  for (unsigned Seed = 1; Seed <= 12; ++Seed)
    for (size_t W : Windows)
      checkSameItems("seed " + std::to_string(Seed),
                     generated(Seed, 40 + 60 * Seed), W);
}

TEST(ParseItems, SameItemsAsWholeFileOnGeneratedInterfaces) {
  for (const gen::GeneratedInterface &G : gen::interfaces(16))
    for (size_t W : Windows)
      checkSameItems(G.Name, G.Text, W);
}

// The items' storage is reused once each is visited: a file of many items
// does not keep them all.
TEST(ParseItems, VisitedItemsAreFreed) {
  std::string Text;
  for (unsigned I = 0; I < 20000; ++I)
    Text += "public func f" + std::to_string(I) + "(a: Int) -> Int\n";
  size_t MaxBytes = 0, Items = 0;
  Parser::parseItems(Text, [&](const CodeBlockItemSyntax &Item) {
    MaxBytes = std::max(MaxBytes, Item.arenaBytes());
    ++Items;
  });
  EXPECT_EQ(Items, 20000u);
  // Tokens of the window are counted too; all the nodes of 20,000 items
  // would be several times the text.
  EXPECT_LT(MaxBytes, Text.size() * 6);
  EXPECT_LT(MaxBytes, Parser::parse(Text).arenaBytes());
}

} // namespace
