//===- RecoveryTests.cpp - Broken inputs: what is missing or unexpected ---===//

#include "RoundTripSupport.h"

#include <cstring>
#include <set>

using namespace tovik::syntax;
using namespace tovik::syntax::testing;

namespace {

/// Function and struct declarations by name, anywhere in the tree.
void findDecls(const Syntax &Node, llvm::StringRef Name,
               std::vector<DeclSyntax> &Out) {
  // A token ends the descent: it has no declarations below it, and the casts further down are
  // meant for nodes.
  if (Node.isToken())
    return;
  if (auto F = Node.asOpt<FunctionDeclSyntax>(); F && F->name().text() == Name)
    Out.push_back(*F);
  if (auto S = Node.asOpt<StructDeclSyntax>(); S && S->name().text() == Name)
    Out.push_back(*S);
  // The search goes on below a match too, so two declarations of one name give two entries even
  // when one is nested in the other. checkCase relies on this to notice duplicates.
  for (const Syntax &C : Node.children())
    findDecls(C, Name, Out);
}

// One row of the table, filled by position, so the order of the fields is part of every
// initializer below.
struct RecoveryCase {
  const char *Name;
  // Read as a C string, so a row cannot hold a NUL byte.
  const char *Input;
  /// Each must be a substring of one error description ("missing KIND in
  /// NODE", "unexpected \"TEXT\" in NODE", "lexical error in token ...").
  std::vector<const char *> Errors;
  /// Declarations after the damage, each to be found as an error-free
  /// function or struct declaration.
  std::vector<const char *> DeclsAfter;
};

// A name listed in the last column must be declared exactly once in its input, as a function or a
// struct; a let or var would not be found. The lookup covers the whole tree, so a row shows that
// "b" is parsed intact, not which node it hangs under. An empty list skips that check, as for the
// multi-line string that swallows the rest.
const RecoveryCase Cases[] = {
    {"unclosed brace of a member block",
     "public struct S {\n  public func a()\n\npublic func b()\n",
     {"missing rightBrace in MemberBlockSyntax"},
     {"a", "b"}},
    {"unclosed brace of a body",
     "public func a() {\n  let x = 1\n\npublic func b()\n",
     {"missing rightBrace in CodeBlockSyntax"},
     {"b"}},
    {"stray closing tokens between declarations",
     "public func a()\n) ] )\npublic func b()\n",
     {"unexpected \")"},
     {"a", "b"}},
    {"stray expression among members",
     "struct S { 1 + 2 }\nfunc b()\n",
     {"unexpected \"1 + 2\""},
     {"b"}},
    {"stray closing brace at the top level",
     "func a()\n}\nfunc b()\n",
     {"unexpected \"}\""},
     {"a", "b"}},
    {"parameter without a type",
     "public func f(x)\npublic func g()\n",
     {"missing colon in FunctionParameterSyntax", "(type)"},
     {"g"}},
    {"parameter with a colon but no type",
     "public func f(x: , y: Int)\npublic func g()\n",
     {"(type)"},
     {"g"}},
    {"unclosed parameter clause",
     "func f(x: Int\nfunc g()\n",
     {"missing rightParen"},
     {"g"}},
    {"unterminated string",
     "public let s = \"abc\npublic func g()\n",
     {"lexical error"},
     {"g"}},
    {"unterminated multi-line string swallows the rest",
     "public let s = \"\"\"\nabc\n",
     {"lexical error"},
     {}},
    {"#if without #endif",
     "#if A\npublic func f()\n",
     {"missing poundEndif in IfConfigDeclSyntax"},
     {"f"}},
    {"#if without #endif before an enclosing closing brace",
     "struct S {\n#if A\nfunc f()\n}\nfunc g()\n",
     {"missing poundEndif in IfConfigDeclSyntax"},
     {"f", "g"}},
    {"lone @ at the end", "public func f()\n@", {"missing"}, {"f"}},
    {"missing pattern", "let = 3\nfunc g()\n", {"(pattern)"}, {"g"}},
    {"missing return type", "func f() -> {}\nfunc g()\n", {"(type)"}, {"g"}},
    {"missing type annotation", "var x:\nfunc g()\n", {"(type)"}, {"g"}},
    {"reserved word as a name",
     "let default = 1\nfunc g()\n",
     {"unexpected \"default\"", "missing identifier"},
     {"g"}},
    {"effects in the wrong order",
     "func f() throws async\nfunc g()\n",
     {"unexpected \"async\""},
     {"g"}},
    {"keyword at line start where a name is needed",
     "func\nstruct S {}\n",
     {"missing identifier in FunctionDeclSyntax"},
     {"S"}},
    {"unclosed generic parameter clause",
     "func f<T(x: T)\nfunc g()\n",
     {"missing rightAngle"},
     {"g"}},
    {"unclosed attribute arguments",
     "@available(*, unavailable\nfunc f()\nfunc g()\n",
     {"missing rightParen in AttributeSyntax"},
     {"g"}},
    {"unclosed call in a body",
     "func f() {\n  g(1, 2\n}\nfunc h()\n",
     {"missing rightParen"},
     {"h"}},
    {"two declarations on one line",
     "func f() func g()\n",
     {"missing semicolon"},
     {"f", "g"}},
    {"unterminated block comment",
     "func f()\n/* never closed\nfunc g()\n",
     {"lexical error"},
     {"f"}},
};

// The ASSERT below returns from this function only, so a caller's loop still goes on to its next
// row.
void checkCase(const RecoveryCase &C) {
  // All rows fail at the same source lines; the trace tells which row it was.
  SCOPED_TRACE(C.Name);
  SourceFileSyntax File = Parser::parse(C.Input);
  // Broken input must still come back byte for byte: recovery may mark text as unexpected but not
  // drop it.
  EXPECT_EQ(File.description(), C.Input);
  EXPECT_TRUE(File.hasError());
  std::vector<ErrorSite> Errors = errorsOf(File);
  std::string All = describeErrors(C.Input, Errors);
  for (const char *Want : C.Errors) {
    // One matching error is enough, a single error may satisfy two wanted strings, and errors that
    // no string names are let through.
    bool Found = false;
    for (const ErrorSite &E : Errors)
      Found |= E.Description.find(Want) != std::string::npos;
    EXPECT_TRUE(Found) << "expected an error like '" << Want << "'; got:\n"
                       << All;
  }
  for (const char *Name : C.DeclsAfter) {
    std::vector<DeclSyntax> Decls;
    findDecls(File, Name, Decls);
    // Guards Decls[0] below. Zero means the damage swallowed the declaration, two or more that the
    // name turned up again.
    ASSERT_EQ(Decls.size(), 1u)
        << "declaration " << Name << " not parsed as one; errors:\n"
        << All;
    // Only the declaration's own subtree counts here; the file as a whole was required above to
    // have an error.
    EXPECT_FALSE(Decls[0].hasError())
        << Name << ": " << Decls[0].description() << "\nerrors:\n"
        << All;
  }
}

TEST(Recovery, BrokenInputs) {
  for (const RecoveryCase &C : Cases)
    checkCase(C);
}

/// Inserts Damage into the language tour after its first line and checks
/// that every error of the result lies in the damaged lines or is an error
/// that the undamaged tour has at the same place.
void checkDamageDoesNotSpread(const char *Damage) {
  // Static, so the tour is read once and shared by all calls.
  static const std::optional<std::string> Tour =
      readBytes(sourcePath("tests/syntax/Inputs/language-tour.tovikinterface"));
  ASSERT_TRUE(Tour);
  // Keyed by offset and text, so an error of the damaged parse can be looked up once its offset is
  // shifted back.
  std::set<std::pair<size_t, std::string>> CleanErrors;
  for (const ErrorSite &E : errorsOf(Parser::parse(*Tour)))
    CleanErrors.insert({E.Offset, E.Description});
  // After the shebang, so that the first line keeps its meaning.
  size_t Cut = Tour->find('\n') + 1;
  // If the tour had no newline, npos + 1 would wrap to 0 and the damage would go in front.
  std::string Input = Tour->substr(0, Cut) + Damage + Tour->substr(Cut);
  SourceFileSyntax File = Parser::parse(Input);
  EXPECT_EQ(File.description(), Input);
  std::vector<ErrorSite> Errors = errorsOf(File);
  // The damage must add errors, or the loop below would prove nothing.
  EXPECT_GT(Errors.size(), CleanErrors.size()) << Damage;
  size_t Len = strlen(Damage), DamageEnd = Cut + Len;
  // With Cut 20 and damage "@\n", Len is 2 and DamageEnd 22. An error at 22 is still accepted,
  // since a missing token may be reported right where the damage ends. One at 50 must match a
  // clean error at 48 with the same description.
  for (const ErrorSite &E : Errors)
    if (E.Offset > DamageEnd &&
        !CleanErrors.count({E.Offset - Len, E.Description}))
      ADD_FAILURE() << "damage \"" << excerpt(Damage, 0) << "\" spread to "
                    << lineColumn(Input, E.Offset) << ": " << E.Description;
}

// Every string ends in a newline, so the tour's second line still begins at a line start.
TEST(Recovery, DamageDoesNotSpread) {
  for (const char *Damage :
       {"public func broken(x: Int\n", "public struct Broken { ) }\n",
        "#if A\n#else\n#endif\n#endif\n", "let = \n", "} ] )\n"})
    checkDamageDoesNotSpread(Damage);
}

// After "@" a keyword at line start is not the attribute's name: the name is
// missing and the keyword starts the declaration that follows, modifiers
// intact.
TEST(Recovery, LoneAtSignBeforeDeclaration) {
  // The name list is empty because checkCase would demand an "f" without errors; the lookup below
  // asks only that it exists once.
  checkCase({"lone @ before a declaration",
             "@\npublic func f()\n",
             {"missing identifier"},
             {}});
  SourceFileSyntax File = Parser::parse("@\npublic func f()\n");
  std::vector<DeclSyntax> Decls;
  findDecls(File, "f", Decls);
  ASSERT_EQ(Decls.size(), 1u);
  // "public" must count as the modifier; taken as the attribute's name, it would leave none.
  EXPECT_EQ(Decls[0].as<FunctionDeclSyntax>().modifiers().size(), 1u);
  checkDamageDoesNotSpread("@\n");
}

} // namespace
