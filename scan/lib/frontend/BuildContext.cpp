//===- BuildContext.cpp - What changes how a dependency is built ----------===//
//
// The settings of a front-end line that a dependency's own command line must
// carry, in canonical form, and the context hash over them. The two come
// from one list so that they cannot disagree: what a hash covers is exactly
// what the dependency is built with.
//
//===----------------------------------------------------------------------===//

#include "FrontendOptionTable.h"
#include "frontend/Frontend.h"

#include "llvm/Option/Arg.h"
#include "llvm/Option/ArgList.h"
#include "llvm/Option/Option.h"
#include "llvm/Support/Format.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/raw_ostream.h"
#include "llvm/Support/xxhash.h"

using namespace llvm;
using namespace llvm::opt;
using namespace tovikscan;

namespace {

// Turns a parsed front-end line into a BuildContext, then that context and a module's flags line
// into a hash. makeBuildContext passes the settings one by one to a ContextWriter, which appends
// each to Out.Args and Out.HashInput in the same call; writeClangArgs parses the -Xcc values again
// and sends them through the same writer last. The writer holds references to the invocation and
// to Out, so both must outlive it. contextHash reads the finished HashInput, while
// moduleCacheDirectory stands apart and adds nothing to the context.
class ContextWriter {
public:
  ContextWriter(const FrontendInvocation &Inv, StringRef CWD, BuildContext &Out)
      : Inv(Inv), CWD(CWD), Out(Out) {}

  /// An option and its value as two arguments.
  void option(StringRef Spelling, StringRef Value) {
    // An absent setting leaves neither its spelling nor an empty value behind, in the arguments or
    // in the hash text.
    if (Value.empty())
      return;
    Out.Args.push_back(Spelling.str());
    Out.Args.push_back(Value.str());
    hash(Spelling);
    hash(Value);
  }
  void path(StringRef Spelling, StringRef Value) {
    if (Value.empty())
      return;
    // The build needs the real path and the hash the remapped one. With CWD /a/b and the map
    // /a=/x, `-I inc` puts /a/b/inc in Args but /x/b/inc in HashInput, so checkouts in different
    // places can hash alike.
    std::string Abs = absolutePath(Value, CWD);
    Out.Args.push_back(Spelling.str());
    Out.Args.push_back(Abs);
    hash(Spelling);
    hash(remapPrefix(Abs, Inv.CachePrefixMap));
  }
  void paths(StringRef Spelling, ArrayRef<std::string> Values) {
    for (const std::string &V : Values)
      path(Spelling, V);
  }
  void flag(StringRef Flag) {
    if (Flag.empty())
      return;
    Out.Args.push_back(Flag.str());
    hash(Flag);
  }
  /// One -Xcc value: Prefix, then Path made absolute when there is one.
  void clang(StringRef Prefix, StringRef Path) {
    std::string Value =
        Path.empty() ? Prefix.str() : (Prefix + absolutePath(Path, CWD)).str();
    // ClangArgs takes the bare value; Args takes it behind an -Xcc of its own.
    Out.ClangArgs.push_back(Value);
    Out.Args.push_back("-Xcc");
    Out.Args.push_back(Value);
    hash("-Xcc");
    hash(Path.empty() ? Prefix.str()
                      : (Prefix + remapPrefix(absolutePath(Path, CWD),
                                              Inv.CachePrefixMap))
                            .str());
  }

private:
  const FrontendInvocation &Inv;
  StringRef CWD;
  BuildContext &Out;

  void hash(StringRef S) {
    // The closing NUL keeps neighbours apart: without it, "-D" then "AB" would read the same as
    // "-DA" then "B".
    Out.HashInput += S;
    Out.HashInput += '\0';
  }
};

/// The -Xcc values in canonical form: path options joined to one value
/// with the path made absolute, compiled modules left out (each dependency
/// is given its own), the rest as written.
void writeClangArgs(const FrontendInvocation &Inv, ContextWriter &W) {
  std::vector<const char *> Argv;
  for (const std::string &S : Inv.Xcc)
    Argv.push_back(S.c_str());
  unsigned MissingIndex = 0, MissingCount = 0;
  InputArgList List =
      frontendOptionTable().ParseArgs(Argv, MissingIndex, MissingCount);
  // Copied to a vector so that the loop can look ahead to the next argument's index.
  std::vector<const Arg *> Parsed(List.begin(), List.end());
  for (size_t P = 0; P < Parsed.size(); ++P) {
    const Arg &A = *Parsed[P];
    unsigned First = A.getIndex();
    unsigned End =
        P + 1 < Parsed.size() ? Parsed[P + 1]->getIndex() : Inv.Xcc.size();
    const Option &O = A.getOption();
    StringRef Name = O.getPrefixedName();
    switch (O.getID()) {
    case OPT_fmodule_file_EQ:
      continue;
    case OPT_I:
    case OPT_F:
    case OPT_fmodule_map_file_EQ:
      // With /w as the directory, `-I inc` and `-Iinc` both come out as the one value -I/w/inc.
      W.clang(Name, A.getValue());
      continue;
    case OPT_isystem:
    case OPT_iquote:
    case OPT_idirafter:
    case OPT_iframework:
    case OPT_isysroot:
    case OPT_ivfsoverlay:
    case OPT_include_:
      // These options keep the path in a separate argument, hence two -Xcc values.
      W.clang(Name, "");
      W.clang("", A.getValue());
      continue;
    default:
      // First to End covers the option and any separate values, up to where the next parsed
      // argument starts.
      for (unsigned I = First; I < End; ++I)
        W.clang(Inv.Xcc[I], "");
    }
  }
}

} // namespace

BuildContext tovikscan::makeBuildContext(const FrontendInvocation &Inv,
                                         StringRef WorkingDirectory) {
  BuildContext Out;
  ContextWriter W(Inv, WorkingDirectory, Out);
  // The order of these calls is the order of the hash text, so moving one changes the hashes.
  W.option("-target", Inv.Target);
  W.option("-target-variant", Inv.TargetVariant);
  W.option("-target-sdk-version", Inv.TargetSDKVersion);
  W.option("-target-sdk-name", Inv.TargetSDKName);
  W.path("-sdk", Inv.SDK);
  W.path("-resource-dir", Inv.ResourceDir);
  W.option("-language-mode", Inv.LanguageMode);
  for (const std::string &D : Inv.Defines)
    W.option("-D", D);
  for (const auto &[Option, Feature] : Inv.FeatureOptions)
    W.option(Option, Feature);
  W.flag(Inv.CxxInterop);
  W.paths("-I", Inv.SearchPaths);
  W.paths("-Isystem", Inv.SystemSearchPaths);
  W.paths("-F", Inv.FrameworkPaths);
  W.paths("-Fsystem", Inv.SystemFrameworkPaths);
  writeClangArgs(Inv, W);
  return Out;
}

std::string tovikscan::contextHash(const BuildContext &Context,
                                   StringRef ModuleFlags) {
  std::string Input = Context.HashInput;
  Input += '\0';
  Input += ModuleFlags;
  std::string Hex;
  // Padded to 16 digits, so the name has a fixed width: 0x2a gives 000000000000002a.
  raw_string_ostream(Hex) << format_hex_no_prefix(xxh3_64bits(Input), 16);
  return Hex;
}

std::string
tovikscan::remapPrefix(StringRef Path,
                       ArrayRef<std::pair<std::string, std::string>> Map) {
  const std::pair<std::string, std::string> *Best = nullptr;
  for (const auto &Entry : Map) {
    StringRef Old = StringRef(Entry.first).rtrim('/');
    if (Old.empty() || !Path.starts_with(Old))
      continue;
    // The size test comes first because an exact match has no character at Old.size() to read.
    if (Path.size() != Old.size() && Path[Old.size()] != '/')
      continue;
    // The strict comparison keeps the earlier entry when two prefixes are equally long.
    if (!Best || Old.size() > StringRef(Best->first).rtrim('/').size())
      Best = &Entry;
  }
  if (!Best)
    return Path.str();
  return Best->second +
         Path.drop_front(StringRef(Best->first).rtrim('/').size()).str();
}

std::string tovikscan::moduleCacheDirectory(const FrontendInvocation &Inv,
                                            StringRef WorkingDirectory) {
  if (!Inv.ModuleCachePath.empty())
    return absolutePath(Inv.ModuleCachePath, WorkingDirectory);
  // $XDG_CACHE_HOME, else $HOME/.cache.
  SmallString<256> Dir;
  if (!sys::path::cache_directory(Dir) || Dir.empty())
    return std::string();
  sys::path::append(Dir, "tovik", "ModuleCache");
  // The environment may name a relative directory, so this result is made absolute too.
  return absolutePath(Dir, WorkingDirectory);
}
