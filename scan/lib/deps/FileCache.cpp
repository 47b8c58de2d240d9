//===- FileCache.cpp - What a scanner keeps between scans -----------------===//

#include "FileCache.h"
#include "GraphBuilder.h"

#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/Path.h"

using namespace llvm;
using namespace tovikscan;

// Reads sources, module maps and directories for a scanner, with caches that are asked by path and
// file status. Read and parse errors are stored as text in the summaries, so a bad file still
// yields one. warmFiles works ahead of the making of a plan, following imports level by level from
// the inputs until none are left or Done is set; its only result is what the scanner then holds.
static std::string readFile(StringRef Path,
                            std::unique_ptr<MemoryBuffer> &Out) {
  auto Buffer = readRegularFile(Path);
  if (!Buffer)
    return toString(Buffer.takeError());
  Out = std::move(*Buffer);
  return std::string();
}

// Only the leading run of blank and // lines is searched; the first other line ends it. An empty
// result means no flags line, or one with nothing after the marker.
std::string tovikscan::findModuleFlags(StringRef Text) {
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

SourceSummary tovikscan_scanner_s::readSource(StringRef Path) {
  SourceSummary S;
  std::unique_ptr<MemoryBuffer> Buffer;
  S.ReadError = readFile(Path, Buffer);
  if (Buffer) {
    S.Imports = readImports(Buffer->getBuffer());
    S.ModuleFlags = findModuleFlags(Buffer->getBuffer());
  }
  if (S.ModuleFlags.empty())
    return S;
  // A bridging header named in the flags is relative to the interface's directory, not the working
  // directory: with Path /m/A.tovikinterface, B.h becomes /m/B.h.
  StringRef Dir = sys::path::parent_path(Path);
  S.ModuleFlagsArgs = splitFlagsLine(S.ModuleFlags);
  std::vector<std::string> &Words = S.ModuleFlagsArgs;
  for (size_t F = 0; F < Words.size(); ++F) {
    if (Words[F] == "-import-bridging-header" && F + 1 < Words.size())
      Words[F + 1] = absolutePath(Words[F + 1], Dir);
    else if (StringRef(Words[F]).starts_with("-import-bridging-header="))
      Words[F] = "-import-bridging-header=" +
                 absolutePath(StringRef(Words[F]).drop_front(24), Dir);
  }
  // The pointers are taken after the rewriting above, because assigning to a word can move its
  // characters.
  std::vector<const char *> Argv;
  for (const std::string &Word : Words)
    Argv.push_back(Word.c_str());
  Expected<FrontendInvocation> Flags = parseFrontendArgs(Argv, false);
  if (Flags)
    S.Flags = std::move(*Flags);
  else
    S.FlagsError = toString(Flags.takeError());
  return S;
}

std::shared_ptr<const DirectoryListing>
tovikscan_scanner_s::listDirectory(StringRef Path, PlanFacts *Facts) {
  sys::fs::file_status St;
  std::error_code EC = sys::fs::status(Path, St);
  // Recorded before the outcome is tested, so a missing directory is reported to the plan's facts
  // too.
  if (Facts)
    Facts->saw(Path, EC, St);
  if (EC || !sys::fs::is_directory(St))
    return std::make_shared<DirectoryListing>();
  auto List = [&] {
    DirectoryListing L;
    std::error_code EC;
    for (sys::fs::directory_iterator It(Path, EC), End; It != End && !EC;
         It.increment(EC)) {
      sys::fs::file_type Type = It->type();
      // The entry type does not tell what a link leads to, so status follows it: a linked
      // directory goes to Directories. A dangling link keeps its type and lands in Names.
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
  // A directory changed within the last two seconds is listed afresh and not cached: another
  // change could leave the same timestamp, and the cached list would then pass for current. One
  // changed five seconds ago goes through the cache.
  if (std::chrono::system_clock::now() - St.getLastModificationTime() <
      std::chrono::seconds(2))
    return std::make_shared<const DirectoryListing>(List());
  return Directories.get(Path, St, List);
}

std::shared_ptr<const ModuleMapSummary>
tovikscan_scanner_s::summarizeModuleMap(StringRef Path,
                                        const sys::fs::file_status &St) {
  return ModuleMaps.get(Path, St, [&] {
    ModuleMapSummary S;
    std::unique_ptr<MemoryBuffer> Buffer;
    S.ReadError = readFile(Path, Buffer);
    if (Buffer)
      S.File = parseModuleMap(Buffer->getBuffer(), Path);
    return S;
  });
}

tovikscan_scanner_s::SharedPlan::~SharedPlan() = default;

void tovikscan::warmFiles(tovikscan_scanner_s &Scanner,
                          const FrontendInvocation &Inv,
                          StringRef WorkingDirectory,
                          const std::atomic<bool> &Done) {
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
      // Conditions are not evaluated here, so an import in an inactive clause is followed as well.
      for (const ImportDecl &D : S->Imports.Imports) {
        // Each module name is handled once over the whole walk, which also ends import cycles.
        if (!Seen.insert(D.Module).second)
          continue;
        std::string File = D.Module + ".tovikinterface";
        for (auto &[Dir, Listing] : Dirs)
          if (Listing->Names.contains(File)) {
            // The first search path that holds the file wins.
            Next.push_back(absolutePath(File, Dir));
            break;
          }
      }
    }
    Level = std::move(Next);
    // A moved-from vector is valid but not surely empty; clear makes it ready for the next level.
    Next.clear();
  }
}
