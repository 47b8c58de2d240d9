//===- CacheAPI.cpp - The compilation cache's C interface -----------------===//

#include "Operations.h"
#include "remote/Remote.h"

#include <cstring>

using namespace llvm;
using namespace tovikscan;

// Exposes the compilation cache to C callers as opaque handles and strings. Options produce a
// store handle, the handle turns command lines into keys, and a key is what compilations are
// recorded and queried under; a queried compilation can be inspected output by output or replayed
// to disk. Calls that take an Error argument clear it first and fill it on failure, so llvm::Error
// and Expected stay on the C++ side. Handles given out are heap objects that the caller releases
// with the matching dispose call.
CacheHandle::CacheHandle() = default;
CacheHandle::~CacheHandle() {
  // The scanner is made lazily by keyScanner(), which computeKey() calls only for a line that
  // names no root. A handle used just for queries has none to dispose of.
  if (KeyScanner)
    tovikscan_scanner_dispose(KeyScanner);
}

//===----------------------------------------------------------------------===//
// CAS handles
//===----------------------------------------------------------------------===//

tovikscan_cas_options_t tovikscan_cas_options_create(void) {
  return new tovikscan_cas_options_s();
}

void tovikscan_cas_options_dispose(tovikscan_cas_options_t Options) {
  delete Options;
}

void tovikscan_cas_options_set_ondisk_path(tovikscan_cas_options_t Options,
                                           const char *Path) {
  Options->OnDiskPath = Path ? Path : "";
}

void tovikscan_cas_options_set_remote_cache(tovikscan_cas_options_t Options,
                                            const char *URL) {
  Options->RemoteCache = URL ? URL : "";
}

tovikscan_cas_t
tovikscan_cas_create_from_options(tovikscan_cas_options_t Options,
                                  tovikscan_string_ref_t *Error) {
  clearError(Error);
  auto CAS = std::make_unique<CacheHandle>();
  // An empty URL, which is also what a null one was stored as, leaves the handle without a remote
  // cache.
  if (!Options->RemoteCache.empty())
    CAS->Remote = RemoteCache::create(Options->RemoteCache);
  // Until release() below, the unique_ptr owns the handle, so a store that fails to open takes the
  // half-built handle with it. Options is only read and stays the caller's to dispose of.
  if (llvm::Error E = openStore(Options->OnDiskPath, *CAS)) {
    reportError(std::move(E), Error);
    return nullptr;
  }
  return CAS.release();
}

// Cached outputs reach the store through a plain pointer to this handle, so dispose of it only
// once no output will be asked for its ID, its state or its content.
void tovikscan_cas_dispose(tovikscan_cas_t CAS) { delete CAS; }

//===----------------------------------------------------------------------===//
// Keys
//===----------------------------------------------------------------------===//

static tovikscan_string_ref_t finishKey(Expected<std::string> Key,
                                        tovikscan_string_ref_t *Error) {
  if (!Key) {
    reportError(Key.takeError(), Error);
    return emptyString();
  }
  return createString(*Key);
}

tovikscan_string_ref_t
tovikscan_cache_compute_key(tovikscan_cas_t CAS, int Argc, const char **Argv,
                            const char *Input, tovikscan_string_ref_t *Error) {
  clearError(Error);
  // A negative Argc would turn into a huge size_t length in ArrayRef, so it is clamped to an empty
  // command line.
  auto Inv = parseFrontendArgs(ArrayRef(Argv, Argc > 0 ? Argc : 0), false);
  if (!Inv)
    return finishKey(Inv.takeError(), Error);
  StringRef Name = Input ? Input : "";
  // Names are compared as text, without resolving paths: "./a.c" does not find "a.c". If an input
  // is listed twice, the first one is taken.
  auto It = find(Inv->Inputs, Name);
  if (It == Inv->Inputs.end())
    return finishKey(createStringError(inconvertibleErrorCode(),
                                       "input '" + Name +
                                           "' is not an input of the "
                                           "command line"),
                     Error);
  // The distance from begin() is the input's index: with inputs a.c and b.c, "b.c" gives 1.
  return finishKey(computeKey(*CAS, ArrayRef(Argv, Argc > 0 ? Argc : 0), *Inv,
                              It - Inv->Inputs.begin()),
                   Error);
}

tovikscan_string_ref_t tovikscan_cache_compute_key_from_input_index(
    tovikscan_cas_t CAS, int Argc, const char **Argv, uint32_t InputIndex,
    tovikscan_string_ref_t *Error) {
  clearError(Error);
  auto Inv = parseFrontendArgs(ArrayRef(Argv, Argc > 0 ? Argc : 0), false);
  if (!Inv)
    return finishKey(Inv.takeError(), Error);
  // computeKey() does not check the index itself and goes on to use it on Inputs. With two inputs,
  // 1 is the last index accepted; with none, even 0 is refused.
  if (InputIndex >= Inv->Inputs.size())
    return finishKey(createStringError(inconvertibleErrorCode(),
                                       "input index " + Twine(InputIndex) +
                                           " is out of range: the command "
                                           "line has " +
                                           Twine(Inv->Inputs.size()) +
                                           " inputs"),
                     Error);
  return finishKey(
      computeKey(*CAS, ArrayRef(Argv, Argc > 0 ? Argc : 0), *Inv, InputIndex),
      Error);
}

//===----------------------------------------------------------------------===//
// Records and queries
//===----------------------------------------------------------------------===//

bool tovikscan_cache_record_compilation_texts(
    tovikscan_cas_t CAS, const char *Key,
    const tovikscan_cache_output_content_t *Outputs, size_t NumOutputs,
    tovikscan_string_ref_t StdoutText, tovikscan_string_ref_t StderrText,
    tovikscan_string_ref_t *Error) {
  clearError(Error);
  // The result is true on failure, the reverse of tovikscan_cached_output_load().
  if (llvm::Error E =
          recordCompilation(*CAS, Key ? Key : "", ArrayRef(Outputs, NumOutputs),
                            toStringRef(StdoutText), toStringRef(StderrText))) {
    reportError(std::move(E), Error);
    return true;
  }
  return false;
}

bool tovikscan_cache_record_compilation(
    tovikscan_cas_t CAS, const char *Key,
    const tovikscan_cache_output_content_t *Outputs, size_t NumOutputs,
    const char *StdoutText, const char *StderrText,
    tovikscan_string_ref_t *Error) {
  auto Text = [](const char *S) -> tovikscan_string_ref_t {
    // A null text becomes an empty one. Since strlen stops at the first NUL, output that may
    // contain NUL bytes has to go through the variant that takes lengths.
    return {S, S ? std::strlen(S) : 0};
  };
  return tovikscan_cache_record_compilation_texts(
      CAS, Key, Outputs, NumOutputs, Text(StdoutText), Text(StderrText), Error);
}

tovikscan_cached_compilation_t
tovikscan_cache_query(tovikscan_cas_t CAS, const char *Key, bool Globally,
                      tovikscan_string_ref_t *Error) {
  clearError(Error);
  auto Compilation = queryCompilation(*CAS, Key ? Key : "", Globally);
  if (!Compilation) {
    reportError(Compilation.takeError(), Error);
    return nullptr;
  }
  // On a miss the unique_ptr is empty and release() gives null, so callers must look at Error to
  // tell a miss from a failure.
  return Compilation->release();
}

uint32_t tovikscan_cached_compilation_get_num_outputs(
    tovikscan_cached_compilation_t Compilation) {
  return Compilation->Outputs.size();
}

tovikscan_cached_output_t tovikscan_cached_compilation_get_output(
    tovikscan_cached_compilation_t Compilation, uint32_t Index) {
  if (Index >= Compilation->Outputs.size())
    return nullptr;
  // The caller gets an object of its own, which disposing of the compilation does not free.
  return new tovikscan_cached_output_s(Compilation->Outputs[Index]);
}

void tovikscan_cached_compilation_dispose(
    tovikscan_cached_compilation_t Compilation) {
  delete Compilation;
}

tovikscan_string_ref_t
tovikscan_cached_output_get_name(tovikscan_cached_output_t Output) {
  return createString(Output->Name);
}

tovikscan_string_ref_t
tovikscan_cached_output_get_casid(tovikscan_cached_output_t Output) {
  return createString(Output->CAS->CAS->getID(Output->Ref).toString());
}

bool tovikscan_cached_output_is_materialized(tovikscan_cached_output_t Output) {
  auto Materialized = Output->CAS->CAS->isMaterialized(Output->Ref);
  if (!Materialized) {
    // An llvm::Error must be consumed even when it is dropped, or builds with error checking
    // abort. False therefore also covers a state that could not be determined.
    consumeError(Materialized.takeError());
    return false;
  }
  return *Materialized;
}

bool tovikscan_cached_output_load(tovikscan_cached_output_t Output,
                                  tovikscan_string_ref_t *Error) {
  clearError(Error);
  // Checks the object against its ID, after bounding its reference offsets when the store has an
  // index size. True means it passed.
  if (llvm::Error E =
          verifyObject(*Output->CAS->CAS, Output->Ref, Output->CAS)) {
    reportError(std::move(E), Error);
    return false;
  }
  return true;
}

void tovikscan_cached_output_dispose(tovikscan_cached_output_t Output) {
  delete Output;
}

//===----------------------------------------------------------------------===//
// Replay
//===----------------------------------------------------------------------===//

struct tovikscan_cache_replay_instance_s {
  // Replay takes this by const reference, so one instance can serve several compilations.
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

tovikscan_cache_replay_result_t
tovikscan_cache_replay_compilation(tovikscan_cache_replay_instance_t Instance,
                                   tovikscan_cached_compilation_t Compilation,
                                   tovikscan_string_ref_t *Error) {
  clearError(Error);
  auto Result = std::make_unique<tovikscan_cache_replay_result_s>();
  // Output files are written during this call; the result carries only the printed texts. On
  // failure it is freed here and null is returned.
  if (llvm::Error E = replayCompilation(Instance->Invocation, *Compilation,
                                        Result->Stdout, Result->Stderr)) {
    reportError(std::move(E), Error);
    return nullptr;
  }
  return Result.release();
}

tovikscan_string_ref_t
tovikscan_cache_replay_result_get_stdout(tovikscan_cache_replay_result_t R) {
  // This points into R instead of copying, so the text is valid only until R is disposed of.
  return {R->Stdout.c_str(), R->Stdout.size()};
}

tovikscan_string_ref_t
tovikscan_cache_replay_result_get_stderr(tovikscan_cache_replay_result_t R) {
  return {R->Stderr.c_str(), R->Stderr.size()};
}

void tovikscan_cache_replay_result_dispose(tovikscan_cache_replay_result_t R) {
  delete R;
}
