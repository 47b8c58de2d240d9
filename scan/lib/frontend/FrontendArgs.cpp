//===- FrontendArgs.cpp - Front-end command lines -------------------------===//
//
// Reads an argument vector with the option table of FrontendOptions.td
// (LLVM's Option library), then sorts what each option says into the fields
// that keys and scans use.
//
//===----------------------------------------------------------------------===//

#include "FrontendOptionTable.h"
#include "frontend/Frontend.h"

#include "llvm/Option/Arg.h"
#include "llvm/Option/ArgList.h"
#include "llvm/Option/Option.h"
#include "llvm/Support/Path.h"

using namespace llvm;
using namespace llvm::opt;
using namespace tovikscan;

#define OPTTABLE_STR_TABLE_CODE
#include "FrontendOptions.inc"
#undef OPTTABLE_STR_TABLE_CODE

#define OPTTABLE_PREFIXES_TABLE_CODE
#include "FrontendOptions.inc"
#undef OPTTABLE_PREFIXES_TABLE_CODE

namespace {

constexpr OptTable::Info InfoTable[] = {
#define OPTION(...) LLVM_CONSTRUCT_OPT_INFO(__VA_ARGS__),
#include "FrontendOptions.inc"
#undef OPTION
};

class FrontendOptTable : public GenericOptTable {
public:
  // Case matters: -I is not -i, -Isystem not -isystem.
  FrontendOptTable()
      : GenericOptTable(OptionStrTable, OptionPrefixesTable, InfoTable,
                        /*IgnoreCase=*/false) {}
};

Error unquote(const char *Arg, bool Quoted, StringRef &Out) {
  StringRef Text = Arg ? StringRef(Arg) : StringRef();
  if (!Quoted) {
    Out = Text;
    return Error::success();
  }
  if (Text.size() < 2 || !Text.starts_with("\"") || !Text.ends_with("\""))
    return createStringError(inconvertibleErrorCode(),
                             "front-end argument is not quoted: '" + Text +
                                 "'");
  Out = Text.drop_front().drop_back();
  return Error::success();
}

/// NAME=PATH, or nothing when there is no '=' or no name.
std::optional<std::pair<std::string, std::string>> namePath(StringRef V) {
  auto [Name, Path] = V.split('=');
  if (Name.empty() || Name.size() == V.size())
    return std::nullopt;
  return std::make_pair(Name.str(), Path.str());
}

/// Sorts one Clang option into Out; false when it names nothing a scan
/// reads.
bool storeClang(ClangArgs &Out, unsigned ID, StringRef Value,
                std::vector<std::string> &Malformed) {
  switch (ID) {
  case OPT_I:
    Out.SearchPaths.push_back(Value.str());
    return true;
  case OPT_isystem:
  case OPT_iquote:
  case OPT_idirafter:
    Out.SystemSearchPaths.push_back(Value.str());
    return true;
  case OPT_F:
    Out.FrameworkPaths.push_back(Value.str());
    return true;
  case OPT_iframework:
    Out.SystemFrameworkPaths.push_back(Value.str());
    return true;
  case OPT_D:
    Out.Defines.push_back(Value.str());
    return true;
  case OPT_fmodule_map_file_EQ:
    Out.ModuleMapFiles.push_back(Value.str());
    return true;
  case OPT_fmodule_file_EQ:
    // A compiled module named by its path alone says nothing of its name.
    if (auto NP = namePath(Value))
      Out.ModuleFiles.push_back(std::move(*NP));
    return true;
  case OPT_isysroot:
    Out.Sysroot = Value.str();
    return true;
  case OPT_fmodule_name_EQ:
    Out.ModuleName = Value.str();
    return true;
  case OPT_x:
    Out.Language = Value.str();
    return true;
  default:
    return false;
  }
}

/// Stores an option's value where keys and scans look for it. False when
/// the option also stays among the flags as written.
bool store(FrontendInvocation &Inv, const Arg &A) {
  unsigned ID = A.getOption().getID();
  StringRef Value = A.getNumValues() ? StringRef(A.getValue()) : StringRef();
  switch (ID) {
  case OPT_module_name:
    Inv.ModuleName = Value.str();
    return true;
  case OPT_I:
    Inv.SearchPaths.push_back(Value.str());
    return true;
  case OPT_l:
    Inv.LinkLibraries.push_back(Value.str());
    return true;
  case OPT_o:
    Inv.OutputPath = Value.str();
    return true;
  case OPT_emit_module_path:
    Inv.EmitModulePath = Value.str();
    return true;
  case OPT_emit_dependencies_path:
    Inv.EmitDependenciesPath = Value.str();
    return true;
  case OPT_import_bridging_header:
    Inv.BridgingHeader = Value.str();
    return true;
  // The cache's own options: none of them is part of what is compiled
  // (the root enters a key as its reference, paths enter remapped).
  case OPT_cas_fs_root:
    Inv.CASFSRoot = Value.str();
    return true;
  case OPT_module_cache_key:
    Inv.ModuleCacheKeys.push_back(Value.str());
    return true;
  case OPT_cas_path:
    Inv.CASPath = Value.str();
    return true;
  case OPT_cache_prefix_map:
    if (auto NP = namePath(Value))
      Inv.CachePrefixMap.push_back(std::move(*NP));
    else
      Inv.Malformed.push_back(("-cache-prefix-map " + Value).str());
    return true;
  // The options below also stay in Flags, as written: they are part of
  // what a compilation's key is made of.
  case OPT_Isystem:
    Inv.SystemSearchPaths.push_back(Value.str());
    return false;
  case OPT_F:
    Inv.FrameworkPaths.push_back(Value.str());
    return false;
  case OPT_Fsystem:
    Inv.SystemFrameworkPaths.push_back(Value.str());
    return false;
  case OPT_target:
  case OPT_triple:
    Inv.Target = Value.str();
    return false;
  case OPT_target_variant:
    Inv.TargetVariant = Value.str();
    return false;
  case OPT_target_sdk_version:
    Inv.TargetSDKVersion = Value.str();
    return false;
  case OPT_target_sdk_name:
    Inv.TargetSDKName = Value.str();
    return false;
  case OPT_sdk:
    Inv.SDK = Value.str();
    return false;
  case OPT_resource_dir:
    Inv.ResourceDir = Value.str();
    return false;
  case OPT_working_directory:
    Inv.WorkingDirectory = Value.str();
    return false;
  case OPT_module_cache_path:
    Inv.ModuleCachePath = Value.str();
    return false;
  case OPT_library_level:
    Inv.LibraryLevel = Value.str();
    return false;
  case OPT_user_module_version:
    Inv.UserModuleVersion = Value.str();
    return false;
  case OPT_tovik_version:
  case OPT_language_mode:
    Inv.LanguageMode = Value.str();
    return false;
  case OPT_D:
    Inv.Defines.push_back(Value.str());
    return false;
  case OPT_enable_upcoming_feature:
  case OPT_enable_experimental_feature:
    Inv.FeatureOptions.emplace_back(A.getOption().getPrefixedName().str(),
                                    Value.str());
    Inv.Features.push_back(Value.str());
    return false;
  case OPT_enable_experimental_cxx_interop:
    Inv.CxxInterop = "-enable-experimental-cxx-interop";
    return false;
  case OPT_cxx_interoperability_mode_EQ:
    Inv.CxxInterop = ("-cxx-interoperability-mode=" + Value).str();
    return false;
  case OPT_module_file:
    if (auto NP = namePath(Value))
      Inv.ModuleFiles.push_back(std::move(*NP));
    else
      Inv.Malformed.push_back(("-module-file " + Value).str());
    return false;
  case OPT_primary_file:
    Inv.Inputs.push_back(Value.str());
    return false;
  case OPT_Xcc:
    Inv.Xcc.push_back(Value.str());
    return false;
  case OPT_compile_module_from_interface:
    Inv.CompileModuleFromInterface = true;
    return false;
  case OPT_emit_pcm:
    Inv.EmitPCM = true;
    return false;
  default:
    // A Clang module's own line says where its Clang modules are.
    storeClang(Inv.Clang, ID, Value, Inv.Malformed);
    return false;
  }
}

} // namespace

const OptTable &tovikscan::frontendOptionTable() {
  static const FrontendOptTable Table;
  return Table;
}

Expected<FrontendInvocation>
tovikscan::parseFrontendArgs(ArrayRef<const char *> Args, bool Quoted) {
  std::vector<StringRef> Plain(Args.size());
  for (size_t I = 0; I < Args.size(); ++I)
    if (Error Err = unquote(Args[I], Quoted, Plain[I]))
      return Err;
  // The table reads NUL-terminated strings.
  std::vector<std::string> Owned(Plain.begin(), Plain.end());
  std::vector<const char *> Argv;
  for (const std::string &S : Owned)
    Argv.push_back(S.c_str());

  unsigned MissingIndex = 0, MissingCount = 0;
  InputArgList List =
      frontendOptionTable().ParseArgs(Argv, MissingIndex, MissingCount);
  if (MissingCount)
    return createStringError(inconvertibleErrorCode(),
                             "missing value for front-end option '" +
                                 Owned[MissingIndex] + "'");

  // The table skips empty arguments; each is an input, in its place.
  std::vector<const Arg *> At(Owned.size(), nullptr);
  for (const Arg *A : List)
    At[A->getIndex()] = A;
  FrontendInvocation Inv;
  for (unsigned I = 0; I < Owned.size();) {
    const Arg *A = At[I];
    if (!A) {
      Inv.Inputs.push_back(Owned[I++]);
      continue;
    }
    const Option &O = A->getOption();
    // The elements of the vector that the argument spans, as written: an
    // alias (-sdk=PATH) is read by its own kind.
    const Option &Spelled = A->getAlias() ? A->getAlias()->getOption() : O;
    unsigned Span = 1;
    switch (Spelled.getKind()) {
    case Option::SeparateClass:
    case Option::JoinedAndSeparateClass:
      Span = 2;
      break;
    case Option::JoinedOrSeparateClass:
      Span = Owned[I].size() == A->getSpelling().size() ? 2 : 1;
      break;
    default:
      break;
    }
    unsigned First = I;
    I = std::min<unsigned>(I + Span, Owned.size());
    if (O.getKind() == Option::InputClass) {
      // A lone dash is a flag, as every argument that starts with one.
      if (Owned[First] == "-")
        Inv.Flags.push_back("-");
      else
        Inv.Inputs.push_back(Owned[First]);
      continue;
    }
    if (O.getKind() == Option::UnknownClass) {
      Inv.Flags.push_back(Owned[First]);
      continue;
    }
    if (store(Inv, *A) || O.matches(OPT_output))
      continue;
    for (unsigned E = First; E < I; ++E)
      Inv.Flags.push_back(Owned[E]);
  }
  Inv.Clang = [&] {
    ClangArgs Own = std::move(Inv.Clang);
    ClangArgs FromXcc = parseClangArgs(Inv.Xcc);
    // The line's own Clang options come first, then those of -Xcc.
    auto Join = [](auto &To, auto &From) {
      To.insert(To.end(), From.begin(), From.end());
    };
    Join(Own.SearchPaths, FromXcc.SearchPaths);
    Join(Own.SystemSearchPaths, FromXcc.SystemSearchPaths);
    Join(Own.FrameworkPaths, FromXcc.FrameworkPaths);
    Join(Own.SystemFrameworkPaths, FromXcc.SystemFrameworkPaths);
    Join(Own.Defines, FromXcc.Defines);
    Join(Own.ModuleMapFiles, FromXcc.ModuleMapFiles);
    Join(Own.ModuleFiles, FromXcc.ModuleFiles);
    if (!FromXcc.Sysroot.empty())
      Own.Sysroot = FromXcc.Sysroot;
    if (!FromXcc.ModuleName.empty())
      Own.ModuleName = FromXcc.ModuleName;
    if (!FromXcc.Language.empty())
      Own.Language = FromXcc.Language;
    return Own;
  }();
  return Inv;
}

ClangArgs tovikscan::parseClangArgs(ArrayRef<std::string> Args) {
  std::vector<const char *> Argv;
  for (const std::string &S : Args)
    Argv.push_back(S.c_str());
  unsigned MissingIndex = 0, MissingCount = 0;
  // A value missing at the end of the -Xcc values is Clang's to report.
  InputArgList List =
      frontendOptionTable().ParseArgs(Argv, MissingIndex, MissingCount);
  ClangArgs Result;
  std::vector<std::string> Malformed;
  for (const Arg *A : List)
    if (A->getNumValues() && A->getOption().getKind() != Option::InputClass &&
        A->getOption().getKind() != Option::UnknownClass)
      storeClang(Result, A->getOption().getID(), A->getValue(), Malformed);
  return Result;
}

std::vector<std::string> tovikscan::splitFlagsLine(StringRef Line) {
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

std::string tovikscan::absolutePath(StringRef Path, StringRef Base) {
  SmallString<256> P(Path);
  if (!sys::path::is_absolute(P)) {
    SmallString<256> Full(Base);
    sys::path::append(Full, P);
    P = Full;
  }
  sys::path::remove_dots(P, /*remove_dot_dot=*/true);
  return std::string(P);
}
