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

enum class FrontendOptionRole { Setting, Output, Cache };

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
  /// -cas-fs-root ID: the tree of the files the compilation reads; empty
  /// when the line names none.
  std::string CASFSRoot;
  /// -cache-prefix-map OLD=NEW, in order.
  std::vector<std::string> CachePrefixMaps;
  /// -module-cache-key NAME=KEY: the keys of the modules it imports.
  std::vector<std::string> ModuleCacheKeys;
  /// -cas-path DIR: the on-disk CAS that a scan stores roots in.
  std::string CASPath;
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

/// What -cache-prefix-map options say: paths under OLD are named as under
/// NEW wherever they enter a key, a root or a context hash, so that
/// checkouts at different paths share them. The longest OLD wins.
class PrefixMap {
public:
  /// Reads OLD=NEW values. Errors: a value without '=' or with an empty OLD.
  static llvm::Expected<PrefixMap> parse(llvm::ArrayRef<std::string> Maps);
  bool empty() const { return Entries.empty(); }
  /// Path with its longest mapped prefix replaced; a prefix matches whole
  /// components only (/a/b maps /a/b and /a/b/c, never /a/bc).
  std::string remap(llvm::StringRef Path) const;
  /// A command-line argument with the path it holds remapped: at its start,
  /// after its first '=' (-sdk=P, NAME=P) or after a one-letter joined
  /// option (-IP).
  std::string remapArgument(llvm::StringRef Arg) const;

private:
  std::vector<std::pair<std::string, std::string>> Entries; // longest first
  bool remapInto(llvm::StringRef Path, std::string &Out) const;
};

/// Stores the key object of the compilation of input InputIndex of Inv: the
/// schema tag, the invocation in canonical form (output paths and the
/// cache's own options left out, every path remapped by Map) and the
/// input's position, referring to Root, the tree of the files the
/// compilation reads. Its ID is the key.
llvm::Expected<llvm::cas::ObjectRef>
storeKeyObject(llvm::cas::ObjectStore &CAS, const FrontendInvocation &Inv,
               const PrefixMap &Map, size_t InputIndex,
               llvm::cas::ObjectRef Root);

/// The key of a prebuilt binary module named Name, whose root holds its
/// file.
llvm::Expected<llvm::cas::ObjectRef>
storeBinaryModuleKey(llvm::cas::ObjectStore &CAS, llvm::StringRef Name,
                     llvm::cas::ObjectRef Root);

} // namespace tovikscan

#endif // TOVIKSCAN_FRONTEND_FRONTEND_H
