//===- FrontendArgs.cpp - Front-end command lines -------------------------===//

#include "frontend/Frontend.h"

#include "llvm/ADT/StringMap.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/ADT/StringSwitch.h"

using namespace llvm;

namespace tovikscan {

static constexpr FrontendOptionInfo OptionTable[] = {
#define FRONTEND_OPTION(ID, SPELLING, ARITY, JOINED, EQUALS, ROLE)             \
  {FrontendOptionID::ID,    SPELLING, ARITY, JOINED, EQUALS,                   \
   FrontendOptionRole::ROLE},
#include "frontend/FrontendOptions.def"
};

ArrayRef<FrontendOptionInfo> frontendOptions() { return OptionTable; }

namespace {

/// The table by spelling, and its joined options by their one letter.
struct OptionIndex {
  StringMap<const FrontendOptionInfo *> BySpelling;
  const FrontendOptionInfo *JoinedByLetter[128] = {};

  OptionIndex() {
    for (const FrontendOptionInfo &O : OptionTable) {
      BySpelling[O.Spelling] = &O;
      if (O.Joined) {
        assert(O.Spelling.size() == 2 && "joined options have one letter");
        JoinedByLetter[uint8_t(O.Spelling[1]) & 127] = &O;
      }
    }
  }

  /// The option an argument starts, and the value it carries itself, if any.
  const FrontendOptionInfo *match(StringRef Arg,
                                  std::optional<StringRef> &Inline) const {
    Inline.reset();
    auto It = BySpelling.find(Arg);
    if (It != BySpelling.end())
      return It->second;
    size_t Eq = Arg.find('=');
    if (Eq != StringRef::npos) {
      auto EqIt = BySpelling.find(Arg.take_front(Eq));
      if (EqIt != BySpelling.end() && EqIt->second->Equals) {
        Inline = Arg.drop_front(Eq + 1);
        return EqIt->second;
      }
    }
    if (Arg.size() > 2 && uint8_t(Arg[1]) < 128)
      if (const FrontendOptionInfo *O = JoinedByLetter[uint8_t(Arg[1])]) {
        Inline = Arg.drop_front(2);
        return O;
      }
    return nullptr;
  }
};

const OptionIndex &optionIndex() {
  static const OptionIndex Index;
  return Index;
}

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

/// Stores an option's (last) value where the scan looks for it. False when
/// the option only matters as written.
bool store(FrontendInvocation &Inv, FrontendOptionID ID, StringRef Value,
           std::vector<std::string> &Xcc) {
  switch (ID) {
  case FrontendOptionID::ModuleName:
    Inv.ModuleName = Value.str();
    return true;
  case FrontendOptionID::ImportPath:
    Inv.SearchPaths.push_back(Value.str());
    return true;
  case FrontendOptionID::LinkLibrary:
    Inv.LinkLibraries.push_back(Value.str());
    return true;
  case FrontendOptionID::Output:
    Inv.OutputPath = Value.str();
    return true;
  case FrontendOptionID::EmitModulePath:
    Inv.EmitModulePath = Value.str();
    return true;
  case FrontendOptionID::EmitDependenciesPath:
    Inv.EmitDependenciesPath = Value.str();
    return true;
  case FrontendOptionID::ImportBridgingHeader:
    Inv.BridgingHeader = Value.str();
    return true;
  case FrontendOptionID::CASFSRoot:
    Inv.CASFSRoot = Value.str();
    return true;
  case FrontendOptionID::CachePrefixMap:
    Inv.CachePrefixMaps.push_back(Value.str());
    return true;
  case FrontendOptionID::ModuleCacheKey:
    Inv.ModuleCacheKeys.push_back(Value.str());
    return true;
  case FrontendOptionID::CASPath:
    Inv.CASPath = Value.str();
    return true;
  // The options below also stay in Flags, as they always have: they are
  // part of what a compilation's key and context are made of.
  case FrontendOptionID::SystemImportPath:
    Inv.SystemSearchPaths.push_back(Value.str());
    return false;
  case FrontendOptionID::FrameworkPath:
    Inv.FrameworkPaths.push_back(Value.str());
    return false;
  case FrontendOptionID::SystemFrameworkPath:
    Inv.SystemFrameworkPaths.push_back(Value.str());
    return false;
  case FrontendOptionID::Target:
    Inv.Target = Value.str();
    return false;
  case FrontendOptionID::SDK:
    Inv.SDK = Value.str();
    return false;
  case FrontendOptionID::WorkingDirectory:
    Inv.WorkingDirectory = Value.str();
    return false;
  case FrontendOptionID::ModuleCachePath:
    Inv.ModuleCachePath = Value.str();
    return false;
  case FrontendOptionID::TovikVersion:
  case FrontendOptionID::LanguageMode:
    Inv.LanguageMode = Value.str();
    return false;
  case FrontendOptionID::Define:
    Inv.Defines.push_back(Value.str());
    return false;
  case FrontendOptionID::EnableUpcomingFeature:
  case FrontendOptionID::EnableExperimentalFeature:
    Inv.Features.push_back(Value.str());
    return false;
  case FrontendOptionID::Xcc:
    Xcc.push_back(Value.str());
    return false;
  default:
    return false;
  }
}

} // namespace

Expected<FrontendInvocation> parseFrontendArgs(ArrayRef<const char *> Args,
                                               bool Quoted) {
  const OptionIndex &Index = optionIndex();
  FrontendInvocation Inv;
  std::vector<std::string> Xcc;
  for (size_t I = 0, E = Args.size(); I != E; ++I) {
    StringRef Arg;
    if (Error Err = unquote(Args[I], Quoted, Arg))
      return Err;

    if (!Arg.starts_with("-")) {
      Inv.Inputs.push_back(Arg.str());
      continue;
    }
    std::optional<StringRef> Inline;
    const FrontendOptionInfo *O = Index.match(Arg, Inline);
    if (!O) {
      Inv.Flags.push_back(Arg.str());
      continue;
    }

    // The values: the one the argument carries, then the elements after it.
    SmallVector<StringRef, 2> Values;
    if (Inline)
      Values.push_back(*Inline);
    while (Values.size() < O->Arity) {
      if (I + 1 == E)
        return createStringError(inconvertibleErrorCode(),
                                 "missing value for front-end option '" +
                                     O->Spelling + "'");
      StringRef Value;
      if (Error Err = unquote(Args[++I], Quoted, Value))
        return Err;
      Values.push_back(Value);
    }

    bool Kept = false;
    for (StringRef Value : Values)
      Kept |= store(Inv, O->ID, Value, Xcc);
    if (Kept || O->Role != FrontendOptionRole::Setting)
      continue;
    Inv.Flags.push_back(Arg.str());
    for (size_t V = Inline ? 1 : 0; V < Values.size(); ++V)
      Inv.Flags.push_back(Values[V].str());
  }
  Inv.Clang = parseClangArgs(Xcc);
  return Inv;
}

ClangArgs parseClangArgs(ArrayRef<std::string> Args) {
  ClangArgs Result;
  for (size_t I = 0; I < Args.size(); ++I) {
    StringRef Arg = Args[I];
    std::vector<std::string> *List =
        StringSwitch<std::vector<std::string> *>(Arg.take_front(2))
            .Case("-I", &Result.SearchPaths)
            .Case("-F", &Result.FrameworkPaths)
            .Case("-D", &Result.Defines)
            .Default(nullptr);
    if (List) {
      if (Arg.size() > 2)
        List->push_back(Arg.drop_front(2).str());
      else if (I + 1 < Args.size())
        List->push_back(Args[++I]);
      continue;
    }
    if (Arg.consume_front("-fmodule-map-file="))
      Result.ModuleMapFiles.push_back(Arg.str());
  }
  return Result;
}

} // namespace tovikscan
