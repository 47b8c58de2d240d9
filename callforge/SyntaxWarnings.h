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

#include "tovik/syntax/Diagnostics.h"
#include "tovik/syntax/Syntax.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/raw_ostream.h"
#include <optional>

namespace callforge {

/// Warns about the syntax errors of trees parsed from one source text, a
/// whole file or one item at a time.
class SyntaxWarnings {
public:
  /// Source must outlive this object.
  SyntaxWarnings(llvm::StringRef Path, llvm::StringRef Source,
                 llvm::raw_ostream &OS = llvm::errs())
      : Path(Path), Source(Source), OS(OS) {}

  /// One warning with its source line and caret for each error of Tree,
  /// whose positions count from Base in the source text.
  void warn(const tovik::syntax::Syntax &Tree, uint32_t Base = 0);

private:
  llvm::StringRef Path, Source;
  llvm::raw_ostream &OS;
  // Indexed on the first error: a clean input never pays for it.
  std::optional<tovik::syntax::SourceLocationConverter> Converter;
  static constexpr unsigned MaxShown = 100;
  unsigned Shown = 0;
};

} // namespace callforge

#endif // CALLFORGE_SYNTAXWARNINGS_H
