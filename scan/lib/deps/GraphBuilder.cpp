//===- GraphBuilder.cpp - Building one dependency graph -------------------===//
//
// Breadth first from the main module: every module's imports are read, each
// resolved through the module search (ModuleSearch.cpp), until every
// reachable module is known.
//
//===----------------------------------------------------------------------===//

#include "GraphBuilder.h"

#include "llvm/ADT/DenseSet.h"
#include "llvm/ADT/StringExtras.h"
#include "llvm/Support/raw_ostream.h"
#include "llvm/Support/xxhash.h"

using namespace llvm;
using namespace tovikscan;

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

bool GraphBuilder::setWorkingDirectory() {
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
  return true;
}

void GraphBuilder::addSearchLocations() {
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

void GraphBuilder::setUpConditions() {
  Conditions = makeConditionContext(Inv.Target, Inv.Defines, Inv.Features,
                                    Inv.LanguageMode);
  Conditions.CanImport = [this](StringRef Name) { return available(Name); };
  TargetNames = Conditions.Target.moduleDirectoryNames();
  bool CPlusPlusInterop = false;
  for (StringRef Flag : Inv.Flags)
    CPlusPlusInterop |=
        Flag == "-enable-experimental-cxx-interop" ||
        (Flag.consume_front("-cxx-interoperability-mode=") && Flag != "off");
  HeaderFS = makeIntrusiveRefCnt<ListingFileSystem>(Scanner);
  Features.emplace(Conditions.Target.Triple, CPlusPlusInterop);
}

void GraphBuilder::computeContextHash() {
  std::string Context;
  // As written and as -cache-prefix-map names them, so that a project
  // hashes alike wherever it is checked out. An unreadable map fails the
  // plan later, with the roots.
  Expected<PrefixMap> Map = PrefixMap::parse(Inv.CachePrefixMaps);
  if (!Map)
    consumeError(Map.takeError());
  auto Named = [&](StringRef Arg) {
    return Map ? Map->remapArgument(Arg) : Arg.str();
  };
  for (const std::string &Dir : Inv.SearchPaths)
    Context += "-I" + Named(Dir) + '\0';
  for (const std::string &Flag : Inv.Flags)
    Context += Named(Flag) + '\0';
  ContextHash = utohexstr(xxh3_64bits(Context), /*LowerCase=*/true);
}

bool GraphBuilder::addMainModule() {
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
    StringRef Named = InputsAsWritten ? StringRef(Input) : StringRef(Path);
    sys::fs::file_status St;
    std::error_code EC = sys::fs::status(Path, St);
    if (!EC && sys::fs::is_directory(St))
      EC = std::make_error_code(std::errc::is_a_directory);
    if (EC)
      return fail("cannot read input '" + Named + "': " + EC.message());
    std::shared_ptr<const SourceSummary> S = Scanner.summarizeSource(Path, St);
    if (!S->ReadError.empty())
      return fail("cannot read input '" + Named + "': " + S->ReadError);
    Nodes[0].Sources.push_back(Path);
    addImports(Nodes[0], *S, Path);
  }
  return true;
}

/// Reads textual interface I: its imports and its flags line.
void GraphBuilder::readInterface(unsigned I) {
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

/// Resolves what module I imports or uses, in order, each once.
void GraphBuilder::resolveDependencies(unsigned I) {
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

/// A header name has no escapes: a quote or a line break in the path
/// cannot be written in the chained content's `#include "..."` lines.
bool GraphBuilder::checkBridgingHeaderPaths() {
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
  return true;
}

/// At the start of each level, reads the level's interfaces, leaving those
/// that another worker is reading to it.
void GraphBuilder::prefetchLevel() {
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

bool GraphBuilder::plan() {
  if (!setWorkingDirectory())
    return false;
  if (Inv.Inputs.empty())
    return fail("the command line names no input file");
  addSearchLocations();
  setUpConditions();
  computeContextHash();
  if (!addMainModule())
    return false;

  // Breadth first from the main module: the order in which modules are met
  // is the order of the graph, the same for every worker.
  for (unsigned I = 0; I < Nodes.size(); ++I) {
    if (I == Prefetched)
      prefetchLevel();
    if (Nodes[I].Kind == TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL && I != 0)
      readInterface(I);
    resolveDependencies(I);
  }

  if (!checkBridgingHeaderPaths())
    return false;
  reportCycles();
  return !CAS || planRoots();
}
