//===- WrapInIfConfigTests.cpp - Wrapping one declaration in '#if' --------===//
//
// For the declarations of every project input and of the generated
// interfaces: wrapping one item or member in '#if COND' / '#endif' leaves
// every declaration's kind and container as they were, and puts the wrapped
// one in a clause of the same container; moving a declaration's attributes
// onto lines of their own changes only trivia.
//
//===----------------------------------------------------------------------===//

#include "DeclGenerators.h"
#include "RoundTripSupport.h"

#include <chrono>
#include <functional>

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
  unsigned Clauses;       // '#if' clauses before the nearest container
  size_t Start, End;      // bytes without the outer trivia
  bool Item;              // directly an item or a member
};

void collect(const Syntax &Root, std::vector<DeclInfo> &Out) {
  forEachNode(Root, [&](const Syntax &N) {
    if (!N.is<DeclSyntax>() || N.kind() == SyntaxKind::IfConfigDecl)
      return;
    std::optional<TokenSyntax> Last = N.lastToken();
    size_t End =
        Last ? Last->positionAfterSkippingLeadingTrivia() + Last->text().size()
             : N.position();
    DeclInfo D{N.kind(), "",   0, N.positionAfterSkippingLeadingTrivia(),
               End,      false};
    std::optional<Syntax> P = N.parent();
    D.Item = P && (P->kind() == SyntaxKind::CodeBlockItem ||
                   P->kind() == SyntaxKind::MemberBlockItem);
    bool Reached = false;
    for (; P; P = P->parent()) {
      if (!Reached && P->kind() == SyntaxKind::IfConfigClause)
        ++D.Clauses;
      if (isContainer(P->kind())) {
        Reached = true;
        D.Containers += syntaxKindName(P->kind()).str() + "/";
      }
    }
    Out.push_back(D);
  });
}

/// The project's inputs and the generated interfaces, each with the
/// declarations of its tree; inputs with errors are left out (recovery may
/// legitimately differ).
struct Input {
  std::string Name;
  std::string Bytes;
  SourceFileSyntax File;
};

std::vector<Input> cleanInputs(unsigned &Skipped) {
  std::vector<Input> Out;
  auto Add = [&](std::string Name, std::string Bytes) {
    SourceFileSyntax File = Parser::parse(Bytes);
    if (File.hasError()) {
      ++Skipped;
      return;
    }
    Out.push_back({std::move(Name), std::move(Bytes), File});
  };
  for (ProjectInput &In : projectInputs())
    Add(std::move(In.Name), std::move(In.Bytes));
  for (gen::GeneratedInterface &G : gen::interfaces(12))
    Add(std::move(G.Name), std::move(G.Text));
  return Out;
}

/// Which declarations of an input to transform: all of them, unless the
/// input is large, then an even sample that keeps the work per input near
/// Budget bytes reparsed.
size_t strideFor(size_t Decls, size_t Bytes) {
  const size_t Budget = 4'000'000;
  if (Decls == 0 || Decls * Bytes <= Budget)
    return 1;
  return (Decls * Bytes + Budget - 1) / Budget;
}

TEST(WrapInIfConfig, KeepsEveryDeclarationInItsContainer) {
  auto Start = std::chrono::steady_clock::now();
  unsigned Skipped = 0, Cases = 0, Sampled = 0, Failures = 0;
  size_t Total = 0;
  std::vector<Input> Inputs = cleanInputs(Skipped);
  for (const Input &In : Inputs) {
    std::vector<DeclInfo> Before;
    collect(In.File, Before);
    Total += Before.size();
    size_t Step = strideFor(Before.size(), In.Bytes.size());
    Sampled += Step > 1;
    for (size_t I = 0; I < Before.size(); I += Step) {
      const DeclInfo &D = Before[I];
      if (!D.Item)
        continue;
      std::string Text = In.Bytes.substr(0, D.Start) + "\n#if COND\n" +
                         In.Bytes.substr(D.Start, D.End - D.Start) +
                         "\n#endif\n" + In.Bytes.substr(D.End);
      ++Cases;
      SourceFileSyntax W = Parser::parse(Text);
      std::vector<DeclInfo> After;
      collect(W, After);
      bool Ok = !W.hasError() && After.size() == Before.size();
      for (size_t J = 0; Ok && J < After.size(); ++J) {
        // The new clause stands between the wrapped declaration and its
        // container, and so between its accessors and theirs.
        const DeclInfo &B = Before[J];
        bool Inside = B.Start >= D.Start && B.End <= D.End &&
                      B.Containers == D.Containers;
        Ok = After[J].Kind == B.Kind && After[J].Containers == B.Containers &&
             After[J].Clauses == B.Clauses + Inside;
      }
      if (!Ok && ++Failures <= 10)
        ADD_FAILURE() << In.Name << ": wrapping the declaration at "
                      << lineColumn(In.Bytes, D.Start) << " ("
                      << excerpt(In.Bytes, D.Start) << ")\n"
                      << describeErrors(Text, errorsOf(W));
    }
  }
  double Seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - Start)
          .count();
  std::printf("wrapped declarations: %u cases from %zu inputs (%zu "
              "declarations, %u large inputs sampled, %u inputs with errors "
              "left out), %u failures, %.2f s\n",
              Cases, Inputs.size(), Total, Sampled, Skipped, Failures, Seconds);
  EXPECT_GT(Cases, 1000u);
  EXPECT_EQ(Failures, 0u);
}

/// Every node kind and token (kind and text) in tree order: what must stay
/// when only trivia changes.
void shape(const Syntax &N, std::string &Out) {
  if (N.isToken()) {
    TokenSyntax T = N.as<TokenSyntax>();
    Out += tokenKindName(T.tokenKind()).str() + " " + T.text().str() + "\n";
    return;
  }
  Out += syntaxKindName(N.kind()).str() + " {\n";
  for (const Syntax &C : N.children(SyntaxTreeViewMode::all))
    shape(C, Out);
  Out += "}\n";
}

TEST(AttributesOnOwnLines, ChangeOnlyTrivia) {
  auto Start = std::chrono::steady_clock::now();
  unsigned Skipped = 0, Cases = 0, Failures = 0;
  std::vector<Input> Inputs = cleanInputs(Skipped);
  for (const Input &In : Inputs) {
    // Where each declaration's attributes end: a newline goes after each.
    std::vector<std::vector<size_t>> Ends;
    forEachNode(In.File, [&](const Syntax &N) {
      if (!N.is<DeclSyntax>())
        return;
      for (const Syntax &C : N.children())
        if (C.kind() == SyntaxKind::AttributeList) {
          std::vector<size_t> E;
          for (const Syntax &A : C.children())
            if (A.kind() == SyntaxKind::Attribute)
              E.push_back(A.position() + A.totalLength());
          if (!E.empty())
            Ends.push_back(std::move(E));
        }
    });
    if (Ends.empty())
      continue;
    std::string Expected;
    shape(In.File, Expected);
    size_t Step = strideFor(Ends.size(), In.Bytes.size());
    for (size_t I = 0; I < Ends.size(); I += Step) {
      std::string Text;
      size_t From = 0;
      for (size_t At : Ends[I]) {
        Text += In.Bytes.substr(From, At - From) + "\n";
        From = At;
      }
      Text += In.Bytes.substr(From);
      ++Cases;
      SourceFileSyntax Moved = Parser::parse(Text);
      std::string Got;
      shape(Moved, Got);
      if (Got != Expected && ++Failures <= 10) {
        size_t D = 0;
        while (D < Got.size() && D < Expected.size() && Got[D] == Expected[D])
          ++D;
        ADD_FAILURE() << In.Name << ": attributes ending at "
                      << lineColumn(In.Bytes, Ends[I][0])
                      << " on lines of their own change the tree near\n  "
                      << excerpt(Expected, D, 60) << "\nto\n  "
                      << excerpt(Got, D, 60) << "\n"
                      << describeErrors(Text, errorsOf(Moved));
      }
    }
  }
  double Seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - Start)
          .count();
  std::printf("attributes moved onto their own lines: %u cases from %zu "
              "inputs, %u failures, %.2f s\n",
              Cases, Inputs.size(), Failures, Seconds);
  EXPECT_GT(Cases, 500u);
  EXPECT_EQ(Failures, 0u);
}

/// The text with every trivia piece passed through Change; tokens as they
/// are.
template <typename F>
std::string rewriteTrivia(const SourceFileSyntax &File, F Change) {
  std::string Out;
  for (const TokenSyntax &T : File.tokens(SyntaxTreeViewMode::all)) {
    Out += Change(T.leadingTriviaText());
    Out += T.text();
    Out += Change(T.trailingTriviaText());
  }
  return Out;
}

// Interfaces written elsewhere differ in layout only: wider indentation,
// CRLF line ends, comments between tokens. None of it may change a token or
// the tree's shape.
TEST(TriviaChanges, KeepTheTree) {
  unsigned Skipped = 0, Cases = 0, Failures = 0;
  std::vector<Input> Inputs = cleanInputs(Skipped);
  auto Replace = [](llvm::StringRef S, llvm::StringRef From,
                    llvm::StringRef To) {
    std::string Out;
    for (size_t I = 0; I < S.size();)
      if (S.substr(I).starts_with(From)) {
        Out += To;
        I += From.size();
      } else {
        Out += S[I++];
      }
    return Out;
  };
  const std::pair<const char *, std::function<std::string(llvm::StringRef)>>
      Variants[] = {
          {"spaces doubled",
           [&](llvm::StringRef S) { return Replace(S, " ", "  "); }},
          {"tabs for spaces",
           [&](llvm::StringRef S) { return Replace(S, " ", "\t"); }},
          {"CRLF line ends",
           [&](llvm::StringRef S) {
             return Replace(Replace(S, "\r\n", "\n"), "\n", "\r\n");
           }},
          {"a block comment after each space",
           [&](llvm::StringRef S) {
             // Not inside a line comment, where it would end nothing.
             return S.contains("//") ? S.str() : Replace(S, " ", " /* c */ ");
           }},
      };
  for (const Input &In : Inputs) {
    std::string Expected;
    shape(In.File, Expected);
    for (const auto &[What, Change] : Variants) {
      std::string Text = rewriteTrivia(In.File, Change);
      ++Cases;
      SourceFileSyntax Changed = Parser::parse(Text);
      std::string Got;
      shape(Changed, Got);
      if ((Got != Expected || Changed.description() != Text) &&
          ++Failures <= 10) {
        size_t D = 0;
        while (D < Got.size() && D < Expected.size() && Got[D] == Expected[D])
          ++D;
        ADD_FAILURE() << In.Name << ", " << What
                      << ": the tree changes near\n  "
                      << excerpt(Expected, D, 60) << "\nto\n  "
                      << excerpt(Got, D, 60) << "\n"
                      << describeErrors(Text, errorsOf(Changed), 5);
      }
    }
  }
  std::printf("trivia changes: %u cases from %zu inputs, %u failures\n", Cases,
              Inputs.size(), Failures);
  EXPECT_GT(Cases, 200u);
  EXPECT_EQ(Failures, 0u);
}

} // namespace
