//===- Replay.cpp - Replaying cached compilations -------------------------===//
//
// A replay writes every output whose kind the invocation gives a path for,
// all of them or none (OutputFiles.h).
//
//===----------------------------------------------------------------------===//

#include "FrontendArgs.h"
#include "Internal.h"
#include "OutputFiles.h"

#include "llvm/ADT/StringSwitch.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/raw_ostream.h"

using namespace llvm;
using namespace tovikscan;

// Replays a cached compilation for a parsed frontend command line. An instance holds the parsed
// invocation and can serve several replays; each successful one yields a result with the decoded
// stdout and stderr text. replay() first verifies the objects it will use, then gathers the file
// outputs as requests while decoding diagnostics into the result, and hands the requests to
// writeOutputs() in one call at the end. Instances and results belong to the caller, who frees
// them with the matching dispose function.
struct tovikscan_cache_replay_instance_s {
  FrontendInvocation Invocation;
};

struct tovikscan_cache_replay_result_s {
  std::string Stdout;
  std::string Stderr;
};

tovikscan_cache_replay_instance_t
tovikscan_cache_replay_instance_create(int Argc, const char **Argv,
                                       tovikscan_string_ref_t *Error) {
  clearError(Error);
  // A negative Argc counts as no arguments. The arguments are read as unquoted, unlike those of a
  // scan.
  auto Inv = parseFrontendArgs(ArrayRef(Argv, Argc > 0 ? Argc : 0), false);
  if (!Inv) {
    reportError(Inv.takeError(), Error);
    return nullptr;
  }
  return new tovikscan_cache_replay_instance_s{std::move(*Inv)};
}

void tovikscan_cache_replay_instance_dispose(
    tovikscan_cache_replay_instance_t Instance) {
  delete Instance;
}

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
  // This must select the same outputs as replay(). If the invocation names just an object path, a
  // cached "dependencies" output is neither verified nor written, so damage there doesn't fail the
  // replay.
  for (const tovikscan_cached_output_s &Output : Compilation.Outputs)
    if (Output.Name == DiagnosticsOutputName ||
        !pathForKind(Inv, Output.Name).empty())
      if (Error E =
              verifyObject(*Compilation.CAS->CAS, Output.Ref, Compilation.CAS))
        return E;
  return Error::success();
}

static Error replay(const FrontendInvocation &Inv,
                    tovikscan_cached_compilation_s &Compilation,
                    tovikscan_cache_replay_result_s &Result) {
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
      // Diagnostics have no path; they go to the caller through Result.
      if (Error E =
              decodeDiagnostics(Proxy->getData(), Result.Stdout, Result.Stderr))
        return E;
      continue;
    }
    // The data stays valid while the store is open.
    Requests.push_back({Output.Name, Path, Proxy->getData()});
  }

  // Copied because the bridging header, which the invocation keeps apart from its inputs, is added
  // to the list.
  std::vector<std::string> Inputs = Inv.Inputs;
  if (!Inv.BridgingHeader.empty())
    Inputs.push_back(Inv.BridgingHeader);
  // Comes after the loop, so an object that can't be loaded or diagnostics that can't be decoded
  // end the replay before this call.
  return writeOutputs(Requests, Inputs);
}

tovikscan_cache_replay_result_t
tovikscan_cache_replay_compilation(tovikscan_cache_replay_instance_t Instance,
                                   tovikscan_cached_compilation_t Compilation,
                                   tovikscan_string_ref_t *Error) {
  clearError(Error);
  auto Result = std::make_unique<tovikscan_cache_replay_result_s>();
  // Instance and Compilation must not be null. The type is written llvm::Error because the
  // parameter Error hides the short name. On failure the unique_ptr frees the result, with any
  // text already decoded into it.
  if (llvm::Error E = replay(Instance->Invocation, *Compilation, *Result)) {
    reportError(std::move(E), Error);
    return nullptr;
  }
  return Result.release();
}

tovikscan_string_ref_t
tovikscan_cache_replay_result_get_stdout(tovikscan_cache_replay_result_t R) {
  // Points into the result, so it is valid until the result is disposed of.
  return {R->Stdout.c_str(), R->Stdout.size()};
}

tovikscan_string_ref_t
tovikscan_cache_replay_result_get_stderr(tovikscan_cache_replay_result_t R) {
  return {R->Stderr.c_str(), R->Stderr.size()};
}

void tovikscan_cache_replay_result_dispose(tovikscan_cache_replay_result_t R) {
  delete R;
}
