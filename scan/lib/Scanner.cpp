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
#include "llvm/TargetParser/Host.h"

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

/// The names in one directory; entries that are directories are left out.
struct DirectoryListing {
  StringSet<> Names;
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
           It.increment(EC))
        if (It->type() != sys::fs::file_type::directory_file)
          L.Names.insert(sys::path::filename(It->path()));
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

struct ImportUse {
  tovikscan_access_level_t Access = TOVIKSCAN_ACCESS_LEVEL_PRIVATE;
  struct Location {
    StringRef File; // interned by the graph builder
    unsigned Line, Column;
  };
  std::vector<Location> Locations;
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
  /// Imported module names in order of first appearance, each once, split
  /// into required and optional imports.
  std::vector<std::pair<std::string, ImportUse>> Imports, OptionalImports;
  /// Name to index in Imports and in OptionalImports: a source may import
  /// thousands of modules.
  StringMap<unsigned> ImportIndex, OptionalImportIndex;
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
  std::vector<std::string> SearchPaths;
  std::vector<std::shared_ptr<const DirectoryListing>> Listings;
  /// Per search path, its module map once looked at (null: none, or one
  /// that cannot serve).
  std::vector<std::optional<std::shared_ptr<const ModuleMapSummary>>> Maps;
  /// The -F then -Fsystem paths, and the maps of their `X.framework/Modules`
  /// folders once looked at (null: none, or one that cannot serve).
  std::vector<std::string> FrameworkPaths;
  StringMap<std::shared_ptr<const ModuleMapSummary>> FrameworkMaps;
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
  /// Module maps named by `extern module`, by path; null: cannot serve.
  StringMap<std::shared_ptr<const ModuleMapSummary>> ExternMaps;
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

  void addImports(ModuleNode &Node, const SourceSummary &S, StringRef File);
  std::optional<unsigned> resolve(StringRef Name);
  std::optional<unsigned> resolveClang(StringRef Name);
  std::optional<unsigned> resolveUse(const ModuleNode &User, StringRef Name);
  void reportUnresolved(StringRef Name);
  unsigned addTextualInterface(StringRef Name, StringRef Path,
                               ArrayRef<std::string> Candidates);
  std::optional<unsigned> addClang(StringRef Name,
                                   std::shared_ptr<const ModuleMapSummary> Map,
                                   const ModuleMapModule &M);
  std::shared_ptr<const ModuleMapSummary> loadModuleMap(StringRef Path);
  const ModuleMapModule *
  findInModuleMap(std::shared_ptr<const ModuleMapSummary> &Map, StringRef Name,
                  unsigned ExternDepth = 0);
  std::shared_ptr<const ModuleMapSummary>
  loadDirectoryMaps(StringRef Dir, function_ref<bool(StringRef)> Has);
  const ModuleMapModule *
  lookInModuleMap(size_t Dir, StringRef Name, std::string &MapPath,
                  std::shared_ptr<const ModuleMapSummary> &Map);
  const ModuleMapModule *
  lookInFramework(StringRef Dir, StringRef Name, std::string &MapPath,
                  std::shared_ptr<const ModuleMapSummary> &Map);
  void reportCycles();
  std::string chainedBridgingHeader() const;
};

void GraphBuilder::addImports(ModuleNode &Node, const SourceSummary &S,
                              StringRef File) {
  StringRef InternedFile = ImportFiles.insert(File).first->getKey();
  for (const ImportDecl &D : S.Imports.Imports) {
    auto &List = D.Optional ? Node.OptionalImports : Node.Imports;
    auto &Index = D.Optional ? Node.OptionalImportIndex : Node.ImportIndex;
    auto [Slot, Inserted] = Index.try_emplace(D.Module, List.size());
    if (Inserted)
      List.emplace_back(D.Module, ImportUse());
    ImportUse &Use = List[Slot->second].second;
    Use.Access = std::max(Use.Access, D.Access);
    Use.Locations.push_back({InternedFile, D.Line, D.Column});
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
  std::string Path = absolute(E->Path, sys::path::parent_path(E->File));
  auto [It, Inserted] = ExternMaps.try_emplace(Path);
  if (Inserted)
    It->second = loadModuleMap(Path);
  if (!It->second)
    return nullptr;
  Map = It->second;
  return findInModuleMap(Map, Name, ExternDepth + 1);
}

/// The module map of Dir with its private map merged in; null when there is
/// none or it cannot serve. Has tells whether Dir holds a file.
std::shared_ptr<const ModuleMapSummary>
GraphBuilder::loadDirectoryMaps(StringRef Dir,
                                function_ref<bool(StringRef)> Has) {
  // The legacy names serve where the current ones are absent.
  auto Pick = [&](StringRef Current, StringRef Legacy) -> std::string {
    for (StringRef Name : {Current, Legacy})
      if (Has(Name)) {
        SmallString<256> Path(Dir);
        sys::path::append(Path, Name);
        return std::string(Path);
      }
    return std::string();
  };
  std::string Public = Pick("module.modulemap", "module.map");
  if (Public.empty())
    return nullptr;
  std::string Private = Pick("module.private.modulemap", "module_private.map");
  std::shared_ptr<const ModuleMapSummary> M = loadModuleMap(Public);
  if (!M)
    return nullptr;
  if (!Private.empty()) {
    // The private map may extend the public map's modules.
    if (std::shared_ptr<const ModuleMapSummary> P = loadModuleMap(Private)) {
      auto Both = std::make_shared<ModuleMapSummary>(*M);
      mergeModuleMaps(Both->File, P->File);
      M = std::move(Both);
    }
  }
  for (const ModuleMapExtension &Ext : M->File.Extensions)
    diag(TOVIKSCAN_DIAGNOSTIC_ERROR,
         (Ext.Module.File + ":" + Twine(Ext.Module.Line) + ":" +
          Twine(Ext.Module.Column) + ": no module '" + join(Ext.Parent, ".") +
          "' to extend with submodule '" + Ext.Module.Name + "'")
             .str());
  return M;
}

const ModuleMapModule *
GraphBuilder::lookInModuleMap(size_t Dir, StringRef Name, std::string &MapPath,
                              std::shared_ptr<const ModuleMapSummary> &Map) {
  if (!Maps[Dir])
    Maps[Dir] = loadDirectoryMaps(SearchPaths[Dir], [&](StringRef File) {
      return Listings[Dir]->Names.contains(File);
    });
  if (!*Maps[Dir])
    return nullptr;
  std::shared_ptr<const ModuleMapSummary> Found = *Maps[Dir];
  const ModuleMapModule *M = findInModuleMap(Found, Name);
  if (M) {
    Map = std::move(Found);
    MapPath = M->File;
  }
  return M;
}

/// Module Name from `Dir/Name.framework/Modules/`; X_Private also from the
/// private map of X.framework, where vendors declare it.
const ModuleMapModule *
GraphBuilder::lookInFramework(StringRef Dir, StringRef Name,
                              std::string &MapPath,
                              std::shared_ptr<const ModuleMapSummary> &Map) {
  SmallVector<StringRef, 2> Frameworks = {Name};
  if (Name.ends_with("_Private"))
    Frameworks.push_back(Name.drop_back(strlen("_Private")));
  for (StringRef Framework : Frameworks) {
    SmallString<256> Modules(Dir);
    sys::path::append(Modules, Framework + ".framework", "Modules");
    auto [It, Inserted] = FrameworkMaps.try_emplace(Modules);
    if (Inserted)
      It->second = loadDirectoryMaps(Modules, [&](StringRef File) {
        SmallString<256> Path(Modules);
        sys::path::append(Path, File);
        return sys::fs::is_regular_file(Path);
      });
    if (!It->second)
      continue;
    std::shared_ptr<const ModuleMapSummary> Found = It->second;
    if (const ModuleMapModule *M = findInModuleMap(Found, Name)) {
      Map = std::move(Found);
      MapPath = M->File;
      return M;
    }
  }
  return nullptr;
}

std::optional<unsigned> GraphBuilder::resolve(StringRef Name) {
  auto [It, Inserted] = Resolved.try_emplace(Name);
  if (!Inserted)
    return It->second;

  // Every search path is probed: a module that two of them provide is worth
  // a warning, since the order of -I then silently picks one.
  struct Hit {
    tovikscan_dependency_info_kind_t Kind;
    std::string Path; // the interface, binary module or module map
    std::shared_ptr<const ModuleMapSummary> Map = nullptr;
    const ModuleMapModule *Clang = nullptr;
  };
  std::vector<Hit> Hits;
  std::vector<std::string> Binaries;
  std::string InterfaceName = (Name + ".tovikinterface").str();
  std::string BinaryName = (Name + ".tovikmodule").str();
  for (size_t Dir = 0; Dir < SearchPaths.size(); ++Dir) {
    SmallString<256> Interface(SearchPaths[Dir]), Binary(SearchPaths[Dir]);
    sys::path::append(Interface, InterfaceName);
    sys::path::append(Binary, BinaryName);
    bool HasBinary = Listings[Dir]->Names.contains(BinaryName);
    if (HasBinary)
      Binaries.push_back(std::string(Binary));
    if (Listings[Dir]->Names.contains(InterfaceName)) {
      Hits.push_back(
          {TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL, std::string(Interface)});
    } else if (HasBinary) {
      Hits.push_back(
          {TOVIKSCAN_DEPENDENCY_INFO_TOVIK_BINARY, std::string(Binary)});
    } else {
      Hit H{TOVIKSCAN_DEPENDENCY_INFO_CLANG, std::string()};
      H.Clang = lookInModuleMap(Dir, Name, H.Path, H.Map);
      if (H.Clang)
        Hits.push_back(std::move(H));
    }
  }
  for (const std::string &Dir : FrameworkPaths) {
    Hit H{TOVIKSCAN_DEPENDENCY_INFO_CLANG, std::string()};
    H.Clang = lookInFramework(Dir, Name, H.Path, H.Map);
    if (H.Clang)
      Hits.push_back(std::move(H));
  }
  if (Hits.empty())
    return std::nullopt; // Resolved[Name] stays empty
  if (Hits.size() > 1)
    diag(TOVIKSCAN_DIAGNOSTIC_WARNING, ("module '" + Name +
                                        "' is found in more than one search "
                                        "path; using '" +
                                        Hits.front().Path + "'")
                                           .str());
  Hit &H = Hits.front();
  unsigned Index;
  switch (H.Kind) {
  case TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL:
    Index = addTextualInterface(Name, H.Path, Binaries);
    break;
  case TOVIKSCAN_DEPENDENCY_INFO_TOVIK_BINARY: {
    Index = Nodes.size();
    ModuleNode &N = Nodes.emplace_back();
    N.Kind = H.Kind;
    N.Name = Name.str();
    N.Id = (BinaryPrefix + Name).str();
    N.ModulePath = H.Path;
    break;
  }
  default: {
    // A `use` line may have brought this Clang module in already.
    auto [Clang, New] = ResolvedClang.try_emplace(Name);
    if (New)
      Clang->second = addClang(Name, H.Map, *H.Clang);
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
  for (size_t Dir = 0; Dir < SearchPaths.size(); ++Dir) {
    std::string MapPath;
    std::shared_ptr<const ModuleMapSummary> Map;
    if (const ModuleMapModule *M = lookInModuleMap(Dir, Name, MapPath, Map)) {
      std::optional<unsigned> Index = addClang(Name, Map, *M);
      ResolvedClang[Name] = Index;
      return Index;
    }
  }
  for (const std::string &Dir : FrameworkPaths) {
    std::string MapPath;
    std::shared_ptr<const ModuleMapSummary> Map;
    if (const ModuleMapModule *M = lookInFramework(Dir, Name, MapPath, Map)) {
      std::optional<unsigned> Index = addClang(Name, Map, *M);
      ResolvedClang[Name] = Index;
      return Index;
    }
  }
  return std::nullopt;
}

/// A `use` line names a module of the user's own map (or one that map
/// declares `extern`) before any on the search paths.
std::optional<unsigned> GraphBuilder::resolveUse(const ModuleNode &User,
                                                 StringRef Name) {
  if (auto It = ResolvedClang.find(Name); It != ResolvedClang.end())
    return It->second;
  std::shared_ptr<const ModuleMapSummary> Map = User.ModuleMap;
  if (Map && (Map->File.find(Name) || Map->File.findExtern(Name))) {
    if (const ModuleMapModule *M = findInModuleMap(Map, Name)) {
      std::optional<unsigned> Index = addClang(Name, Map, *M);
      ResolvedClang[Name] = Index;
      return Index;
    }
  }
  return resolveClang(Name);
}

void GraphBuilder::reportUnresolved(StringRef Name) {
  if (!ReportedUnresolved.insert(Name).second)
    return;
  auto It = Unavailable.find(Name);
  diag(TOVIKSCAN_DIAGNOSTIC_ERROR,
       It != Unavailable.end()
           ? It->second
           : ("unable to resolve module dependency: '" + Name + "'").str());
}

unsigned GraphBuilder::addTextualInterface(StringRef Name, StringRef Path,
                                           ArrayRef<std::string> Candidates) {
  unsigned Index = Nodes.size();
  ModuleNode &N = Nodes.emplace_back();
  N.Kind = TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL;
  N.Name = Name.str();
  N.Id = (TextualPrefix + Name).str();
  N.InterfacePath = Path.str();
  N.Sources.push_back(Path.str());
  N.CompiledCandidates.assign(Candidates.begin(), Candidates.end());
  SmallString<256> Compiled(Path);
  sys::path::replace_extension(Compiled, "tovikmodule");
  N.ModulePath = std::string(Compiled);
  N.CommandLine = {"-compile-module-from-interface", "-module-name", N.Name,
                   "-o", N.ModulePath};
  for (const std::string &Dir : SearchPaths) {
    N.CommandLine.push_back("-I");
    N.CommandLine.push_back(Dir);
  }
  N.CommandLine.push_back(N.InterfacePath);
  return Index;
}

std::optional<unsigned>
GraphBuilder::addClang(StringRef Name,
                       std::shared_ptr<const ModuleMapSummary> Map,
                       const ModuleMapModule &M) {
  ModuleMapContents Contents = collectModule(M, *Features, *HeaderFS);
  if (!Contents.Missing.empty()) {
    Unavailable[Name] = "module '" + Name.str() +
                        "' is unavailable: " + std::move(Contents.Missing);
    return std::nullopt;
  }
  StringRef ModuleMapPath = M.File;
  unsigned Index = Nodes.size();
  ModuleNode &N = Nodes.emplace_back();
  N.Kind = TOVIKSCAN_DEPENDENCY_INFO_CLANG;
  N.Name = Name.str();
  N.Id = (ClangPrefix + Name).str();
  N.ModuleMapPath = ModuleMapPath.str();
  StringRef Dir = sys::path::parent_path(ModuleMapPath);
  SmallString<256> PCM(Dir);
  sys::path::append(PCM, Name + ".pcm");
  N.ModulePath = std::string(PCM);
  N.Sources = std::move(Contents.Headers);
  N.Links = std::move(Contents.Links);
  N.ClangUses = std::move(Contents.Uses);
  N.ModuleMap = std::move(Map);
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
  if (Inv.Inputs.empty())
    return fail("the command line names no input file");
  StringSet<> Unique;
  for (const std::string &Dir : Inv.SearchPaths) {
    // A folder named twice is still one place to find a module in.
    std::string Path = absolute(Dir, CWD);
    if (!Unique.insert(Path).second)
      continue;
    SearchPaths.push_back(std::move(Path));
    Listings.push_back(Scanner.listDirectory(SearchPaths.back()));
  }
  Maps.resize(SearchPaths.size());
  StringSet<> UniqueFrameworkPaths;
  for (const auto *List : {&Inv.FrameworkPaths, &Inv.SystemFrameworkPaths})
    for (const std::string &Dir : *List)
      if (UniqueFrameworkPaths.insert(absolute(Dir, CWD)).second)
        FrameworkPaths.push_back(absolute(Dir, CWD));
  {
    bool CPlusPlusInterop = false;
    for (StringRef Flag : Inv.Flags)
      CPlusPlusInterop |=
          Flag == "-enable-experimental-cxx-interop" ||
          (Flag.consume_front("-cxx-interoperability-mode=") && Flag != "off");
    HeaderFS = makeIntrusiveRefCnt<ListingFileSystem>(Scanner);
    Features.emplace(Inv.Target.empty() ? sys::getDefaultTargetTriple()
                                        : Inv.Target,
                     CPlusPlusInterop);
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

    std::vector<unsigned> Deps;
    DenseSet<unsigned> InDeps;
    auto AddDep = [&](std::optional<unsigned> Index) {
      if (Index && InDeps.insert(*Index).second)
        Deps.push_back(*Index);
    };
    if (Nodes[I].Kind == TOVIKSCAN_DEPENDENCY_INFO_CLANG) {
      std::vector<std::string> Uses = Nodes[I].ClangUses;
      for (const std::string &Use : Uses) {
        StringRef Top = StringRef(Use).split('.').first;
        std::optional<unsigned> Index = resolveUse(Nodes[I], Top);
        if (!Index)
          reportUnresolved(Top);
        AddDep(Index);
      }
    } else {
      // A module imported both ways is a required import.
      std::vector<std::string> Required, Optional;
      for (auto &E : Nodes[I].Imports)
        Required.push_back(E.first);
      for (auto &E : Nodes[I].OptionalImports)
        if (!Nodes[I].ImportIndex.contains(E.first))
          Optional.push_back(E.first);
      for (const std::string &Name : Required) {
        std::optional<unsigned> Index = resolve(Name);
        if (!Index)
          reportUnresolved(Name);
        AddDep(Index);
      }
      // What canImport guards may be absent: no diagnostic.
      for (const std::string &Name : Optional)
        AddDep(resolve(Name));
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
  auto Imports = [&](ArrayRef<std::pair<std::string, ImportUse>> List,
                     const StringMap<unsigned> *Exclude) {
    std::vector<const std::pair<std::string, ImportUse> *> Kept;
    for (const auto &E : List)
      if (!Exclude || !Exclude->contains(E.first))
        Kept.push_back(&E);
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
    Info->imports = Imports(N.Imports, nullptr);
    Info->optional_imports = Imports(N.OptionalImports, &N.ImportIndex);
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
      T.is_framework = false;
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
      B.is_framework = false;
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
