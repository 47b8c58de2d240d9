//===- ByItemOutputTest.cpp - Item-by-item output equals whole-file -------===//
//
// callforge parses and walks one top-level item at a time; what it prints
// must be the text the walk over the whole tree prints, byte for byte, on
// every project input and on generated interfaces, with windows small
// enough that items cross many of their ends.
//
//===----------------------------------------------------------------------===//

#include "../syntax/RoundTripSupport.h"
#include "FileReading.h"
#include "SyntaxSupport.h"
#include "TovikMacroTestGen.h"

#include "gtest/gtest.h"

#include <iterator>
#include <random>

using namespace callforge;

namespace {

void checkSameOutput(const std::string &Name, std::string Text,
                     size_t Window = 0) {
  SCOPED_TRACE(Name);
  repairUTF8(Text); // as the file reader does
  std::string Whole, ByItem;
  llvm::raw_string_ostream WholeOS(Whole), ByItemOS(ByItem);
  TovikMacroTestGen::generate("M", parseSourceFile(llvm::StringRef(Text)),
                              WholeOS);
  tovik::syntax::ParserOptions Opts;
  Opts.ItemWindowBytes = Window;
  TovikMacroTestGen::generateByItem("M", Text, ByItemOS, Opts);
  EXPECT_TRUE(Whole == ByItem) << "whole:\n"
                               << Whole << "\nby item:\n"
                               << ByItem;
}

TEST(ByItemOutput, SameAsWholeFileOnProjectInputs) {
  for (const auto &In : tovik::syntax::testing::projectInputs())
    for (size_t Window : {size_t(0), size_t(200)})
      checkSameOutput(In.Name, In.Bytes, Window);
}

TEST(ByItemOutput, SameAsWholeFileOnGeneratedInterfaces) {
  // Aliases are used far from where they are declared, so the table must
  // outlive the items that filled it.
  std::string Text;
  for (unsigned I = 0; Text.size() < (size_t(1) << 20); ++I) {
    std::string N = std::to_string(I);
    Text += "public typealias Handle" + N + " = UnsafeMutableRawPointer\n";
    Text += "public struct Box" + N +
            "<T> {\n  public func add(_ v: T, at: "
            "Handle" +
            N +
            ") -> Int\n  public static func make(count: Int = "
            "0) -> Box" +
            N + "\n}\n";
    Text += "#if os(Linux)\npublic func open" + N + "(_: Handle" +
            std::to_string(I / 2) +
            "?, into t: inout [String: Int]) throws "
            "-> Bool\n#else\npublic func open" +
            N + "()\n#endif\n";
    Text += "@available(*, unavailable)\npublic func gone" + N + "()\n";
    Text += "public func use" + N + "(p: Handle" + std::to_string(I / 3) +
            ", q: UnsafePointer<Int>, r: @escaping (Int) -> Void)\n";
  }
  for (size_t Window : {size_t(0), size_t(4096), size_t(65536)})
    checkSameOutput("generated", Text, Window);
}

TEST(ByItemOutput, ItemsCutShortAtTheirEnd) {
  // A function left open at the end of its item: what follows the item (the
  // next item, or the end of the file) must not change how the aliased type
  // is joined to the generated text.
  const char *Cases[] = {
      "public typealias A = B // c\npublic func f(_ x: A",
      "public typealias A = B // c\npublic func f(_ x: A\npublic func g()",
      "public typealias A = B /* c */\npublic func f(_ x: A,",
      "typealias\x01t\nc func(_ o\x01t\x01",
      "public typealias A = B\npublic func f(_ x: A\n+ 1",
  };
  for (const char *Case : Cases)
    for (size_t Window : {size_t(0), size_t(16)})
      checkSameOutput(Case, Case, Window);
}

TEST(ByItemOutput, ItemsStartingWithASlash) {
  // Whether a '/' at an item's start begins a regex literal depends on the
  // token before it, which a window starting there has not lexed: after
  // '}' the first line below is an operator and a '#if' block, as a regex
  // it would hide the block. The functions after it give the windows room
  // to end there.
  const char *Before[] = {"public enum E {\n  func a()\n}", "let x = f()",
                          "let y = a[0]", "let z = 1",
                          "public func g() -> Int"};
  const char *Slashed[] = {"/#if// c\n@frozen\npublic struct S {\n  public "
                           "func b()\n}\n#endif",
                           "/a/\npublic func c()", "/[)]/ + x",
                           "/ public func d()"};
  std::string Filler;
  for (unsigned I = 0; I < 80; ++I)
    Filler += "public func f" + std::to_string(I) + "(x: Int)\n";
  for (const char *B : Before)
    for (const char *S : Slashed)
      for (size_t Window : {size_t(1), size_t(24), size_t(64)}) {
        std::string Text = std::string(B) + "\n" + S + "\n" + Filler;
        checkSameOutput(Text.substr(0, 60), Text, Window);
      }
}

TEST(ByItemOutput, ItemsAfterAnOpenInterpolation) {
  // The parser gives up on the string at '#if', but the lexer reads on in
  // the interpolation until the ')' that balances its '(': the items in
  // between must not start a window, which would lex that ')"' afresh.
  std::string Filler;
  for (unsigned I = 0; I < 80; ++I)
    Filler += "public func f" + std::to_string(I) + "(x: Int)\n";
  const char *Cases[] = {
      "let s = \"a\\(\n#if X\npublic func f(x: Int)\n)\" + \"\npublic "
      "func g()\n#endif\n",
      "let s = \"a\\(\"b\\(\n#if X\n#endif\npublic func f()\n))\" + "
      "\"\npublic func g()\n",
  };
  for (const char *C : Cases)
    for (size_t Window : {size_t(1), size_t(24), size_t(64)})
      checkSameOutput(C, C + Filler, Window);
}

TEST(ByItemOutput, ItemsDecidedByLookaheadToTheEnd) {
  // Whether '#if' blocks of attributes belong to a declaration is decided
  // by looking past the whole run, however long: a window that ends inside
  // the run must not hand its blocks over as items of their own.
  std::string Run;
  for (unsigned I = 0; I < 200; ++I)
    Run +=
        "#if F" + std::to_string(I) + "\n@a" + std::to_string(I) + "\n#endif\n";
  const char *Followers[] = {"public func f(x: Int)\n",
                             "public struct S {\n  func g()\n}\n"};
  for (const char *Follower : Followers)
    for (size_t Window : {size_t(64), size_t(1024), size_t(4096)})
      checkSameOutput(Follower, Run + Follower, Window);
}

TEST(ByItemOutput, TypeDeclarationsTheSkimMustNotMiss) {
  // By item, a skim of the text decides whether the file may declare the
  // extended type, and only then are the declarations collected; were a
  // declaration missed, Element would be replaced. Each one is written
  // where a word-level skim could lose it: after a comment or line break,
  // in backticks, nested in an extension, as an associated type directly
  // in an extension (also after a closed block, or after a keyword in a
  // comment), in a conditional block, after raw identifiers.
  const char *Uses[] = {
      "public typealias Element = Int\nextension Box {\n  public func f(_ e: "
      "Element)\n}\n",
      "public typealias Element = Int\nextension M.Box.Inner {\n  public "
      "func f(_ e: Element)\n}\n"};
  const char *Declarations[] = {
      "public struct/* c */Box<Element> {}",
      "public struct // c\nBox<Element> {\n  struct Inner {}\n}",
      "public class\n  Box<Element> {}",
      "public enum `Box`<Element> { struct Inner {} }",
      "extension M { public actor Box<Element> { struct Inner {} } }",
      "public struct M {}\nstruct Box<Element> {}",
      "extension Box {\n  associatedtype Element\n}",
      "extension Box.Inner {\n  associatedtype Element\n}",
      "extension Box { struct S {}\n  associatedtype Element\n}",
      "extension Box { // struct S {\n  associatedtype Element\n}",
      "extension Box { /* struct S { */ associatedtype Element\n}",
      "extension Box {\n#if X\n  associatedtype Element\n#endif\n}",
      "#if X\nstruct Box<Element> {}\n#else\nenum Box {}\n#endif",
      "func `class`() -> Int\nclass Box<Element> { class Inner {} }",
      "let s = \"`\"; let t = `a`struct Box<Element> {}",
      "let x = 1struct Box<Element> {}",
      "public protocol Box {\n  associatedtype Element\n}",
  };
  for (const char *Use : Uses)
    for (const char *Declaration : Declarations)
      for (bool After : {false, true}) {
        std::string Text = After ? std::string(Use) + Declaration + "\n"
                                 : std::string(Declaration) + "\n" + Use;
        for (size_t Window : {size_t(0), size_t(16)})
          checkSameOutput(Text, Text, Window);
      }
}

TEST(ByItemOutput, TypeDeclarationsAroundTheUse) {
  // By item, the declarations of the items already walked that a skim
  // names are parsed again one at a time, and the rest of the text once
  // when the skim names one there; the table must still be the whole
  // file's for every path asked about. Each case is the text before and
  // after extensions that name aliases shadowed by generic parameters.
  const char *Uses =
      "public typealias Element = Int\npublic typealias T = Int\n"
      "public typealias U = Int\nextension Box {\n  public func f(_ e: "
      "Element, _ t: T, _ u: U)\n}\nextension Box.Inner {\n  public func "
      "g(_ e: Element, _ t: T, _ u: U)\n}\nextension M.Box {\n  public func "
      "h(_ e: Element, _ t: T, _ u: U)\n}\n";
  const char *Open = "let s = \"a\\(\n#if X\npublic func f(x: Int)\n)\" + "
                     "\"\npublic func g()\n#endif\n";
  const std::pair<const char *, const char *> Cases[] = {
      // A declaration after the extension.
      {"", "public struct Box<Element> {}"},
      {"public func a()\n", "public func b()\npublic struct Box<T> {}"},
      // One type declared again later, in another conditional block.
      {"#if X\npublic struct Box<Element> {}\n#endif",
       "#if !X\npublic struct Box<T> {}\n#elseif Y\nenum Box<U> {}\n#endif"},
      {"public struct Box<Element> {}",
       "#if X\npublic struct Box<T> {}\n#endif"},
      // A nested type added later, with or without the module's name.
      {"public struct Box<Element> {}",
       "extension Box {\n  public struct Inner<T> {}\n}"},
      {"public struct Box<Element> {}",
       "extension M.Box {\n  public struct Inner<T> {}\n}"},
      {"public struct Box<Element> { public struct Inner {} }",
       "extension Box.Inner {\n  associatedtype T\n}"},
      // The module's name declared as a type later: M.Box is no longer Box.
      {"public struct Box<Element> {}", "public struct M {}"},
      {"public struct Box<Element> {}",
       "extension M {\n  public struct Box<T> {}\n}\npublic enum M {}"},
      // Declarations in items walked before the current one, among others.
      {"public func a()\npublic struct Box<Element> {\n  public struct "
       "Inner<T> {}\n}\npublic func b()\n",
       "public struct Other<U> {}"},
      {"public struct Box<Element> {}\npublic struct /* c */ Box<T> {}\n", ""},
      {"public protocol Box {\n  /// d\n  associatedtype Element\n}\n", ""},
      // Where a part parsed on its own could read differently: after
      // items on one line, at a '/', after a string left open.
      {"public func a(); public struct Box<Element> {}\n",
       "public func b(); public struct Box<T> {}"},
      {"public struct Box<Element> {}", "/a/\npublic struct Box<T> {}"},
      {"let x = 1\n/a/\npublic struct Box<Element> {}\n", ""},
      {Open, "public struct Box<T> {}"},
      {"public struct Box<Element> {}\n", Open},
  };
  for (const auto &[Before, After] : Cases)
    for (bool CRLF : {false, true}) {
      std::string Text = std::string(Before) + "\n" + Uses + After + "\n";
      if (CRLF)
        for (size_t I = 0; (I = Text.find('\n', I)) != std::string::npos;
             I += 2)
          Text.insert(I, "\r");
      for (size_t Window : {size_t(0), size_t(16)})
        checkSameOutput(Text, Text, Window);
    }
}

TEST(ByItemOutput, TypeDeclarationsInGeneratedOrders) {
  // Declarations, nested types added by extensions, conditional blocks and
  // extensions that name aliases, in random orders: whichever items come
  // before the first use, the by-item table is the whole file's.
  const char *Fragments[] = {
      "public struct Box<Element> {\n  public func a(_ t: T)\n}",
      "#if X\npublic struct Box<T> {}\n#else\npublic enum Box<U> {}\n#endif",
      "extension Box {\n  public struct Inner<T> {}\n  public func b(_ e: "
      "Element, _ u: U)\n}",
      "extension M.Box.Inner {\n  public func c(_ e: Element, _ t: T, _ u: "
      "U)\n}",
      "extension Box.Inner {\n  public func d(_ e: Element, _ t: T)\n}",
      "public enum Feed {\n  public typealias Element = String\n  public "
      "struct Inner<U> {}\n}",
      "extension Feed.Inner {\n  public func e(_ e: Element, _ u: U)\n}",
      "public typealias Element = Int",
      "public typealias T = Int\npublic typealias U = Int",
      "public protocol Box {\n  associatedtype U\n}",
      "public struct M {}",
      "public func f(_ e: Element, _ t: T)",
  };
  constexpr unsigned N = std::size(Fragments);
  std::mt19937 Random(33);
  for (unsigned Round = 0; Round < 300; ++Round) {
    std::string Text;
    for (unsigned I = 0, Count = 3 + Random() % 8; I < Count; ++I) {
      Text += Fragments[Random() % N];
      Text += "\n";
    }
    checkSameOutput(Text, Text, Round % 2 ? 16 : 0);
  }
}

} // namespace
