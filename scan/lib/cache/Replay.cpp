//===- Replay.cpp - Replaying cached compilations -------------------------===//
//
// A replay writes every output whose kind the invocation gives a path for,
// all of them or none (OutputFiles.h).
//
//===----------------------------------------------------------------------===//

#include "Operations.h"
#include "OutputFiles.h"

#include "llvm/ADT/StringSwitch.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/raw_ostream.h"

using namespace llvm;
using namespace tovikscan;

/// The path the invocation names for an output kind; empty when none.
static StringRef pathForKind(const FrontendInvocation &Inv, StringRef Kind) {
  return StringSwitch<StringRef>(Kind)
      .Case("object", Inv.OutputPath)
      .Case("tovikmodule", Inv.EmitModulePath)
      .Case("dependencies", Inv.EmitDependenciesPath)
      .Default("");
}

/// Checks every output the replay will use against its ID before anything is
/// written, so that damaged content is never written as if intact.
static Error verifyOutputs(const FrontendInvocation &Inv,
                           tovikscan_cached_compilation_s &Compilation) {
  for (const tovikscan_cached_output_s &Output : Compilation.Outputs)
    if (Output.Name == DiagnosticsOutputName ||
        !pathForKind(Inv, Output.Name).empty())
      if (Error E =
              verifyObject(*Compilation.CAS->CAS, Output.Ref, Compilation.CAS))
        return E;
  return Error::success();
}

Error tovikscan::replayCompilation(const FrontendInvocation &Inv,
                                   tovikscan_cached_compilation_s &Compilation,
                                   std::string &Stdout, std::string &Stderr) {
  if (Error E = verifyOutputs(Inv, Compilation))
    return E;
  cas::ObjectStore &CAS = *Compilation.CAS->CAS;
  std::vector<OutputRequest> Requests;
  for (const tovikscan_cached_output_s &Output : Compilation.Outputs) {
    bool IsDiagnostics = Output.Name == DiagnosticsOutputName;
    StringRef Path = pathForKind(Inv, Output.Name);
    if (!IsDiagnostics && Path.empty())
      continue;
    auto Proxy = CAS.getProxy(Output.Ref);
    if (!Proxy)
      return Proxy.takeError();
    if (IsDiagnostics) {
      if (Error E = decodeDiagnostics(Proxy->getData(), Stdout, Stderr))
        return E;
      continue;
    }
    // The data stays valid while the store is open.
    Requests.push_back({Output.Name, Path, Proxy->getData()});
  }

  std::vector<std::string> Inputs = Inv.Inputs;
  if (!Inv.BridgingHeader.empty())
    Inputs.push_back(Inv.BridgingHeader);
  return writeOutputs(Requests, Inputs);
}
