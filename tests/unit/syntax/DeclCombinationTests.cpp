//===- DeclCombinationTests.cpp - Declarations in every place they stand --===//
//
// Declaration forms × attribute prefixes × modifiers × places × what follows:
// each text must parse with no error, give its bytes back, and hold the
// declaration in the container it was written in.
//
//===----------------------------------------------------------------------===//

#include "RoundTripSupport.h"

using namespace tovik::syntax;
using namespace tovik::syntax::testing;

namespace {

struct Form {
  const char *Text; // declaration after its attributes and modifiers
  SyntaxKind Kind;
  bool MemberOnly;
};

const Form Forms[] = {
    {"func probe(level: Int)", SyntaxKind::FunctionDecl, false},
    {"func probe() -> Int", SyntaxKind::FunctionDecl, false},
    {"func probe<T>(_ t: T) async throws -> T where T: P",
     SyntaxKind::FunctionDecl, false},
    {"func probe(_ f: @escaping (() -> Int))", SyntaxKind::FunctionDecl, false},
    {"init(level: Int)", SyntaxKind::InitializerDecl, true},
    {"init?()", SyntaxKind::InitializerDecl, true},
    {"subscript(i: Int) -> Int { get set }", SyntaxKind::SubscriptDecl, true},
    {"var probe: Int", SyntaxKind::VariableDecl, false},
    {"var probe: Int { get }", SyntaxKind::VariableDecl, false},
    {"let probe = 1", SyntaxKind::VariableDecl, false},
    {"typealias Probe = Int", SyntaxKind::TypeAliasDecl, false},
    {"struct Probe {}", SyntaxKind::StructDecl, false},
    {"class Probe: Base {}", SyntaxKind::ClassDecl, false},
    {"enum Probe { case a }", SyntaxKind::EnumDecl, false},
    {"actor Probe {}", SyntaxKind::ActorDecl, false},
    {"macro probe() = #externalMacro(module: \"M\", type: \"T\")",
     SyntaxKind::MacroDecl, false},
};

const char *const Attributes[] = {
    "",
    "@discardableResult ",
    "@inlinable @usableFromInline ",
    "@available(*, deprecated)\n",
    "@inlinable\n@available(FreeBSD 14, *)\n",
    "@Mod.Wrapper ",
    "@_spi(Internal) ",
};

const char *const Modifiers[] = {"", "public ", "public static ",
                                 "nonisolated "};

struct Place {
  const char *Before;
  const char *After;
  SyntaxKind Container; // SourceFile for file scope
  bool Members;
};

const Place Places[] = {
    {"", "\n", SyntaxKind::SourceFile, false},
    {"#if A\n", "\n#endif\n", SyntaxKind::SourceFile, false},
    {"struct C {\n  ", "\n}\n", SyntaxKind::StructDecl, true},
    {"class C {\n  func first()\n  ", "\n  func last()\n}\n",
     SyntaxKind::ClassDecl, true},
    {"enum C {\n  case a\n  ", "\n  @objc case b\n}\n", SyntaxKind::EnumDecl,
     true},
    {"extension C {\n  #if A\n  ", "\n  #endif\n  func last()\n}\n",
     SyntaxKind::ExtensionDecl, true},
    {"actor C {\n  #if A\n  func a()\n  #elseif B\n  ",
     "\n  #else\n  func c()\n  #endif\n}\n", SyntaxKind::ActorDecl, true},
    {"struct O {\n  class C {\n    #if A\n    #if B\n    ",
     "\n    #endif\n    #endif\n    @inlinable func d()\n  }\n}\n",
     SyntaxKind::ClassDecl, true},
    {"struct C {\n  ", "\n  #if A\n  func d()\n  #endif\n}\n",
     SyntaxKind::StructDecl, true},
};

bool isContainer(SyntaxKind K) {
  switch (K) {
  case SyntaxKind::SourceFile:
  case SyntaxKind::StructDecl:
  case SyntaxKind::ClassDecl:
  case SyntaxKind::EnumDecl:
  case SyntaxKind::ActorDecl:
  case SyntaxKind::ProtocolDecl:
  case SyntaxKind::ExtensionDecl:
    return true;
  default:
    return false;
  }
}

/// The innermost declaration of kind K that holds the probe's name (an
/// initializer or subscript is the only one of its kind in a case).
std::optional<Syntax> findProbe(const Syntax &Root, SyntaxKind K) {
  std::optional<Syntax> Best;
  size_t BestLen = ~size_t(0);
  std::vector<Syntax> Stack{Root};
  while (!Stack.empty()) {
    Syntax N = Stack.back();
    Stack.pop_back();
    if (N.isToken())
      continue;
    if (N.kind() == K) {
      std::string Text = N.trimmedDescription();
      if ((K == SyntaxKind::InitializerDecl || K == SyntaxKind::SubscriptDecl ||
           Text.find("robe") != std::string::npos) &&
          Text.size() < BestLen) {
        Best = N;
        BestLen = Text.size();
      }
    }
    for (const Syntax &C : N.children())
      Stack.push_back(C);
  }
  return Best;
}

TEST(DeclCombinations, ParseCleanlyInTheirContainer) {
  unsigned Cases = 0, Failures = 0;
  for (const Form &F : Forms)
    for (const char *A : Attributes)
      for (const char *M : Modifiers)
        for (const Place &P : Places) {
          if (F.MemberOnly && !P.Members)
            continue;
          std::string In = std::string(P.Before) + A + M + F.Text + P.After;
          ++Cases;
          SourceFileSyntax File = Parser::parse(In);
          auto Errors = errorsOf(File);
          bool Ok = Errors.empty() && File.description() == In;
          std::optional<Syntax> D = findProbe(File, F.Kind);
          Ok = Ok && D;
          if (Ok) {
            std::optional<Syntax> Up = D->parent();
            while (Up && !isContainer(Up->kind()))
              Up = Up->parent();
            Ok = Up && Up->kind() == P.Container;
          }
          if (!Ok && ++Failures <= 10)
            ADD_FAILURE() << "case:\n"
                          << In << "\n"
                          << describeErrors(In, Errors);
        }
  std::printf("declaration combinations: %u cases, %u failures\n", Cases,
              Failures);
  EXPECT_EQ(Failures, 0u);
}

} // namespace
