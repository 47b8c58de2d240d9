//===- Roots.cpp - The files each module's build reads, and its key -------===//
//
// With a CAS, a plan gives every module a root: the CAS tree of the files
// its own build reads (its sources or interface, its bridging header and
// what that includes, a Clang module's map and headers, a binary module's
// file), stored under their paths as -cache-prefix-map names them. Keys are
// made bottom-up: a module's command line names its root and the key of
// each module it imports, so a graph's keys cost one key object per module
// and a change below a module changes every key above it.
//
//===----------------------------------------------------------------------===//

#include "GraphBuilder.h"

#include "casfs/CASFS.h"

#include "llvm/ADT/ScopeExit.h"
#include "llvm/Support/Allocator.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Parallel.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/StringSaver.h"
#include "llvm/Support/raw_ostream.h"

using namespace llvm;
using namespace tovikscan;

namespace {

/// The headers that Header includes, transitively, each once: `#include`
/// and `#import` lines, a quoted name looked for beside the including file
/// first, then in the Clang search paths. A name found nowhere is left to
/// the compilation to report.
void collectIncludes(StringRef Header, ArrayRef<std::string> SearchDirs,
                     StringSet<> &Seen, std::vector<std::string> &Out) {
  std::vector<std::string> Work{Header.str()};
  while (!Work.empty()) {
    std::string File = std::move(Work.back());
    Work.pop_back();
    if (!Seen.insert(File).second)
      continue;
    Out.push_back(File);
    auto Buffer = readRegularFile(File);
    if (!Buffer) {
      consumeError(Buffer.takeError());
      continue;
    }
    StringRef Text = (*Buffer)->getBuffer();
    while (!Text.empty()) {
      StringRef Line;
      std::tie(Line, Text) = Text.split('\n');
      Line = Line.ltrim();
      if (!Line.consume_front("#"))
        continue;
      Line = Line.ltrim();
      if (!Line.consume_front("include") && !Line.consume_front("import"))
        continue;
      Line = Line.ltrim();
      if (Line.empty() || (Line[0] != '"' && Line[0] != '<'))
        continue;
      char Close = Line[0] == '"' ? '"' : '>';
      size_t End = Line.find(Close, 1);
      if (End == StringRef::npos)
        continue;
      StringRef Name = Line.slice(1, End);
      std::vector<std::string> Candidates;
      if (sys::path::is_absolute(Name)) {
        Candidates.push_back(Name.str());
      } else {
        if (Close == '"')
          Candidates.push_back(
              absolutePath(Name, sys::path::parent_path(File)));
        for (const std::string &Dir : SearchDirs)
          Candidates.push_back(absolutePath(Name, Dir));
      }
      for (const std::string &C : Candidates)
        if (sys::fs::is_regular_file(C)) {
          Work.push_back(C);
          break;
        }
    }
  }
}

/// Writes Content to Path unless it already holds it, through a temporary
/// file and a rename, so that a reader never sees half of it.
Error writeIfChanged(StringRef Path, StringRef Content) {
  if (auto Existing = readRegularFile(Path)) {
    if ((*Existing)->getBuffer() == Content)
      return Error::success();
  } else {
    consumeError(Existing.takeError());
  }
  if (std::error_code EC =
          sys::fs::create_directories(sys::path::parent_path(Path)))
    return errorCodeToError(EC);
  SmallString<256> Temp;
  int FD;
  if (std::error_code EC =
          sys::fs::createUniqueFile(Path + ".tmp-%%%%%%%%", FD, Temp))
    return errorCodeToError(EC);
  scope_exit Cleanup([&] { sys::fs::remove(Temp); });
  {
    raw_fd_ostream OS(FD, /*shouldClose=*/true);
    OS << Content;
    OS.close();
    if (OS.has_error())
      return errorCodeToError(OS.error());
  }
  if (std::error_code EC = sys::fs::rename(Temp, Path))
    return errorCodeToError(EC);
  Cleanup.release();
  return Error::success();
}

} // namespace

Expected<StoredFile> GraphBuilder::RootFiles::store(StringRef Path,
                                                    uint64_t &Spare) {
  {
    std::lock_guard<std::mutex> Guard(Lock);
    auto It = Stored.find(Path);
    if (It != Stored.end())
      return It->second;
  }
  // Outside the lock: two tasks may store a file read by both, which
  // costs a read and stores the same object.
  auto Named = Inputs.find(Path);
  Expected<StoredFile> File =
      storeFileContent(CAS, Path,
                       Named == Inputs.end() ? "'" + Path + "'"
                                             : "input '" + Named->second + "'",
                       &Spare);
  if (!File)
    return File.takeError();
  std::lock_guard<std::mutex> Guard(Lock);
  // The first one stored is every root's, should the file change between.
  return Stored.try_emplace(Path, *File).first->second;
}

/// A tree of the files at Paths (those that exist) and of the Generated
/// contents, each under its path as Map names it.
bool GraphBuilder::storeRoot(
    RootFiles &Files, const PrefixMap &Map, ArrayRef<std::string> Paths,
    ArrayRef<std::pair<std::string, std::string>> Generated, std::string &ID,
    std::optional<cas::ObjectRef> &Ref, std::string &Error, uint64_t &Spare) {
  TreeBuilder B(*CAS);
  for (const std::string &P : Paths) {
    // A file that is not there is not in the root: when it appears, the
    // root changes. What the build does without it is its own affair.
    if (!Files.Inputs.count(P) && !sys::fs::exists(P))
      continue;
    Expected<StoredFile> F = Files.store(P, Spare);
    if (!F) {
      Error = toString(F.takeError());
      return false;
    }
    B.addStoredFile(Map.remap(P), F->Ref, F->Executable);
  }
  for (const auto &[Path, Content] : Generated) {
    Expected<cas::ObjectRef> Stored = CAS->CAS->storeFromString({}, Content);
    if (!Stored) {
      Error =
          toString(storeFailure(*CAS, "'" + Path + "'", Stored.takeError()));
      return false;
    }
    B.addStoredFile(Map.remap(Path), *Stored, false);
  }
  Expected<cas::ObjectRef> Root = B.finishRef();
  if (!Root) {
    Error = toString(Root.takeError());
    return false;
  }
  Ref = *Root;
  ID = CAS->CAS->getID(*Root).toString();
  return true;
}

bool GraphBuilder::planRoots() {
  // A map that is not OLD=NEW is the scan's error already.
  PrefixMap Map(Inv.CachePrefixMap);
  RootFiles Files(*CAS);
  for (size_t I = 0; I < Nodes[0].Sources.size() && I < Inv.Inputs.size(); ++I)
    Files.Inputs.try_emplace(Nodes[0].Sources[I], Inv.Inputs[I]);
  std::vector<std::string> ClangDirs;
  for (const std::string &Dir : Inv.Clang.SearchPaths)
    ClangDirs.push_back(absolute(Dir, CWD));
  // A Clang module's headers find what they include where its build finds
  // headers: its -I, -Isystem and SDK paths as well as the -Xcc ones.
  std::vector<std::string> HeaderDirs = ClangDirs;
  for (const SearchLocation &L : Locations)
    if (L.K == SearchLocation::Import || L.K == SearchLocation::ClangImport)
      HeaderDirs.push_back(L.Path);

  // What each bridging header includes, by node.
  std::vector<std::vector<std::string>> Bridging(Nodes.size());
  for (size_t I = 0; I < Nodes.size(); ++I)
    if (!Nodes[I].BridgingHeader.empty()) {
      StringSet<> Seen;
      collectIncludes(Nodes[I].BridgingHeader, ClangDirs, Seen, Bridging[I]);
    }

  // The chained bridging header: written to the module cache for the
  // build, and, with its includes named as -cache-prefix-map names them,
  // part of the main module's root.
  std::vector<std::pair<std::string, std::string>> Chained;
  std::string ChainedContent = chainedBridgingHeader();
  if (!ChainedContent.empty() && ModuleCache.empty()) {
    diag(TOVIKSCAN_DIAGNOSTIC_WARNING,
         "no module cache for the chained bridging header: give "
         "-module-cache-path");
  } else if (!ChainedContent.empty()) {
    SmallString<256> Path(ModuleCache);
    sys::path::append(Path, Nodes[0].Name + "-" + Nodes[0].ContextHash +
                                "-ChainedBridgingHeader.h");
    if (Error E = writeIfChanged(Path, ChainedContent)) {
      diag(TOVIKSCAN_DIAGNOSTIC_WARNING,
           "cannot write the chained bridging header '" + Path.str().str() +
               "': " + toString(std::move(E)));
    } else {
      ChainedPath = std::string(Path);
    }
    std::string Remapped;
    for (StringRef Line : split(StringRef(ChainedContent).rtrim('\n'), '\n')) {
      StringRef Header =
          Line.drop_front(StringRef("#include \"").size()).drop_back(1);
      Remapped.append("#include \"").append(Map.remap(Header)).append("\"\n");
    }
    Chained.emplace_back(std::string(Path), std::move(Remapped));
  }

  // Each module's trees apart, in parallel: most of a root's cost is
  // reading and hashing its files. Its line is read there too. In runs of
  // modules, so that a task asks the file system for free space and makes
  // its scratch memory once per run, not once per module.
  std::vector<std::optional<FrontendInvocation>> Parsed(Nodes.size());
  constexpr size_t Run = 32;
  parallelFor(0, (Nodes.size() + Run - 1) / Run, [&](size_t R) {
    uint64_t Spare = 0;
    BumpPtrAllocator Scratch;
    for (size_t I = R * Run, E = std::min(Nodes.size(), I + Run); I < E; ++I) {
      ModuleNode &N = Nodes[I];
      std::vector<std::string> Paths;
      switch (N.Kind) {
      case TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL:
        append_range(Paths,
                     I == 0 ? ArrayRef(N.Sources) : ArrayRef(N.InterfacePath));
        append_range(Paths, Bridging[I]);
        break;
      case TOVIKSCAN_DEPENDENCY_INFO_TOVIK_BINARY:
        Paths.push_back(N.ModulePath);
        break;
      default: {
        Paths.push_back(N.ModuleMapPath);
        // Clang reads the private map beside a public one with it.
        StringRef Dir = sys::path::parent_path(N.ModuleMapPath);
        for (StringRef Private :
             {"module.private.modulemap", "module_private.map"})
          Paths.push_back(absolute(Private, Dir));
        // Its headers, and what they include that its map does not list:
        // the compilation reads those too.
        StringSet<> Seen;
        for (const std::string &Header : N.Sources)
          collectIncludes(Header, HeaderDirs, Seen, Paths);
        break;
      }
      }
      ArrayRef<std::pair<std::string, std::string>> Generated;
      if (I == 0) {
        // The chained header reads every module's bridging header.
        for (size_t J = 1; J < Nodes.size(); ++J)
          append_range(Paths, Bridging[J]);
        Generated = Chained;
      }
      std::optional<cas::ObjectRef> Unused;
      if (!storeRoot(Files, Map, Paths, Generated, N.RootID, N.RootRef,
                     N.KeyError, Spare))
        continue;
      if (!N.BridgingHeader.empty() &&
          !storeRoot(Files, Map, Bridging[I], {}, N.IncludeTreeID, Unused,
                     N.KeyError, Spare)) {
        N.RootID.clear();
        N.RootRef.reset();
        continue;
      }
      readLine(I, Scratch, Parsed[I]);
    }
  });
  makeKeys(Map, Parsed);
  return true;
}

/// A module's line as the build runs it, without what a scan put there
/// before, and its invocation: what of its key does not wait for those of
/// its imports.
void GraphBuilder::readLine(unsigned I, BumpPtrAllocator &Scratch,
                            std::optional<FrontendInvocation> &Parsed) {
  ModuleNode &N = Nodes[I];
  if (N.Kind == TOVIKSCAN_DEPENDENCY_INFO_TOVIK_BINARY)
    return;
  if (I == 0) {
    std::vector<StringRef> Line;
    for (size_t A = 0; A < N.CommandLine.size(); ++A) {
      StringRef Arg = N.CommandLine[A];
      if (Arg == "-cas-fs-root" || Arg == "-module-cache-key") {
        ++A;
        continue;
      }
      if (Arg.starts_with("-cas-fs-root=") ||
          Arg.starts_with("-module-cache-key="))
        continue;
      Line.push_back(Arg);
    }
    N.CommandLine = std::move(Line);
  }
  // The words are views; the option table reads NUL-terminated strings.
  StringSaver Saver(Scratch);
  std::vector<const char *> Argv;
  for (StringRef A : N.CommandLine)
    Argv.push_back(Saver.save(A).data());
  Expected<FrontendInvocation> Inv = parseFrontendArgs(Argv, false);
  if (!Inv) {
    N.KeyError = toString(Inv.takeError());
    return;
  }
  if (Inv->Inputs.empty()) {
    N.KeyError = "the command line of module '" + N.Name + "' names no input";
    return;
  }
  // Room for what makeKey adds, made by this thread.
  N.CommandLine.reserve(N.CommandLine.size() + 4 + 2 * N.Deps.size() +
                        2 * Inv->CachePrefixMap.size());
  Parsed = std::move(*Inv);
}

/// Depth first, dependencies before dependents. A module on an import cycle
/// gets no key, nor does one that imports a module without a key: its key
/// would not cover what that module reads.
void GraphBuilder::makeKeys(
    const PrefixMap &Map,
    std::vector<std::optional<FrontendInvocation>> &Parsed) {
  enum State : uint8_t { New, Open, Done };
  std::vector<State> States(Nodes.size(), New);
  std::vector<std::pair<unsigned, unsigned>> Stack;
  for (unsigned Start = Nodes.size(); Start-- > 0;) {
    if (States[Start] != New)
      continue;
    Stack.push_back({Start, 0});
    States[Start] = Open;
    while (!Stack.empty()) {
      auto &[Node, Next] = Stack.back();
      ModuleNode &N = Nodes[Node];
      if (Next < N.Deps.size()) {
        unsigned Dep = N.Deps[Next++];
        if (States[Dep] == New) {
          States[Dep] = Open;
          Stack.push_back({Dep, 0});
        } else if (States[Dep] == Open) {
          Nodes[Dep].OnCycle = true;
        }
        continue;
      }
      makeKey(Node, Map, Parsed[Node]);
      States[Node] = Done;
      Stack.pop_back();
    }
  }
}

void GraphBuilder::makeKey(unsigned I, const PrefixMap &Map,
                           std::optional<FrontendInvocation> &Parsed) {
  ModuleNode &N = Nodes[I];
  if (!N.RootRef)
    return;
  bool Binary = N.Kind == TOVIKSCAN_DEPENDENCY_INFO_TOVIK_BINARY;
  if (!Binary && !Parsed)
    return; // KeyError says why.
  // What the scan adds to the line; the invocation gets the same, as a
  // parse of the whole line would give it.
  std::vector<std::string> Extra{"-cas-fs-root", N.RootID};
  std::string Missing;
  for (unsigned D : N.Deps) {
    const ModuleNode &Dep = Nodes[D];
    // The first cause, as it is: a chain of modules above it would only
    // repeat it.
    // A dependency with neither is still being keyed: a cycle.
    if (Dep.CacheKey.empty() && Missing.empty())
      Missing = Dep.KeyError.empty()
                    ? "module '" + Dep.Name + "' is on an import cycle"
                    : Dep.KeyError;
    Extra.push_back("-module-cache-key");
    Extra.push_back(Dep.Name + "=" + Dep.CacheKey);
  }
  if (N.OnCycle)
    Missing = "module '" + N.Name + "' is on an import cycle";
  if (!Missing.empty()) {
    N.KeyError = std::move(Missing);
    // The root alone: no key to ask the cache with.
    if (!Binary)
      for (size_t E = 0; E < 2; ++E)
        N.CommandLine.push_back(N.CacheArgs.emplace_back(std::move(Extra[E])));
    return;
  }

  if (Binary) {
    Expected<cas::ObjectRef> Key =
        storeBinaryModuleKey(*CAS->CAS, N.Name, *N.RootRef);
    if (!Key) {
      N.KeyError = toString(storeFailure(
          *CAS, "the key of module '" + N.Name + "'", Key.takeError()));
      return;
    }
    N.CacheKey = CAS->CAS->getID(*Key).toString();
    return;
  }

  FrontendInvocation &Line = *Parsed;
  Line.CASFSRoot = N.RootID;
  for (size_t E = 3; E < Extra.size(); E += 2)
    Line.ModuleCacheKeys.push_back(Extra[E]);
  if (I != 0) {
    for (const auto &[Old, New] : Inv.CachePrefixMap) {
      append_range(Extra,
                   ArrayRef<std::string>{"-cache-prefix-map", Old + "=" + New});
      Line.CachePrefixMap.emplace_back(Old, New);
    }
    if (!Inv.CASPath.empty()) {
      Line.CASPath = absolute(Inv.CASPath, CWD);
      append_range(Extra, ArrayRef<std::string>{"-cas-path", Line.CASPath});
    }
  }
  // The key's input: the main module's first source, a dependency's
  // interface or module map.
  size_t Input = 0;
  if (I != 0) {
    StringRef Own = N.Kind == TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL
                        ? StringRef(N.InterfacePath)
                        : StringRef(N.ModuleMapPath);
    auto It = find(Line.Inputs, Own);
    Input = It == Line.Inputs.end() ? 0 : It - Line.Inputs.begin();
  }
  Expected<cas::ObjectRef> Key =
      storeKeyObject(*CAS->CAS, Line, Map, Input, *N.RootRef);
  if (!Key) {
    N.KeyError = toString(storeFailure(
        *CAS, "the key of module '" + N.Name + "'", Key.takeError()));
    return;
  }
  N.CacheKey = CAS->CAS->getID(*Key).toString();
  for (std::string &E : Extra)
    N.CommandLine.push_back(N.CacheArgs.emplace_back(std::move(E)));
}
