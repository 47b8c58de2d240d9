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
#include "llvm/ADT/StringSwitch.h"
#include "llvm/Support/raw_ostream.h"
#include "llvm/Support/xxhash.h"

using namespace llvm;
using namespace tovikscan;

// Merges the imports of one file into Node. The main module calls this once per input and a
// textual interface once, so a module named in several files or several times in one ends up as a
// single entry of Node.Imports with all its locations. Imports in clauses that the conditions rule
// out leave no trace.
void GraphBuilder::addImports(ModuleNode &Node, const SourceSummary &S,
                              StringRef File, const ConditionContext &Context) {
  // Locations refer to the key stored in ImportFiles, not to File: both callers pass a local
  // string that is gone when they return.
  StringRef InternedFile = ImportFiles.insert(File).first->getKey();
  std::vector<ClauseState> States;
  if (!S.Imports.Clauses.empty())
    States = classifyClauses(S.Imports, Context);
  bool InternalByDefault =
      Context.Features.contains("InternalImportsByDefault");
  for (const ImportDecl &D : S.Imports.Imports) {
    ClauseState State = importState(D, States);
    if (State == ClauseState::Inactive)
      continue;
    // The index stored for a new name is the size of Node.Imports before the entry is appended,
    // which is the position it then takes. Importing A, B, A gives A index 0 and B index 1; the
    // third import inserts nothing and updates entry 0.
    auto [Slot, Inserted] =
        Node.ImportIndex.try_emplace(D.Module, Node.Imports.size());
    if (Inserted)
      Node.Imports.emplace_back(D.Module, ImportUse());
    ImportUse &Use = Node.Imports[Slot->second].second;
    // The widest access of any import of the module wins, which relies on the access level
    // constants growing with visibility. An import without a modifier counts as internal only when
    // InternalImportsByDefault is on.
    Use.Access = std::max(Use.Access, D.HasAccessModifier || !InternalByDefault
                                          ? D.Access
                                          : TOVIKSCAN_ACCESS_LEVEL_INTERNAL);
    Use.Locations.push_back({InternedFile, D.Line, D.Column});
    // An import whose clause cannot be decided is kept but stays optional until an active import
    // of the same module turns up. RequiredOrder follows the moment a module becomes required, not
    // the moment it was first seen: an undecided A, then an active B, then an active A gives
    // Imports A, B but RequiredOrder 1, 0.
    if (State == ClauseState::Active && !Use.Required) {
      Use.Required = true;
      Node.RequiredOrder.push_back(Slot->second);
    }
  }
}

// Returns one entry per strongly connected component that holds a cycle: the number of modules in
// it and a shortest cycle through its lowest-numbered module, with that module at both ends of the
// path. The first half finds the components, the second half picks the path to show.
std::vector<GraphBuilder::Cycle>
GraphBuilder::findCycles(ArrayRef<std::vector<unsigned>> Deps) {
  // Tarjan's algorithm, iteratively: a chain of modules as long as memory
  // allows must not overflow the stack.
  constexpr unsigned Unvisited = ~0u;
  size_t N = Deps.size();
  std::vector<unsigned> Index(N, Unvisited), Low(N), Component(N, Unvisited);
  std::vector<bool> OnStack(N, false);
  std::vector<unsigned> Stack;
  std::vector<std::pair<unsigned, unsigned>> Walk;     // node, next dep
  std::vector<std::pair<unsigned, size_t>> Components; // first node, size
  unsigned Next = 0;
  for (unsigned Root = 0; Root < N; ++Root) {
    if (Index[Root] != Unvisited)
      continue;
    Walk.push_back({Root, 0});
    Index[Root] = Low[Root] = Next++;
    Stack.push_back(Root);
    OnStack[Root] = true;
    while (!Walk.empty()) {
      // Dep is a reference into the walk's top frame, so incrementing it records where to resume
      // once the dependency is finished. Pushing a frame can move the vector's storage, so neither
      // reference may be used after the push below.
      auto &[Node, Dep] = Walk.back();
      if (Dep < Deps[Node].size()) {
        unsigned To = Deps[Node][Dep++];
        if (Index[To] == Unvisited) {
          Index[To] = Low[To] = Next++;
          Stack.push_back(To);
          OnStack[To] = true;
          Walk.push_back({To, 0});
        } else if (OnStack[To]) {
          // Only a node still on Stack can belong to the component being built. An edge to a
          // finished component is ignored, as its lower index would wrongly pull this node into
          // it.
          Low[Node] = std::min(Low[Node], Index[To]);
        }
        continue;
      }
      // Node refers to the frame about to be popped, so its value is copied first. What the
      // finished node can reach is then passed on to the node that led to it.
      unsigned Done = Node;
      Walk.pop_back();
      if (!Walk.empty())
        Low[Walk.back().first] = std::min(Low[Walk.back().first], Low[Done]);
      // When Low equals Index, nothing below Done can reach further up, so Done and everything
      // above it on Stack form one component. Otherwise the node stays on Stack for an ancestor to
      // collect.
      if (Low[Done] != Index[Done])
        continue;
      unsigned Id = Components.size(), First = Done;
      size_t Size = 0;
      unsigned Member;
      do {
        Member = Stack.back();
        Stack.pop_back();
        OnStack[Member] = false;
        Component[Member] = Id;
        // Done is where the walk entered the component, which need not be its lowest number, so
        // the minimum is tracked separately.
        First = std::min(First, Member);
        ++Size;
      } while (Member != Done);
      Components.push_back({First, Size});
    }
  }

  std::vector<Cycle> Cycles;
  // One array serves all components without a reset, because each walk marks only nodes of its own
  // component and components do not overlap.
  std::vector<unsigned> Parent(N, Unvisited);
  for (auto [First, Size] : Components) {
    unsigned Id = Component[First];
    // A component of one module is a cycle only if that module depends on itself.
    bool SelfLoop = is_contained(Deps[First], First);
    if (Size == 1 && !SelfLoop)
      continue;
    // The shortest cycle through the first module: a breadth-first walk
    // inside the component until an edge leads back to it.
    Cycle C{Size, {}};
    std::vector<unsigned> Queue{First};
    Parent[First] = First;
    unsigned Closing = Unvisited;
    for (size_t Q = 0; Q < Queue.size() && Closing == Unvisited; ++Q)
      for (unsigned To : Deps[Queue[Q]]) {
        // This test comes before the visited test because First already has a parent, and it also
        // catches a self-loop, whose path is just First twice. With edges 0 to 1 and 2, 1 to 2,
        // and 2 to 0, the queue is 0, 1, 2 and node 2 closes the cycle; its parent is 0, so the
        // path is 0, 2, 0 although the component has three modules.
        if (To == First) {
          Closing = Queue[Q];
          break;
        }
        if (Component[To] == Id && Parent[To] == Unvisited) {
          Parent[To] = Queue[Q];
          Queue.push_back(To);
        }
      }
    // Closing has been set by now, since in a strongly connected component or a self-loop some
    // edge leads back to First. The parents give the path backwards, hence the reversal before
    // First is appended again.
    for (unsigned At = Closing;; At = Parent[At]) {
      C.Path.push_back(At);
      if (At == First)
        break;
    }
    std::reverse(C.Path.begin(), C.Path.end());
    C.Path.push_back(First);
    Cycles.push_back(std::move(C));
  }
  // Components are completed dependencies first, so they are sorted to report cycles in the order
  // of the graph. No two share a first module, so there are no ties.
  std::sort(Cycles.begin(), Cycles.end(), [](const Cycle &A, const Cycle &B) {
    return A.Path.front() < B.Path.front();
  });
  return Cycles;
}

/// One error per strongly connected component: a chain of N interfaces that
/// all import the first is one error of a few names, not N of N names.
void GraphBuilder::reportCycles() {
  std::vector<std::vector<unsigned>> Deps;
  Deps.reserve(Nodes.size());
  for (const ModuleNode &N : Nodes)
    Deps.push_back(N.Deps);
  for (const Cycle &C : findCycles(Deps)) {
    std::string Message = "import cycle";
    if (C.Modules > 1)
      Message += " among " + std::to_string(C.Modules) + " modules";
    Message += ": ";
    // The result reads like "import cycle among 3 modules: 'A' -> 'C' -> 'A'"; a module that
    // depends on itself gets no count.
    for (size_t I = 0; I < C.Path.size(); ++I)
      Message += (I ? " -> '" : "'") + Nodes[C.Path[I]].Name + "'";
    diag(TOVIKSCAN_DIAGNOSTIC_ERROR, std::move(Message));
  }
}

/// Dependencies before dependents (a post-order walk from the main module),
/// so the main module's own header comes last.
std::string GraphBuilder::chainedBridgingHeader() const {
  std::string Content;
  std::vector<bool> Seen(Nodes.size(), false);
  std::vector<std::pair<unsigned, unsigned>> Stack{{0, 0}};
  // The walk starts at the main module and needs at least one node. Modules are marked when
  // pushed, not when finished, so each header is included once and an import cycle cannot keep the
  // walk going.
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
    // The path goes between the quotes without escaping, which is why plan() first rejects headers
    // whose path holds a quote or a line break.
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
  // Kept so that stillHolds() can tell when the process has since moved to another directory,
  // which would change what relative paths mean.
  ProcessDirectory = std::string(Current);
  CWD = absolute(CWD, Current);
  if (!isDirectory(CWD))
    return fail("working directory '" + CWD + "' is not a directory");
  // The front end's own working directory holds over the scan's.
  if (!Inv.WorkingDirectory.empty()) {
    // With the process in /work, a scan directory of app and a front end directory of sub, CWD
    // becomes /work/app and then /work/app/sub. Paths made absolute later depend on this, so it
    // runs before the other set-up steps.
    CWD = absolute(Inv.WorkingDirectory, CWD);
    if (!isDirectory(CWD))
      return fail("working directory '" + CWD + "' is not a directory");
  }
  return true;
}

void GraphBuilder::addSearchLocations() {
  using K = SearchLocation::Kind;
  using O = SearchLocation::Origin;
  // The same set goes through every call, so a location can be recognised across the groups and
  // not only within one. The calls are in order of precedence as added: the line's own paths
  // first, then the SDK, then the resource directory.
  StringSet<> Seen;
  const ClangArgs &C = Inv.Clang;
  addLocations(K::Import, O::FromI, Inv.SearchPaths, Seen);
  addLocations(K::Import, O::FromIsystem, Inv.SystemSearchPaths, Seen);
  addLocations(K::ClangImport, O::FromClangArgs, C.SearchPaths, Seen);
  addLocations(K::ClangImport, O::FromClangArgs, C.SystemSearchPaths, Seen);
  addLocations(K::ModuleMapFile, O::FromClangArgs, C.ModuleMapFiles, Seen);
  addLocations(K::Framework, O::FromF, Inv.FrameworkPaths, Seen);
  addLocations(K::ClangFramework, O::FromClangArgs, C.FrameworkPaths, Seen);
  addLocations(K::Framework, O::FromFsystem, Inv.SystemFrameworkPaths, Seen);
  addLocations(K::ClangFramework, O::FromClangArgs, C.SystemFrameworkPaths,
               Seen);
  // A Clang module's own line names the SDK as its sysroot.
  StringRef SDKPath = !Inv.SDK.empty() ? StringRef(Inv.SDK)
                      : Inv.EmitPCM    ? StringRef(C.Sysroot)
                                       : StringRef();
  if (!SDKPath.empty()) {
    std::string SDK = absolute(SDKPath, CWD);
    auto In = [&](StringRef Sub) {
      SmallString<256> P(SDK);
      sys::path::append(P, Sub);
      return std::vector<std::string>{std::string(P)};
    };
    addLocations(K::Import, O::FromSDK, In("usr/lib/tovik"), Seen);
    addLocations(K::Import, O::FromSDK, In("usr/include"), Seen);
    addLocations(K::Framework, O::FromSDK, In("System/Library/Frameworks"),
                 Seen);
  }
  if (!Inv.ResourceDir.empty())
    addLocations(K::Import, O::FromResource, {Inv.ResourceDir}, Seen);
}

void GraphBuilder::setUpConditions() {
  Conditions = makeConditionContext(Inv.Target, Inv.Defines, Inv.Features,
                                    Inv.LanguageMode);
  // The callback holds this builder, and so do the copies of Conditions that readInterface() makes
  // for an interface's own flags. None of them may outlive the builder.
  Conditions.CanImport = [this](StringRef Name) { return available(Name); };
  TargetNames = Conditions.Target.moduleDirectoryNames();
  // Interop is on if either the front end or the Clang arguments ask for it; the substring test
  // also accepts a language such as objective-c++.
  bool CPlusPlusInterop =
      Inv.cxxInteropEnabled() || StringRef(Inv.Clang.Language).contains("c++");
  HeaderFS = makeIntrusiveRefCnt<ListingFileSystem>(Scanner, Facts);
  Features.emplace(Conditions.Target.Triple, CPlusPlusInterop);
}

bool GraphBuilder::setUpBuildContext() {
  Context = makeBuildContext(Inv, CWD);
  ModuleCache = moduleCacheDirectory(Inv, CWD);
  // A name given twice keeps its last path.
  for (const auto &[Name, Path] : Inv.ModuleFiles)
    ModuleFiles[Name] = absolute(Path, CWD);
  for (const auto &[Name, Path] : Inv.Clang.ModuleFiles)
    ClangModuleFiles[Name] = absolute(Path, CWD);
  // A malformed value is reported as an error, but the rest of the plan is still made.
  for (const std::string &Arg : Inv.Malformed)
    diag(TOVIKSCAN_DIAGNOSTIC_ERROR,
         "'" + Arg + "' names no module: its value is not NAME=PATH");
  return true;
}

static tovikscan_library_level_t libraryLevel(StringRef Level) {
  return StringSwitch<tovikscan_library_level_t>(Level)
      .Case("api", TOVIKSCAN_LIBRARY_LEVEL_API)
      .Case("spi", TOVIKSCAN_LIBRARY_LEVEL_SPI)
      .Case("ipi", TOVIKSCAN_LIBRARY_LEVEL_IPI)
      .Default(TOVIKSCAN_LIBRARY_LEVEL_OTHER);
}

/// A Clang module's own line: `-emit-pcm -fmodule-name=X ... MAP`.
bool GraphBuilder::addClangMainModule() {
  StringRef Name = Inv.Clang.ModuleName;
  if (Name.empty())
    return fail("the Clang module's command line (-emit-pcm) names no "
                "module: -fmodule-name= is missing");
  if (Inv.Inputs.size() != 1)
    return fail("the Clang module's command line (-emit-pcm) must name one "
                "module map, not " +
                Twine(Inv.Inputs.size()) + " inputs");
  std::string Path = absolute(Inv.Inputs[0], CWD);
  if (!isRegularFile(Path))
    return fail("cannot read input '" + Path + "': no such module map");
  // lookInMap() fills in the hit that addClang() then turns into a node, so the main module goes
  // through the same code as a Clang module found by search.
  Hit H{TOVIKSCAN_DEPENDENCY_INFO_CLANG, std::string()};
  std::shared_ptr<const ModuleMapSummary> Map = mapFile(Path);
  if (!Map)
    return fail("cannot read module map '" + Path + "'");
  if (!lookInMap(std::move(Map), Name, H))
    return fail("module map '" + Path + "' declares no module '" + Name + "'");
  std::optional<unsigned> Index = addClang(Name, H);
  if (!Index)
    return fail(Unavailable[Name]);
  // Registers the node under its name, then replaces its command line with the scan's own
  // arguments. Its output path changes only when the line names one.
  ResolvedClang[Name] = *Index;
  ModuleNode &Main = Nodes[*Index];
  Main.CommandLine.assign(Args.begin(), Args.end());
  if (!Inv.OutputPath.empty())
    Main.ModulePath = absolute(Inv.OutputPath, CWD);
  return true;
}

bool GraphBuilder::addMainModule() {
  if (Inv.EmitPCM)
    return addClangMainModule();
  ModuleNode &Main = Nodes.emplace_back();
  Main.Kind = TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL;
  Main.Name = Inv.ModuleName.empty() ? "main" : Inv.ModuleName;
  Main.Id = (TextualPrefix + Main.Name).str();
  // A line that compiles an interface names its output with -o.
  StringRef Output = Inv.EmitModulePath;
  if (Output.empty() && Inv.CompileModuleFromInterface)
    Output = Inv.OutputPath;
  // Without an output on the line, a module App scanned in /work gets /work/App.tovikmodule.
  Main.ModulePath =
      absolute(Output.empty() ? Main.Name + ".tovikmodule" : Output.str(), CWD);
  Main.CommandLine.assign(Args.begin(), Args.end());
  Main.LibraryLevel = libraryLevel(Inv.LibraryLevel);
  Main.UserModuleVersion = Inv.UserModuleVersion;
  if (!Inv.BridgingHeader.empty())
    Main.BridgingHeader = absolute(Inv.BridgingHeader, CWD);
  for (const std::string &Lib : Inv.LinkLibraries)
    Main.Links.push_back({Lib, false});
  // Set before any import is resolved, so that a dependency that imports the main module leads
  // back to node 0 and shows up as a cycle.
  Resolved[Main.Name] = 0;

  for (const std::string &Input : Inv.Inputs) {
    std::string Path = absolute(Input, CWD);
    StringRef Named = InputsAsWritten ? StringRef(Input) : StringRef(Path);
    sys::fs::file_status St;
    // A status call succeeds on a directory, so that case is turned into an error here. Unlike an
    // interface, an input that cannot be read ends the plan.
    std::error_code EC = status(Path, St);
    if (!EC && sys::fs::is_directory(St))
      EC = std::make_error_code(std::errc::is_a_directory);
    if (EC)
      return fail("cannot read input '" + Named + "': " + EC.message());
    std::shared_ptr<const SourceSummary> S = Scanner.summarizeSource(Path, St);
    if (!S->ReadError.empty())
      return fail("cannot read input '" + Named + "': " + S->ReadError);
    Nodes[0].Sources.push_back(Path);
    addImports(Nodes[0], *S, Path, Conditions);
  }
  return true;
}

/// Reads textual interface I: its imports and its flags line.
void GraphBuilder::readInterface(unsigned I) {
  std::string Path = Nodes[I].InterfacePath;
  std::shared_ptr<const SourceSummary> S;
  // The status was taken by prefetchLevel(), which must have covered this node. Using the same
  // stamp leads to the same cache slot, so a value read ahead is found here.
  if (std::error_code EC = Nodes[I].InterfaceStatusError) {
    diag(TOVIKSCAN_DIAGNOSTIC_ERROR,
         "cannot read module interface '" + Path + "': " + EC.message());
  } else {
    S = Scanner.summarizeSource(Path, Nodes[I].InterfaceStatus);
    if (!S->ReadError.empty())
      diag(TOVIKSCAN_DIAGNOSTIC_ERROR,
           "cannot read module interface '" + Path + "': " + S->ReadError);
  }
  // The error is already reported; the module stays in the graph without imports.
  if (!S || !S->ReadError.empty())
    return;
  ModuleNode &N = Nodes[I];
  N.ModuleFlags = S->ModuleFlags;
  if (N.ModuleFlags.empty()) {
    addImports(N, *S, Path, Conditions);
    return;
  }
  // The flags line is part of the interface's own command line: what it
  // defines and enables counts for its conditions too.
  N.ModuleFlagsArgs = S->ModuleFlagsArgs;
  // Flags that cannot be read are an error, yet the imports are still taken under the build's own
  // conditions so that the rest of the graph can be found.
  if (!S->Flags) {
    diag(TOVIKSCAN_DIAGNOSTIC_ERROR, "module interface '" + Path +
                                         "' has a flags line that cannot be "
                                         "read: " +
                                         S->FlagsError);
    addImports(N, *S, Path, Conditions);
    return;
  }
  const FrontendInvocation *Flags = &*S->Flags;
  N.UserModuleVersion = Flags->UserModuleVersion;
  N.LibraryLevel = libraryLevel(Flags->LibraryLevel);
  if (!Flags->BridgingHeader.empty())
    N.BridgingHeader = Flags->BridgingHeader;
  for (const std::string &Lib : Flags->LinkLibraries)
    N.Links.push_back({Lib, false});
  // The common case avoids copying the conditions: the flags define and enable nothing, and their
  // language mode is absent or overridden by the build's.
  if (Flags->Defines.empty() && Flags->Features.empty() &&
      (Flags->LanguageMode.empty() || !Inv.LanguageMode.empty())) {
    addImports(N, *S, Path, Conditions);
    return;
  }
  // The build's own settings win where there is one value, as on the
  // interface's command line, where they follow its flags.
  ConditionContext Own = Conditions;
  for (const std::string &D : Flags->Defines)
    Own.Defines.insert(D);
  for (const std::string &F : Flags->Features)
    Own.Features.insert(F);
  if (Inv.LanguageMode.empty() && !Flags->LanguageMode.empty()) {
    VersionTuple Mode;
    // tryParse() returns true on failure, so the mode is set only when the text is a valid
    // version.
    if (!Mode.tryParse(Flags->LanguageMode))
      Own.LanguageMode = Mode;
  }
  addImports(N, *S, Path, Own);
}

/// Resolves what module I imports or uses, in order, each once.
void GraphBuilder::resolveDependencies(unsigned I) {
  ModuleNode &Node = Nodes[I];
  // Names are copied out before anything is resolved, and the result is stored through Nodes[I]
  // afresh at the end, because resolving can add modules to Nodes while this runs.
  std::vector<unsigned> Deps;
  DenseSet<unsigned> InDeps;
  auto AddDep = [&](std::optional<unsigned> Index) {
    if (Index && InDeps.insert(*Index).second)
      Deps.push_back(*Index);
  };
  if (Nodes[I].Kind == TOVIKSCAN_DEPENDENCY_INFO_CLANG) {
    std::vector<std::string> Uses = Node.ClangUses;
    for (const std::string &Use : Uses) {
      // A use may name a submodule, but the dependency is on the top-level module: Foo.Bar and
      // Foo.Baz both resolve Foo and give one entry.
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
    // Required modules are resolved before optional ones, whatever their order in the source, so
    // they also come first in Deps and, when new, in the graph.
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
        // Inserting into the set limits this error to one per name.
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
    // The path is shown escaped so that a line break in it does not split the diagnostic.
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
  // Everything between Prefetched and the end of Nodes is one level. If plan() reaches node 4 when
  // there are 9 nodes, nodes 4 to 8 are handled and Prefetched becomes 9; modules that those
  // import wait until plan() gets to node 9.
  for (; Prefetched < Nodes.size(); ++Prefetched) {
    ModuleNode &N = Nodes[Prefetched];
    if (N.Kind != TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL)
      continue;
    // The status and its error are stored in the node, as readInterface() reports the error and
    // reuses the stamp.
    N.InterfaceStatusError = status(N.InterfacePath, N.InterfaceStatus);
    if (!N.InterfaceStatusError)
      Scanner.prefetchSource(N.InterfacePath, N.InterfaceStatus);
  }
}

bool GraphBuilder::stillHolds() const {
  if (!reusable())
    return false;
  SmallString<256> Current;
  // A current directory that cannot be read counts as changed. The module cache directory is
  // worked out again and compared with the one the plan was made with.
  if (sys::fs::current_path(Current) || Current != ProcessDirectory ||
      moduleCacheDirectory(Inv, CWD) != ModuleCache)
    return false;
  return Facts.stillHold();
}

bool GraphBuilder::plan() {
  if (!setWorkingDirectory())
    return false;
  if (Inv.Inputs.empty())
    return fail("the command line names no input file");
  addSearchLocations();
  setUpConditions();
  if (!setUpBuildContext() || !addMainModule())
    return false;

  // Breadth first from the main module: the order in which modules are met
  // is the order of the graph, the same for every worker.
  for (unsigned I = 0; I < Nodes.size(); ++I) {
    // Reaching the first node not yet prefetched means a new level starts. resolveDependencies()
    // appends to Nodes, so the loop's bound grows until no new module is met.
    if (I == Prefetched)
      prefetchLevel();
    // The main module's inputs were already read by addMainModule().
    if (Nodes[I].Kind == TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL && I != 0)
      readInterface(I);
    resolveDependencies(I);
  }

  if (!checkBridgingHeaderPaths() || !makeCommandLines())
    return false;
  // Cycles are reported as diagnostics and do not fail the plan. They can be looked for only now
  // that every node has its Deps.
  reportCycles();
  Facts.seal();
  // Without a store the plan is complete here; with one, its success also depends on planRoots().
  return !CAS || planRoots();
}
