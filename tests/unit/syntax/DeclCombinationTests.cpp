//===- DeclCombinationTests.cpp - Declarations in every place they stand --===//
//
// Declaration forms × attribute prefixes × modifiers × places × what follows:
// each text must parse with no error, give its bytes back, and hold the
// declaration in the container it was written in.
//
//===----------------------------------------------------------------------===//

#include "DeclGenerators.h"
#include "RoundTripSupport.h"

#include <chrono>

using namespace tovik::syntax;
using namespace tovik::syntax::testing;

namespace {

using namespace gen;

bool isContainer(SyntaxKind K) {
  switch (K) {
  case SyntaxKind::SourceFile:
  case SyntaxKind::StructDecl:
  case SyntaxKind::ClassDecl:
  case SyntaxKind::EnumDecl:
  case SyntaxKind::ActorDecl:
  case SyntaxKind::ProtocolDecl:
  case SyntaxKind::ExtensionDecl:
  case SyntaxKind::CodeBlock:
  case SyntaxKind::ClosureExpr:
    return true;
  default:
    return false;
  }
}

/// The innermost declaration of kind K whose text holds Marker.
std::optional<Syntax> findDecl(const Syntax &Root, SyntaxKind K,
                               llvm::StringRef Marker) {
  std::optional<Syntax> Best;
  size_t BestLen = ~size_t(0);
  forEachNode(Root, [&](const Syntax &N) {
    if (N.kind() != K)
      return;
    std::string Text = N.trimmedDescription();
    if (llvm::StringRef(Text).contains(Marker) && Text.size() < BestLen) {
      Best = N;
      BestLen = Text.size();
    }
  });
  return Best;
}

/// Whether D's nearest container has kind Container, with Clauses '#if'
/// clauses between them.
bool inContainer(const Syntax &D, SyntaxKind Container, unsigned Clauses) {
  unsigned Seen = 0;
  std::optional<Syntax> Up = D.parent();
  for (; Up && !isContainer(Up->kind()); Up = Up->parent())
    Seen += Up->kind() == SyntaxKind::IfConfigClause;
  return Up && Up->kind() == Container && Seen == Clauses;
}

TEST(DeclCombinations, ParseCleanlyInTheirContainer) {
  auto Start = std::chrono::steady_clock::now();
  std::vector<Combination> All = combinations();
  unsigned Failures = 0;
  for (const Combination &C : All) {
    SourceFileSyntax File = Parser::parse(C.Text);
    auto Errors = errorsOf(File);
    bool Ok = Errors.empty() && File.description() == C.Text;
    std::optional<Syntax> D = findDecl(File, C.F->Kind, C.F->Marker);
    Ok = Ok && D && inContainer(*D, C.P->Container, C.P->Clauses);
    if (Ok && *C.Next->Text) {
      std::optional<Syntax> Next =
          findDecl(File, SyntaxKind::FunctionDecl, "next(");
      Ok = Next && inContainer(*Next, C.P->Container, C.Next->Clauses);
    }
    if (!Ok && ++Failures <= 10)
      ADD_FAILURE() << "case:\n"
                    << C.Text << "\n"
                    << describeErrors(C.Text, Errors);
  }
  double Seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - Start)
          .count();
  std::printf("declaration combinations: %zu cases (%zu forms, %zu "
              "attribute prefixes, %zu modifier lists, %zu places, %zu "
              "followers), %u failures, %.2f s\n",
              All.size(), std::size(Forms), std::size(Attributes),
              std::size(Modifiers), std::size(Places), std::size(Followers),
              Failures, Seconds);
  EXPECT_GT(All.size(), 10000u);
  EXPECT_EQ(Failures, 0u);
}

// The single-declaration entry point reads each form with each attribute
// prefix and modifier list as one declaration of the form's kind.
TEST(DeclCombinations, ParseAloneAsOneDeclaration) {
  unsigned Cases = 0, Failures = 0;
  for (const Form &F : Forms)
    for (const char *A : Attributes)
      for (const char *M : Modifiers) {
        if (!F.TakesModifiers && *M)
          continue;
        std::string Text = std::string(A) + M + F.Text;
        ++Cases;
        DeclSyntax D = parseDeclText(Text);
        auto Errors = errorsOf(D);
        if ((!Errors.empty() || D.description() != Text ||
             D.kind() != F.Kind) &&
            ++Failures <= 10)
          ADD_FAILURE() << Text << "\n  parsed as "
                        << syntaxKindName(D.kind()).str() << "\n"
                        << describeErrors(Text, Errors);
      }
  std::printf("single declarations: %u cases, %u failures\n", Cases, Failures);
  EXPECT_EQ(Failures, 0u);
}

} // namespace
