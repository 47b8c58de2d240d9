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

} // namespace
