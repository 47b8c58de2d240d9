//===- GraphBuilder.h - Building one dependency graph -----------*- C++ -*-===//
//
// A scan reads the main module's sources, resolves each imported module
// through the search paths and follows textual interfaces and module maps
// until every reachable module is known. The graph is built by one thread
// in an arena of its own, which the scanner frees when it is disposed of.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIKSCAN_DEPS_GRAPHBUILDER_H
#define TOVIKSCAN_DEPS_GRAPHBUILDER_H

#include "Conditions.h"
#include "FileCache.h"
#include "PlanFacts.h"

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/IntrusiveRefCntPtr.h"
#include "llvm/ADT/SmallString.h"
#include "llvm/ADT/StringMap.h"
#include "llvm/ADT/StringSet.h"
#include "llvm/Support/Allocator.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/VirtualFileSystem.h"

#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovikscan {

inline constexpr llvm::StringLiteral TextualPrefix = "tovikTextual:";
inline constexpr llvm::StringLiteral BinaryPrefix = "tovikBinary:";
inline constexpr llvm::StringLiteral ClangPrefix = "clang:";

/// Every import of one module by one module: all its locations, whether
/// they stand in active or possibly active clauses.
struct ImportUse {
  tovikscan_access_level_t Access = TOVIKSCAN_ACCESS_LEVEL_PRIVATE;
  struct Location {
    llvm::StringRef File; // interned by the graph builder
    unsigned Line, Column;
  };
  std::vector<Location> Locations;
  /// Some location is in an active clause: a module imported both ways is
  /// an import.
  bool Required = false;
};

struct ModuleNode {
  tovikscan_dependency_info_kind_t Kind;
  std::string Name;
  std::string Id;         // encoded identifier
  std::string ModulePath; // the compiled module (built or prebuilt)
  std::string ContextHash;
  std::string InterfacePath;
  llvm::sys::fs::file_status InterfaceStatus;
  std::error_code InterfaceStatusError;
  std::string ModuleMapPath;
  std::vector<std::string> Sources;
  std::vector<std::string> CompiledCandidates;
  /// Views of the builder's and this node's own strings: most words of a
  /// dependency's line are the build's, shared by every line.
  std::vector<llvm::StringRef> CommandLine;
  /// The words of the line that are this module's alone.
  std::string ModuleNameArg;
  std::string BridgingHeader;
  std::string UserModuleVersion;
  /// A textual interface's `// tovik-module-flags:` line, and its words as
  /// its command line carries them (paths made absolute).
  std::string ModuleFlags;
  std::vector<std::string> ModuleFlagsArgs;
  tovikscan_library_level_t LibraryLevel = TOVIKSCAN_LIBRARY_LEVEL_OTHER;
  std::vector<ModuleMapLink> Links;
  std::vector<std::string> ClangUses; // `use` lines of a Clang module
  bool IsFramework = false;
  /// Imported module names in order of first appearance, each once.
  std::vector<std::pair<std::string, ImportUse>> Imports;
  /// Name to index in Imports: a source may import thousands of modules.
  llvm::StringMap<unsigned> ImportIndex;
  /// The required imports, indices in Imports in the order of their first
  /// location in an active clause.
  std::vector<unsigned> RequiredOrder;
  std::vector<unsigned> Deps; // node indices, in import order
  // The module map of a Clang module, for its `use` lines.
  std::shared_ptr<const ModuleMapSummary> ModuleMap;
  /// With a CAS: the tree of the files its build reads, that of its
  /// bridging header with what it includes, and the key of its command
  /// line; or why it has none.
  std::string RootID, IncludeTreeID, CacheKey, KeyError;
  std::optional<llvm::cas::ObjectRef> RootRef;
  bool OnCycle = false;
  /// The words the key adds to its command line, which views them (a list:
  /// most modules have none, and an empty deque still allocates).
  std::list<std::string> CacheArgs;
};

struct Diagnostic {
  tovikscan_diagnostic_severity_t Severity;
  std::string Message;
};

/// Tells whether a file exists from the scanner's directory listings, each
/// folder read once per graph: a module map declares thousands of headers,
/// each of which would otherwise cost a stat. What no listing holds is asked
/// of the file system itself. Either way the plan's facts learn of it.
class ListingFileSystem : public llvm::vfs::ProxyFileSystem {
public:
  ListingFileSystem(tovikscan_scanner_s &Scanner, PlanFacts &Facts)
      : ProxyFileSystem(llvm::vfs::getRealFileSystem()), Scanner(Scanner),
        Facts(Facts) {}

  llvm::ErrorOr<llvm::vfs::Status> status(const llvm::Twine &Path) override {
    llvm::SmallString<256> P;
    Path.toVector(P);
    if (listed(P))
      return llvm::vfs::Status(P, llvm::sys::fs::UniqueID(),
                               llvm::sys::TimePoint<>(), 0, 0, 0,
                               llvm::sys::fs::file_type::regular_file,
                               llvm::sys::fs::perms::all_read);
    llvm::ErrorOr<llvm::vfs::Status> St = ProxyFileSystem::status(P);
    Facts.sawKind(P, St);
    return St;
  }
  bool exists(const llvm::Twine &Path) override {
    return static_cast<bool>(status(Path));
  }
  /// A walk of a directory depends on its entries, which its stamp covers.
  llvm::vfs::directory_iterator dir_begin(const llvm::Twine &Dir,
                                          std::error_code &EC) override {
    llvm::SmallString<256> P;
    Dir.toVector(P);
    Facts.saw(P, ProxyFileSystem::status(P));
    return ProxyFileSystem::dir_begin(P, EC);
  }

private:
  tovikscan_scanner_s &Scanner;
  PlanFacts &Facts;
  llvm::StringMap<std::shared_ptr<const DirectoryListing>> Listings;

  bool listed(llvm::StringRef Path) {
    llvm::StringRef Dir = llvm::sys::path::parent_path(Path);
    auto [It, Inserted] = Listings.try_emplace(Dir);
    if (Inserted)
      It->second = Scanner.listDirectory(Dir, &Facts);
    return It->second->Names.contains(llvm::sys::path::filename(Path));
  }
};

/// One place a module is looked for, in the order of the search.
struct SearchLocation {
  enum Kind : uint8_t {
    Import,         // -I, -Isystem, the SDK's, the resource dir's
    ClangImport,    // -Xcc -I, -Xcc -isystem: Clang modules only
    ModuleMapFile,  // -Xcc -fmodule-map-file=
    Framework,      // -F, -Fsystem, the SDK's frameworks
    ClangFramework, // -Xcc -F, -Xcc -iframework: framework Clang modules only
  };
  /// What named it, which tells how a Clang module's command line names it.
  enum Origin : uint8_t {
    FromI,         // -I
    FromIsystem,   // -Isystem
    FromF,         // -F
    FromFsystem,   // -Fsystem
    FromSDK,       // -sdk (or a Clang line's -isysroot)
    FromResource,  // -resource-dir
    FromClangArgs, // the Clang options (-Xcc)
  };
  Kind K;
  Origin From;
  std::string Path;
  std::shared_ptr<const DirectoryListing> Listing; // directories only
  /// The module maps one directory below, read once when first needed.
  mutable std::optional<std::vector<std::shared_ptr<const ModuleMapSummary>>>
      SubdirectoryMaps;
};

/// Where a module was found.
struct Hit {
  tovikscan_dependency_info_kind_t Kind;
  std::string Path; // the interface, binary module or module map
  std::shared_ptr<const ModuleMapSummary> Map = nullptr;
  const ModuleMapModule *Clang = nullptr;
  bool IsFramework = false;
};

class GraphBuilder : public std::enable_shared_from_this<GraphBuilder> {
public:
  /// With a CAS, the plan also gives every module its root and key.
  GraphBuilder(tovikscan_scanner_s &Scanner, FrontendInvocation Inv,
               std::string WorkingDirectory, std::vector<std::string> Args,
               tovikscan_cas_s *CAS = nullptr)
      : Scanner(Scanner), Inv(std::move(Inv)), CWD(std::move(WorkingDirectory)),
        Args(std::move(Args)), CAS(CAS) {}
  ~GraphBuilder();

  /// Finds every module of the graph; false, with FailureReason, when no
  /// graph can be made.
  bool plan();
  /// A graph of the plan's records, which the graph keeps alive with the
  /// plan whose texts they view. The records are laid out by the first
  /// emit and shared by every graph of the plan. Several threads may emit
  /// from one plan at once.
  tovikscan_dependency_graph_s *emit() const;

  /// The import cycles of a graph, one per strongly connected component
  /// (more than one module, or one that depends on itself), in the order
  /// of their first module: the component's modules, and one cycle through
  /// its first module, which it starts and ends. Linear in the graph.
  struct Cycle {
    size_t Modules;
    std::vector<unsigned> Path;
  };
  static std::vector<Cycle>
  findCycles(llvm::ArrayRef<std::vector<unsigned>> Deps);

  std::string FailureReason;
  /// Failures name the main module's inputs as the line does, not by their
  /// absolute paths.
  bool InputsAsWritten = false;

  /// The main module, once planned.
  const ModuleNode &mainModule() const { return Nodes.front(); }

  /// Whether planning again now would give this plan, as far as its facts
  /// can tell; false when they cannot vouch for it.
  bool stillHolds() const;
  /// Whether the plan may be kept to be checked and emitted again.
  bool reusable() const { return Facts.sure() && !CAS; }
  size_t modules() const { return Nodes.size(); }

private:
  tovikscan_scanner_s &Scanner;
  FrontendInvocation Inv;
  std::string CWD;
  std::vector<std::string> Args;
  tovikscan_cas_s *CAS;
  struct Records;
  mutable std::once_flag RecordsWritten;
  mutable std::shared_ptr<const Records> Written;
  void writeRecords() const;
  /// What the file system said; every query of the plan goes through the
  /// helpers below, which note it here.
  PlanFacts Facts;
  /// The process's directory when planned: a relative working directory
  /// depends on it.
  std::string ProcessDirectory;
  /// Where the chained bridging header was written; empty when not.
  std::string ChainedPath;
  std::vector<SearchLocation> Locations;
  /// What every dependency is built with, and where it goes.
  BuildContext Context;
  std::string ModuleCache;
  /// -module-file and -fmodule-file=: compiled modules by name, absolute.
  llvm::StringMap<std::string> ModuleFiles, ClangModuleFiles;
  /// What names each node's compiled module in its dependents' lines.
  std::vector<std::string> CompiledArgs;
  std::string Sysroot;
  ConditionContext Conditions;
  /// The names a per-target module directory may use for its files.
  std::vector<std::string> TargetNames;
  /// Module maps once looked at, null when absent or unusable: by
  /// directory (the public map with its private map merged in), and single
  /// map files (-fmodule-map-file, `extern module`) by path.
  llvm::StringMap<std::shared_ptr<const ModuleMapSummary>> DirectoryMaps,
      FileMaps;
  /// What canImport learnt, by module name.
  llvm::StringMap<ModuleAvailability> Availability;
  /// Module directories met that hold nothing for the target, by module.
  llvm::StringMap<std::string> TargetlessDirectories;
  /// Textual nodes before this index have had their files prefetched.
  unsigned Prefetched = 1;

  std::deque<ModuleNode> Nodes; // stable references while it grows
  /// Module name to node index; std::nullopt: resolves nowhere.
  llvm::StringMap<std::optional<unsigned>> Resolved;
  /// Clang module name to node index, for `use` lines.
  llvm::StringMap<std::optional<unsigned>> ResolvedClang;
  llvm::StringSet<> ReportedUnresolved;
  /// Why a module found in a module map cannot be imported.
  llvm::StringMap<std::string> Unavailable;
  std::optional<ModuleMapFeatures> Features;
  llvm::IntrusiveRefCntPtr<ListingFileSystem> HeaderFS;
  /// The files that import locations name, each stored once.
  llvm::StringSet<> ImportFiles;
  std::vector<Diagnostic> Diags;

  static std::string absolute(llvm::StringRef Path, llvm::StringRef Base) {
    return absolutePath(Path, Base);
  }

  // The file system as the plan asks it: each answer becomes a fact.
  std::error_code status(llvm::StringRef Path, llvm::sys::fs::file_status &St) {
    std::error_code EC = llvm::sys::fs::status(Path, St);
    Facts.saw(Path, EC, St);
    return EC;
  }
  std::error_code kind(llvm::StringRef Path, llvm::sys::fs::file_status &St) {
    std::error_code EC = llvm::sys::fs::status(Path, St);
    Facts.sawKind(Path, EC, St);
    return EC;
  }
  bool isDirectory(llvm::StringRef Path) {
    llvm::sys::fs::file_status St;
    return !kind(Path, St) && llvm::sys::fs::is_directory(St);
  }
  bool isRegularFile(llvm::StringRef Path) {
    llvm::sys::fs::file_status St;
    return !kind(Path, St) && llvm::sys::fs::is_regular_file(St);
  }
  bool exists(llvm::StringRef Path) {
    llvm::sys::fs::file_status St;
    return !kind(Path, St);
  }
  std::shared_ptr<const DirectoryListing> listDirectory(llvm::StringRef Path) {
    return Scanner.listDirectory(Path, &Facts);
  }

  bool fail(const llvm::Twine &Reason) {
    FailureReason = Reason.str();
    return false;
  }

  void diag(tovikscan_diagnostic_severity_t Severity, std::string Message) {
    Diags.push_back({Severity, std::move(Message)});
  }

  // The parts of a plan, in order.
  bool setWorkingDirectory();
  void addSearchLocations();
  void setUpConditions();
  bool setUpBuildContext();
  bool addMainModule();
  bool addClangMainModule();
  void prefetchLevel();
  void readInterface(unsigned I);
  void resolveDependencies(unsigned I);
  bool checkBridgingHeaderPaths();

  void addLocations(SearchLocation::Kind K, SearchLocation::Origin From,
                    llvm::ArrayRef<std::string> Paths, llvm::StringSet<> &Seen);
  void addImports(ModuleNode &Node, const SourceSummary &S,
                  llvm::StringRef File, const ConditionContext &Context);
  bool lookInSubdirectories(const SearchLocation &L, llvm::StringRef Name,
                            Hit &Out);
  std::vector<Hit> locate(llvm::StringRef Name, bool ClangOnly, bool All,
                          std::vector<std::string> *Binaries);
  bool lookIn(const SearchLocation &L, llvm::StringRef Name, bool ClangOnly,
              Hit &Out, std::vector<std::string> *Binaries);
  bool lookInModuleDirectory(llvm::StringRef Dir, llvm::StringRef Name,
                             Hit &Out, std::vector<std::string> *Binaries);
  std::shared_ptr<const ModuleMapSummary> loadModuleMap(llvm::StringRef Path);
  void reportExtensions(const ModuleMapFile &File);
  std::shared_ptr<const ModuleMapSummary> mapFile(llvm::StringRef Path);
  std::shared_ptr<const ModuleMapSummary>
  directoryMaps(llvm::StringRef Dir, const DirectoryListing &Listing);
  const ModuleMapModule *
  findInModuleMap(std::shared_ptr<const ModuleMapSummary> &Map,
                  llvm::StringRef Name, unsigned ExternDepth = 0);
  bool lookInMap(std::shared_ptr<const ModuleMapSummary> Map,
                 llvm::StringRef Name, Hit &Out);
  ModuleAvailability available(llvm::StringRef Name);
  void reportUnresolved(llvm::StringRef Name);
  std::optional<unsigned> resolve(llvm::StringRef Name);
  std::optional<unsigned> resolveClang(llvm::StringRef Name);
  std::optional<unsigned> resolveUse(const ModuleNode &User,
                                     llvm::StringRef Name);
  unsigned addTextualInterface(llvm::StringRef Name, const Hit &H,
                               llvm::ArrayRef<std::string> Candidates);
  std::optional<unsigned> addClang(llvm::StringRef Name, const Hit &H);
  bool makeCommandLines();
  std::vector<llvm::StringRef> textualCommandLine(const ModuleNode &N) const;
  std::vector<llvm::StringRef> clangCommandLine(ModuleNode &N) const;
  void reportCycles();
  std::string chainedBridgingHeader() const;

  // Roots and keys (Roots.cpp).
  /// Each file's content stored once per plan.
  struct RootFiles {
    explicit RootFiles(tovikscan_cas_s &CAS) : CAS(CAS) {}
    tovikscan_cas_s &CAS;
    std::mutex Lock;
    llvm::StringMap<StoredFile> Stored;
    /// The main module's sources, by path, as the line names them.
    llvm::StringMap<std::string> Inputs;
    /// Thread-safe. Spare is the caller's, as for storeFileContent.
    llvm::Expected<StoredFile> store(llvm::StringRef Path, uint64_t &Spare);
  };
  bool planRoots();
  bool storeRoot(RootFiles &Files, const PrefixMap &Map,
                 llvm::ArrayRef<std::string> Paths,
                 llvm::ArrayRef<std::pair<std::string, std::string>> Generated,
                 std::string &ID, std::optional<llvm::cas::ObjectRef> &Ref,
                 std::string &Error, uint64_t &Spare);
  void readLine(unsigned I, llvm::BumpPtrAllocator &Scratch,
                std::optional<FrontendInvocation> &Parsed);
  void makeKeys(const PrefixMap &Map,
                std::vector<std::optional<FrontendInvocation>> &Parsed);
  void makeKey(unsigned I, const PrefixMap &Map,
               std::optional<FrontendInvocation> &Parsed);
};

} // namespace tovikscan

#endif // TOVIKSCAN_DEPS_GRAPHBUILDER_H
