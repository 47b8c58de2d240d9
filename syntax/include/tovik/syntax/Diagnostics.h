//===- Diagnostics.h - Syntax errors as messages with positions -*- C++ -*-===//
//
// A parsed tree records its errors as missing tokens and unexpected nodes.
// These turn them into messages a person can act on, placed by line and
// column. Nothing here runs during a parse: a tool asks when it wants them.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIK_SYNTAX_DIAGNOSTICS_H
#define TOVIK_SYNTAX_DIAGNOSTICS_H

#include "tovik/syntax/Syntax.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/raw_ostream.h"
#include <cstdint>
#include <string>
#include <vector>

namespace tovik::syntax {

/// One syntax error: where it is (a byte offset in the root's text) and
/// what is wrong.
struct SyntaxDiagnostic {
  uint32_t Offset;
  std::string Message;
};

/// Every missing token, missing node, unexpected node and malformed token of
/// the tree, in source order. Offsets count from the start of the tree's
/// root.
std::vector<SyntaxDiagnostic> diagnose(const Syntax &Tree);

/// Line and column (both from 1; the column counts bytes) of offsets in a
/// text. A line ends at LF, CR or CR LF.
class SourceLocationConverter {
public:
  struct Location {
    unsigned Line;
    unsigned Column;
  };

  /// Keeps a view of Text, which must outlive the converter.
  explicit SourceLocationConverter(llvm::StringRef Text);
  /// The text of Tree's root, copied.
  explicit SourceLocationConverter(const Syntax &Tree);

  Location location(uint32_t Offset) const;
  /// The text of a line, without its line break.
  llvm::StringRef lineText(unsigned Line) const;

private:
  void index();
  std::string Owned;
  llvm::StringRef Text;
  std::vector<uint32_t> LineStarts;
};

/// Writes "FILE:LINE:COL: SEVERITY: MESSAGE", the source line and a caret
/// under the column, the way compilers do; in colour when Colors is set.
void printDiagnostic(llvm::raw_ostream &OS, llvm::StringRef FileName,
                     const SourceLocationConverter &Converter,
                     const SyntaxDiagnostic &Diagnostic,
                     llvm::StringRef Severity, bool Colors);

} // namespace tovik::syntax

#endif
