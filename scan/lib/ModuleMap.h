//===- ModuleMap.h - Reading module.modulemap files -------------*- C++ -*-===//
//
// The subset of the module map language that a scan needs: top-level
// `module X { ... }` declarations with their headers, `use` lines and `link`
// lines. Everything else that a module map may hold (export, requires,
// config_macros, conflict, nested modules) is read and skipped, so that a real
// module map parses; anything else is a syntax error with a position.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIKSCAN_MODULEMAP_H
#define TOVIKSCAN_MODULEMAP_H

#include "llvm/ADT/StringMap.h"
#include "llvm/ADT/StringRef.h"

#include <string>
#include <vector>

namespace tovikscan {

struct ModuleMapLink {
  std::string Name;
  bool IsFramework = false;
};

struct ModuleMapModule {
  std::string Name;
  /// Header paths as written (relative to the module map's directory unless
  /// absolute), nested modules' headers included, in order.
  std::vector<std::string> Headers;
  std::vector<std::string> Uses;
  std::vector<ModuleMapLink> Links;
};

struct ModuleMapFile {
  std::vector<ModuleMapModule> Modules;
  /// Name to index in Modules; the first of equal names wins.
  llvm::StringMap<size_t> ByName;
  /// Empty when the file parsed; otherwise "LINE:COL: what was expected".
  std::string Error;

  const ModuleMapModule *find(llvm::StringRef Name) const;
};

/// Parses the text of a module map. Never fails outright: a syntax error is
/// reported in the result's Error, and no module of such a file is offered.
ModuleMapFile parseModuleMap(llvm::StringRef Text);

} // namespace tovikscan

#endif // TOVIKSCAN_MODULEMAP_H
