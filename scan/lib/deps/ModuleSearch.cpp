//===- ModuleSearch.cpp - Finding a module
//---------------------------------===//
//
// Search path by search path: the -I paths, then -F, then -Fsystem, then the
// SDK; in each, the layouts of interfaces, per-target module directories,
// binary modules, module maps and frameworks, in the order they are tried.
//
//===----------------------------------------------------------------------===//

#include "GraphBuilder.h"

#include "llvm/ADT/StringExtras.h"
#include "llvm/Support/raw_ostream.h"

using namespace llvm;
using namespace tovikscan;

void GraphBuilder::addLocations(SearchLocation::Kind K,
                                SearchLocation::Origin From,
                                ArrayRef<std::string> Paths,
                                StringSet<> &Seen) {
  for (const std::string &P : Paths) {
    // A place named twice is still one place to find a module in.
    std::string Path = absolute(P, CWD);
    if (!Seen.insert(Path).second)
      continue;
    SearchLocation L{K, From, Path, nullptr, std::nullopt};
    L.Listing = K == SearchLocation::ModuleMapFile
                    ? std::make_shared<DirectoryListing>()
                    : listDirectory(Path);
    Locations.push_back(std::move(L));
  }
}

/// Reads and parses a module map, reporting what keeps it from serving.
std::shared_ptr<const ModuleMapSummary>
GraphBuilder::loadModuleMap(StringRef Path) {
  sys::fs::file_status St;
  if (std::error_code EC = status(Path, St)) {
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
  std::shared_ptr<const DirectoryListing> Listing = listDirectory(Dir);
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
    return isRegularFile(L.Path) && lookInMap(mapFile(L.Path), Name, Out);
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
    if (Listing->Directories.contains(Name)) {
      std::string Sub = absolute(Name, L.Path);
      if (MapIn(Sub, *listDirectory(Sub)))
        return true;
    }
    return lookInSubdirectories(L, Name, Out);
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
    std::shared_ptr<const DirectoryListing> InModules = listDirectory(Modules);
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

/// When neither DIR's module map nor DIR/X's declares X, Clang reads every
/// module map one directory below DIR (`include/objc/module.modulemap`
/// declaring ObjectiveC), in the order of the directories' names.
bool GraphBuilder::lookInSubdirectories(const SearchLocation &L, StringRef Name,
                                        Hit &Out) {
  if (!L.SubdirectoryMaps) {
    std::vector<StringRef> Dirs;
    for (const auto &E : L.Listing->Directories) {
      StringRef Dir = E.getKey();
      StringRef Ext = sys::path::extension(Dir);
      // Frameworks and module directories have layouts of their own.
      if (Dir.starts_with(".") || Ext == ".framework" || Ext == ".tovikmodule")
        continue;
      Dirs.push_back(Dir);
    }
    llvm::sort(Dirs);
    L.SubdirectoryMaps.emplace();
    for (StringRef Dir : Dirs) {
      std::string Sub = absolute(Dir, L.Path);
      std::shared_ptr<const DirectoryListing> In = listDirectory(Sub);
      if (In->Names.contains("module.modulemap") ||
          In->Names.contains("module.map"))
        if (std::shared_ptr<const ModuleMapSummary> M = directoryMaps(Sub, *In))
          L.SubdirectoryMaps->push_back(std::move(M));
    }
  }
  for (const std::shared_ptr<const ModuleMapSummary> &M : *L.SubdirectoryMaps)
    if (lookInMap(M, Name, Out))
      return true;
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
    // One map reached twice (-fmodule-map-file=M and -I of M's folder) is
    // one place, not two.
    if (H.Kind == TOVIKSCAN_DEPENDENCY_INFO_CLANG &&
        any_of(Hits, [&](const Hit &Other) {
          return Other.Kind == H.Kind && Other.Path == H.Path;
        }))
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
  auto Compiled = ModuleFiles.find(Name);
  if (Known != Resolved.end() && Known->second) {
    A.Found = true;
    A.Version = Nodes[*Known->second].UserModuleVersion;
  } else if (Compiled != ModuleFiles.end() && exists(Compiled->second)) {
    A.Found = true;
  } else {
    std::vector<Hit> Hits = locate(Name, false, false, nullptr);
    A.Found = !Hits.empty();
    if (A.Found && Hits[0].Kind == TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL) {
      sys::fs::file_status St;
      if (!status(Hits[0].Path, St)) {
        std::shared_ptr<const SourceSummary> S =
            Scanner.summarizeSource(Hits[0].Path, St);
        std::vector<std::string> Flags = splitFlagsLine(S->ModuleFlags);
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

  // A compiled module the line names is the module, once it is there; until
  // then the module is found as usual (a plan names outputs before they are
  // built), and built to where the line says.
  if (auto Compiled = ModuleFiles.find(Name);
      Compiled != ModuleFiles.end() && exists(Compiled->second)) {
    unsigned Index = Nodes.size();
    ModuleNode &N = Nodes.emplace_back();
    N.Kind = TOVIKSCAN_DEPENDENCY_INFO_TOVIK_BINARY;
    N.Name = Name.str();
    N.Id = (BinaryPrefix + Name).str();
    N.ModulePath = Compiled->second;
    Resolved[Name] = Index;
    return Index;
  }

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
  // Its compiled path and command line follow once the graph is complete
  // (CommandLines.cpp).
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
  N.Sources = std::move(Contents.Headers);
  N.Links = std::move(Contents.Links);
  N.ClangUses = std::move(Contents.Uses);
  N.ModuleMap = H.Map;
  return Index;
}
