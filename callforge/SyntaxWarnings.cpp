//===- SyntaxWarnings.cpp - Syntax errors of the input as warnings --------===//

#include "SyntaxWarnings.h"
#include "tovik/syntax/Diagnostics.h"

using namespace llvm;
using namespace tovik::syntax;

namespace callforge {

void warnSyntaxErrors(StringRef Path, const Syntax &File, raw_ostream &OS) {
  // The error flag is kept on the tree; only a broken input pays for more.
  if (!File.hasError())
    return;
  SourceLocationConverter Converter(File);
  for (const SyntaxDiagnostic &D : diagnose(File))
    printDiagnostic(OS, Path, Converter, D, "warning", OS.has_colors());
}

} // namespace callforge
