//===- WrapInIfConfigTests.cpp - Wrapping one declaration in '#if' --------===//
//
// For declarations of every project input: wrapping one item or member in
// '#if COND' / '#endif' leaves every declaration's kind and container as they
// were, and puts the wrapped one in a clause of the same container.
//
//===----------------------------------------------------------------------===//

#include "RoundTripSupport.h"

using namespace tovik::syntax;
using namespace tovik::syntax::testing;

namespace {

bool isContainer(SyntaxKind K) {
  return K == SyntaxKind::SourceFile || K == SyntaxKind::StructDecl ||
         K == SyntaxKind::ClassDecl || K == SyntaxKind::EnumDecl ||
         K == SyntaxKind::ActorDecl || K == SyntaxKind::ProtocolDecl ||
         K == SyntaxKind::ExtensionDecl || K == SyntaxKind::CodeBlock ||
         K == SyntaxKind::FunctionDecl;
}

struct DeclInfo {
  SyntaxKind Kind;
  std::string Containers; // kinds up to the root
  bool InClause;          // an '#if' clause before the nearest container
  size_t Start, End;      // bytes without the outer trivia
  bool Item;              // directly an item or a member
};

void collect(const Syntax &Root, std::vector<DeclInfo> &Out) {
  std::vector<Syntax> Stack{Root};
  while (!Stack.empty()) {
    Syntax N = Stack.back();
    Stack.pop_back();
    if (N.isToken())
      continue;
    if (N.is<DeclSyntax>() && N.kind() != SyntaxKind::IfConfigDecl) {
      std::optional<TokenSyntax> Last = N.lastToken();
      size_t End = Last ? Last->positionAfterSkippingLeadingTrivia() +
                              Last->text().size()
                        : N.position();
      DeclInfo D{N.kind(), "",   false, N.positionAfterSkippingLeadingTrivia(),
                 End,      false};
      std::optional<Syntax> P = N.parent();
      D.Item = P && (P->kind() == SyntaxKind::CodeBlockItem ||
                     P->kind() == SyntaxKind::MemberBlockItem);
      bool Reached = false;
      for (; P; P = P->parent()) {
        if (!Reached && P->kind() == SyntaxKind::IfConfigClause)
          D.InClause = true;
        if (isContainer(P->kind())) {
          Reached = true;
          D.Containers += syntaxKindName(P->kind()).str() + "/";
        }
      }
      Out.push_back(D);
    }
    std::vector<Syntax> C = N.children();
    for (auto It = C.rbegin(); It != C.rend(); ++It)
      Stack.push_back(*It);
  }
}

TEST(WrapInIfConfig, KeepsEveryDeclarationInItsContainer) {
  unsigned Inputs = 0, Cases = 0, Failures = 0;
  for (const ProjectInput &In : projectInputs()) {
    SourceFileSyntax File = Parser::parse(In.Bytes);
    if (File.hasError())
      continue; // recovery may legitimately differ
    ++Inputs;
    std::vector<DeclInfo> Before;
    collect(File, Before);
    // A bounded sample per input keeps the run short on large interfaces.
    unsigned Step = std::max<size_t>(1, Before.size() / 40);
    for (size_t I = 0; I < Before.size(); I += Step) {
      const DeclInfo &D = Before[I];
      if (!D.Item || D.InClause)
        continue;
      std::string Text = In.Bytes.substr(0, D.Start) + "\n#if COND\n" +
                         In.Bytes.substr(D.Start, D.End - D.Start) +
                         "\n#endif\n" + In.Bytes.substr(D.End);
      ++Cases;
      SourceFileSyntax W = Parser::parse(Text);
      std::vector<DeclInfo> After;
      collect(W, After);
      bool Ok = !W.hasError() && After.size() == Before.size();
      for (size_t J = 0; Ok && J < After.size(); ++J)
        Ok = After[J].Kind == Before[J].Kind &&
             After[J].Containers == Before[J].Containers &&
             (J == I ? After[J].InClause : true);
      if (!Ok && ++Failures <= 10)
        ADD_FAILURE() << In.Name << ": wrapping the declaration at byte "
                      << D.Start << " (" << excerpt(In.Bytes, D.Start) << ")\n"
                      << describeErrors(Text, errorsOf(W));
    }
  }
  std::printf("wrapped declarations: %u cases from %u inputs, %u failures\n",
              Cases, Inputs, Failures);
  EXPECT_GT(Cases, 0u);
  EXPECT_EQ(Failures, 0u);
}

} // namespace
