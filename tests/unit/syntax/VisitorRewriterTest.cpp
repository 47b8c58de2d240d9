//===- VisitorRewriterTest.cpp - Walks and rewrites -----------------------===//

#include "tovik/syntax/Parser.h"
#include "tovik/syntax/SyntaxRewriter.h"
#include "tovik/syntax/SyntaxVisitor.h"
#include "gtest/gtest.h"
#include <map>

using namespace tovik::syntax;

namespace {

/// Records visits of functions and clauses; can skip struct members.
class Recorder : public SyntaxVisitor {
public:
  Recorder(SyntaxTreeViewMode M, bool SkipStructs)
      : SyntaxVisitor(M), SkipStructs(SkipStructs) {}
  std::vector<std::string> Log;
  // Counts just the missing tokens a walk reaches, so one inside a function goes uncounted when
  // the walk enters through the function declaration, whose children are skipped.
  unsigned MissingTokens = 0;
  bool SkipStructs;

  // Logs the function and stops there, so "func nested" in the body of b never shows up in the
  // log. Tokens of a logged function are not visited either.
  SyntaxVisitorContinueKind visit(const FunctionDeclSyntax &F) override {
    Log.push_back("func " + F.name().text().str());
    return SyntaxVisitorContinueKind::skipChildren;
  }
  SyntaxVisitorContinueKind visit(const StructDeclSyntax &S) override {
    Log.push_back("struct " + S.name().text().str());
    return SkipStructs ? SyntaxVisitorContinueKind::skipChildren
                       : SyntaxVisitorContinueKind::visitChildren;
  }
  // Runs after the struct's children, and also when visit returned skipChildren: with SkipStructs
  // set, "struct S" is followed directly by "end S".
  void visitPost(const StructDeclSyntax &S) override {
    Log.push_back("end " + S.name().text().str());
  }
  // Logs the keyword that opens each clause. The closing #endif belongs to no clause, so it leaves
  // no entry.
  SyntaxVisitorContinueKind visit(const IfConfigClauseSyntax &C) override {
    Log.push_back(C.poundKeyword().text().str());
    return SyntaxVisitorContinueKind::visitChildren;
  }
  SyntaxVisitorContinueKind visit(const TokenSyntax &T) override {
    if (T.isMissing())
      ++MissingTokens;
    return SyntaxVisitorContinueKind::visitChildren;
  }
};

// The unclosed "func d(" sits right before #endif on purpose: the expected logs need the
// conditional block, the struct and "func e" to survive that damage.
const char *const WalkSource = "func a()\n"
                               "struct S {\n"
                               "  func b() { func nested() }\n"
                               "  #if X\n"
                               "  func c()\n"
                               "  #else\n"
                               "  func d(\n"
                               "  #endif\n"
                               "}\n"
                               "func e()\n";

TEST(VisitorTest, SourceOrderAndSkipping) {
  SourceFileSyntax F = Parser::parse(WalkSource);
  Recorder R(SyntaxTreeViewMode::all, false);
  R.walk(F);
  std::vector<std::string> Want = {"func a", "struct S", "func b",
                                   "#if",    "func c",   "#else",
                                   "func d", "end S",    "func e"};
  EXPECT_EQ(R.Log, Want);

  // A second visitor over the same tree needs no new parse. A fresh Recorder is used because Log
  // accumulates over walks.
  Recorder Skip(SyntaxTreeViewMode::all, true);
  Skip.walk(F);
  std::vector<std::string> WantSkip = {"func a", "struct S", "end S", "func e"};
  EXPECT_EQ(Skip.Log, WantSkip);
}

TEST(VisitorTest, ViewModesAndMissingTokens) {
  // "func d(" lacks its ')' : only the 'all' mode reaches the missing token.
  SourceFileSyntax F = Parser::parse("func d(\nfunc e()");
  ASSERT_TRUE(F.hasError());
  Recorder All(SyntaxTreeViewMode::all, false);
  All.walk(F);
  std::vector<std::string> Want = {"func d", "func e"};
  EXPECT_EQ(All.Log, Want);
  // Functions skip their children, so count tokens on the parameter clause.
  auto Fn = F.statements()[0].item().as<FunctionDeclSyntax>();
  Recorder A2(SyntaxTreeViewMode::all, false);
  Recorder S2(SyntaxTreeViewMode::sourceAccurate, false);
  // Both walks start at the signature of d, below the function node whose visit would skip it, and
  // differ only in view mode. The parameter clause's absent ')' gives counts of 1 and 0.
  A2.walk(Fn.signature());
  S2.walk(Fn.signature());
  EXPECT_EQ(A2.MissingTokens, 1u);
  EXPECT_EQ(S2.MissingTokens, 0u);
}

/// Overrides that forward to the defaults, one kind only seen afterwards, and
/// an override added by a further derived class all count.
class Forwarder : public SyntaxVisitor {
public:
  Forwarder() : SyntaxVisitor(SyntaxTreeViewMode::sourceAccurate) {}
  std::vector<std::string> Log;
  SyntaxVisitorContinueKind visit(const IdentifierTypeSyntax &T) override {
    // Where the value sits in the tree, read through its parents.
    std::string Path;
    // Climbs from the nearest parent to the root and puts each kind name in front, so the finished
    // path reads from the root down.
    for (std::optional<Syntax> P = T.parent(); P; P = P->parent())
      Path = syntaxKindName(P->kind()).str() + "/" + Path;
    Log.push_back(Path + T.name().text().str() + "@" +
                  std::to_string(T.position()));
    // The qualified call runs the base default. A plain visit(T) would pick this same override and
    // recurse without end.
    return SyntaxVisitor::visit(T);
  }
  // Being a post-visit, this entry follows those of the clause's children: for "-> T" the log
  // holds the path ending in "T@29" first, then "returns T".
  void visitPost(const ReturnClauseSyntax &R) override {
    Log.push_back("returns " + R.type().trimmedDescription());
  }
};
// The visit declared here hides the inherited overloads by name, yet they stay virtual overrides,
// so a walk still reaches Forwarder's identifier type visit and its visitPost.
class MoreDerived : public Forwarder {
public:
  SyntaxVisitorContinueKind visit(const CodeBlockSyntax &) override {
    Log.push_back("body");
    return SyntaxVisitorContinueKind::skipChildren;
  }
};

TEST(VisitorTest, OnlyOverriddenKindsAreVisited) {
  SourceFileSyntax F =
      Parser::parse("struct S { func f(x: Int) -> T { let y: U } }");
  const std::string Param =
      "SourceFileSyntax/CodeBlockItemListSyntax/CodeBlockItemSyntax/"
      "StructDeclSyntax/MemberBlockSyntax/MemberBlockItemListSyntax/"
      "MemberBlockItemSyntax/FunctionDeclSyntax/FunctionSignatureSyntax/";
  Forwarder V;
  V.walk(F);
  // Positions are byte offsets into the source: "struct S { " takes 11 bytes and "func f(x: "
  // another 10, which puts Int at 21.
  std::vector<std::string> Want = {
      Param + "FunctionParameterClauseSyntax/FunctionParameterListSyntax/"
              "FunctionParameterSyntax/Int@21",
      Param + "ReturnClauseSyntax/T@29", "returns T",
      "SourceFileSyntax/CodeBlockItemListSyntax/CodeBlockItemSyntax/"
      "StructDeclSyntax/MemberBlockSyntax/MemberBlockItemListSyntax/"
      "MemberBlockItemSyntax/FunctionDeclSyntax/CodeBlockSyntax/"
      "CodeBlockItemListSyntax/CodeBlockItemSyntax/VariableDeclSyntax/"
      "PatternBindingListSyntax/PatternBindingSyntax/TypeAnnotationSyntax/"
      "U@40"};
  EXPECT_EQ(V.Log, Want);

  MoreDerived D;
  D.walk(F);
  // The body is now skipped, so the entry for U inside it gives way to "body"; the entries for the
  // signature stay as they were.
  Want.back() = "body";
  EXPECT_EQ(D.Log, Want);
  // A walk from inside the tree keeps the node's parents and positions.
  D.Log.clear();
  D.walk(F.statements()[0].item().as<StructDeclSyntax>().memberBlock());
  EXPECT_EQ(D.Log.front(), Want.front());
}

/// Replaces identifier types named in a table, like an alias expansion.
class Replacer : public SyntaxRewriter {
public:
  explicit Replacer(std::map<std::string, TypeSyntax> Table)
      : SyntaxRewriter(SyntaxTreeViewMode::sourceAccurate),
        Table(std::move(Table)) {}
  std::map<std::string, TypeSyntax> Table;
  unsigned Visits = 0;

  TypeSyntax visit(const IdentifierTypeSyntax &T) override {
    ++Visits;
    // Looks up the name token alone, without generic arguments or trivia, so "Handle<X>" is found
    // under "Handle".
    auto It = Table.find(T.name().trimmedDescription());
    if (It == Table.end())
      return T;
    return It->second;
  }
};

TEST(RewriterTest, ReplacesIdentifierTypesInsideWrappers) {
  TypeSyntax Target = Parser::parseType("UnsafeRawPointer");
  // A maps to B and B maps to Int so that chained replacement would show: rewriting the result
  // again would turn A into Int instead of B.
  std::map<std::string, TypeSyntax> Table = {{"Handle", Target},
                                             {"A", Parser::parseType("B")},
                                             {"B", Parser::parseType("Int")}};
  struct Case {
    const char *In, *Out;
  };
  const Case Cases[] = {
      {"Handle", "UnsafeRawPointer"},
      {"Handle?", "UnsafeRawPointer?"},
      {"[Handle]", "[UnsafeRawPointer]"},
      {"[String: Handle]", "[String: UnsafeRawPointer]"},
      {"(Handle, Int) -> Handle",
       "(UnsafeRawPointer, Int) -> UnsafeRawPointer"},
      {"inout Handle", "inout UnsafeRawPointer"},
      // Generic arguments go with the identifier type that is replaced...
      {"Handle<X>", "UnsafeRawPointer"},
      // ...and an override that returns its node unchanged does not descend.
      {"Array<Handle>", "Array<Handle>"},
      // The base of a member type is reached, its member name is not.
      {"Handle.Handle", "UnsafeRawPointer.Handle"},
      // A replacement is not rewritten again.
      {"A", "B"},
      {"Unrelated", "Unrelated"},
  };
  for (const Case &C : Cases) {
    // Each case gets its own Replacer holding a copy of the table, since the constructor takes the
    // map by value.
    Replacer R(Table);
    TypeSyntax T = Parser::parseType(C.In);
    TypeSyntax Out = R.rewrite(T);
    EXPECT_EQ(Out.description(), C.Out) << C.In;
    EXPECT_EQ(T.description(), C.In); // original intact
  }
}

TEST(RewriterTest, UnchangedTreesAreShared) {
  SourceFileSyntax F = Parser::parse("func f(x: Int, y: [Int]) -> Int\n");
  Replacer R({});
  Syntax Out = R.rewrite(Syntax(F));
  // Compares node identity, not text: with an empty table each visit returns its own node, and the
  // rewriter must then hand back the original root rather than an equal copy.
  EXPECT_TRUE(Out.isSameNode(F));
  // The three visits are the type of x, the element inside [Int] and the return type, which shows
  // that the whole tree was walked even though nothing changed.
  EXPECT_EQ(R.Visits, 3u);
}

} // namespace
