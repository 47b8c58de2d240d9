//===- ParseOnly.cpp - The generator's read and parse, without the walk ---===//
//
// Baselines for the callforge benchmark: reads the interface exactly as the
// generator does and, unless --read-only, parses it, touching the tree so
// the work cannot be skipped. --check only tells, by the exit status,
// whether the file parses without error.
//
//===----------------------------------------------------------------------===//

#include "FileReading.h"
#include "SyntaxSupport.h"

#include "tovik/syntax/SyntaxVisitor.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/raw_ostream.h"

/// Names where the first missing or unexpected text of the tree is.
static void reportFirstError(const tovik::syntax::Syntax &Root) {
  using namespace tovik::syntax;
  struct Finder : SyntaxVisitor {
    std::optional<uint32_t> Offset;
    Finder() : SyntaxVisitor(SyntaxTreeViewMode::all) {}
    SyntaxVisitorContinueKind visit(const TokenSyntax &T) override {
      if (!Offset && (T.isMissing() || T.hasLexicalError()))
        Offset = T.positionAfterSkippingLeadingTrivia();
      return SyntaxVisitorContinueKind::skipChildren;
    }
    SyntaxVisitorContinueKind visit(const UnexpectedNodesSyntax &U) override {
      if (!Offset && U.size())
        Offset = U.positionAfterSkippingLeadingTrivia();
      return SyntaxVisitorContinueKind::skipChildren;
    }
  } F;
  F.walk(Root);
  if (!F.Offset)
    return;
  std::string Text = Root.description();
  llvm::StringRef Before = llvm::StringRef(Text).take_front(*F.Offset);
  size_t LineStart = Before.rfind('\n') + 1;
  llvm::errs() << "first error at line " << (Before.count('\n') + 1) << ": "
               << llvm::StringRef(Text).substr(LineStart).take_until(
                      [](char C) { return C == '\n'; })
               << "\n";
}

int main(int Argc, char **Argv) {
  llvm::StringRef Mode = Argc > 2 ? Argv[1] : "";
  bool ReadOnly = Mode == "--read-only", Check = Mode == "--check";
  if (Argc != (ReadOnly || Check ? 3 : 2)) {
    llvm::errs() << "usage: callforge_parse_only [--read-only|--check] FILE\n";
    return 2;
  }
  std::unique_ptr<llvm::MemoryBuffer> Source =
      callforge::readFile(Argv[Argc - 1]);
  if (ReadOnly) {
    llvm::outs() << Source->getBufferSize() << "\n";
    return 0;
  }
  tovik::syntax::SourceFileSyntax File =
      callforge::parseSourceFile(std::move(Source));
  if (Check) {
    if (!File.hasError())
      return 0;
    reportFirstError(File);
    return 1;
  }
  llvm::outs() << File.totalLength() << " " << File.statements().size() << "\n";
  return 0;
}
