//===- DepthTests.cpp - Nesting beyond the limit: an error, never a crash -===//
//
// Every recursive shape of the grammar, nested far beyond the parser's
// nesting limit: the parse must end (no stack overflow, also under the
// sanitizers' larger frames), keep every byte, report an error, and build a
// tree whose depth stays bounded by the limit rather than by the input.
//
//===----------------------------------------------------------------------===//

#include "RoundTripSupport.h"

#include <cctype>
#include <cstring>

using namespace tovik::syntax;
using namespace tovik::syntax::testing;

namespace {

/// Head + Open×N + Middle + Close×N + Tail.
struct DeepShape {
  const char *Name;
  const char *Head;
  const char *Open;
  const char *Middle;
  const char *Close;
  const char *Tail;
  /// Repetitions. Ten thousand levels already exceed the depth bound
  /// checked below, so a path that ignores the limit fails even where its
  /// recursion would still fit the stack.
  unsigned N = 10000;
  /// False for lists the grammar repeats rather than nests: they are no
  /// error, only their tree must stay shallow.
  bool Nests = true;
};

const DeepShape Shapes[] = {
    // Expression prefixes.
    {"try", "let x = ", "try ", "a", "", "", 100000},
    {"try!", "let x = ", "try! ", "a", "", ""},
    {"await", "let x = ", "await ", "a", "", "", 100000},
    {"unsafe", "let x = ", "unsafe ", "a", "", "", 100000},
    {"try await", "let x = ", "try await ", "a", "", ""},
    {"consume", "let x = ", "consume ", "a", "", ""},
    {"prefix operator", "let x = ", "! ", "a", "", ""},
    {"key path", "let x = ", "\\", "a", "", ""},
    // Expression groups.
    {"parentheses", "let x = ", "(", "a", ")", ""},
    {"labelled tuple", "let x = ", "(a: ", "b", ")", ""},
    {"array", "let x = ", "[", "a", "]", ""},
    {"dictionary", "let x = ", "[a: ", "b", "]", ""},
    {"closure", "let x = ", "{ ", "a", " }", ""},
    {"closure signature", "let x = ", "{ () in ", "a", " }", ""},
    {"call argument", "let x = ", "f(", "a", ")", ""},
    {"subscript argument", "let x = ", "a[", "b", "]", ""},
    {"macro argument", "let x = ", "#m(", "a", ")", ""},
    {"interpolation", "let x = ", "\"\\(", "a", ")\"", ""},
    {"if expression", "let x = ", "if a { ", "b", " } else { c }", ""},
    {"else if", "", "if a {} else ", "{}", "", ""},
    {"ternary", "let x = ", "a ? ", "b", " : c", ""},
    {"switch expression", "let x = ", "switch a { case b: ", "c", " }", ""},
    {"postfix #if", "let x = a\n", "#if X\n", ".b\n", "#endif\n", ""},
    {"#available", "if ", "#available(", "a", ")", " {}"},
    // Statements and bodies.
    {"if statement", "", "if a {\n", "", "}\n", ""},
    {"guard", "", "guard a else { ", "return", " }", ""},
    {"do", "", "do {\n", "", "}\n", ""},
    {"defer", "", "defer { ", "a", " }", ""},
    {"while", "", "while a { ", "b", " }", ""},
    {"switch", "", "switch a {\ncase b:\n", "", "}\n", ""},
    {"labels", "", "a: ", "while x {}", "", ""},
    {"#if in a body", "func f() {\n", "#if X\n", "", "#endif\n", "}"},
    // Declarations.
    {"#if", "", "#if X\n", "", "#endif\n", ""},
    {"#if of attributes", "", "#if X\n", "@a\n", "#endif\n", "func f()"},
    {"#if among members", "struct S {\n", "#if X\n", "", "#endif\n", "}"},
    {"#elseif", "", "#if X\n#elseif Y\n", "", "#endif\n", ""},
    {"#if among switch cases", "switch a {\n", "#if X\n", "case b: break\n",
     "#endif\n", "}"},
    {"functions", "", "func f() {\n", "", "}\n", ""},
    {"structs", "", "struct A {\n", "", "}\n", ""},
    {"classes", "", "class A {\n", "", "}\n", ""},
    {"protocols", "", "protocol P {\n", "", "}\n", ""},
    {"extensions", "", "extension A {\n", "", "}\n", ""},
    {"accessors", "", "var x: Int { get { ", "a", " } }", ""},
    {"modifiers", "", "final ", "func f()", "", ""},
    {"class modifiers", "struct S {\n", "class ", "func f() }", "", ""},
    {"attributes", "", "@a ", "func f()", "", "", 10000, false},
    {"attribute arguments", "", "@a(", "b", ")", " func f()"},
    {"availability arguments", "@available(", "(", "*", ")", ") func f()"},
    {"enum case parameter", "enum E { case a(", "(", "A", ")", ") }"},
    // Types.
    {"tuple type", "let x: ", "(", "A", ")", ""},
    {"function type", "let x: ", "() -> ", "A", "", ""},
    {"array type", "let x: ", "[", "A", "]", ""},
    {"dictionary type", "let x: ", "[A: ", "B", "]", ""},
    {"optional type", "let x: A", "?", "", "", ""},
    {"metatype", "let x: A", ".Type", "", "", ""},
    {"member type", "let x: ", "A.", "B", "", ""},
    {"some", "let x: ", "some ", "P", "", ""},
    {"any", "let x: ", "any ", "P", "", ""},
    {"each", "let x: ", "each ", "P", "", ""},
    {"repeat", "let x: ", "repeat ", "P", "", ""},
    {"suppressed", "let x: ", "~", "P", "", ""},
    {"specifiers", "func f(x: ", "inout ", "Int", "", ")", 10000, false},
    {"type attributes", "let x: ", "@a ", "Int", "", "", 10000, false},
    {"type attribute arguments", "let x: ", "@a(", "b", ")", " Int"},
    {"typed throws", "func f() ", "throws(", "E", ")", ""},
    {"generic arguments", "let x: ", "A<", "B", ">", ""},
    {"generic arguments, spaced", "let x: ", "A<", "B", "> ", ""},
    {"inheritance", "struct S: ", "A<", "B", ">", " {}"},
    {"where clause", "func f<T>() where T: ", "A<", "B", ">", ""},
    {"generic parameters", "func f<", "T: A<", "B", ">", ">()"},
    // Patterns.
    {"binding pattern", "if case ", "let ", "x", "", " = y {}"},
    {"tuple pattern", "let ", "(", "x", ")", " = y"},
};

void PrintTo(const DeepShape &S, std::ostream *OS) { *OS << S.Name; }

std::string build(const DeepShape &S, unsigned N) {
  std::string Out = S.Head;
  size_t Unit = strlen(S.Open) + strlen(S.Close);
  Out.reserve(Out.size() + Unit * N + 64);
  for (unsigned I = 0; I < N; ++I)
    Out += S.Open;
  Out += S.Middle;
  for (unsigned I = 0; I < N; ++I)
    Out += S.Close;
  Out += S.Tail;
  return Out;
}

/// Depth of the deepest node, walked without recursion so that a tree as
/// deep as its input is measured rather than crashing the test.
unsigned treeDepth(const Syntax &Root) {
  unsigned Max = 0;
  std::vector<std::pair<Syntax, unsigned>> Stack{{Root, 1}};
  while (!Stack.empty()) {
    auto [Node, D] = Stack.back();
    Stack.pop_back();
    Max = std::max(Max, D);
    if (Node.isToken())
      continue;
    for (const Syntax &C : Node.children(SyntaxTreeViewMode::all))
      Stack.push_back({C, D + 1});
  }
  return Max;
}

class DeepNesting : public ::testing::TestWithParam<DeepShape> {};

TEST_P(DeepNesting, EndsWithAnErrorAndABoundedTree) {
  const DeepShape &S = GetParam();
  std::string In = build(S, S.N);
  SourceFileSyntax F = Parser::parse(In);
  if (S.Nests) {
    EXPECT_TRUE(F.hasError());
  }
  EXPECT_TRUE(sameBytes(In, F.description(), S.Name));
  // A few nodes per nesting level at most, whatever the input's depth.
  EXPECT_LE(treeDepth(F), 16u * 256u);
}

INSTANTIATE_TEST_SUITE_P(Shapes, DeepNesting, ::testing::ValuesIn(Shapes),
                         [](const ::testing::TestParamInfo<DeepShape> &I) {
                           std::string Name;
                           for (const char *C = I.param.Name; *C; ++C)
                             Name +=
                                 std::isalnum(static_cast<unsigned char>(*C))
                                     ? *C
                                     : '_';
                           return Name;
                         });

/// The single-node entry points run the same recursive functions from a
/// different start.
TEST(DeepNesting, EntryPoints) {
  std::string Parens = build({"", "", "(", "a", ")", ""}, 100000);
  std::string Tries = build({"", "", "try ", "a", "", ""}, 100000);
  std::string Braces = build({"", "", "{ ", "", "}", ""}, 100000);
  std::string Stmt = build({"", "", "if a { ", "", "}", ""}, 100000);
  EXPECT_TRUE(Parser::parseExpr(Parens).hasError());
  EXPECT_TRUE(Parser::parseExpr(Tries).hasError());
  EXPECT_TRUE(Parser::parseType(Parens).hasError());
  EXPECT_TRUE(Parser::parseCodeBlock(Braces).hasError());
  EXPECT_TRUE(Parser::parseStmt(Stmt).hasError());
  EXPECT_TRUE(Parser::parseDecl("func f(" + Parens + ")").hasError());
  EXPECT_TRUE(Parser::parseFunctionParameter("x: " + Parens).hasError());
}

} // namespace
