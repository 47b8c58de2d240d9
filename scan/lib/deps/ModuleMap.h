//===- ModuleMap.h - Reading module.modulemap files -------------*- C++ -*-===//
//
// The module map language as a scan needs it: modules and their submodules,
// extension declarations (`module X.Sub`), `extern module`, headers and
// umbrella directories, `requires`, `use` and `link`. What only a compiler
// needs (export, config_macros, conflict, export_as, attributes) is read and
// checked for syntax but not kept.
//
// Parsing only reads text. Turning a module into the files it is made of
// (framework layouts, umbrella directories, features, missing headers) is
// collectModule's job, over a file system the caller hands in.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIKSCAN_MODULEMAP_H
#define TOVIKSCAN_MODULEMAP_H

#include "llvm/ADT/StringMap.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/ADT/StringSet.h"

#include <string>
#include <vector>

namespace llvm::vfs {
class FileSystem;
} // namespace llvm::vfs

namespace tovikscan {

struct ModuleMapLink {
  std::string Name;
  bool IsFramework = false;
};

struct ModuleMapHeader {
  /// As written: relative to the module map's directory (a framework's
  /// Headers/ or PrivateHeaders/ for framework modules) unless absolute.
  std::string Path;
  bool IsPrivate = false;
  bool IsTextual = false;
  bool IsExcluded = false;
  bool IsUmbrella = false;
  /// `umbrella "dir"`: every header below the directory.
  bool IsDirectory = false;
  unsigned Line = 0, Column = 0;
};

struct ModuleMapRequirement {
  std::string Feature;
  bool Negated = false;
};

struct ModuleMapModule {
  std::string Name;
  /// The module map that declares this module (extensions from another file
  /// keep their own); headers resolve against it.
  std::string File;
  bool IsFramework = false;
  bool IsExplicit = false;
  unsigned Line = 0, Column = 0;
  std::vector<ModuleMapRequirement> Requires;
  std::vector<ModuleMapHeader> Headers;
  std::vector<std::string> Uses;
  std::vector<ModuleMapLink> Links;
  /// Nested modules and extensions, in the order they were met. `module *`
  /// declares nothing a scan reads and is not kept.
  std::vector<ModuleMapModule> Submodules;
};

/// `extern module X "path"`: X is defined by the module map at Path,
/// relative to the directory of the map that says so.
struct ModuleMapExtern {
  std::string Name;
  std::string Path;
  std::string File; // the map that says so
  unsigned Line = 0, Column = 0;
};

/// `module X.Sub { ... }` whose parent X is not (yet) known.
struct ModuleMapExtension {
  std::vector<std::string> Parent; // X, or X.Y for `module X.Y.Sub`
  ModuleMapModule Module;
};

struct ModuleMapFile {
  /// Top-level modules; extensions whose parent is known are merged in.
  std::vector<ModuleMapModule> Modules;
  std::vector<ModuleMapExtern> Externs;
  /// Extensions still waiting for their parent (which a private module map
  /// may find in the public one).
  std::vector<ModuleMapExtension> Extensions;
  /// Name to index in Modules; the first of equal names wins.
  llvm::StringMap<size_t> ByName;
  /// Empty when the file parsed; otherwise "LINE:COL: what was expected".
  std::string Error;

  const ModuleMapModule *find(llvm::StringRef Name) const;
  const ModuleMapExtern *findExtern(llvm::StringRef Name) const;
};

/// Parses the text of a module map read from Path (recorded in each module,
/// not read). Never fails outright: a syntax error is reported in the
/// result's Error, and no module of such a file is offered.
ModuleMapFile parseModuleMap(llvm::StringRef Text, llvm::StringRef Path = "");

/// Adds From's modules to Into (Into's win on equal names) and merges every
/// waiting extension of either file whose parent is now known.
void mergeModuleMaps(ModuleMapFile &Into, const ModuleMapFile &From);

/// The features that `requires` tests, for one target.
class ModuleMapFeatures {
public:
  /// Triple as written on a command line (`arm64-apple-ios17.0-simulator`).
  ModuleMapFeatures(llvm::StringRef Triple, bool CPlusPlusInterop);
  bool has(llvm::StringRef Feature) const {
    return Available.contains(Feature);
  }
  /// The first requirement of Requires that does not hold; null when all do.
  const ModuleMapRequirement *
  firstUnmet(const std::vector<ModuleMapRequirement> &Requires) const;

private:
  llvm::StringSet<> Available;
};

struct ModuleMapContents {
  /// Absolute paths, each once, in declaration order; umbrella directories
  /// are expanded in place, sorted.
  std::vector<std::string> Headers;
  std::vector<std::string> Uses;
  std::vector<ModuleMapLink> Links;
  /// Non-empty when the module is unavailable because a header it declares
  /// does not exist: "MAP:LINE:COL: header 'H' of module 'X' not found".
  std::string Missing;
};

/// What module M (a top-level module) is made of for a target: the headers,
/// uses and links of M and of its submodules whose requirements hold. A
/// (sub)module whose requirements fail contributes nothing, nor do its
/// submodules.
ModuleMapContents collectModule(const ModuleMapModule &M,
                                const ModuleMapFeatures &Features,
                                llvm::vfs::FileSystem &FS);

} // namespace tovikscan

#endif // TOVIKSCAN_MODULEMAP_H
