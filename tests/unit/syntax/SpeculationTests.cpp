//===- SpeculationTests.cpp - Generic arguments read on trial in exprs ----===//

#include "tovik/syntax/Parser.h"

#include <gtest/gtest.h>

using namespace tovik::syntax;

namespace {

unsigned countKind(const Syntax &Node, SyntaxKind K) {
  unsigned N = Node.kind() == K;
  for (const Syntax &C : Node.children(SyntaxTreeViewMode::all))
    N += countKind(C, K);
  return N;
}

struct SpecCase {
  const char *Input;
  /// Generic specializations the expression statement holds.
  unsigned Specializations;
};

// '<' in an expression is read as generic arguments only when the clause
// closes and a fitting token follows; the closing '>' may be part of a
// longer operator token, and may lie beyond brackets of its own.
const SpecCase SpecCases[] = {
    {"f<Int>(x)", 1},
    {"a < b", 0},
    {"a < b > c", 0},
    {"f(a < b, c > d)", 0},
    {"A<B, C<D>>.make()", 1},
    {"A<B<C>>()", 1},
    {"a<>(x)", 1},
    {"x.y<Z>.w", 1},
    {"f<(Int) -> Void>.self", 1},
    {"f<[Int: String]>()", 1},
    {"f<@escaping () -> ()>()", 1},
    {"a<b, c>=d", 0},
    {"(a < (b > c))", 0},
    {"a < b; c > d", 0},
    {"a < b { c > d }", 0},
    {"f<T>(a < b, g<U>())", 2},
    {"a<b>\n(c)", 0},
};

TEST(Speculation, GenericArgumentsInExpressions) {
  for (const SpecCase &C : SpecCases) {
    SCOPED_TRACE(C.Input);
    SourceFileSyntax F = Parser::parse(C.Input);
    EXPECT_EQ(F.description(), C.Input);
    EXPECT_EQ(countKind(F, SyntaxKind::GenericSpecializationExpr),
              C.Specializations);
  }
}

// A failed reading leaves nothing behind in the tree's arena: a run of
// unclosed '<' costs about what its own tokens cost, not a nest of undone
// clauses each.
TEST(Speculation, FailedReadingsAreFreed) {
  for (unsigned N : {1000u, 4000u}) {
    std::string Text = "let x = ";
    for (unsigned I = 0; I < N; ++I)
      Text += "A<B, ";
    SourceFileSyntax F = Parser::parse(Text);
    EXPECT_EQ(F.description(), Text);
    EXPECT_EQ(countKind(F, SyntaxKind::GenericSpecializationExpr), 0u);
    // Tokens are 16 bytes and the text is copied once; the nodes over them
    // take a few times that. Kept undone clauses took kilobytes per unit.
    EXPECT_LT(F.arenaBytes(), 400u * N) << N;
  }
}

} // namespace
