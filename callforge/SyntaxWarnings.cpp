//===- SyntaxWarnings.cpp - Syntax errors of the input as warnings --------===//

#include "SyntaxWarnings.h"

using namespace llvm;
using namespace tovik::syntax;

namespace callforge {

void SyntaxWarnings::warn(const Syntax &Tree, uint32_t Base) {
  // The error flag is kept on the tree; only a broken input pays for more.
  if (!Tree.hasError())
    return;
  if (!Converter)
    Converter.emplace(Source);
  for (SyntaxDiagnostic D : diagnose(Tree)) {
    // Past a limit, as compilers do: a badly broken input would bury the
    // output under its errors.
    if (Shown == MaxShown) {
      OS << Path
         << ": warning: too many syntax errors; the rest are not "
            "shown\n";
      ++Shown;
    }
    if (Shown > MaxShown)
      return;
    ++Shown;
    D.Offset += Base;
    printDiagnostic(OS, Path, *Converter, D, "warning", OS.has_colors());
  }
}

} // namespace callforge
