//===- FrontendArgs.h - Front-end command lines -----------------*- C++ -*-===//
//
// The one option table through which keys, replay and scans read a front-end
// argument vector.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIKSCAN_FRONTENDARGS_H
#define TOVIKSCAN_FRONTENDARGS_H

#include "llvm/ADT/ArrayRef.h"
#include "llvm/Support/Error.h"

#include <string>
#include <vector>

namespace tovikscan {

struct FrontendInvocation {
  std::string ModuleName;               // -module-name NAME; empty when absent
  std::vector<std::string> SearchPaths; // -I DIR / -IDIR, in order
  std::string OutputPath;               // -o PATH
  std::string EmitModulePath;           // -emit-module-path PATH
  std::string EmitDependenciesPath;     // -emit-dependencies-path PATH
  std::string BridgingHeader;           // -import-bridging-header PATH
  std::vector<std::string> LinkLibraries; // -l NAME / -lNAME
  std::string Target; // -target TRIPLE; also kept in Flags, with its value
  /// -F DIR / -FDIR, then -Fsystem DIR; also kept in Flags, with the value.
  std::vector<std::string> FrameworkPaths, SystemFrameworkPaths;
  std::vector<std::string> Flags;  // any other argument starting with '-'
  std::vector<std::string> Inputs; // every argument not starting with '-'
};

/// Reads a front-end argument vector. When Quoted, every element must arrive
/// wrapped in exactly one pair of double quotes, which is removed (nothing
/// inside is unescaped). Errors: an option missing its value, a quoted
/// element without its quotes.
llvm::Expected<FrontendInvocation>
parseFrontendArgs(llvm::ArrayRef<const char *> Args, bool Quoted);

} // namespace tovikscan

#endif // TOVIKSCAN_FRONTENDARGS_H
