//===- GeneratedInterfaceTests.cpp - Interfaces built from the grammar ----===//
//
// Whole interfaces composed from what real ones contain (every production of
// the language reference, in types nested in '#if' chains): each parses with
// no error, gives its bytes back, and holds every declaration the generator
// wrote, with its kind, in the containers and clauses it was written in.
//
//===----------------------------------------------------------------------===//

#include "DeclGenerators.h"
#include "RoundTripSupport.h"
#include "tovik/syntax/Diagnostics.h"

#include <chrono>
#include <map>

using namespace tovik::syntax;
using namespace tovik::syntax::testing;

namespace {

/// The outermost declaration (other than an '#if' block) starting at each
/// offset.
std::map<size_t, Syntax> declsByOffset(const Syntax &Root) {
  std::map<size_t, Syntax> Out;
  forEachNode(Root, [&](const Syntax &N) {
    if (N.is<DeclSyntax>() && N.kind() != SyntaxKind::IfConfigDecl)
      Out.emplace(N.positionAfterSkippingLeadingTrivia(), N);
  });
  return Out;
}

/// The whole line around an offset.
std::string lineOf(llvm::StringRef Text, size_t Offset) {
  size_t Begin = Text.rfind('\n', Offset);
  Begin = Begin == llvm::StringRef::npos ? 0 : Begin + 1;
  return Text.substr(Begin, Text.find('\n', Offset) - Begin).str();
}

TEST(GeneratedInterfaces, ParseCleanlyWithEveryDeclarationInPlace) {
  auto Start = std::chrono::steady_clock::now();
  std::vector<gen::GeneratedInterface> All = gen::interfaces();
  size_t Bytes = 0, Decls = 0;
  unsigned Failures = 0;
  for (const gen::GeneratedInterface &G : All) {
    Bytes += G.Text.size();
    Decls += G.Decls.size();
    EXPECT_TRUE(roundTrips(G.Text, G.Name));
    SourceFileSyntax File = Parser::parse(G.Text);
    std::vector<ErrorSite> Errors = errorsOf(File);
    // What a user sees must agree: no diagnostic, no error flag.
    EXPECT_EQ(diagnose(File).empty(), Errors.empty()) << G.Name;
    EXPECT_EQ(File.hasError(), !Errors.empty()) << G.Name;
    if (!Errors.empty() && ++Failures <= 5)
      ADD_FAILURE() << G.Name << " has errors:\n"
                    << describeErrors(G.Text, Errors, 10)
                    << "first at: " << lineOf(G.Text, Errors[0].Offset);
    std::map<size_t, Syntax> Found = declsByOffset(File);
    for (const gen::ExpectedDecl &E : G.Decls) {
      auto It = Found.find(E.Offset);
      std::string Got = It == Found.end()
                            ? "nothing"
                            : syntaxKindName(It->second.kind()).str() + " in " +
                                  gen::containerPath(It->second);
      std::string Want = syntaxKindName(E.Kind).str() + " in " + E.Path;
      if (Got != Want && ++Failures <= 10)
        ADD_FAILURE() << G.Name << " at " << lineColumn(G.Text, E.Offset)
                      << " (" << excerpt(G.Text, E.Offset) << "): want " << Want
                      << ", got " << Got;
    }
  }
  double Seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - Start)
          .count();
  std::printf("generated interfaces: %zu files, %zu bytes, %zu declarations "
              "checked, %u failures, %.2f s\n",
              All.size(), Bytes, Decls, Failures, Seconds);
  EXPECT_GT(Decls, 2000u);
  EXPECT_EQ(Failures, 0u);
}

// Each table entry parses on its own too, so a fault is reported against the
// smallest text that shows it.
TEST(GeneratedInterfaces, EverySnippetParsesAlone) {
  auto Check = [](const gen::Snippet &S, const char *Before,
                  const char *After) {
    std::string Text = std::string(Before) + S.Text + After;
    SourceFileSyntax File = Parser::parse(Text);
    std::vector<ErrorSite> Errors = errorsOf(File);
    EXPECT_TRUE(Errors.empty()) << Text << "\n" << describeErrors(Text, Errors);
    EXPECT_EQ(File.description(), Text);
  };
  for (const gen::Snippet &S : gen::TopLevel)
    Check(S, "", "\n");
  for (const gen::Snippet &S : gen::Members)
    Check(S, "extension E {\n", "\n}\n");
  for (const gen::Snippet &S : gen::Requirements)
    Check(S, "protocol P {\n", "\n}\n");
  for (const gen::Snippet &S : gen::Cases)
    Check(S, "enum E {\n", "\n}\n");
}

} // namespace
