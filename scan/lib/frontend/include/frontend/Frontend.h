//===- Frontend.h - Front-end command lines and their keys ------*- C++ -*-===//
//
// The one option table through which keys, replay and scans read a front-end
// argument vector: the whole command line a build system hands over; and the
// key schema, which makes a cache key of a command line.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIKSCAN_FRONTEND_FRONTEND_H
#define TOVIKSCAN_FRONTEND_FRONTEND_H

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/CAS/CASReference.h"
#include "llvm/CAS/ObjectStore.h"
#include "llvm/Support/Error.h"

#include <optional>
#include <string>
#include <vector>

namespace tovikscan {

enum class FrontendOptionID {
#define FRONTEND_OPTION(ID, SPELLING, ARITY, JOINED, EQUALS, ROLE) ID,
#include "FrontendOptions.def"
};

enum class FrontendOptionRole { Setting, Output };

struct FrontendOptionInfo {
  FrontendOptionID ID;
  llvm::StringLiteral Spelling;
  unsigned Arity;
  bool Joined; // -IDIR
  bool Equals; // -target=T
  FrontendOptionRole Role;
};

/// The option table, in the order of FrontendOptions.def.
llvm::ArrayRef<FrontendOptionInfo> frontendOptions();

/// What the -Xcc arguments say about finding Clang modules.
struct ClangArgs {
  std::vector<std::string> SearchPaths;    // -I DIR, -IDIR
  std::vector<std::string> FrameworkPaths; // -F DIR, -FDIR
  std::vector<std::string> Defines;        // -D NAME[=V], -DNAME[=V]
  std::vector<std::string> ModuleMapFiles; // -fmodule-map-file=PATH
};

struct FrontendInvocation {
  std::string ModuleName;               // -module-name NAME; empty when absent
  std::vector<std::string> SearchPaths; // -I DIR / -IDIR, in order
  std::vector<std::string> SystemSearchPaths;    // -Isystem DIR
  std::vector<std::string> FrameworkPaths;       // -F DIR / -FDIR
  std::vector<std::string> SystemFrameworkPaths; // -Fsystem DIR
  std::string OutputPath;                        // -o PATH
  std::string EmitModulePath;                    // -emit-module-path PATH
  std::string EmitDependenciesPath;              // -emit-dependencies-path PATH
  std::string BridgingHeader;                    // -import-bridging-header PATH
  std::vector<std::string> LinkLibraries;        // -l NAME / -lNAME
  std::string Target;           // -target TRIPLE; empty when absent
  std::string SDK;              // -sdk PATH
  std::string WorkingDirectory; // -working-directory DIR
  std::string ModuleCachePath;  // -module-cache-path DIR
  /// -tovik-version / -language-mode, the last one given.
  std::string LanguageMode;
  std::vector<std::string> Defines; // -D NAME / -DNAME
  /// -enable-upcoming-feature / -enable-experimental-feature.
  std::vector<std::string> Features;
  ClangArgs Clang; // read from the -Xcc values
  /// Any other argument starting with '-', and every option of the table
  /// not named above that is not an output, as written (with its values).
  std::vector<std::string> Flags;
  std::vector<std::string> Inputs; // every argument not starting with '-'
};

/// Reads a front-end argument vector. When Quoted, every element must arrive
/// wrapped in exactly one pair of double quotes, which is removed (nothing
/// inside is unescaped). Errors: an option missing its value, a quoted
/// element without its quotes.
llvm::Expected<FrontendInvocation>
parseFrontendArgs(llvm::ArrayRef<const char *> Args, bool Quoted);

/// Reads the Clang command line that the -Xcc values form.
ClangArgs parseClangArgs(llvm::ArrayRef<std::string> Args);

/// Stores the key object of the compilation of input InputIndex of Inv,
/// whose content is the object Content: the invocation in canonical form
/// (output paths left out) and the input's position, referring to the
/// content. Its ID is the key.
llvm::Expected<llvm::cas::ObjectRef>
storeKeyObject(llvm::cas::ObjectStore &CAS, const FrontendInvocation &Inv,
               size_t InputIndex, llvm::cas::ObjectRef Content);

} // namespace tovikscan

#endif // TOVIKSCAN_FRONTEND_FRONTEND_H
