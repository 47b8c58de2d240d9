//===- WrapperBodyTest.cpp - The body written as text ---------------------===//
//
// A wrapper's body is written as text after the rest of the wrapper when
// nothing follows it in the declaration, and parsed into the tree when
// something does (nodes the parser left over). Either way the text must be
// that of the wrapper with the parsed body set in it.
//
//===----------------------------------------------------------------------===//

#include "CallBuilding.h"
#include "TovikMacroTestGen.h"

#include "tovik/syntax/Parser.h"
#include "llvm/Support/raw_ostream.h"
#include "gtest/gtest.h"

using namespace callforge;
using namespace tovik::syntax;

namespace {

TEST(WrapperBody, SameTextAsTheBodySetInTheTree) {
  const char *Cases[] = {
      // Nothing after the body: written as text.
      "public func f(a: Int) -> Int",
      "public func f(_ x: inout Int) { x += 1 }",
      "public func f() // note",
      "public func f<T>(a: T) where T: P { }",
      "public func f(a: UnsafeRawPointer)",
      // Text left over after the declaration, kept after its body.
      "public func f(a: Int) )",
      "public func f(a: Int) { return 1 } ]",
      "public func f() -> Int // c\n ) ",
  };
  for (const char *Text : Cases) {
    SCOPED_TRACE(Text);
    FunctionDeclSyntax Decl = Parser::parseDecl(Text).as<FunctionDeclSyntax>();
    std::string Out;
    llvm::raw_string_ostream OS(Out);
    TovikMacroTestGen Generator(SyntaxTreeViewMode::all, OS);
    Generator.walk(Decl);
    OS.flush();

    // The same wrapper built the tree way: name and body set as nodes.
    FunctionDeclSyntax Wrapper = Generator.createFunctionSignature(Decl);
    Wrapper = Wrapper.withBody(createBody(Wrapper, std::nullopt));
    Wrapper = Wrapper.withName(
        TokenSyntax::makeIdentifier("call_" + Decl.name().text().str(), {}));
    EXPECT_EQ(Out, Wrapper.description() + "\n");
  }
}

} // namespace
