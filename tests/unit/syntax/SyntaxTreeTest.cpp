//===- SyntaxTreeTest.cpp - Node accessors, setters and navigation --------===//

#include "tovik/syntax/Parser.h"
#include "tovik/syntax/SyntaxVisitor.h"
#include "gtest/gtest.h"

using namespace tovik::syntax;

namespace {

/// The first declaration of a parsed file.
template <typename T> T firstDecl(const SourceFileSyntax &F) {
  return F.statements()[0].item().as<T>();
}

TEST(SyntaxTreeTest, FunctionAccessors) {
  SourceFileSyntax F = Parser::parse(
      "\n/// Sum.\n@inlinable @available(*, deprecated) public mutating "
      "func add<T>(_ a: inout Int32, by step: Int32 = 1, _ rest: T...) async "
      "throws -> Int32 where T: P { a }\n");
  ASSERT_FALSE(F.hasError());
  auto Fn = firstDecl<FunctionDeclSyntax>(F);
  EXPECT_EQ(Fn.attributes().size(), 2u);
  EXPECT_EQ(Fn.attributes()[0]
                .as<AttributeSyntax>()
                .attributeName()
                .trimmedDescription(),
            "inlinable");
  ASSERT_EQ(Fn.modifiers().size(), 2u);
  EXPECT_EQ(Fn.modifiers()[0].name().keyword(), Keyword::public_);
  EXPECT_EQ(Fn.modifiers()[1].name().tokenKind(), TokenKind::keyword);
  EXPECT_EQ(Fn.modifiers()[1].name().keyword(), Keyword::mutating);
  EXPECT_EQ(Fn.funcKeyword().text(), "func");
  EXPECT_EQ(Fn.name().text(), "add");
  ASSERT_TRUE(Fn.genericParameterClause());
  ASSERT_TRUE(Fn.genericWhereClause());
  ASSERT_TRUE(Fn.body());
  EXPECT_EQ(Fn.body()->statements().size(), 1u);

  FunctionSignatureSyntax Sig = Fn.signature();
  FunctionParameterListSyntax Params = Sig.parameterClause().parameters();
  ASSERT_EQ(Params.size(), 3u);
  EXPECT_EQ(Params[0].firstName().tokenKind(), TokenKind::wildcard);
  EXPECT_EQ(Params[0].firstName().text(), "_");
  EXPECT_EQ(Params[0].secondName()->text(), "a");
  auto Inout = Params[0].type().asOpt<AttributedTypeSyntax>();
  ASSERT_TRUE(Inout);
  EXPECT_EQ(
      Inout->specifiers()[0].as<SimpleTypeSpecifierSyntax>().specifier().text(),
      "inout");
  EXPECT_EQ(Params[1].firstName().text(), "by");
  EXPECT_EQ(Params[1].defaultValue()->value().trimmedDescription(), "1");
  EXPECT_TRUE(Params[1].trailingComma());
  EXPECT_TRUE(Params[2].ellipsis());
  EXPECT_FALSE(Params[2].trailingComma());
  ASSERT_TRUE(Sig.effectSpecifiers());
  EXPECT_EQ(Sig.effectSpecifiers()->asyncSpecifier()->text(), "async");
  EXPECT_EQ(Sig.effectSpecifiers()->throwsClause()->throwsSpecifier().text(),
            "throws");
  EXPECT_EQ(Sig.returnClause()->type().as<IdentifierTypeSyntax>().name().text(),
            "Int32");

  // The doc comment is the leading trivia of the first attribute's '@'.
  TokenSyntax First = *Fn.firstToken();
  EXPECT_EQ(First.text(), "@");
  EXPECT_EQ(First.leadingTriviaText(), "\n/// Sum.\n");
  EXPECT_TRUE(First.leadingTrivia()[1].isComment());
}

TEST(SyntaxTreeTest, ParentDescriptionTrimmed) {
  const char *Src = "struct S {\n  func f(x: Int) -> Int // c\n}\n";
  SourceFileSyntax F = Parser::parse(Src);
  EXPECT_EQ(F.description(), Src);
  auto S = firstDecl<StructDeclSyntax>(F);
  auto Member = S.memberBlock().members()[0].decl().as<FunctionDeclSyntax>();
  EXPECT_EQ(Member.description(), "\n  func f(x: Int) -> Int // c");
  EXPECT_EQ(Member.trimmedDescription(), "func f(x: Int) -> Int");
  EXPECT_EQ(Member.trimmed().description(), "func f(x: Int) -> Int");
  // Parents lead back to the struct and then to the file.
  std::optional<Syntax> P = Member.parent();
  unsigned Steps = 0;
  while (P && !P->is<StructDeclSyntax>()) {
    P = P->parent();
    ++Steps;
  }
  ASSERT_TRUE(P);
  EXPECT_EQ(P->as<StructDeclSyntax>().name().text(), "S");
  EXPECT_EQ(Steps, 3u); // item, item list, member block
  EXPECT_FALSE(F.parent());
  EXPECT_EQ(Member.position(), std::string(Src).find("\n  func"));
  EXPECT_EQ(Member.positionAfterSkippingLeadingTrivia(),
            std::string(Src).find("func"));
  std::string Out;
  llvm::raw_string_ostream OS(Out);
  Member.signature().write(OS);
  EXPECT_EQ(OS.str(), "(x: Int) -> Int // c");
}

TEST(SyntaxTreeTest, SettersReturnChangedCopies) {
  SourceFileSyntax F = Parser::parse("public func f(a: Int) {}\n");
  auto Fn = firstDecl<FunctionDeclSyntax>(F);
  TokenSyntax NewName = TokenSyntax::makeIdentifier("call_f");
  FunctionDeclSyntax G = Fn.withName(NewName);
  EXPECT_EQ(G.description(), "public func call_f(a: Int) {}");
  EXPECT_EQ(Fn.name().text(), "f"); // original untouched
  EXPECT_EQ(F.description(), "public func f(a: Int) {}\n");
  EXPECT_FALSE(G.parent()); // a copy is a new root
  EXPECT_TRUE(Fn.parent());

  // Optional children can be cleared and set.
  FunctionDeclSyntax NoBody = G.withBody(std::nullopt);
  EXPECT_EQ(NoBody.description(), "public func call_f(a: Int) ");
  CodeBlockSyntax Body = Parser::parseCodeBlock("{ return g() }");
  EXPECT_EQ(NoBody.withBody(Body).description(),
            "public func call_f(a: Int) { return g() }");

  // Collections: insert and prepend give copies.
  FunctionParameterListSyntax Params =
      Fn.signature().parameterClause().parameters();
  FunctionParameterSyntax Self =
      Parser::parseFunctionParameter("_ self: inout Counter, ");
  EXPECT_FALSE(Self.hasError());
  FunctionParameterListSyntax Longer = Params.prepending(Self);
  EXPECT_EQ(Longer.size(), 2u);
  EXPECT_EQ(Params.size(), 1u);
  auto Clause = Fn.signature().parameterClause().withParameters(Longer);
  EXPECT_EQ(Clause.description(), "(_ self: inout Counter, a: Int) ");
  EXPECT_EQ(Params.inserting(1, Self).description(),
            "a: Int_ self: inout Counter, ");

  // Node-level trivia setters touch the first and last present tokens.
  FunctionDeclSyntax Lead =
      Fn.withLeadingTrivia(Trivia{TriviaPiece::newlines(1)});
  EXPECT_EQ(Lead.description(), "\npublic func f(a: Int) {}");
  EXPECT_EQ(Fn.withTrailingTrivia(Trivia{TriviaPiece::spaces(2)}).description(),
            "public func f(a: Int) {}  ");
}

TEST(SyntaxTreeTest, TokensAndIdentifiers) {
  SourceFileSyntax F = Parser::parse("func `default`(x: Int) {}\nlet $0x = 1");
  auto Fn = firstDecl<FunctionDeclSyntax>(F);
  TokenSyntax Name = Fn.name();
  EXPECT_EQ(Name.text(), "`default`");
  ASSERT_TRUE(Name.identifier());
  EXPECT_EQ(Name.identifier()->name(), "default");
  EXPECT_FALSE(Fn.funcKeyword().identifier());
  TokenSyntax Dollar = TokenSyntax::make(TokenKind::dollarIdentifier, "$0");
  EXPECT_EQ(Dollar.identifier()->name(), "$0");

  TokenSyntax T = TokenSyntax::make(TokenKind::identifier, "x",
                                    Trivia{TriviaPiece::spaces(1)},
                                    Trivia{TriviaPiece::lineComment("// c")});
  EXPECT_EQ(T.description(), " x// c");
  EXPECT_EQ(T.presence(), SourcePresence::present);
  EXPECT_EQ(T.trimmed().description(), "x");
  EXPECT_EQ(T.withLeadingTrivia({}).leadingTrivia().size(), 0u);
  EXPECT_EQ(T.trailingTrivia()[0].kind(), TriviaKind::lineComment);
  TokenSyntax Kw = TokenSyntax::makeKeyword(Keyword::mutating);
  EXPECT_EQ(Kw.text(), "mutating");
  EXPECT_EQ(unsigned(*Kw.keyword()), 130u);
  TokenSyntax Lexed = Parser::makeToken("`var`");
  EXPECT_EQ(Lexed.tokenKind(), TokenKind::identifier);
  EXPECT_FALSE(Lexed.hasError());
  EXPECT_TRUE(Parser::makeToken("a b").hasError());
  EXPECT_EQ(Parser::makeToken("_").tokenKind(), TokenKind::wildcard);
}

TEST(SyntaxTreeTest, AvailabilityArgumentKinds) {
  SourceFileSyntax F = Parser::parse(
      "@available(FreeBSD 13.2, *, unavailable, obsoleted: 5.0, message: "
      "\"m\")\nfunc f()\n");
  ASSERT_FALSE(F.hasError());
  auto Attr =
      firstDecl<FunctionDeclSyntax>(F).attributes()[0].as<AttributeSyntax>();
  auto Args = Attr.arguments()->asOpt<AvailabilityArgumentListSyntax>();
  ASSERT_TRUE(Args);
  ASSERT_EQ(Args->size(), 5u);
  auto Platform = (*Args)[0].argument().asOpt<PlatformVersionSyntax>();
  ASSERT_TRUE(Platform);
  EXPECT_EQ(Platform->platform().text(), "FreeBSD");
  EXPECT_EQ(Platform->version().majorNumber().text(), "13");
  EXPECT_EQ(Platform->version().components()[0].number().text(), "2");
  EXPECT_EQ((*Args)[1].argument().as<TokenSyntax>().text(), "*");
  EXPECT_EQ((*Args)[2].argument().as<TokenSyntax>().text(), "unavailable");
  auto Obsoleted =
      (*Args)[3].argument().asOpt<AvailabilityLabeledArgumentSyntax>();
  ASSERT_TRUE(Obsoleted);
  EXPECT_EQ(Obsoleted->label().text(), "obsoleted");
  EXPECT_TRUE(Obsoleted->value().is<VersionTupleSyntax>());
  EXPECT_TRUE((*Args)[4]
                  .argument()
                  .as<AvailabilityLabeledArgumentSyntax>()
                  .value()
                  .is<StringLiteralExprSyntax>());
  // Other attributes take call-style arguments.
  SourceFileSyntax G = Parser::parse("@_spi(Internal) @objc(name:) func g()");
  auto Attrs = firstDecl<FunctionDeclSyntax>(G).attributes();
  EXPECT_TRUE(
      Attrs[0].as<AttributeSyntax>().arguments()->is<LabeledExprListSyntax>());
  EXPECT_TRUE(
      Attrs[1].as<AttributeSyntax>().arguments()->is<TokenListSyntax>());
  EXPECT_FALSE(G.hasError());
}

TEST(SyntaxTreeTest, ConditionalCompilationShapes) {
  const char *Src = "#if os(FreeBSD)\npublic func f()\n#elseif A\n#else\n"
                    "public typealias H = Int\n#endif\n";
  SourceFileSyntax F = Parser::parse(Src);
  ASSERT_FALSE(F.hasError());
  auto Config = firstDecl<IfConfigDeclSyntax>(F);
  ASSERT_EQ(Config.clauses().size(), 3u);
  IfConfigClauseSyntax First = Config.clauses()[0];
  EXPECT_EQ(First.poundKeyword().tokenKind(), TokenKind::poundIf);
  EXPECT_EQ(First.condition()->trimmedDescription(), "os(FreeBSD)");
  EXPECT_TRUE(First.elements()->is<CodeBlockItemListSyntax>());
  EXPECT_FALSE(Config.clauses()[1].elements()); // empty clause
  EXPECT_FALSE(Config.clauses()[2].condition());
  EXPECT_EQ(Config.poundEndif().description(), "\n#endif");
  EXPECT_EQ(First.withElements(std::nullopt).description(), "#if os(FreeBSD)");
  auto Alias = Config.clauses()[2]
                   .elements()
                   ->as<CodeBlockItemListSyntax>()[0]
                   .item()
                   .as<TypeAliasDeclSyntax>();
  EXPECT_EQ(Alias.name().text(), "H");
  EXPECT_EQ(Alias.initializer().value().description(), "Int");

  // Attribute-only blocks before a declaration join its attribute list.
  SourceFileSyntax G = Parser::parse(
      "#if compiler(>=5.3)\n@preconcurrency\n#endif\npublic func run()\n");
  ASSERT_FALSE(G.hasError());
  auto Run = firstDecl<FunctionDeclSyntax>(G);
  EXPECT_TRUE(Run.attributes()[0].is<IfConfigDeclSyntax>());
  EXPECT_EQ(Run.name().text(), "run");
  // An unterminated block gets a missing #endif.
  SourceFileSyntax H = Parser::parse("#if A\nfunc f()\n");
  EXPECT_TRUE(H.hasError());
  EXPECT_TRUE(firstDecl<IfConfigDeclSyntax>(H).poundEndif().isMissing());
}

TEST(SyntaxTreeTest, MissingAndUnexpected) {
  DeclSyntax D = Parser::parseDecl("func f(x: Int");
  EXPECT_TRUE(D.hasError());
  auto Fn = D.as<FunctionDeclSyntax>();
  EXPECT_TRUE(Fn.signature().parameterClause().rightParen().isMissing());
  EXPECT_EQ(Fn.description(), "func f(x: Int");

  DeclSyntax E = Parser::parseDecl("func f() throws async");
  EXPECT_TRUE(E.hasError());
  auto Effects = *E.as<FunctionDeclSyntax>().signature().effectSpecifiers();
  auto After =
      Effects.unexpectedBefore(slots::FunctionEffectSpecifiers::NumChildren);
  ASSERT_TRUE(After);
  EXPECT_EQ(After->trimmedDescription(), "async");

  DeclSyntax G = Parser::parseDecl("let default = 1");
  auto Pattern = G.as<VariableDeclSyntax>().bindings()[0].pattern();
  ASSERT_TRUE(Pattern.is<IdentifierPatternSyntax>());
  EXPECT_TRUE(Pattern.as<IdentifierPatternSyntax>().identifier().isMissing());
  EXPECT_EQ(Pattern.unexpectedBefore(0)->trimmedDescription(), "default");

  // Leftovers of a single-node parse stay at the node's end.
  ExprSyntax X = Parser::parseExpr("f(x) y\n");
  EXPECT_TRUE(X.hasError());
  EXPECT_EQ(X.description(), "f(x) y\n");
  EXPECT_FALSE(Parser::parseExpr("a + b\n").hasError());
}

TEST(SyntaxTreeTest, TypeShapes) {
  struct Case {
    const char *Type;
    SyntaxKind Kind;
  };
  const Case Cases[] = {
      {"A<X>.B", SyntaxKind::MemberType},
      {"Int?", SyntaxKind::OptionalType},
      {"Int!", SyntaxKind::ImplicitlyUnwrappedOptionalType},
      {"[T]", SyntaxKind::ArrayType},
      {"[K: V]", SyntaxKind::DictionaryType},
      {"[4 of Int]", SyntaxKind::InlineArrayType},
      {"(Int, String)", SyntaxKind::TupleType},
      {"(inout T) async throws(E) -> Void", SyntaxKind::FunctionType},
      {"@escaping @Sendable () -> Void", SyntaxKind::AttributedType},
      {"borrowing S", SyntaxKind::AttributedType},
      {"some P & Q", SyntaxKind::SomeOrAnyType},
      {"P & Q", SyntaxKind::CompositionType},
      {"T.Type", SyntaxKind::MetatypeType},
      {"repeat each T", SyntaxKind::PackExpansionType},
      {"~Copyable", SyntaxKind::SuppressedType},
      {"_", SyntaxKind::IdentifierType},
      {"Self", SyntaxKind::IdentifierType},
  };
  for (const Case &C : Cases) {
    TypeSyntax T = Parser::parseType(C.Type);
    EXPECT_FALSE(T.hasError()) << C.Type;
    EXPECT_EQ(T.kind(), C.Kind)
        << C.Type << " is " << syntaxKindName(T.kind()).str();
    EXPECT_EQ(T.description(), C.Type);
  }
  // Split tokens: '>>' closes two clauses, '??' makes two optionals.
  TypeSyntax Nested = Parser::parseType("Array<Set<Int>>");
  EXPECT_FALSE(Nested.hasError());
  TypeSyntax Twice = Parser::parseType("Int??");
  ASSERT_TRUE(Twice.is<OptionalTypeSyntax>());
  EXPECT_TRUE(
      Twice.as<OptionalTypeSyntax>().wrappedType().is<OptionalTypeSyntax>());
}

} // namespace

namespace {

/// Counts every node and token it enters.
class CountAll : public SyntaxVisitor {
public:
  CountAll() : SyntaxVisitor(SyntaxTreeViewMode::all) {}
  unsigned Tokens = 0;
  SyntaxVisitorContinueKind visit(const TokenSyntax &) override {
    ++Tokens;
    return SyntaxVisitorContinueKind::visitChildren;
  }
};

// Inputs whose natural tree would be very deep stay within the nesting
// limit, so walks, rewrites and printing cannot exhaust the stack.
TEST(SyntaxTreeTest, DeepInputsStayBounded) {
  auto Repeat = [](const char *Piece, unsigned N) {
    std::string S;
    for (unsigned I = 0; I != N; ++I)
      S += Piece;
    return S;
  };
  const std::string Inputs[] = {
      "x = a" + Repeat(".b", 100000),
      "x = a" + Repeat(".b()", 50000),
      Repeat("(", 100000),
      Repeat("[", 100000),
      Repeat("{", 100000),
      Repeat("#if X\n", 50000),
      "let t: " + Repeat("each ", 100000) + "T",
      "let t: " + Repeat("A.", 100000) + "B",
      Repeat("x: ", 50000) + "for x in y {}",
      "f(" + Repeat("\"\\(", 30000),
  };
  for (const std::string &In : Inputs) {
    SourceFileSyntax F = Parser::parse(In);
    EXPECT_EQ(F.description(), In) << In.substr(0, 20);
    CountAll C;
    C.walk(F);
    EXPECT_GT(C.Tokens, 1u);
    ParserOptions Shallow;
    Shallow.MaxNestingDepth = 8;
    EXPECT_EQ(Parser::parse(In, Shallow).description(), In);
  }
  // Nesting below the limit is parsed as usual.
  ExprSyntax E = Parser::parseExpr(Repeat("(", 50) + "1" + Repeat(")", 50));
  EXPECT_FALSE(E.hasError());
  ParserOptions Shallow;
  Shallow.MaxNestingDepth = 8;
  EXPECT_TRUE(Parser::parse(Repeat("(", 50) + "1" + Repeat(")", 50), Shallow)
                  .hasError());
}

} // namespace
