//===- BuilderTests.cpp - Fragments the generator assembles from text -----===//
//
// The generator builds calls, bodies and parameters by parsing assembled
// text with the single-node entry points and uses them unchecked; each
// fragment here must parse to the expected node kinds, without an error, and
// print back exactly.
//
//===----------------------------------------------------------------------===//

#include "RoundTripSupport.h"

using namespace tovik::syntax;
using namespace tovik::syntax::testing;

namespace {

/// Fails with the tree's errors when a fragment does not parse cleanly or
/// does not print back unchanged.
template <typename NodeT>
::testing::AssertionResult clean(const NodeT &Node, llvm::StringRef Text) {
  // The text comparison comes first and its failure is returned as it stands, so errors are
  // collected only for a node that already printed back unchanged.
  if (auto R = sameBytes(Text, Node.description(), Text); !R)
    return R;
  // Both the collected errors and the node's own flag must be clear. A node whose flag is set
  // while the list is empty still fails, with nothing listed under the message.
  std::vector<ErrorSite> Errors = errorsOf(Node);
  if (!Errors.empty() || Node.hasError())
    return ::testing::AssertionFailure()
           << "\"" << excerpt(Text, 0, 60) << "\" has errors:\n"
           << describeErrors(Text, Errors);
  return ::testing::AssertionSuccess();
}

// Checks the call shape with one plain, one labelled and one inout argument. The kind assertions
// run before the casts that depend on them.
TEST(Builder, CallWithLabelsAndInout) {
  const char *Text = "Counter.increment(self, by: amount, &value)";
  ExprSyntax E = parseExprText(Text);
  ASSERT_TRUE(clean(E, Text));
  ASSERT_TRUE(E.is<FunctionCallExprSyntax>()) << syntaxKindName(E.kind()).str();
  auto Call = E.as<FunctionCallExprSyntax>();
  ASSERT_TRUE(Call.calledExpression().is<MemberAccessExprSyntax>());
  EXPECT_EQ(Call.calledExpression()
                .as<MemberAccessExprSyntax>()
                .declName()
                .baseName()
                .text(),
            "increment");
  LabeledExprListSyntax Args = Call.arguments();
  // Stops the test here on a wrong count, because the lines below index elements 0 to 2 directly.
  ASSERT_EQ(Args.size(), 3u);
  // The label is optional, and the unlabelled `self` must leave it empty rather than hold an empty
  // token.
  EXPECT_FALSE(Args[0].label());
  ASSERT_TRUE(Args[1].label());
  EXPECT_EQ(Args[1].label()->text(), "by");
  // The `&` must produce an inout node around the name, and the text of that node must include the
  // `&` itself.
  EXPECT_TRUE(Args[2].expression().is<InOutExprSyntax>());
  EXPECT_EQ(Args[2].expression().trimmedDescription(), "&value");
  EXPECT_FALSE(Call.trailingClosure());
}

TEST(Builder, ReservedWordsAsLabels) {
  const char *Text = "call_f(in: r, for: x, default: 1, self: s)";
  ExprSyntax E = parseExprText(Text);
  ASSERT_TRUE(clean(E, Text));
  ASSERT_TRUE(E.is<FunctionCallExprSyntax>());
  // An argument without a label is recorded as an empty string, so a lost label shows up at its
  // own position in the comparison instead of shifting the later ones.
  std::vector<std::string> Labels;
  for (LabeledExprSyntax A : E.as<FunctionCallExprSyntax>().arguments())
    Labels.push_back(A.label() ? A.label()->text().str() : "");
  EXPECT_EQ(Labels, (std::vector<std::string>{"in", "for", "default", "self"}));
}

TEST(Builder, UnsafeAndEffectPrefixes) {
  struct Case {
    const char *Text;
    // The last entry is the call itself, which the walk below checks but does not step into.
    std::vector<SyntaxKind> Chain; // outermost first, down the expression
  };
  const Case Cases[] = {
      {"unsafe self.f(x)",
       {SyntaxKind::UnsafeExpr, SyntaxKind::FunctionCallExpr}},
      {"try await f(x)",
       {SyntaxKind::TryExpr, SyntaxKind::AwaitExpr,
        SyntaxKind::FunctionCallExpr}},
      {"try unsafe T.make(&p)",
       {SyntaxKind::TryExpr, SyntaxKind::UnsafeExpr,
        SyntaxKind::FunctionCallExpr}},
      {"await unsafe s.g()",
       {SyntaxKind::AwaitExpr, SyntaxKind::UnsafeExpr,
        SyntaxKind::FunctionCallExpr}},
  };
  for (const Case &C : Cases) {
    ExprSyntax E = parseExprText(C.Text);
    ASSERT_TRUE(clean(E, C.Text));
    // Held as the general node type because it is reassigned to a node of a different kind at each
    // step down the chain.
    Syntax Cur = E;
    for (SyntaxKind K : C.Chain) {
      // Kinds are compared by name, so a failure prints readable words. For "try await f(x)" the
      // walk sees TryExpr, then AwaitExpr, then FunctionCallExpr.
      ASSERT_EQ(syntaxKindName(Cur.kind()), syntaxKindName(K)) << C.Text;
      // Each arm moves one level inwards. A function call matches none of them and leaves the
      // cursor in place, which is harmless since it ends each chain in the table.
      if (auto U = Cur.asOpt<UnsafeExprSyntax>())
        Cur = U->expression();
      else if (auto T = Cur.asOpt<TryExprSyntax>())
        Cur = T->expression();
      else if (auto A = Cur.asOpt<AwaitExprSyntax>())
        Cur = A->expression();
    }
  }
  // The receiver of the unsafe call is `self`, reached through a member
  // access.
  auto Call = parseExprText("unsafe self.f(x)")
                  .as<UnsafeExprSyntax>()
                  .expression()
                  .as<FunctionCallExprSyntax>();
  ASSERT_TRUE(Call.calledExpression().is<MemberAccessExprSyntax>());
  auto Member = Call.calledExpression().as<MemberAccessExprSyntax>();
  // The base is optional, so its presence is asserted before it is dereferenced.
  ASSERT_TRUE(Member.base());
  EXPECT_EQ(Member.base()->trimmedDescription(), "self");
  EXPECT_EQ(Member.declName().baseName().text(), "f");
}

TEST(Builder, BodyBlock) {
  // Each text starts with a space, and the first three return a value while the last returns
  // nothing.
  const char *Texts[] = {
      " {\n  return f(x)\n}",
      " {\n  return unsafe self.f(x)\n}",
      " {\n  return try await Counter.increment(&self, by: n)\n}",
      " {\n  return\n}",
  };
  for (const char *Text : Texts) {
    CodeBlockSyntax B = parseCodeBlockText(Text);
    ASSERT_TRUE(clean(B, Text));
    // The leading space belongs to the brace, not to a lost byte.
    EXPECT_EQ(B.leftBrace().leadingTriviaText(), " ");
    // The count is asserted before element 0 is read.
    ASSERT_EQ(B.statements().size(), 1u) << Text;
    Syntax Item = B.statements()[0].item();
    ASSERT_TRUE(Item.is<ReturnStmtSyntax>())
        << syntaxKindName(Item.kind()).str();
    // The search includes the space after the word. In the bare form "return" is followed by a
    // newline, so the result is false and the statement must hold no expression.
    bool HasValue = llvm::StringRef(Text).contains("return ");
    EXPECT_EQ(bool(Item.as<ReturnStmtSyntax>().expression()), HasValue) << Text;
  }
}

// One parameter text with the pieces expected from it. The strings are compared with the token and
// node text, so backticks stay part of an expected name.
struct ParamCase {
  const char *Text;
  const char *First;
  const char *Second; // "" when absent
  const char *Type;   // trimmed text of the type
  bool Inout;
  bool TrailingComma;
};

TEST(Builder, Parameters) {
  const ParamCase Cases[] = {
      {"_ self: inout T", "_", "self", "inout T", true, false},
      {"_ self: inout Counter, ", "_", "self", "inout Counter", true, true},
      {"_ self: Counter", "_", "self", "Counter", false, false},
      {"x: borrowing T", "x", "", "borrowing T", false, false},
      {"`default` value: Int = 0", "`default`", "value", "Int", false, false},
      {"in range: Range<Int>, ", "in", "range", "Range<Int>", false, true},
      {"_ f: (inout Int) -> Void", "_", "f", "(inout Int) -> Void", false,
       false},
      {"_ p: UnsafeMutablePointer<Int8>?", "_", "p",
       "UnsafeMutablePointer<Int8>?", false, false},
  };
  for (const ParamCase &C : Cases) {
    // The parameter is parsed on its own, without the surrounding parentheses, and may carry the
    // comma that would separate it from the next one.
    FunctionParameterSyntax P = parseParameterText(C.Text);
    ASSERT_TRUE(clean(P, C.Text));
    EXPECT_EQ(P.firstName().text(), C.First) << C.Text;
    // A missing second name is turned into an empty string to match the table's convention, which
    // lets one comparison cover both presence and spelling.
    EXPECT_EQ(P.secondName() ? P.secondName()->text().str() : "",
              std::string(C.Second))
        << C.Text;
    EXPECT_EQ(P.type().trimmedDescription(), C.Type) << C.Text;
    // Only specifiers on the outermost type count. "inout T" sets the flag, "borrowing T" has a
    // different specifier, and "(inout Int) -> Void" is expected false because its `inout` sits on
    // an inner parameter.
    bool Inout = false;
    if (auto A = P.type().asOpt<AttributedTypeSyntax>())
      for (Syntax S : A->specifiers())
        if (auto Simple = S.asOpt<SimpleTypeSpecifierSyntax>())
          Inout |= Simple->specifier().text() == "inout";
    EXPECT_EQ(Inout, C.Inout) << C.Text;
    EXPECT_EQ(bool(P.trailingComma()), C.TrailingComma) << C.Text;
    // The comma's trivia is read only where a comma is expected. The space after it must be stored
    // as its trailing trivia, so that adjoining parameters keep their spacing.
    if (C.TrailingComma) {
      EXPECT_EQ(P.trailingComma()->trailingTriviaText(), " ") << C.Text;
    }
  }
  // The wildcard first name is the wildcard token.
  EXPECT_EQ(parseParameterText("_ self: inout T").firstName().tokenKind(),
            TokenKind::wildcard);
}

TEST(Builder, WholeWrapperDeclaration) {
  const char *Text = "public func call_increment(_ self: inout Counter, by "
                     "amount: Int) -> Int {\n  return self.increment(by: "
                     "amount)\n}";
  // Puts the pieces tested separately above into one declaration: an inout parameter, a labelled
  // parameter, a return type and a body.
  DeclSyntax D = parseDeclText(Text);
  ASSERT_TRUE(clean(D, Text));
  ASSERT_TRUE(D.is<FunctionDeclSyntax>());
  auto F = D.as<FunctionDeclSyntax>();
  EXPECT_EQ(F.name().text(), "call_increment");
  EXPECT_EQ(F.signature().parameterClause().parameters().size(), 2u);
  // The return clause is optional, so this must hold before its type is read on the next line.
  ASSERT_TRUE(F.signature().returnClause());
  EXPECT_EQ(F.signature().returnClause()->type().trimmedDescription(), "Int");
  ASSERT_TRUE(F.body());
}

TEST(Builder, Types) {
  struct Case {
    const char *Text;
    SyntaxKind Kind;
  };
  const Case Cases[] = {
      {"inout Counter", SyntaxKind::AttributedType},
      {"(inout Int) -> Void", SyntaxKind::FunctionType},
      {"UnsafeMutablePointer<Int8>?", SyntaxKind::OptionalType},
      {"Mod.Point", SyntaxKind::MemberType},
      {"[String: Int]", SyntaxKind::DictionaryType},
      {"some P & Q", SyntaxKind::SomeOrAnyType},
  };
  // The kind compared is that of the outermost node. "UnsafeMutablePointer<Int8>?" must therefore
  // be an optional type, with the generic type inside it.
  for (const Case &C : Cases) {
    TypeSyntax T = parseTypeText(C.Text);
    ASSERT_TRUE(clean(T, C.Text));
    EXPECT_EQ(syntaxKindName(T.kind()), syntaxKindName(C.Kind)) << C.Text;
  }
}

TEST(Builder, SingleTokens) {
  struct Case {
    const char *Text;
    TokenKind Kind;
    // Expected text of the token, including backticks where they were written.
    const char *TokenText;
  };
  const Case Cases[] = {
      {"`default`", TokenKind::identifier, "`default`"},
      {"value", TokenKind::identifier, "value"},
      {"mutating", TokenKind::identifier, "mutating"},
      {"default", TokenKind::keyword, "default"},
      {"$0", TokenKind::dollarIdentifier, "$0"},
      {"_", TokenKind::wildcard, "_"},
      {"42", TokenKind::integerLiteral, "42"},
  };
  for (const Case &C : Cases) {
    // The token is built from the text directly, with no tree around it. Its full description must
    // equal the input, so no trivia may be added.
    TokenSyntax T = Parser::makeToken(C.Text);
    EXPECT_EQ(T.description(), C.Text);
    EXPECT_EQ(tokenKindName(T.tokenKind()), tokenKindName(C.Kind)) << C.Text;
    EXPECT_EQ(T.text(), C.TokenText);
    EXPECT_EQ(T.presence(), SourcePresence::present);
  }
  // A name made of a keyword in backticks is an identifier without them.
  auto Id = Parser::makeToken("`default`").identifier();
  // The identifier view is optional, so it is checked before its name is read. The token's text
  // keeps the backticks, while this name drops them.
  ASSERT_TRUE(Id);
  EXPECT_EQ(Id->name(), "default");
}

} // namespace
