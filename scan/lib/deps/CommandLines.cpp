//===- CommandLines.cpp - How each module of a plan is built --------------===//
//
// Once the graph is complete, every dependency gets its context hash, its
// compiled module's path in the module cache and the command line that
// builds it there: the build's settings (BuildContext), what the module
// itself says, and the compiled module of each of its dependencies, by name.
// A build runs these lines in dependency order and needs nothing else; a
// line scanned again finds the same dependencies.
//
//===----------------------------------------------------------------------===//

#include "GraphBuilder.h"

#include "llvm/ADT/STLExtras.h"

using namespace llvm;
using namespace tovikscan;

bool GraphBuilder::makeCommandLines() {
  std::string BuildHash = contextHash(Context, "");
  StringMap<std::string> HashByFlags;
  // Paths first: a module's line names its dependencies' compiled modules.
  for (size_t I = 0; I < Nodes.size(); ++I) {
    ModuleNode &N = Nodes[I];
    if (N.Kind == TOVIKSCAN_DEPENDENCY_INFO_TOVIK_BINARY)
      continue;
    bool Clang = N.Kind == TOVIKSCAN_DEPENDENCY_INFO_CLANG;
    if (Clang || N.ModuleFlags.empty()) {
      N.ContextHash = BuildHash;
    } else {
      // Interfaces of one vendor tend to share one flags line.
      std::string &Hash = HashByFlags[N.ModuleFlags];
      if (Hash.empty())
        Hash = contextHash(Context, N.ModuleFlags);
      N.ContextHash = Hash;
    }
    if (I == 0)
      continue; // the main module's output is its own line's
    const StringMap<std::string> &Named =
        Clang ? ClangModuleFiles : ModuleFiles;
    if (auto It = Named.find(N.Name); It != Named.end()) {
      N.ModulePath = It->second;
      continue;
    }
    // One path per module and context, never beside the interface or the
    // module map: those are a vendor's, an SDK's or a package's sources.
    if (ModuleCache.empty())
      return fail("no module cache for module '" + N.Name +
                  "': give -module-cache-path (neither $XDG_CACHE_HOME nor a "
                  "home directory is known)");
    SmallString<256> Path(ModuleCache);
    sys::path::append(Path, N.Name + "-" + N.ContextHash +
                                (Clang ? ".pcm" : ".tovikmodule"));
    N.ModulePath = std::string(Path);
  }
  // How a dependent names each module's compiled module: made once per
  // module, not once per edge.
  if (!Inv.SDK.empty())
    Sysroot = absolute(Inv.SDK, CWD);
  CompiledArgs.resize(Nodes.size());
  for (size_t I = 0; I < Nodes.size(); ++I)
    CompiledArgs[I] =
        Nodes[I].Kind == TOVIKSCAN_DEPENDENCY_INFO_CLANG
            ? "-fmodule-file=" + Nodes[I].Name + "=" + Nodes[I].ModulePath
            : Nodes[I].Name + "=" + Nodes[I].ModulePath;
  for (size_t I = 1; I < Nodes.size(); ++I) {
    ModuleNode &N = Nodes[I];
    if (N.Kind == TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL)
      N.CommandLine = textualCommandLine(N);
    else if (N.Kind == TOVIKSCAN_DEPENDENCY_INFO_CLANG)
      N.CommandLine = clangCommandLine(N);
  }
  return true;
}

/// `-compile-module-from-interface -module-name X -o PATH`, the interface's
/// flags line, the build's settings (which win where an option has one
/// value, as they do for the build's own modules), the module cache, the
/// compiled module of each dependency, then the interface.
std::vector<StringRef>
GraphBuilder::textualCommandLine(const ModuleNode &N) const {
  std::vector<StringRef> CL = {"-compile-module-from-interface", "-module-name",
                               N.Name, "-o", N.ModulePath};
  append_range(CL, N.ModuleFlagsArgs);
  append_range(CL, Context.Args);
  if (!ModuleCache.empty())
    append_range(CL, ArrayRef<StringRef>{"-module-cache-path", ModuleCache});
  CL.reserve(CL.size() + 2 * N.Deps.size() + 1);
  for (unsigned D : N.Deps) {
    CL.push_back(Nodes[D].Kind == TOVIKSCAN_DEPENDENCY_INFO_CLANG
                     ? "-Xcc"
                     : "-module-file");
    CL.push_back(CompiledArgs[D]);
  }
  CL.push_back(N.InterfacePath);
  return CL;
}

/// `-emit-pcm -fmodule-name=X -o PATH -target TRIPLE`, the SDK as the
/// sysroot, every place the build finds Clang modules in as a Clang option
/// (the front end's -I and -F paths are Clang's too), the build's -Xcc
/// options, the compiled module of each module it uses, then its map.
std::vector<StringRef> GraphBuilder::clangCommandLine(ModuleNode &N) const {
  N.ModuleNameArg = "-fmodule-name=" + N.Name;
  std::vector<StringRef> CL = {"-emit-pcm", N.ModuleNameArg, "-o",
                               N.ModulePath};
  // A build that names no target builds for the host, and so does Clang.
  if (!Inv.Target.empty())
    append_range(CL, ArrayRef<StringRef>{"-target", Inv.Target});
  if (!Inv.SDK.empty())
    append_range(CL, ArrayRef<StringRef>{"-isysroot", Sysroot});
  if (Features->has("cplusplus") && Inv.Clang.Language.empty())
    append_range(CL, ArrayRef<StringRef>{"-x", "c++"});
  using O = SearchLocation::Origin;
  for (const SearchLocation &L : Locations) {
    switch (L.From) {
    case O::FromI:
      append_range(CL, ArrayRef<StringRef>{"-I", L.Path});
      break;
    case O::FromIsystem:
    case O::FromResource:
      append_range(CL, ArrayRef<StringRef>{"-isystem", L.Path});
      break;
    case O::FromF:
      append_range(CL, ArrayRef<StringRef>{"-F", L.Path});
      break;
    case O::FromFsystem:
      append_range(CL, ArrayRef<StringRef>{"-iframework", L.Path});
      break;
    case O::FromSDK:       // -isysroot
    case O::FromClangArgs: // below, as the build gives them
      break;
    }
  }
  append_range(CL, Context.ClangArgs);
  for (unsigned D : N.Deps)
    CL.push_back(CompiledArgs[D]);
  CL.push_back(N.ModuleMapPath);
  return CL;
}
