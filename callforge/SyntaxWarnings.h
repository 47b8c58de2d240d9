//===- SyntaxWarnings.h - Syntax errors of the input as warnings -*- C++
//-*-===//
//
// A wrapper around a misparsed declaration may be wrong, so the input's
// syntax errors are shown on standard error; the generated text and the exit
// status do not change.
//
//===----------------------------------------------------------------------===//

#ifndef CALLFORGE_SYNTAXWARNINGS_H
#define CALLFORGE_SYNTAXWARNINGS_H

#include "tovik/syntax/Syntax.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/raw_ostream.h"

namespace callforge {

/// Writes one warning with its source line and caret for each syntax error
/// of the file's tree; nothing for a tree without errors.
void warnSyntaxErrors(llvm::StringRef Path, const tovik::syntax::Syntax &File,
                      llvm::raw_ostream &OS = llvm::errs());

} // namespace callforge

#endif // CALLFORGE_SYNTAXWARNINGS_H
