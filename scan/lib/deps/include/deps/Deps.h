//===- Deps.h - Dependency scans --------------------------------*- C++ -*-===//
//
// The scanner: targets, conditions, import reading, module maps, module
// search, graph building and the graph's records.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIKSCAN_DEPS_DEPS_H
#define TOVIKSCAN_DEPS_DEPS_H

#include "tovikscan/TovikScan.h"

#include "store/Store.h"

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/Error.h"

#include <string>
#include <vector>

namespace tovikscan {

/// Scans the front-end command line Args (each element wrapped in one pair
/// of double quotes) run in WorkingDirectory. Concurrent scans of the same
/// invocation share one plan. When the line names an on-disk CAS
/// (-cas-path DIR), every module gets its root and key there. The graph is
/// the scanner's; null, with the reason on standard error, when there is
/// none.
tovikscan_dependency_graph_s *
scanDependencies(tovikscan_scanner_s &Scanner, llvm::StringRef WorkingDirectory,
                 llvm::ArrayRef<std::string> Args);

/// Scans the front-end command line Args (as written, unquoted) with roots
/// and keys stored in CAS, and gives the main module's command line as the
/// scan does: naming its root and the keys of the modules it imports. No
/// graph is kept. Errors: no plan, or a main module without a key (an
/// import cycle, an unreadable file), with the reason.
llvm::Expected<std::vector<std::string>>
scanKeyedCommandLine(tovikscan_scanner_s &Scanner, tovikscan_cas_s &CAS,
                     llvm::StringRef WorkingDirectory,
                     llvm::ArrayRef<const char *> Args);

} // namespace tovikscan

#endif // TOVIKSCAN_DEPS_DEPS_H
