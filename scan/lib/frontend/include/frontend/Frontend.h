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

/// What the Clang options say, from the -Xcc values of a front-end line or
/// from a Clang module's own command line.
struct ClangArgs {
  std::vector<std::string> SearchPaths;       // -I DIR, -IDIR
  std::vector<std::string> SystemSearchPaths; // -isystem, -iquote, -idirafter
  std::vector<std::string> FrameworkPaths;    // -F DIR, -FDIR
  std::vector<std::string> SystemFrameworkPaths; // -iframework DIR
  std::vector<std::string> Defines;              // -D NAME[=V], -DNAME[=V]
  std::vector<std::string> ModuleMapFiles;       // -fmodule-map-file=PATH
  /// -fmodule-file=NAME=PATH: where NAME's compiled module is.
  std::vector<std::pair<std::string, std::string>> ModuleFiles;
  std::string Sysroot;    // -isysroot DIR
  std::string ModuleName; // -fmodule-name=NAME
  std::string Language;   // -x LANG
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
  std::string Target;        // -target TRIPLE (or -triple); empty when absent
  std::string TargetVariant; // -target-variant TRIPLE
  std::string TargetSDKVersion;  // -target-sdk-version V
  std::string TargetSDKName;     // -target-sdk-name NAME
  std::string SDK;               // -sdk PATH
  std::string ResourceDir;       // -resource-dir DIR
  std::string WorkingDirectory;  // -working-directory DIR
  std::string ModuleCachePath;   // -module-cache-path DIR
  std::string LibraryLevel;      // -library-level api|spi|ipi|other
  std::string UserModuleVersion; // -user-module-version V
  /// -tovik-version / -language-mode, the last one given.
  std::string LanguageMode;
  std::vector<std::string> Defines; // -D NAME / -DNAME
  /// -enable-upcoming-feature / -enable-experimental-feature, as given
  /// (both kinds, in order): the canonical option and the feature.
  std::vector<std::pair<std::string, std::string>> FeatureOptions;
  std::vector<std::string> Features; // the features alone
  /// -enable-experimental-cxx-interop or -cxx-interoperability-mode=M, the
  /// last one given, as written; empty when absent.
  std::string CxxInterop;
  /// -module-file NAME=PATH: where NAME's compiled module is.
  std::vector<std::pair<std::string, std::string>> ModuleFiles;
  /// -cache-prefix-map OLD=NEW, in order.
  std::vector<std::pair<std::string, std::string>> CachePrefixMap;
  /// -cas-fs-root ID: the tree of the files the compilation reads; empty
  /// when the line names none.
  std::string CASFSRoot;
  /// -module-cache-key NAME=KEY: the keys of the modules it imports.
  std::vector<std::string> ModuleCacheKeys;
  /// -cas-path DIR: the on-disk CAS that a scan stores roots in.
  std::string CASPath;
  /// The -Xcc values, in order.
  std::vector<std::string> Xcc;
  /// -compile-module-from-interface: the input is a textual interface.
  bool CompileModuleFromInterface = false;
  /// -emit-pcm: the line builds the Clang module ClangArgs::ModuleName from
  /// the module map that is its input.
  bool EmitPCM = false;
  /// Read from the -Xcc values, and from the Clang options of the line.
  ClangArgs Clang;
  /// Any other argument starting with '-', and every option of the table
  /// not named above that is not an output, as written (with its values).
  std::vector<std::string> Flags;
  /// Every argument that is no option's value and does not start with '-',
  /// and the value of -primary-file, in order.
  std::vector<std::string> Inputs;
  /// NAME=PATH values without a name or '=', as written: a scan reports
  /// them.
  std::vector<std::string> Malformed;

  bool cxxInteropEnabled() const {
    return !CxxInterop.empty() &&
           CxxInterop != "-cxx-interoperability-mode=off";
  }
};

/// Reads a front-end argument vector. When Quoted, every element must arrive
/// wrapped in exactly one pair of double quotes, which is removed (nothing
/// inside is unescaped). Errors: an option missing its value, a quoted
/// element without its quotes.
llvm::Expected<FrontendInvocation>
parseFrontendArgs(llvm::ArrayRef<const char *> Args, bool Quoted);

/// Path made absolute against Base, without `.` and `..` components.
std::string absolutePath(llvm::StringRef Path, llvm::StringRef Base);

/// Reads the Clang command line that the -Xcc values form.
ClangArgs parseClangArgs(llvm::ArrayRef<std::string> Args);

/// Splits a module's flags line into words; double quotes group a word.
std::vector<std::string> splitFlagsLine(llvm::StringRef Line);

//===----------------------------------------------------------------------===//
// The build context
//===----------------------------------------------------------------------===//

/// What of a front-end line changes how a dependency is built, with every
/// path made absolute: the whole target, the SDK, the resource dir, the
/// language mode, -D, features, C++ interoperability, the search paths and
/// the -Xcc options. Each dependency's command line carries it, and its
/// context hash covers it; nothing else of the line (not -j, output paths,
/// diagnostics display or the module cache) enters either.
struct BuildContext {
  /// The settings as front-end options, in a canonical order.
  std::vector<std::string> Args;
  /// The -Xcc values alone, paths made absolute.
  std::vector<std::string> ClangArgs;
  /// The settings' text for hashing, paths rewritten by -cache-prefix-map.
  std::string HashInput;
};

BuildContext makeBuildContext(const FrontendInvocation &Inv,
                              llvm::StringRef WorkingDirectory);

/// A module's context hash: the build context and the module's own flags
/// line (empty for a Clang module).
std::string contextHash(const BuildContext &Context,
                        llvm::StringRef ModuleFlags);

/// Rewrites Path by the longest OLD of the -cache-prefix-map pairs that is
/// a prefix of it (by whole components).
std::string
remapPrefix(llvm::StringRef Path,
            llvm::ArrayRef<std::pair<std::string, std::string>> Map);

/// Where compiled dependencies go: -module-cache-path made absolute against
/// the working directory, else $XDG_CACHE_HOME/tovik/ModuleCache, else
/// $HOME/.cache/tovik/ModuleCache. Empty when none of them is known.
std::string moduleCacheDirectory(const FrontendInvocation &Inv,
                                 llvm::StringRef WorkingDirectory);

/// What -cache-prefix-map options say: paths under OLD are named as under
/// NEW wherever they enter a key, a root or a context hash, so that
/// checkouts at different paths share them. The longest OLD wins, as in
/// remapPrefix.
class PrefixMap {
public:
  PrefixMap() = default;
  explicit PrefixMap(llvm::ArrayRef<std::pair<std::string, std::string>> Pairs);
  /// The map of Inv. Errors: a -cache-prefix-map value that is not OLD=NEW.
  static llvm::Expected<PrefixMap> of(const FrontendInvocation &Inv);
  bool empty() const { return Entries.empty(); }
  /// Path with its longest mapped prefix replaced; a prefix matches whole
  /// components only (/a/b maps /a/b and /a/b/c, never /a/bc).
  std::string remap(llvm::StringRef Path) const;
  /// A command-line argument with the path it holds remapped: at its start,
  /// after an '=' (-sdk=P, NAME=P, -fmodule-file=NAME=P) or after a
  /// one-letter joined option (-IP).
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
