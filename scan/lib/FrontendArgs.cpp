//===- FrontendArgs.cpp - Front-end command lines -------------------------===//

#include "FrontendArgs.h"

#include "llvm/ADT/StringRef.h"
#include "llvm/ADT/StringSwitch.h"

using namespace llvm;

namespace tovikscan {

static Error unquote(const char *Arg, bool Quoted, StringRef &Out) {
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

Expected<FrontendInvocation> parseFrontendArgs(ArrayRef<const char *> Args,
                                               bool Quoted) {
  FrontendInvocation Inv;
  for (size_t I = 0, E = Args.size(); I != E; ++I) {
    StringRef Arg;
    if (Error Err = unquote(Args[I], Quoted, Arg))
      return Err;

    if (!Arg.starts_with("-")) {
      Inv.Inputs.push_back(Arg.str());
      continue;
    }

    // Options whose value is the next element.
    std::string *Single =
        StringSwitch<std::string *>(Arg)
            .Case("-module-name", &Inv.ModuleName)
            .Case("-o", &Inv.OutputPath)
            .Case("-emit-module-path", &Inv.EmitModulePath)
            .Case("-emit-dependencies-path", &Inv.EmitDependenciesPath)
            .Case("-import-bridging-header", &Inv.BridgingHeader)
            .Default(nullptr);
    std::vector<std::string> *List = nullptr;
    if (!Single) {
      if (Arg.starts_with("-I"))
        List = &Inv.SearchPaths;
      else if (Arg.starts_with("-l"))
        List = &Inv.LinkLibraries;
    }
    // Keys and context hashes tell these apart through the flags, so they
    // stay there with their values.
    if (Arg == "-target" || Arg == "-F" || Arg == "-Fsystem") {
      if (I + 1 == E)
        return createStringError(inconvertibleErrorCode(),
                                 "missing value for front-end option '" + Arg +
                                     "'");
      StringRef Value;
      if (Error Err = unquote(Args[++I], Quoted, Value))
        return Err;
      if (Arg == "-target")
        Inv.Target = Value.str();
      else if (Arg == "-F")
        Inv.FrameworkPaths.push_back(Value.str());
      else
        Inv.SystemFrameworkPaths.push_back(Value.str());
      Inv.Flags.push_back(Arg.str());
      Inv.Flags.push_back(Value.str());
      continue;
    }
    // -FDIR stays in the flags as it is.
    if (Arg.starts_with("-F") && !Arg.starts_with("-Fsystem"))
      Inv.FrameworkPaths.push_back(Arg.drop_front(2).str());
    if (!Single && !List) {
      Inv.Flags.push_back(Arg.str());
      continue;
    }
    // -IDIR and -lNAME carry their value in the same element.
    if (List && Arg.size() > 2) {
      List->push_back(Arg.drop_front(2).str());
      continue;
    }
    if (I + 1 == E)
      return createStringError(inconvertibleErrorCode(),
                               "missing value for front-end option '" + Arg +
                                   "'");
    StringRef Value;
    if (Error Err = unquote(Args[++I], Quoted, Value))
      return Err;
    if (Single)
      *Single = Value.str();
    else
      List->push_back(Value.str());
  }
  return Inv;
}

} // namespace tovikscan
