//===- ImportReader.h - The imports of one Tovik source ---------*- C++ -*-===//
//
// What a dependency scan needs from a source file or textual interface: its
// import declarations and the modules its `#if canImport(...)` conditions
// ask about.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIKSCAN_IMPORTREADER_H
#define TOVIKSCAN_IMPORTREADER_H

#include "tovikscan/TovikScan.h"
#include "llvm/ADT/StringRef.h"

#include <string>
#include <vector>

namespace tovikscan {

struct ImportDecl {
  /// The imported module: the first component of the import path (`Mod` for
  /// `import struct Mod.Point` and for `import Mod.Sub`).
  std::string Module;
  /// `import struct ...`, `import func ...`: the kind word; empty otherwise.
  std::string Kind;
  tovikscan_access_level_t Access = TOVIKSCAN_ACCESS_LEVEL_PUBLIC;
  /// Of the `import` keyword, both from 1; columns count bytes.
  unsigned Line = 0, Column = 0;
  /// Inside a clause whose condition asks canImport(...).
  bool Optional = false;
};

struct ImportSummary {
  std::vector<ImportDecl> Imports;
  /// Modules named by canImport(...) conditions, in order of appearance.
  std::vector<std::string> CanImportModules;
};

/// Reads every import declaration of Source, also those inside #if blocks
/// (every clause counts: conditions are not evaluated).
ImportSummary readImports(llvm::StringRef Source);

} // namespace tovikscan

#endif // TOVIKSCAN_IMPORTREADER_H
