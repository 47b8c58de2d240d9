//===- ParseOnly.cpp - The generator's read and parse, without the walk ---===//
//
// Baselines for the callforge benchmark: reads the interface exactly as the
// generator does and, unless --read-only, parses it, touching the tree so
// the work cannot be skipped.
//
//===----------------------------------------------------------------------===//

#include "FileReading.h"
#include "SyntaxSupport.h"

#include "llvm/ADT/StringRef.h"
#include "llvm/Support/raw_ostream.h"

int main(int Argc, char **Argv) {
  bool ReadOnly = Argc > 1 && llvm::StringRef(Argv[1]) == "--read-only";
  if (Argc != (ReadOnly ? 3 : 2)) {
    llvm::errs() << "usage: callforge_parse_only [--read-only] FILE\n";
    return 2;
  }
  std::string Source = callforge::readFile(Argv[Argc - 1]);
  if (ReadOnly) {
    llvm::outs() << Source.size() << "\n";
    return 0;
  }
  tovik::syntax::SourceFileSyntax File =
      callforge::parseSourceFile(std::move(Source));
  llvm::outs() << File.totalLength() << " " << File.statements().size() << "\n";
  return 0;
}
