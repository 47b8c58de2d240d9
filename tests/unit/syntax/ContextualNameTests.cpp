//===- ContextualNameTests.cpp - Self as a generic parameter, yield
//--------===//
//
// Words whose role depends on where they stand: `Self` names a generic
// parameter (compilers print `func f<Self>(...) where Self : P`), and
// `yield` starts a statement only where a statement starts; elsewhere it is
// a name in an expression.
//
//===----------------------------------------------------------------------===//

#include "tovik/syntax/Diagnostics.h"
#include "tovik/syntax/Parser.h"
#include "tovik/syntax/SyntaxVisitor.h"
#include "gtest/gtest.h"

#include <string>
#include <vector>

using namespace tovik::syntax;

namespace {

/// Every node's kind and trimmed text, in source order.
std::vector<std::pair<SyntaxKind, std::string>> nodes(const Syntax &Root) {
  std::vector<std::pair<SyntaxKind, std::string>> Out;
  std::vector<Syntax> Work{Root};
  while (!Work.empty()) {
    Syntax S = Work.back();
    Work.pop_back();
    if (S.isToken())
      continue;
    Out.push_back({S.kind(), S.trimmedDescription()});
    std::vector<Syntax> Children;
    for (const Syntax &C : S.children(SyntaxTreeViewMode::all))
      Children.push_back(C);
    Work.insert(Work.end(), Children.rbegin(), Children.rend());
  }
  return Out;
}

struct Case {
  const char *Source;
  SyntaxKind Kind;  // a node of this kind ...
  const char *Text; // ... has exactly this text
};

void expectParses(const Case &C) {
  SourceFileSyntax F = Parser::parse(C.Source);
  std::string Errors;
  for (const SyntaxDiagnostic &D : diagnose(F))
    Errors += D.Message + "\n";
  EXPECT_EQ(Errors, "") << C.Source;
  EXPECT_EQ(F.description(), C.Source);
  auto All = nodes(F);
  EXPECT_TRUE(llvm::any_of(
      All,
      [&](const auto &N) { return N.first == C.Kind && N.second == C.Text; }))
      << C.Source << "\nno " << syntaxKindName(C.Kind).str() << " \"" << C.Text
      << "\"";
}

TEST(ContextualNames, SelfNamesAGenericParameter) {
  const Case Cases[] = {
      {"public func observe<Self>(_ s: Self) where Self : Surface",
       SyntaxKind::GenericParameter, "Self"},
      {"func f<T, Self: P>(_ t: T, _ s: Self) -> Self",
       SyntaxKind::GenericParameter, "Self: P"},
      {"struct S { subscript<Self>(i: Self) -> Self where Self : Q { get } }",
       SyntaxKind::GenericParameter, "Self"},
      {"struct S { init<Self>(_ s: Self) where Self : Q }",
       SyntaxKind::GenericParameter, "Self"},
      {"func g<@_noMetadata Self>(_ s: Self)", SyntaxKind::GenericParameter,
       "@_noMetadata Self"},
  };
  for (const Case &C : Cases)
    expectParses(C);
  // The name is an identifier, as every keyword used as a name is; the
  // where clause and the types keep the keyword.
  SourceFileSyntax F =
      Parser::parse("func observe<Self>(_ s: Self) where Self : Surface");
  auto Fn = F.statements()[0].item().as<FunctionDeclSyntax>();
  TokenSyntax Name = Fn.genericParameterClause()->parameters()[0].name();
  EXPECT_EQ(Name.tokenKind(), TokenKind::identifier);
  EXPECT_EQ(Name.text(), "Self");
  EXPECT_EQ(Fn.signature()
                .parameterClause()
                .parameters()[0]
                .type()
                .as<IdentifierTypeSyntax>()
                .name()
                .keyword(),
            Keyword::Self);
}

TEST(ContextualNames, SelfStaysReservedElsewhere) {
  // Only the generic parameter's name is opened to Self.
  for (const char *Source : {"func Self()", "struct Self {}", "let Self = 1"})
    EXPECT_TRUE(Parser::parse(Source).hasError()) << Source;
}

TEST(ContextualNames, YieldStartsAStatementOnlyAtAStatementStart) {
  const Case Cases[] = {
      // After return, on its line: the returned expression.
      {"func f() -> Int { return yield() }", SyntaxKind::FunctionCallExpr,
       "yield()"},
      {"func f() -> Int { return yield(x, y) }", SyntaxKind::ReturnStmt,
       "return yield(x, y)"},
      {"func f() -> Int {\n  return yield(1)\n}", SyntaxKind::FunctionCallExpr,
       "yield(1)"},
      {"func f() -> Int { return yield }", SyntaxKind::ReturnStmt,
       "return yield"},
      {"func f() -> Int { return yield.value }", SyntaxKind::ReturnStmt,
       "return yield.value"},
      {"func f() -> Int { return yield + 1 }", SyntaxKind::ReturnStmt,
       "return yield + 1"},
      {"func f() -> Int { if c { return yield(x) } else { return 0 } }",
       SyntaxKind::FunctionCallExpr, "yield(x)"},
      {"func f(_ k: K) -> Int {\n  switch k {\n  case .a: return yield(1)\n"
       "  default: return 0\n  }\n}",
       SyntaxKind::FunctionCallExpr, "yield(1)"},
      {"func f() -> Int { return try yield() }", SyntaxKind::FunctionCallExpr,
       "yield()"},
      {"func f() -> Int { return discard(x) }", SyntaxKind::FunctionCallExpr,
       "discard(x)"},
      // Inside an expression.
      {"func f() { let a = yield(1) }", SyntaxKind::FunctionCallExpr,
       "yield(1)"},
      {"func f() { g(yield(1), yield) }", SyntaxKind::FunctionCallExpr,
       "yield(1)"},
      {"func f() { a = yield(2) }", SyntaxKind::FunctionCallExpr, "yield(2)"},
      // At a statement's start: the statement, also after ';'.
      {"var v: Int { _read { yield x } }", SyntaxKind::KeywordExprStmt,
       "yield x"},
      {"var v: Int { _modify { yield &x } }", SyntaxKind::KeywordExprStmt,
       "yield &x"},
      {"var v: Int { _modify { f(); yield &x } }", SyntaxKind::KeywordExprStmt,
       "yield &x"},
      {"var v: Int { _read { if c { yield a } else { yield b } } }",
       SyntaxKind::KeywordExprStmt, "yield b"},
      {"func f() {\n  return\n  yield x\n}", SyntaxKind::KeywordExprStmt,
       "yield x"},
  };
  for (const Case &C : Cases)
    expectParses(C);
}

} // namespace
