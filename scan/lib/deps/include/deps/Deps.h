//===- Deps.h - Dependency scans --------------------------------*- C++ -*-===//
//
// The scanner: targets, conditions, import reading, module maps, module
// search, graph building and the graph's records.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIKSCAN_DEPS_DEPS_H
#define TOVIKSCAN_DEPS_DEPS_H

#include "tovikscan/TovikScan.h"

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/StringRef.h"

#include <string>

namespace tovikscan {

/// Scans the front-end command line Args (each element wrapped in one pair
/// of double quotes) run in WorkingDirectory. Concurrent scans of the same
/// invocation share one plan. The graph is the scanner's; null, with the
/// reason on standard error, when there is none.
tovikscan_dependency_graph_s *
scanDependencies(tovikscan_scanner_s &Scanner, llvm::StringRef WorkingDirectory,
                 llvm::ArrayRef<std::string> Args);

} // namespace tovikscan

#endif // TOVIKSCAN_DEPS_DEPS_H
