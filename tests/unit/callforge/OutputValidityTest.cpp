//===- OutputValidityTest.cpp - Generated text is valid source ------------===//
//
// Every interface the project has (test inputs, split-file sections, the
// examples), interfaces from the benchmark generator and the syntax tests'
// generators (whole interfaces, declaration combinations): when the interface
// parses without error, the generated source parses without error too,
// except inside the wrappers of operator functions. Those are written as the
// generator is meant to write them: "call_" followed by the operator as
// written ("func call_<=> (lhs: A, rhs: A)"), and the call by the operator's
// name ("return <=> (lhs: lhs, rhs: rhs)"); neither is valid source.
//
//===----------------------------------------------------------------------===//

#include "../syntax/DeclGenerators.h"
#include "../syntax/RoundTripSupport.h"
#include "SyntaxSupport.h"
#include "TovikMacroTestGen.h"
#include "tovik/syntax/Diagnostics.h"
#include "tovik/syntax/Lexer.h"

#include "llvm/ADT/SmallString.h"
#include "llvm/ADT/StringExtras.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/Program.h"
#include "gtest/gtest.h"

using namespace callforge;
using namespace llvm;
using namespace tovik::syntax;

namespace {

/// The lines, counted from 1, of the wrappers of operator functions: from
/// the line whose func keyword is followed by "call_" and an operator to the
/// wrapper's closing "}" line.
std::vector<std::pair<unsigned, unsigned>> operatorWrappers(StringRef Text) {
  std::vector<std::pair<unsigned, unsigned>> Ranges;
  SmallVector<StringRef, 0> Lines;
  Text.split(Lines, '\n');
  for (unsigned I = 0; I < Lines.size(); ++I) {
    size_t At = Lines[I].find("func call_");
    if (At == StringRef::npos)
      continue;
    // An identifier name joins "call_" into one longer identifier; an
    // operator name leaves it on its own.
    std::string After = Lines[I].substr(At + strlen("func ")).str();
    LexedTokens Tokens = lex(After);
    if (Tokens.size() < 3 || Tokens[0].Kind != TokenKind::identifier ||
        Tokens.text(0) != "call_")
      continue;
    unsigned End = I;
    while (End + 1 < Lines.size() && Lines[End] != "}")
      ++End;
    Ranges.push_back({I + 1, End + 1});
    I = End;
  }
  return Ranges;
}

struct Checked {
  unsigned Interfaces = 0;
  unsigned Failed = 0;
  unsigned OperatorErrors = 0;
};

/// Generates from one interface and checks what the output's parse says.
void checkOutput(StringRef Name, StringRef Interface, Checked &Count) {
  SourceFileSyntax Input = parseSourceFile(Interface);
  if (Input.hasError())
    return;
  ++Count.Interfaces;
  std::string Output;
  raw_string_ostream OS(Output);
  TovikMacroTestGen::generate("M", Input, OS);
  SourceFileSyntax Parsed = parseSourceFile(Output);
  if (!Parsed.hasError())
    return;
  auto Allowed = operatorWrappers(Output);
  SourceLocationConverter Converter(StringRef{Output});
  std::string Unexpected;
  raw_string_ostream Report(Unexpected);
  for (const SyntaxDiagnostic &D : diagnose(Parsed)) {
    unsigned Line = Converter.location(D.Offset).Line;
    if (any_of(Allowed, [&](const std::pair<unsigned, unsigned> &R) {
          return R.first <= Line && Line <= R.second;
        })) {
      ++Count.OperatorErrors;
      continue;
    }
    printDiagnostic(Report, "output", Converter, D, "error", false);
  }
  if (!Unexpected.empty() && ++Count.Failed <= 10)
    ADD_FAILURE() << Name.str() << " gives invalid output:\n"
                  << Unexpected << "input:\n"
                  << Interface.str() << "\noutput:\n"
                  << Output;
}

TEST(OutputValidity, ProjectInterfaces) {
  Checked Count;
  for (const tovik::syntax::testing::ProjectInput &Input :
       tovik::syntax::testing::projectInputs())
    checkOutput(Input.Name, Input.Bytes, Count);
  // The suites hold dozens of clean interfaces; far fewer means the inputs
  // were not found.
  EXPECT_GE(Count.Interfaces, 30u);
  EXPECT_EQ(Count.Failed, 0u);
  std::cout << Count.Interfaces << " interfaces, " << Count.OperatorErrors
            << " errors inside operator wrappers\n";
}

TEST(OutputValidity, GeneratedInterfaces) {
  ErrorOr<std::string> Python = sys::findProgramByName("python3");
  ASSERT_TRUE(Python) << "python3 runs the interface generator";
  std::string Script =
      tovik::syntax::testing::sourcePath("bench/syntax/gen-interface");
  Checked Count;
  for (const char *Seed : {"1", "2"}) {
    SmallString<128> Path;
    ASSERT_FALSE(sys::fs::createTemporaryFile("gen-interface", "tovik", Path));
    StringRef Args[] = {*Python, Script, "0.05", Path, Seed};
    std::string Error;
    int Status =
        sys::ExecuteAndWait(*Python, Args, std::nullopt, {}, 0, 0, &Error);
    std::optional<std::string> Bytes = tovik::syntax::testing::readBytes(Path);
    sys::fs::remove(Path);
    ASSERT_EQ(Status, 0) << Error;
    ASSERT_TRUE(Bytes && !Bytes->empty());
    checkOutput(std::string("gen-interface seed ") + Seed, *Bytes, Count);
  }
  EXPECT_EQ(Count.Interfaces, 2u) << "generated interfaces parse cleanly";
  EXPECT_EQ(Count.Failed, 0u);
  std::cout << Count.Interfaces << " generated interfaces, "
            << Count.OperatorErrors << " errors inside operator wrappers\n";
}

// The syntax tests' generators: whole interfaces built from the grammar, and
// every declaration form in every place (a fixed sample of the cross product:
// one case in Stride, each form and place still covered).
TEST(OutputValidity, SyntaxGenerators) {
  Checked Count;
  for (const tovik::syntax::testing::gen::GeneratedInterface &G :
       tovik::syntax::testing::gen::interfaces())
    checkOutput(G.Name, G.Text, Count);
  unsigned Interfaces = Count.Interfaces;
  std::vector<tovik::syntax::testing::gen::Combination> All =
      tovik::syntax::testing::gen::combinations();
  const size_t Stride = 3;
  for (size_t I = 0; I < All.size(); I += Stride)
    checkOutput("declaration combination " + std::to_string(I), All[I].Text,
                Count);
  EXPECT_EQ(Count.Failed, 0u);
  EXPECT_GE(Interfaces, 60u) << "generated interfaces parse cleanly";
  std::cout << Interfaces << " generated interfaces and "
            << Count.Interfaces - Interfaces << " declaration combinations, "
            << Count.OperatorErrors << " errors inside operator wrappers\n";
}

// callforge reads one top-level item at a time, with a window over the
// input; on the generated interfaces, whose types and '#if' blocks run over
// many window ends, it prints what it prints from the whole tree.
TEST(OutputValidity, ByItemSameAsWholeOnSyntaxGenerators) {
  for (const tovik::syntax::testing::gen::GeneratedInterface &G :
       tovik::syntax::testing::gen::interfaces(20))
    for (size_t Window : {size_t(0), size_t(1), size_t(300)}) {
      std::string Whole, ByItem;
      raw_string_ostream WholeOS(Whole), ByItemOS(ByItem);
      TovikMacroTestGen::generate("M", parseSourceFile(StringRef(G.Text)),
                                  WholeOS);
      tovik::syntax::ParserOptions Opts;
      Opts.ItemWindowBytes = Window;
      TovikMacroTestGen::generateByItem("M", G.Text, ByItemOS, Opts);
      EXPECT_TRUE(Whole == ByItem)
          << G.Name << " window " << Window << "\nwhole:\n"
          << Whole << "\nby item:\n"
          << ByItem;
    }
}

} // namespace
