//===- Scanner.cpp - Dependency scans -------------------------------------===//
//
// A scan reads the main module's sources, resolves each imported module
// through the search paths and follows textual interfaces and module maps
// until every reachable module is known. Files are read and summarised once
// per path and modification time in a cache that every worker shares; the
// graph itself is built by one thread in an arena of its own, which the
// scanner frees when it is disposed of.
//
//===----------------------------------------------------------------------===//

#include "Conditions.h"
#include "FrontendArgs.h"
#include "ImportReader.h"
#include "Internal.h"
#include "ModuleMap.h"

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/DenseSet.h"
#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/StringExtras.h"
#include "llvm/ADT/StringMap.h"
#include "llvm/ADT/StringSet.h"
#include "llvm/Support/Allocator.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/VirtualFileSystem.h"
#include "llvm/Support/raw_ostream.h"
#include "llvm/Support/xxhash.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

using namespace llvm;
using namespace tovikscan;

//===----------------------------------------------------------------------===//
// The shared file cache
//===----------------------------------------------------------------------===//

namespace {

/// What a scan takes from one Tovik source or textual interface.
struct SourceSummary {
  std::string ReadError; // empty when the file was read
  ImportSummary Imports;
  /// The text after `// tovik-module-flags:` in the file's leading comments.
  std::string ModuleFlags;
};

struct ModuleMapSummary {
  std::string ReadError;
  ModuleMapFile File;
};

/// The names in one directory: its subdirectories apart from the rest.
/// A symbolic link counts as what it leads to.
struct DirectoryListing {
  StringSet<> Names;
  StringSet<> Directories;
};

/// Values computed once per (path, modification time, size). Concurrent
/// requests for the same file wait for the one computation instead of
/// repeating it; a file that changed on disk gets a fresh slot.
template <typename T> class StampedCache {
  enum : uint8_t { Empty, Computing, Ready };
  static constexpr std::chrono::milliseconds PatienceLimit{5};
  struct Slot {
    sys::TimePoint<> MTime;
    uint64_t Size = 0;
    std::atomic<uint8_t> State{Empty};
    T Value;
  };
  std::mutex Lock;
  StringMap<std::shared_ptr<Slot>> Slots;

  std::shared_ptr<Slot> slot(StringRef Path, const sys::fs::file_status &St) {
    std::lock_guard<std::mutex> Guard(Lock);
    std::shared_ptr<Slot> &Entry = Slots[Path];
    if (!Entry || Entry->MTime != St.getLastModificationTime() ||
        Entry->Size != St.getSize()) {
      Entry = std::make_shared<Slot>();
      Entry->MTime = St.getLastModificationTime();
      Entry->Size = St.getSize();
    }
    return Entry;
  }

  /// Computes the value if nobody has started to; false when another thread
  /// has.
  template <typename Fn> static bool claim(Slot &S, Fn &Compute) {
    uint8_t Expected = Empty;
    if (!S.State.compare_exchange_strong(Expected, Computing))
      return false;
    S.Value = Compute();
    S.State.store(Ready, std::memory_order_release);
    return true;
  }

public:
  /// The returned pointer keeps the value alive for as long as it is held.
  /// When another thread is computing the value, this one computes its own
  /// copy rather than wait, unless it is Patient: on a busy machine the
  /// other thread may not run again for a whole time slice, while a file
  /// takes microseconds. A patient caller yields for a while first.
  template <typename Fn>
  std::shared_ptr<const T> get(StringRef Path, const sys::fs::file_status &St,
                               Fn Compute, bool Patient = false) {
    std::shared_ptr<Slot> S = slot(Path, St);
    if (S->State.load(std::memory_order_acquire) == Ready || claim(*S, Compute))
      return std::shared_ptr<const T>(S, &S->Value);
    if (Patient) {
      auto Deadline = std::chrono::steady_clock::now() + PatienceLimit;
      do {
        std::this_thread::yield();
        if (S->State.load(std::memory_order_acquire) == Ready)
          return std::shared_ptr<const T>(S, &S->Value);
      } while (std::chrono::steady_clock::now() < Deadline);
    }
    return std::make_shared<const T>(Compute());
  }

  /// Computes the value unless it is known or being computed: workers that
  /// walk the same graph share its files this way instead of queueing on
  /// the same one.
  template <typename Fn>
  void prefetch(StringRef Path, const sys::fs::file_status &St, Fn Compute) {
    std::shared_ptr<Slot> S = slot(Path, St);
    if (S->State.load(std::memory_order_acquire) == Empty)
      claim(*S, Compute);
  }
};

std::string readFile(StringRef Path, std::unique_ptr<MemoryBuffer> &Out) {
  auto Buffer = readRegularFile(Path);
  if (!Buffer)
    return toString(Buffer.takeError());
  Out = std::move(*Buffer);
  return std::string();
}

/// The value of the `// tovik-module-flags:` line among the comment lines
/// that open an interface.
std::string findModuleFlags(StringRef Text) {
  static constexpr StringLiteral Marker = "// tovik-module-flags:";
  while (!Text.empty()) {
    auto [Line, Rest] = Text.split('\n');
    Line = Line.trim();
    if (Line.starts_with(Marker))
      return Line.drop_front(Marker.size()).trim().str();
    if (!Line.empty() && !Line.starts_with("//"))
      break;
    Text = Rest;
  }
  return std::string();
}

/// Path made absolute against Base, without `.` and `..` components.
std::string absolutePath(StringRef Path, StringRef Base) {
  SmallString<256> P(Path);
  if (!sys::path::is_absolute(P)) {
    SmallString<256> Full(Base);
    sys::path::append(Full, P);
    P = Full;
  }
  sys::path::remove_dots(P, /*remove_dot_dot=*/true);
  return std::string(P);
}

/// The reason a scan gives no graph. The C interface can only answer null,
/// so the reason goes to standard error, in one write so that the lines of
/// concurrent workers do not mix.
void reportNoGraph(const Twine &Reason) {
  errs() << ("tovikscan: " + Reason + "\n").str();
}

} // namespace

//===----------------------------------------------------------------------===//
// Handles
//===----------------------------------------------------------------------===//

struct tovikscan_diagnostic_info_s {
  tovikscan_string_ref_t Message;
  uint32_t Severity;
};

namespace {
/// Everything one graph's records point to.
struct GraphArena {
  BumpPtrAllocator Alloc;
  tovikscan_dependency_graph_s Graph{};
};
} // namespace

namespace {
class GraphBuilder;
}

struct tovikscan_scanner_s {
  StampedCache<SourceSummary> Sources;
  StampedCache<ModuleMapSummary> ModuleMaps;
  StampedCache<DirectoryListing> Directories;

  std::mutex GraphsLock;
  std::vector<std::unique_ptr<GraphArena>> Graphs;

  /// Scans of one invocation running at the same time share one plan: the
  /// first worker to ask makes it, the others help read its files and then
  /// emit their own records from it.
  struct SharedPlan {
    std::mutex Lock;
    std::condition_variable Finished;
    std::atomic<bool> Done{false};
    std::unique_ptr<GraphBuilder> Builder;
    bool Made = false;
    std::string FailureReason;
  };
  std::mutex PlansLock;
  std::map<std::string, std::shared_ptr<SharedPlan>> Plans;

  static SourceSummary readSource(StringRef Path) {
    SourceSummary S;
    std::unique_ptr<MemoryBuffer> Buffer;
    S.ReadError = readFile(Path, Buffer);
    if (Buffer) {
      S.Imports = readImports(Buffer->getBuffer());
      S.ModuleFlags = findModuleFlags(Buffer->getBuffer());
    }
    return S;
  }

  std::shared_ptr<const SourceSummary>
  summarizeSource(StringRef Path, const sys::fs::file_status &St,
                  bool Patient = false) {
    return Sources.get(
        Path, St, [&] { return readSource(Path); }, Patient);
  }
  void prefetchSource(StringRef Path, const sys::fs::file_status &St) {
    Sources.prefetch(Path, St, [&] { return readSource(Path); });
  }

  /// Resolution looks names up in listings instead of asking the file
  /// system about every candidate path: a change of a directory's entries
  /// changes its modification time, so the listing is cached like a file.
  /// Not while that time is recent, though: it has a coarse clock, and an
  /// entry added within the same tick would leave it as it was.
  std::shared_ptr<const DirectoryListing> listDirectory(StringRef Path) {
    sys::fs::file_status St;
    if (sys::fs::status(Path, St) || !sys::fs::is_directory(St))
      return std::make_shared<DirectoryListing>();
    auto List = [&] {
      DirectoryListing L;
      std::error_code EC;
      for (sys::fs::directory_iterator It(Path, EC), End; It != End && !EC;
           It.increment(EC)) {
        sys::fs::file_type Type = It->type();
        if (Type == sys::fs::file_type::symlink_file ||
            Type == sys::fs::file_type::type_unknown) {
          sys::fs::file_status Target;
          if (!sys::fs::status(It->path(), Target))
            Type = Target.type();
        }
        (Type == sys::fs::file_type::directory_file ? L.Directories : L.Names)
            .insert(sys::path::filename(It->path()));
      }
      return L;
    };
    if (std::chrono::system_clock::now() - St.getLastModificationTime() <
        std::chrono::seconds(2))
      return std::make_shared<const DirectoryListing>(List());
    return Directories.get(Path, St, List);
  }

  std::shared_ptr<const ModuleMapSummary>
  summarizeModuleMap(StringRef Path, const sys::fs::file_status &St) {
    return ModuleMaps.get(Path, St, [&] {
      ModuleMapSummary S;
      std::unique_ptr<MemoryBuffer> Buffer;
      S.ReadError = readFile(Path, Buffer);
      if (Buffer)
        S.File = parseModuleMap(Buffer->getBuffer(), Path);
      return S;
    });
  }
};

struct tovikscan_scan_invocation_s {
  std::string WorkingDirectory;
  std::vector<std::string> Args;
};

//===----------------------------------------------------------------------===//
// Building one graph
//===----------------------------------------------------------------------===//

namespace {

constexpr StringLiteral TextualPrefix = "tovikTextual:";
constexpr StringLiteral BinaryPrefix = "tovikBinary:";
constexpr StringLiteral ClangPrefix = "clang:";

/// Every import of one module by one module: all its locations, whether
/// they stand in active or possibly active clauses.
struct ImportUse {
  tovikscan_access_level_t Access = TOVIKSCAN_ACCESS_LEVEL_PRIVATE;
  struct Location {
    StringRef File; // interned by the graph builder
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
  std::string InterfacePath;
  sys::fs::file_status InterfaceStatus;
  std::error_code InterfaceStatusError;
  std::string ModuleMapPath;
  std::vector<std::string> Sources;
  std::vector<std::string> CompiledCandidates;
  std::vector<std::string> CommandLine;
  std::string BridgingHeader;
  std::string UserModuleVersion;
  std::vector<ModuleMapLink> Links;
  std::vector<std::string> ClangUses; // `use` lines of a Clang module
  bool IsFramework = false;
  /// Imported module names in order of first appearance, each once.
  std::vector<std::pair<std::string, ImportUse>> Imports;
  /// Name to index in Imports: a source may import thousands of modules.
  StringMap<unsigned> ImportIndex;
  /// The required imports, indices in Imports in the order of their first
  /// location in an active clause.
  std::vector<unsigned> RequiredOrder;
  std::vector<unsigned> Deps; // node indices, in import order
  // The module map of a Clang module, for its `use` lines.
  std::shared_ptr<const ModuleMapSummary> ModuleMap;
};

struct Diagnostic {
  tovikscan_diagnostic_severity_t Severity;
  std::string Message;
};

/// Splits a flags line into words; double quotes group a word.
std::vector<std::string> splitFlags(StringRef Line) {
  std::vector<std::string> Words;
  std::string Word;
  bool InWord = false, Quoted = false;
  for (char C : Line) {
    if (C == '"') {
      Quoted = !Quoted;
      InWord = true;
    } else if (!Quoted && (C == ' ' || C == '\t')) {
      if (InWord)
        Words.push_back(std::move(Word));
      Word.clear();
      InWord = false;
    } else {
      Word += C;
      InWord = true;
    }
  }
  if (InWord)
    Words.push_back(std::move(Word));
  return Words;
}

/// Tells whether a file exists from the scanner's directory listings, each
/// folder read once per graph: a module map declares thousands of headers,
/// each of which would otherwise cost a stat. What no listing holds is asked
/// of the file system itself.
class ListingFileSystem : public vfs::ProxyFileSystem {
public:
  explicit ListingFileSystem(tovikscan_scanner_s &Scanner)
      : ProxyFileSystem(vfs::getRealFileSystem()), Scanner(Scanner) {}

  ErrorOr<vfs::Status> status(const Twine &Path) override {
    SmallString<256> P;
    Path.toVector(P);
    if (listed(P))
      return vfs::Status(P, sys::fs::UniqueID(), sys::TimePoint<>(), 0, 0, 0,
                         sys::fs::file_type::regular_file,
                         sys::fs::perms::all_read);
    return ProxyFileSystem::status(Path);
  }
  bool exists(const Twine &Path) override {
    SmallString<256> P;
    Path.toVector(P);
    return listed(P) || ProxyFileSystem::exists(Path);
  }

private:
  tovikscan_scanner_s &Scanner;
  StringMap<std::shared_ptr<const DirectoryListing>> Listings;

  bool listed(StringRef Path) {
    StringRef Dir = sys::path::parent_path(Path);
    auto [It, Inserted] = Listings.try_emplace(Dir);
    if (Inserted)
      It->second = Scanner.listDirectory(Dir);
    return It->second->Names.contains(sys::path::filename(Path));
  }
};

/// One place a module is looked for, in the order of the search.
struct SearchLocation {
  enum Kind : uint8_t {
    Import,         // -I, -Isystem, the SDK's: Tovik and Clang modules
    ClangImport,    // -Xcc -I: Clang modules only
    ModuleMapFile,  // -Xcc -fmodule-map-file=
    Framework,      // -F, -Fsystem, the SDK's frameworks
    ClangFramework, // -Xcc -F: framework Clang modules only
  };
  Kind K;
  std::string Path;
  std::shared_ptr<const DirectoryListing> Listing; // directories only
};

/// Where a module was found.
struct Hit {
  tovikscan_dependency_info_kind_t Kind;
  std::string Path; // the interface, binary module or module map
  std::shared_ptr<const ModuleMapSummary> Map = nullptr;
  const ModuleMapModule *Clang = nullptr;
  bool IsFramework = false;
};

class GraphBuilder {
public:
  GraphBuilder(tovikscan_scanner_s &Scanner, FrontendInvocation Inv,
               std::string WorkingDirectory, std::vector<std::string> Args)
      : Scanner(Scanner), Inv(std::move(Inv)), CWD(std::move(WorkingDirectory)),
        Args(std::move(Args)) {}

  /// Finds every module of the graph; false, with FailureReason, when no
  /// graph can be made.
  bool plan();
  /// The graph's records, in an arena of their own that the scanner keeps.
  /// Several threads may emit from one plan at once.
  tovikscan_dependency_graph_s *emit() const;

  std::string FailureReason;

private:
  tovikscan_scanner_s &Scanner;
  FrontendInvocation Inv;
  std::string CWD;
  std::vector<std::string> Args;
  /// The -I paths, absolute, each once: interfaces are built with them.
  std::vector<std::string> SearchPaths;
  std::vector<SearchLocation> Locations;
  ConditionContext Conditions;
  /// The names a per-target module directory may use for its files.
  std::vector<std::string> TargetNames;
  /// Module maps once looked at, null when absent or unusable: by
  /// directory (the public map with its private map merged in), and single
  /// map files (-fmodule-map-file, `extern module`) by path.
  StringMap<std::shared_ptr<const ModuleMapSummary>> DirectoryMaps, FileMaps;
  /// What canImport learnt, by module name.
  StringMap<ModuleAvailability> Availability;
  /// Module directories met that hold nothing for the target, by module.
  StringMap<std::string> TargetlessDirectories;
  /// Textual nodes before this index have had their files prefetched.
  unsigned Prefetched = 1;
  std::string ContextHash;

  std::deque<ModuleNode> Nodes; // stable references while it grows
  /// Module name to node index; std::nullopt: resolves nowhere.
  StringMap<std::optional<unsigned>> Resolved;
  /// Clang module name to node index, for `use` lines.
  StringMap<std::optional<unsigned>> ResolvedClang;
  StringSet<> ReportedUnresolved;
  /// Why a module found in a module map cannot be imported.
  StringMap<std::string> Unavailable;
  std::optional<ModuleMapFeatures> Features;
  IntrusiveRefCntPtr<ListingFileSystem> HeaderFS;
  /// The files that import locations name, each stored once.
  StringSet<> ImportFiles;
  std::vector<Diagnostic> Diags;

  static std::string absolute(StringRef Path, StringRef Base) {
    return absolutePath(Path, Base);
  }

  bool fail(const Twine &Reason) {
    FailureReason = Reason.str();
    return false;
  }

  void diag(tovikscan_diagnostic_severity_t Severity, std::string Message) {
    Diags.push_back({Severity, std::move(Message)});
  }

  void addLocations(SearchLocation::Kind K, ArrayRef<std::string> Paths,
                    StringSet<> &Seen);
  void addImports(ModuleNode &Node, const SourceSummary &S, StringRef File);
  std::vector<Hit> locate(StringRef Name, bool ClangOnly, bool All,
                          std::vector<std::string> *Binaries);
  bool lookIn(const SearchLocation &L, StringRef Name, bool ClangOnly, Hit &Out,
              std::vector<std::string> *Binaries);
  bool lookInModuleDirectory(StringRef Dir, StringRef Name, Hit &Out,
                             std::vector<std::string> *Binaries);
  std::shared_ptr<const ModuleMapSummary> loadModuleMap(StringRef Path);
  void reportExtensions(const ModuleMapFile &File);
  std::shared_ptr<const ModuleMapSummary> mapFile(StringRef Path);
  std::shared_ptr<const ModuleMapSummary>
  directoryMaps(StringRef Dir, const DirectoryListing &Listing);
  const ModuleMapModule *
  findInModuleMap(std::shared_ptr<const ModuleMapSummary> &Map, StringRef Name,
                  unsigned ExternDepth = 0);
  bool lookInMap(std::shared_ptr<const ModuleMapSummary> Map, StringRef Name,
                 Hit &Out);
  ModuleAvailability available(StringRef Name);
  void reportUnresolved(StringRef Name);
  std::optional<unsigned> resolve(StringRef Name);
  std::optional<unsigned> resolveClang(StringRef Name);
  std::optional<unsigned> resolveUse(const ModuleNode &User, StringRef Name);
  unsigned addTextualInterface(StringRef Name, const Hit &H,
                               ArrayRef<std::string> Candidates);
  std::optional<unsigned> addClang(StringRef Name, const Hit &H);
  void reportCycles();
  std::string chainedBridgingHeader() const;
};

void GraphBuilder::addLocations(SearchLocation::Kind K,
                                ArrayRef<std::string> Paths,
                                StringSet<> &Seen) {
  for (const std::string &P : Paths) {
    // A place named twice is still one place to find a module in.
    std::string Path = absolute(P, CWD);
    if (!Seen.insert(Path).second)
      continue;
    SearchLocation L{K, Path, nullptr};
    L.Listing = K == SearchLocation::ModuleMapFile
                    ? std::make_shared<DirectoryListing>()
                    : Scanner.listDirectory(Path);
    Locations.push_back(std::move(L));
  }
}

void GraphBuilder::addImports(ModuleNode &Node, const SourceSummary &S,
                              StringRef File) {
  StringRef InternedFile = ImportFiles.insert(File).first->getKey();
  std::vector<ClauseState> States;
  if (!S.Imports.Clauses.empty())
    States = classifyClauses(S.Imports, Conditions);
  for (const ImportDecl &D : S.Imports.Imports) {
    ClauseState State = importState(D, States);
    if (State == ClauseState::Inactive)
      continue;
    auto [Slot, Inserted] =
        Node.ImportIndex.try_emplace(D.Module, Node.Imports.size());
    if (Inserted)
      Node.Imports.emplace_back(D.Module, ImportUse());
    ImportUse &Use = Node.Imports[Slot->second].second;
    Use.Access = std::max(Use.Access, D.Access);
    Use.Locations.push_back({InternedFile, D.Line, D.Column});
    if (State == ClauseState::Active && !Use.Required) {
      Use.Required = true;
      Node.RequiredOrder.push_back(Slot->second);
    }
  }
}

/// Reads and parses a module map, reporting what keeps it from serving.
std::shared_ptr<const ModuleMapSummary>
GraphBuilder::loadModuleMap(StringRef Path) {
  sys::fs::file_status St;
  if (std::error_code EC = sys::fs::status(Path, St)) {
    diag(TOVIKSCAN_DIAGNOSTIC_ERROR,
         ("cannot read module map '" + Path + "': " + EC.message()).str());
    return nullptr;
  }
  std::shared_ptr<const ModuleMapSummary> M =
      Scanner.summarizeModuleMap(Path, St);
  if (!M->ReadError.empty()) {
    diag(TOVIKSCAN_DIAGNOSTIC_ERROR,
         ("cannot read module map '" + Path + "': " + M->ReadError).str());
    return nullptr;
  }
  if (!M->File.Error.empty()) {
    diag(TOVIKSCAN_DIAGNOSTIC_ERROR,
         ("malformed module map '" + Path + "': " + M->File.Error).str());
    return nullptr;
  }
  return M;
}

/// Extensions left without their parent once a map is complete.
void GraphBuilder::reportExtensions(const ModuleMapFile &File) {
  for (const ModuleMapExtension &Ext : File.Extensions)
    diag(TOVIKSCAN_DIAGNOSTIC_ERROR,
         (Ext.Module.File + ":" + Twine(Ext.Module.Line) + ":" +
          Twine(Ext.Module.Column) + ": no module '" + join(Ext.Parent, ".") +
          "' to extend with submodule '" + Ext.Module.Name + "'")
             .str());
}

std::shared_ptr<const ModuleMapSummary> GraphBuilder::mapFile(StringRef Path) {
  auto [It, Inserted] = FileMaps.try_emplace(Path);
  if (Inserted) {
    std::shared_ptr<const ModuleMapSummary> M = loadModuleMap(Path);
    if (M)
      reportExtensions(M->File);
    FileMaps[Path] = std::move(M);
  }
  return FileMaps[Path];
}

/// The module map of Dir with its private map merged in; null when there is
/// none or it cannot serve.
std::shared_ptr<const ModuleMapSummary>
GraphBuilder::directoryMaps(StringRef Dir, const DirectoryListing &Listing) {
  auto [It, Inserted] = DirectoryMaps.try_emplace(Dir);
  if (!Inserted)
    return It->second;
  // The legacy names serve where the current ones are absent.
  auto Pick = [&](StringRef Current, StringRef Legacy) -> std::string {
    for (StringRef Name : {Current, Legacy})
      if (Listing.Names.contains(Name))
        return absolute(Name, Dir);
    return std::string();
  };
  std::string Public = Pick("module.modulemap", "module.map");
  if (Public.empty())
    return nullptr;
  std::string Private = Pick("module.private.modulemap", "module_private.map");
  std::shared_ptr<const ModuleMapSummary> M = loadModuleMap(Public);
  if (M && !Private.empty()) {
    // The private map may extend the public map's modules.
    if (std::shared_ptr<const ModuleMapSummary> P = loadModuleMap(Private)) {
      auto Both = std::make_shared<ModuleMapSummary>(*M);
      mergeModuleMaps(Both->File, P->File);
      M = std::move(Both);
    }
  }
  if (M)
    reportExtensions(M->File);
  DirectoryMaps[Dir] = M;
  return M;
}

/// Name in Map, or in the map that an `extern module` line of Map names (Map
/// then becomes that one).
const ModuleMapModule *
GraphBuilder::findInModuleMap(std::shared_ptr<const ModuleMapSummary> &Map,
                              StringRef Name, unsigned ExternDepth) {
  if (const ModuleMapModule *Found = Map->File.find(Name))
    return Found;
  const ModuleMapExtern *E = Map->File.findExtern(Name);
  // Maps that name each other in a ring end here.
  if (!E || ExternDepth == 16)
    return nullptr;
  std::shared_ptr<const ModuleMapSummary> Extern =
      mapFile(absolute(E->Path, sys::path::parent_path(E->File)));
  if (!Extern)
    return nullptr;
  Map = std::move(Extern);
  return findInModuleMap(Map, Name, ExternDepth + 1);
}

bool GraphBuilder::lookInMap(std::shared_ptr<const ModuleMapSummary> Map,
                             StringRef Name, Hit &Out) {
  const ModuleMapModule *Found = Map ? findInModuleMap(Map, Name) : nullptr;
  if (!Found)
    return false;
  Out.Kind = TOVIKSCAN_DEPENDENCY_INFO_CLANG;
  Out.Path = Found->File;
  Out.Map = std::move(Map);
  Out.Clang = Found;
  return true;
}

/// `X.tovikmodule/` holding one interface or binary module per target.
bool GraphBuilder::lookInModuleDirectory(StringRef Dir, StringRef Name,
                                         Hit &Out,
                                         std::vector<std::string> *Binaries) {
  std::shared_ptr<const DirectoryListing> Listing = Scanner.listDirectory(Dir);
  for (const std::string &Target : TargetNames) {
    std::string Interface = Target + ".tovikinterface";
    std::string Binary = Target + ".tovikmodule";
    bool HasBinary = Listing->Names.contains(Binary);
    if (HasBinary && Binaries)
      Binaries->push_back(absolute(Binary, Dir));
    if (Listing->Names.contains(Interface)) {
      Out.Kind = TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL;
      Out.Path = absolute(Interface, Dir);
      return true;
    }
    if (HasBinary) {
      Out.Kind = TOVIKSCAN_DEPENDENCY_INFO_TOVIK_BINARY;
      Out.Path = absolute(Binary, Dir);
      return true;
    }
  }
  TargetlessDirectories.try_emplace(Name, Dir.str());
  return false;
}

/// The layouts of one search location, in the order they are tried there.
bool GraphBuilder::lookIn(const SearchLocation &L, StringRef Name,
                          bool ClangOnly, Hit &Out,
                          std::vector<std::string> *Binaries) {
  const DirectoryListing *Listing = L.Listing.get();
  auto MapIn = [&](StringRef Dir, const DirectoryListing &In) {
    return lookInMap(directoryMaps(Dir, In), Name, Out);
  };
  switch (L.K) {
  case SearchLocation::ModuleMapFile:
    // A map the build has yet to generate is no error.
    return sys::fs::is_regular_file(L.Path) &&
           lookInMap(mapFile(L.Path), Name, Out);
  case SearchLocation::Import:
  case SearchLocation::ClangImport: {
    if (L.K == SearchLocation::Import && !ClangOnly) {
      std::string Interface = (Name + ".tovikinterface").str();
      std::string Binary = (Name + ".tovikmodule").str();
      bool HasBinary = Listing->Names.contains(Binary);
      if (HasBinary && Binaries)
        Binaries->push_back(absolute(Binary, L.Path));
      if (Listing->Names.contains(Interface)) {
        Out.Kind = TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL;
        Out.Path = absolute(Interface, L.Path);
        return true;
      }
      if (Listing->Directories.contains(Binary) &&
          lookInModuleDirectory(absolute(Binary, L.Path), Name, Out, Binaries))
        return true;
      if (HasBinary) {
        Out.Kind = TOVIKSCAN_DEPENDENCY_INFO_TOVIK_BINARY;
        Out.Path = absolute(Binary, L.Path);
        return true;
      }
    }
    if (MapIn(L.Path, *Listing))
      return true;
    if (!Listing->Directories.contains(Name))
      return false;
    std::string Sub = absolute(Name, L.Path);
    return MapIn(Sub, *Scanner.listDirectory(Sub));
  }
  case SearchLocation::Framework:
  case SearchLocation::ClangFramework: {
    std::string Framework = (Name + ".framework").str();
    // X_Private is declared by X's private module map, merged into X's.
    bool PrivateOnly = false;
    if (!Listing->Directories.contains(Framework)) {
      StringRef Public = Name;
      if (!Public.consume_back("_Private") ||
          !Listing->Directories.contains((Public + ".framework").str()))
        return false;
      Framework = (Public + ".framework").str();
      PrivateOnly = true;
    }
    SmallString<256> Modules(L.Path);
    sys::path::append(Modules, Framework, "Modules");
    std::shared_ptr<const DirectoryListing> InModules =
        Scanner.listDirectory(Modules);
    Out.IsFramework = true;
    std::string ModuleDir = (Name + ".tovikmodule").str();
    if (L.K == SearchLocation::Framework && !ClangOnly && !PrivateOnly &&
        InModules->Directories.contains(ModuleDir) &&
        lookInModuleDirectory(absolute(ModuleDir, Modules), Name, Out,
                              Binaries))
      return true;
    return MapIn(Modules, *InModules);
  }
  }
  return false;
}

/// The hits for a module, one per search location, in search order; only
/// the first unless All. Binaries, when given, collects the prebuilt
/// modules met on the way.
std::vector<Hit> GraphBuilder::locate(StringRef Name, bool ClangOnly, bool All,
                                      std::vector<std::string> *Binaries) {
  std::vector<Hit> Hits;
  for (const SearchLocation &L : Locations) {
    Hit H{TOVIKSCAN_DEPENDENCY_INFO_CLANG, std::string()};
    if (!lookIn(L, Name, ClangOnly, H, Binaries))
      continue;
    Hits.push_back(std::move(H));
    if (!All)
      break;
  }
  return Hits;
}

ModuleAvailability GraphBuilder::available(StringRef Name) {
  auto [It, Inserted] = Availability.try_emplace(Name);
  if (!Inserted)
    return It->second;
  ModuleAvailability A;
  auto Known = Resolved.find(Name);
  if (Known != Resolved.end() && Known->second) {
    A.Found = true;
    A.Version = Nodes[*Known->second].UserModuleVersion;
  } else {
    std::vector<Hit> Hits = locate(Name, false, false, nullptr);
    A.Found = !Hits.empty();
    if (A.Found && Hits[0].Kind == TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL) {
      sys::fs::file_status St;
      if (!sys::fs::status(Hits[0].Path, St)) {
        std::shared_ptr<const SourceSummary> S =
            Scanner.summarizeSource(Hits[0].Path, St);
        std::vector<std::string> Flags = splitFlags(S->ModuleFlags);
        for (size_t F = 0; F + 1 < Flags.size(); ++F)
          if (Flags[F] == "-user-module-version")
            A.Version = Flags[F + 1];
      }
    }
    // A Clang module missing a header cannot be imported.
    if (A.Found && Hits[0].Kind == TOVIKSCAN_DEPENDENCY_INFO_CLANG)
      A.Found =
          collectModule(*Hits[0].Clang, *Features, *HeaderFS).Missing.empty();
  }
  Availability[Name] = A;
  return A;
}

void GraphBuilder::reportUnresolved(StringRef Name) {
  if (!ReportedUnresolved.insert(Name).second)
    return;
  if (auto U = Unavailable.find(Name); U != Unavailable.end()) {
    diag(TOVIKSCAN_DIAGNOSTIC_ERROR, U->second);
    return;
  }
  diag(TOVIKSCAN_DIAGNOSTIC_ERROR,
       ("unable to resolve module dependency: '" + Name + "'").str());
  auto It = TargetlessDirectories.find(Name);
  if (It != TargetlessDirectories.end())
    diag(TOVIKSCAN_DIAGNOSTIC_NOTE, "module directory '" + It->second +
                                        "' holds nothing for target '" +
                                        TargetNames.front() + "'");
}

std::optional<unsigned> GraphBuilder::resolve(StringRef Name) {
  auto [It, Inserted] = Resolved.try_emplace(Name);
  if (!Inserted)
    return It->second;

  // Every search location is probed: a module that two of them provide is
  // worth a warning, since their order then silently picks one. A Tovik
  // module's Clang half found further on is no second copy: it is the
  // module's other part.
  std::vector<std::string> Binaries;
  std::vector<Hit> Hits = locate(Name, false, true, &Binaries);
  if (Hits.empty())
    return std::nullopt; // Resolved[Name] stays empty
  bool TovikFirst = Hits.front().Kind != TOVIKSCAN_DEPENDENCY_INFO_CLANG;
  size_t Others = count_if(drop_begin(Hits), [&](const Hit &H) {
    return !TovikFirst || H.Kind != TOVIKSCAN_DEPENDENCY_INFO_CLANG;
  });
  if (Others)
    diag(TOVIKSCAN_DIAGNOSTIC_WARNING, ("module '" + Name +
                                        "' is found in more than one search "
                                        "path; using '" +
                                        Hits.front().Path + "'")
                                           .str());
  Hit &H = Hits.front();
  unsigned Index;
  switch (H.Kind) {
  case TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL:
    Index = addTextualInterface(Name, H, Binaries);
    break;
  case TOVIKSCAN_DEPENDENCY_INFO_TOVIK_BINARY: {
    Index = Nodes.size();
    ModuleNode &N = Nodes.emplace_back();
    N.Kind = H.Kind;
    N.Name = Name.str();
    N.Id = (BinaryPrefix + Name).str();
    N.ModulePath = H.Path;
    N.IsFramework = H.IsFramework;
    break;
  }
  default: {
    // A `use` line may have brought this Clang module in already.
    auto [Clang, New] = ResolvedClang.try_emplace(Name);
    if (New)
      Clang->second = addClang(Name, H);
    if (!Clang->second)
      return std::nullopt;
    Index = *Clang->second;
    break;
  }
  }
  Resolved[Name] = Index;
  return Index;
}

std::optional<unsigned> GraphBuilder::resolveClang(StringRef Name) {
  auto [It, Inserted] = ResolvedClang.try_emplace(Name);
  if (!Inserted)
    return It->second;
  std::vector<Hit> Hits = locate(Name, true, false, nullptr);
  if (Hits.empty())
    return std::nullopt;
  std::optional<unsigned> Index = addClang(Name, Hits.front());
  ResolvedClang[Name] = Index;
  return Index;
}

/// A `use` line names a module of the user's own map (or one that map
/// declares `extern`) before any on the search paths.
std::optional<unsigned> GraphBuilder::resolveUse(const ModuleNode &User,
                                                 StringRef Name) {
  if (auto It = ResolvedClang.find(Name); It != ResolvedClang.end())
    return It->second;
  Hit H{TOVIKSCAN_DEPENDENCY_INFO_CLANG, std::string()};
  std::shared_ptr<const ModuleMapSummary> Map = User.ModuleMap;
  if (Map && (Map->File.find(Name) || Map->File.findExtern(Name)) &&
      lookInMap(std::move(Map), Name, H)) {
    std::optional<unsigned> Index = addClang(Name, H);
    ResolvedClang[Name] = Index;
    return Index;
  }
  return resolveClang(Name);
}

unsigned GraphBuilder::addTextualInterface(StringRef Name, const Hit &H,
                                           ArrayRef<std::string> Candidates) {
  unsigned Index = Nodes.size();
  ModuleNode &N = Nodes.emplace_back();
  N.Kind = TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL;
  N.Name = Name.str();
  N.Id = (TextualPrefix + Name).str();
  N.InterfacePath = H.Path;
  N.IsFramework = H.IsFramework;
  N.Sources.push_back(H.Path);
  N.CompiledCandidates.assign(Candidates.begin(), Candidates.end());
  SmallString<256> Compiled(H.Path);
  if (sys::path::extension(sys::path::parent_path(H.Path)) == ".tovikmodule") {
    // A module directory is the vendor's, often read-only: the module is
    // built in the module cache (or the working directory) instead.
    Compiled = Inv.ModuleCachePath.empty()
                   ? StringRef(CWD)
                   : StringRef(absolute(Inv.ModuleCachePath, CWD));
    sys::path::append(Compiled,
                      Name + "-" + TargetNames.front() + ".tovikmodule");
  } else {
    sys::path::replace_extension(Compiled, "tovikmodule");
  }
  N.ModulePath = std::string(Compiled);
  N.CommandLine = {"-compile-module-from-interface", "-module-name", N.Name,
                   "-o", N.ModulePath};
  if (!Inv.Target.empty())
    append_range(N.CommandLine, ArrayRef<std::string>{"-target", Inv.Target});
  if (!Inv.SDK.empty())
    append_range(N.CommandLine,
                 ArrayRef<std::string>{"-sdk", absolute(Inv.SDK, CWD)});
  for (const std::string &Dir : SearchPaths) {
    N.CommandLine.push_back("-I");
    N.CommandLine.push_back(Dir);
  }
  for (const std::string &Dir : Inv.FrameworkPaths)
    append_range(N.CommandLine,
                 ArrayRef<std::string>{"-F", absolute(Dir, CWD)});
  for (const std::string &Dir : Inv.SystemFrameworkPaths)
    append_range(N.CommandLine,
                 ArrayRef<std::string>{"-Fsystem", absolute(Dir, CWD)});
  N.CommandLine.push_back(N.InterfacePath);
  return Index;
}

std::optional<unsigned> GraphBuilder::addClang(StringRef Name, const Hit &H) {
  ModuleMapContents Contents = collectModule(*H.Clang, *Features, *HeaderFS);
  if (!Contents.Missing.empty()) {
    Unavailable[Name] = "module '" + Name.str() +
                        "' is unavailable: " + std::move(Contents.Missing);
    return std::nullopt;
  }
  unsigned Index = Nodes.size();
  ModuleNode &N = Nodes.emplace_back();
  N.Kind = TOVIKSCAN_DEPENDENCY_INFO_CLANG;
  N.Name = Name.str();
  N.Id = (ClangPrefix + Name).str();
  N.ModuleMapPath = H.Path;
  N.IsFramework = H.IsFramework;
  StringRef Dir = sys::path::parent_path(H.Path);
  SmallString<256> PCM(Dir);
  sys::path::append(PCM, Name + ".pcm");
  N.ModulePath = std::string(PCM);
  N.Sources = std::move(Contents.Headers);
  N.Links = std::move(Contents.Links);
  N.ClangUses = std::move(Contents.Uses);
  N.ModuleMap = H.Map;
  N.CommandLine = {"-emit-pcm", ("-fmodule-name=" + Name).str(), "-o",
                   N.ModulePath, N.ModuleMapPath};
  return Index;
}

/// Each cycle is reported once, at the back edge that closes it, in the
/// order a depth-first walk from the main module meets them.
void GraphBuilder::reportCycles() {
  enum Color : uint8_t { White, Gray, Black };
  std::vector<Color> Colors(Nodes.size(), White);
  std::vector<std::pair<unsigned, unsigned>> Stack; // node, next dep
  for (unsigned Root = 0; Root < Nodes.size(); ++Root) {
    if (Colors[Root] != White)
      continue;
    Stack.push_back({Root, 0});
    Colors[Root] = Gray;
    while (!Stack.empty()) {
      auto &[Node, Next] = Stack.back();
      if (Next == Nodes[Node].Deps.size()) {
        Colors[Node] = Black;
        Stack.pop_back();
        continue;
      }
      unsigned Dep = Nodes[Node].Deps[Next++];
      if (Colors[Dep] == White) {
        Colors[Dep] = Gray;
        Stack.push_back({Dep, 0});
      } else if (Colors[Dep] == Gray) {
        std::string Message = "import cycle: ";
        auto Start = find_if(Stack, [&](auto &E) { return E.first == Dep; });
        for (auto It = Start; It != Stack.end(); ++It)
          Message += "'" + Nodes[It->first].Name + "' -> ";
        Message += "'" + Nodes[Dep].Name + "'";
        diag(TOVIKSCAN_DIAGNOSTIC_ERROR, std::move(Message));
      }
    }
  }
}

/// Dependencies before dependents (a post-order walk from the main module),
/// so the main module's own header comes last.
std::string GraphBuilder::chainedBridgingHeader() const {
  std::string Content;
  std::vector<bool> Seen(Nodes.size(), false);
  std::vector<std::pair<unsigned, unsigned>> Stack{{0, 0}};
  Seen[0] = true;
  while (!Stack.empty()) {
    auto &[Node, Next] = Stack.back();
    if (Next < Nodes[Node].Deps.size()) {
      unsigned Dep = Nodes[Node].Deps[Next++];
      if (!Seen[Dep]) {
        Seen[Dep] = true;
        Stack.push_back({Dep, 0});
      }
      continue;
    }
    const ModuleNode &N = Nodes[Node];
    if (N.Kind == TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL &&
        !N.BridgingHeader.empty())
      Content += "#include \"" + N.BridgingHeader + "\"\n";
    Stack.pop_back();
  }
  return Content;
}

bool GraphBuilder::plan() {
  // A relative working directory is taken from the process's own.
  SmallString<256> Current;
  if (std::error_code EC = sys::fs::current_path(Current))
    return fail("cannot get the current directory: " + EC.message());
  CWD = absolute(CWD, Current);
  if (!sys::fs::is_directory(CWD))
    return fail("working directory '" + CWD + "' is not a directory");
  // The front end's own working directory holds over the scan's.
  if (!Inv.WorkingDirectory.empty()) {
    CWD = absolute(Inv.WorkingDirectory, CWD);
    if (!sys::fs::is_directory(CWD))
      return fail("working directory '" + CWD + "' is not a directory");
  }
  if (Inv.Inputs.empty())
    return fail("the command line names no input file");
  {
    using K = SearchLocation::Kind;
    StringSet<> Seen;
    addLocations(K::Import, Inv.SearchPaths, Seen);
    for (const SearchLocation &L : Locations)
      SearchPaths.push_back(L.Path);
    addLocations(K::Import, Inv.SystemSearchPaths, Seen);
    addLocations(K::ClangImport, Inv.Clang.SearchPaths, Seen);
    addLocations(K::ModuleMapFile, Inv.Clang.ModuleMapFiles, Seen);
    addLocations(K::Framework, Inv.FrameworkPaths, Seen);
    addLocations(K::ClangFramework, Inv.Clang.FrameworkPaths, Seen);
    addLocations(K::Framework, Inv.SystemFrameworkPaths, Seen);
    if (!Inv.SDK.empty()) {
      std::string SDK = absolute(Inv.SDK, CWD);
      auto In = [&](StringRef Sub) {
        SmallString<256> P(SDK);
        sys::path::append(P, Sub);
        return std::vector<std::string>{std::string(P)};
      };
      addLocations(K::Import, In("usr/lib/tovik"), Seen);
      addLocations(K::Import, In("usr/include"), Seen);
      addLocations(K::Framework, In("System/Library/Frameworks"), Seen);
    }
  }
  Conditions = makeConditionContext(Inv.Target, Inv.Defines, Inv.Features,
                                    Inv.LanguageMode);
  Conditions.CanImport = [this](StringRef Name) { return available(Name); };
  TargetNames = Conditions.Target.moduleDirectoryNames();
  {
    bool CPlusPlusInterop = false;
    for (StringRef Flag : Inv.Flags)
      CPlusPlusInterop |=
          Flag == "-enable-experimental-cxx-interop" ||
          (Flag.consume_front("-cxx-interoperability-mode=") && Flag != "off");
    HeaderFS = makeIntrusiveRefCnt<ListingFileSystem>(Scanner);
    Features.emplace(Conditions.Target.Triple, CPlusPlusInterop);
  }
  {
    std::string Context;
    // As written, so that a project hashes alike wherever it is checked out.
    for (const std::string &Dir : Inv.SearchPaths)
      Context += "-I" + Dir + '\0';
    for (const std::string &Flag : Inv.Flags)
      Context += Flag + '\0';
    ContextHash = utohexstr(xxh3_64bits(Context), /*LowerCase=*/true);
  }

  ModuleNode &Main = Nodes.emplace_back();
  Main.Kind = TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL;
  Main.Name = Inv.ModuleName.empty() ? "main" : Inv.ModuleName;
  Main.Id = (TextualPrefix + Main.Name).str();
  Main.ModulePath =
      absolute(Inv.EmitModulePath.empty() ? Main.Name + ".tovikmodule"
                                          : Inv.EmitModulePath,
               CWD);
  Main.CommandLine = Args;
  if (!Inv.BridgingHeader.empty())
    Main.BridgingHeader = absolute(Inv.BridgingHeader, CWD);
  for (const std::string &Lib : Inv.LinkLibraries)
    Main.Links.push_back({Lib, false});
  Resolved[Main.Name] = 0;

  for (const std::string &Input : Inv.Inputs) {
    std::string Path = absolute(Input, CWD);
    sys::fs::file_status St;
    std::error_code EC = sys::fs::status(Path, St);
    if (!EC && sys::fs::is_directory(St))
      EC = std::make_error_code(std::errc::is_a_directory);
    if (EC)
      return fail("cannot read input '" + Path + "': " + EC.message());
    std::shared_ptr<const SourceSummary> S = Scanner.summarizeSource(Path, St);
    if (!S->ReadError.empty())
      return fail("cannot read input '" + Path + "': " + S->ReadError);
    Nodes[0].Sources.push_back(Path);
    addImports(Nodes[0], *S, Path);
  }

  // Breadth first from the main module: the order in which modules are met
  // is the order of the graph, the same for every worker.
  for (unsigned I = 0; I < Nodes.size(); ++I) {
    // At the start of each level, read the level's interfaces, leaving
    // those that another worker is reading to it.
    if (I == Prefetched) {
      for (; Prefetched < Nodes.size(); ++Prefetched) {
        ModuleNode &N = Nodes[Prefetched];
        if (N.Kind != TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL)
          continue;
        N.InterfaceStatusError =
            sys::fs::status(N.InterfacePath, N.InterfaceStatus);
        if (!N.InterfaceStatusError)
          Scanner.prefetchSource(N.InterfacePath, N.InterfaceStatus);
      }
    }
    if (Nodes[I].Kind == TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL && I != 0) {
      std::string Path = Nodes[I].InterfacePath;
      std::shared_ptr<const SourceSummary> S;
      if (std::error_code EC = Nodes[I].InterfaceStatusError) {
        diag(TOVIKSCAN_DIAGNOSTIC_ERROR,
             "cannot read module interface '" + Path + "': " + EC.message());
      } else {
        S = Scanner.summarizeSource(Path, Nodes[I].InterfaceStatus);
        if (!S->ReadError.empty())
          diag(TOVIKSCAN_DIAGNOSTIC_ERROR,
               "cannot read module interface '" + Path + "': " + S->ReadError);
      }
      if (S && S->ReadError.empty()) {
        addImports(Nodes[I], *S, Path);
        std::vector<std::string> Flags = splitFlags(S->ModuleFlags);
        for (size_t F = 0; F < Flags.size(); ++F) {
          StringRef Flag = Flags[F];
          bool HasValue = F + 1 < Flags.size();
          if (Flag == "-user-module-version" && HasValue) {
            Nodes[I].UserModuleVersion = Flags[++F];
          } else if (Flag == "-import-bridging-header" && HasValue) {
            Nodes[I].BridgingHeader =
                absolute(Flags[++F], sys::path::parent_path(Path));
          } else if (Flag == "-l" && HasValue) {
            Nodes[I].Links.push_back({Flags[++F], false});
          } else if (Flag.starts_with("-l") && Flag.size() > 2) {
            Nodes[I].Links.push_back({Flag.drop_front(2).str(), false});
          }
        }
        if (!Nodes[I].UserModuleVersion.empty()) {
          std::vector<std::string> &CL = Nodes[I].CommandLine;
          CL.insert(CL.end() - 1,
                    {"-user-module-version", Nodes[I].UserModuleVersion});
        }
      }
    }

    ModuleNode &Node = Nodes[I];
    std::vector<unsigned> Deps;
    DenseSet<unsigned> InDeps;
    auto AddDep = [&](std::optional<unsigned> Index) {
      if (Index && InDeps.insert(*Index).second)
        Deps.push_back(*Index);
    };
    if (Nodes[I].Kind == TOVIKSCAN_DEPENDENCY_INFO_CLANG) {
      std::vector<std::string> Uses = Node.ClangUses;
      for (const std::string &Use : Uses) {
        StringRef Top = StringRef(Use).split('.').first;
        std::optional<unsigned> Index = resolveUse(Nodes[I], Top);
        if (!Index)
          reportUnresolved(Top);
        AddDep(Index);
      }
    } else {
      // A module that imports its own name means its Clang half; it is not
      // a cycle, nor the module itself found a second time.
      std::string Self = Node.Name;
      auto Resolve = [&](const std::string &Name) {
        return Name == Self ? resolveClang(Name) : resolve(Name);
      };
      std::vector<std::string> Required, Optional;
      for (unsigned Use : Node.RequiredOrder)
        Required.push_back(Node.Imports[Use].first);
      for (auto &E : Node.Imports)
        if (!E.second.Required)
          Optional.push_back(E.first);
      for (const std::string &Name : Required) {
        std::optional<unsigned> Index = Resolve(Name);
        // A Clang half that is there but unavailable says why instead.
        if (!Index && Name == Self && !Unavailable.contains(Name)) {
          if (ReportedUnresolved.insert(Name).second)
            diag(TOVIKSCAN_DIAGNOSTIC_ERROR,
                 "module '" + Name +
                     "' imports its own name, but no Clang module '" + Name +
                     "' is found");
        } else if (!Index) {
          reportUnresolved(Name);
        }
        AddDep(Index);
      }
      // What may not be compiled may be absent: no diagnostic.
      for (const std::string &Name : Optional)
        AddDep(Resolve(Name));
    }
    Nodes[I].Deps = std::move(Deps);
  }

  // A header name has no escapes: a quote or a line break in the path
  // cannot be written in the chained content's `#include "..."` lines.
  for (const ModuleNode &N : Nodes) {
    StringRef Header = N.BridgingHeader;
    size_t Bad = Header.find_first_of("\"\n\r");
    if (Bad == StringRef::npos)
      continue;
    std::string Shown;
    raw_string_ostream(Shown).write_escaped(Header);
    return fail("bridging header '" + Shown + "' of module '" + N.Name +
                "' cannot be named in an #include line: its path holds " +
                (Header[Bad] == '"' ? "a double quote" : "a line break"));
  }

  reportCycles();
  return true;
}

//===----------------------------------------------------------------------===//
// Records
//===----------------------------------------------------------------------===//

tovikscan_dependency_graph_s *GraphBuilder::emit() const {
  auto Arena = std::make_unique<GraphArena>();
  BumpPtrAllocator &A = Arena->Alloc;

  // Each distinct text is stored once (paths recur in every import
  // location), NUL-terminated. The copy is made here rather than by
  // StringSaver so that all of the arena's allocations come from one
  // compilation unit: sanitizers then see them consistently.
  StringMap<tovikscan_string_ref_t> Saved;
  auto Ref = [&](StringRef S) -> tovikscan_string_ref_t {
    auto [It, Inserted] = Saved.try_emplace(S);
    if (Inserted) {
      char *Copy = A.Allocate<char>(S.size() + 1);
      std::copy(S.begin(), S.end(), Copy);
      Copy[S.size()] = '\0';
      It->second = {Copy, S.size()};
    }
    return It->second;
  };
  auto Set = [&](ArrayRef<std::string> Strings) {
    auto *S = A.Allocate<tovikscan_string_set_t>();
    S->count = Strings.size();
    S->strings = A.Allocate<tovikscan_string_ref_t>(Strings.size());
    for (size_t I = 0; I < Strings.size(); ++I)
      S->strings[I] = Ref(Strings[I]);
    return S;
  };
  auto Imports = [&](const ModuleNode &N, bool Optional) {
    std::vector<const std::pair<std::string, ImportUse> *> Kept;
    if (Optional) {
      for (const auto &E : N.Imports)
        if (!E.second.Required)
          Kept.push_back(&E);
    } else {
      for (unsigned Use : N.RequiredOrder)
        Kept.push_back(&N.Imports[Use]);
    }
    auto *S = A.Allocate<tovikscan_import_info_set_t>();
    S->count = Kept.size();
    S->imports = A.Allocate<tovikscan_import_info_s *>(Kept.size());
    for (size_t I = 0; I < Kept.size(); ++I) {
      auto *Info = A.Allocate<tovikscan_import_info_s>();
      Info->import_identifier = Ref(Kept[I]->first);
      Info->access_level = Kept[I]->second.Access;
      const auto &Locs = Kept[I]->second.Locations;
      auto *LocSet = A.Allocate<tovikscan_source_location_set_t>();
      LocSet->count = Locs.size();
      LocSet->source_locations =
          A.Allocate<tovikscan_source_location_s *>(Locs.size());
      for (size_t L = 0; L < Locs.size(); ++L) {
        auto *Loc = A.Allocate<tovikscan_source_location_s>();
        Loc->buffer_identifier = Ref(Locs[L].File);
        Loc->line_number = Locs[L].Line;
        Loc->column_number = Locs[L].Column;
        LocSet->source_locations[L] = Loc;
      }
      Info->source_locations = LocSet;
      S->imports[I] = Info;
    }
    return S;
  };
  auto Links = [&](ArrayRef<ModuleMapLink> List) {
    auto *S = A.Allocate<tovikscan_link_library_set_t>();
    S->count = List.size();
    S->link_libraries =
        A.Allocate<tovikscan_link_library_info_s *>(List.size());
    for (size_t I = 0; I < List.size(); ++I) {
      auto *L = A.Allocate<tovikscan_link_library_info_s>();
      L->link_name = Ref(List[I].Name);
      L->is_static = false;
      L->is_framework = List[I].IsFramework;
      L->should_force_load = false;
      S->link_libraries[I] = L;
    }
    return S;
  };

  std::string Chained = chainedBridgingHeader();
  auto *Deps = A.Allocate<tovikscan_dependency_set_t>();
  Deps->count = Nodes.size();
  Deps->modules = A.Allocate<tovikscan_module_info_s *>(Nodes.size());
  for (size_t I = 0; I < Nodes.size(); ++I) {
    const ModuleNode &N = Nodes[I];
    auto *Info =
        new (A.Allocate<tovikscan_module_info_s>()) tovikscan_module_info_s();
    auto *Detail = new (A.Allocate<tovikscan_module_detail_s>())
        tovikscan_module_detail_s();
    Detail->kind = N.Kind;
    std::vector<std::string> DepIds;
    for (unsigned D : N.Deps)
      DepIds.push_back(Nodes[D].Id);
    Info->module_name = Ref(N.Id);
    Info->module_path = Ref(N.ModulePath);
    Info->source_files = Set(N.Sources);
    Info->direct_dependencies = Set(DepIds);
    Info->link_libraries = Links(N.Links);
    Info->imports = Imports(N, false);
    Info->optional_imports = Imports(N, true);
    Info->details = Detail;
    Info->library_level = TOVIKSCAN_LIBRARY_LEVEL_OTHER;

    switch (N.Kind) {
    case TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL: {
      tovikscan_tovik_textual_detail_t &T = Detail->textual_detail;
      T.module_interface_path = Ref(N.InterfacePath);
      T.compiled_module_candidates = Set(N.CompiledCandidates);
      T.bridging_header_path = Ref(N.BridgingHeader);
      std::vector<std::string> BridgingSources, BridgingArgs;
      if (!N.BridgingHeader.empty()) {
        BridgingSources.push_back(N.BridgingHeader);
        BridgingArgs = {"-import-bridging-header", N.BridgingHeader};
      }
      T.bridging_source_files = Set(BridgingSources);
      T.bridging_module_dependencies = Set({});
      T.tovik_overlay_module_dependencies = nullptr;
      // What the sources import, as opposed to what a bridging header would.
      T.source_imported_dependencies = I == 0 ? Set(DepIds) : nullptr;
      T.command_line = Set(N.CommandLine);
      T.bridging_header_command_line = Set(BridgingArgs);
      T.context_hash = Ref(ContextHash);
      T.is_framework = N.IsFramework;
      T.cas_fs_root_id = Ref("");
      T.bridging_header_include_tree = Ref("");
      T.module_cache_key = Ref("");
      T.macro_dependencies = nullptr;
      T.user_module_version = Ref(N.UserModuleVersion);
      T.chained_bridging_header_path = Ref("");
      T.chained_bridging_header_content = Ref(I == 0 ? Chained : "");
      break;
    }
    case TOVIKSCAN_DEPENDENCY_INFO_TOVIK_BINARY: {
      tovikscan_tovik_binary_detail_t &B = Detail->binary_detail;
      B.compiled_module_path = Ref(N.ModulePath);
      B.module_doc_path = Ref("");
      B.module_source_info_path = Ref("");
      B.tovik_overlay_module_dependencies = nullptr;
      B.header_dependency = Ref("");
      B.header_dependency_module_dependencies = Set({});
      B.header_dependencies_source_files = Set({});
      B.is_framework = N.IsFramework;
      B.macro_dependencies = nullptr;
      B.module_cache_key = Ref("");
      B.user_module_version = Ref("");
      break;
    }
    default: {
      tovikscan_clang_detail_t &C = Detail->clang_detail;
      C.module_map_path = Ref(N.ModuleMapPath);
      C.context_hash = Ref(ContextHash);
      C.command_line = Set(N.CommandLine);
      C.include_tree = Ref("");
      C.module_cache_key = Ref("");
      break;
    }
    }
    Deps->modules[I] = Info;
  }

  auto *DiagSet = A.Allocate<tovikscan_diagnostic_set_t>();
  DiagSet->count = Diags.size();
  DiagSet->diagnostics = A.Allocate<tovikscan_diagnostic_info_t>(Diags.size());
  for (size_t I = 0; I < Diags.size(); ++I) {
    auto *D = A.Allocate<tovikscan_diagnostic_info_s>();
    D->Message = Ref(Diags[I].Message);
    D->Severity = Diags[I].Severity;
    DiagSet->diagnostics[I] = D;
  }

  tovikscan_dependency_graph_s &G = Arena->Graph;
  G.main_module_name = Ref(Nodes[0].Name);
  G.dependencies = Deps;
  G.diagnostics = DiagSet;

  tovikscan_dependency_graph_s *Result = &G;
  std::lock_guard<std::mutex> Guard(Scanner.GraphsLock);
  Scanner.Graphs.push_back(std::move(Arena));
  return Result;
}

/// What a worker does while another makes the plan it waits for: walks the
/// same textual interfaces level by level and reads those that nobody has
/// started to, so that the two split the reading. It stops when the plan is
/// done; it reports nothing, the plan does.
void warmFiles(tovikscan_scanner_s &Scanner, const FrontendInvocation &Inv,
               StringRef WorkingDirectory, const std::atomic<bool> &Done) {
  SmallString<256> Current;
  if (sys::fs::current_path(Current))
    return;
  std::string CWD = absolutePath(WorkingDirectory, Current);
  std::vector<std::pair<std::string, std::shared_ptr<const DirectoryListing>>>
      Dirs;
  for (const std::string &Dir : Inv.SearchPaths) {
    std::string Path = absolutePath(Dir, CWD);
    Dirs.emplace_back(Path, Scanner.listDirectory(Path));
  }
  StringSet<> Seen;
  std::vector<std::string> Level, Next;
  for (const std::string &Input : Inv.Inputs)
    Level.push_back(absolutePath(Input, CWD));
  while (!Level.empty() && !Done) {
    std::vector<sys::fs::file_status> Status(Level.size());
    std::vector<bool> Found(Level.size());
    // From the end of the level: the plan's maker reads from its start, so
    // the two meet once, in the middle.
    for (size_t I = Level.size(); I-- > 0 && !Done;) {
      Found[I] = !sys::fs::status(Level[I], Status[I]) &&
                 sys::fs::is_regular_file(Status[I]);
      if (Found[I])
        Scanner.prefetchSource(Level[I], Status[I]);
    }
    for (size_t I = 0; I < Level.size() && !Done; ++I) {
      if (!Found[I])
        continue;
      std::shared_ptr<const SourceSummary> S =
          Scanner.summarizeSource(Level[I], Status[I], /*Patient=*/true);
      for (const ImportDecl &D : S->Imports.Imports) {
        if (!Seen.insert(D.Module).second)
          continue;
        std::string File = D.Module + ".tovikinterface";
        for (auto &[Dir, Listing] : Dirs)
          if (Listing->Names.contains(File)) {
            Next.push_back(absolutePath(File, Dir));
            break;
          }
      }
    }
    Level = std::move(Next);
    Next.clear();
  }
}

} // namespace

//===----------------------------------------------------------------------===//
// C interface
//===----------------------------------------------------------------------===//

tovikscan_scanner_t tovikscan_scanner_create(void) {
  return new tovikscan_scanner_s();
}
void tovikscan_scanner_dispose(tovikscan_scanner_t Scanner) { delete Scanner; }

tovikscan_scan_invocation_t tovikscan_scan_invocation_create(void) {
  return new tovikscan_scan_invocation_s();
}
void tovikscan_scan_invocation_set_working_directory(
    tovikscan_scan_invocation_t Inv, const char *Dir) {
  Inv->WorkingDirectory = Dir ? Dir : "";
}
void tovikscan_scan_invocation_set_argv(tovikscan_scan_invocation_t Inv,
                                        int Argc, const char **Argv) {
  Inv->Args.clear();
  for (int I = 0; I < Argc; ++I)
    Inv->Args.push_back(Argv[I] ? Argv[I] : "");
}
void tovikscan_scan_invocation_dispose(tovikscan_scan_invocation_t Inv) {
  delete Inv;
}

tovikscan_dependency_graph_s *
tovikscan_dependency_graph_create(tovikscan_scanner_t Scanner,
                                  tovikscan_scan_invocation_t Invocation) {
  if (!Scanner || !Invocation)
    return nullptr;
  std::string Key = Invocation->WorkingDirectory;
  for (const std::string &Arg : Invocation->Args)
    Key += '\0' + Arg;

  std::shared_ptr<tovikscan_scanner_s::SharedPlan> Plan;
  bool Leader = false;
  {
    std::lock_guard<std::mutex> Guard(Scanner->PlansLock);
    auto &Entry = Scanner->Plans[Key];
    if (!Entry) {
      Entry = std::make_shared<tovikscan_scanner_s::SharedPlan>();
      Leader = true;
    }
    Plan = Entry;
  }

  std::vector<const char *> Argv;
  for (const std::string &Arg : Invocation->Args)
    Argv.push_back(Arg.c_str());
  Expected<FrontendInvocation> Inv = parseFrontendArgs(Argv, /*Quoted=*/true);
  if (Leader) {
    if (!Inv) {
      Plan->FailureReason = toString(Inv.takeError());
    } else {
      // The module's command line, as the front end would see it: unquoted.
      std::vector<std::string> Args;
      for (const std::string &Arg : Invocation->Args)
        Args.push_back(Arg.substr(1, Arg.size() - 2));
      Plan->Builder = std::make_unique<GraphBuilder>(
          *Scanner, *Inv, Invocation->WorkingDirectory, std::move(Args));
      Plan->Made = Plan->Builder->plan();
      Plan->FailureReason = Plan->Builder->FailureReason;
    }
    {
      std::lock_guard<std::mutex> Guard(Plan->Lock);
      Plan->Done = true;
    }
    Plan->Finished.notify_all();
    std::lock_guard<std::mutex> Guard(Scanner->PlansLock);
    auto It = Scanner->Plans.find(Key);
    if (It != Scanner->Plans.end() && It->second == Plan)
      Scanner->Plans.erase(It);
  } else {
    if (Inv)
      warmFiles(*Scanner, *Inv, Invocation->WorkingDirectory, Plan->Done);
    else
      consumeError(Inv.takeError());
    std::unique_lock<std::mutex> Wait(Plan->Lock);
    Plan->Finished.wait(Wait, [&] { return Plan->Done.load(); });
  }

  if (!Plan->Made) {
    reportNoGraph(Plan->FailureReason);
    return nullptr;
  }
  return Plan->Builder->emit();
}

tovikscan_diagnostic_set_t *
tovikscan_dependency_graph_get_diagnostics(tovikscan_dependency_graph_s *G) {
  return G->diagnostics;
}
tovikscan_dependency_set_t *
tovikscan_dependency_graph_get_dependencies(tovikscan_dependency_graph_s *G) {
  return G->dependencies;
}
tovikscan_string_ref_t
tovikscan_diagnostic_get_message(tovikscan_diagnostic_info_t D) {
  return D->Message;
}
uint32_t tovikscan_diagnostic_get_severity(tovikscan_diagnostic_info_t D) {
  return D->Severity;
}
tovikscan_module_detail_s *
tovikscan_module_info_get_details(tovikscan_module_info_s *Info) {
  return Info->details;
}
int32_t tovikscan_module_detail_get_kind(tovikscan_module_detail_s *D) {
  return D->kind;
}
tovikscan_string_ref_t
tovikscan_tovik_textual_detail_get_chained_bridging_header_content(
    tovikscan_module_detail_s *D) {
  return D->textual_detail.chained_bridging_header_content;
}
