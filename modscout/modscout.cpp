//===- modscout.cpp - Drive the scanning library's interface --------------===//
//
// Runs one action of libtovikscan on a pool of identical workers that share
// one CAS and, for scans, one scanner. Worker 0 prints its result; the others
// print into null sinks so that only their messages and their status count.
//
//===----------------------------------------------------------------------===//

#include "DependencyJSON.h"
#include "StandardStreams.h"
#include "StoreFault.h"
#include "tovik/TovikVersion.h"
#include "tovikscan/TovikScan.h"

#include "llvm/ADT/SmallString.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/ADT/Twine.h"
#include "llvm/Support/Allocator.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Support/ErrorHandling.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/InitLLVM.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/StringSaver.h"
#include "llvm/Support/ThreadPool.h"
#include "llvm/Support/Threading.h"
#include "llvm/Support/VirtualFileSystem.h"
#include "llvm/Support/raw_ostream.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

using namespace llvm;

namespace {

// The enumerator names are also the command line's spellings, because clEnumVal turns them into
// option values: renaming one changes what -action accepts. The first one has the value zero,
// which is what the option holds when -action is not given.
enum Actions {
  compute_cache_key,
  compute_cache_key_from_index,
  cache_query,
  replay_result,
  scan_dependency,
  get_chained_bridging_header,
  create_casfs
};

cl::OptionCategory Category("modscout Options", "");

cl::opt<std::string> CASPath("cas-path", cl::desc("<path>"), cl::cat(Category));
cl::opt<std::string> CASID("id", cl::desc("<casid>"), cl::cat(Category));
// A file path for compute_cache_key, but an index for compute_cache_key_from_index, which parses
// the text itself.
cl::opt<std::string> Input("input", cl::desc("<file|index>"),
                           cl::cat(Category));
// Zero is accepted: no worker is started, nothing is printed and the run ends with status 0.
// Values above MaxThreads are refused in main.
cl::opt<unsigned> Threads("threads", cl::desc("<number of threads>"),
                          cl::init(1), cl::cat(Category));
cl::opt<std::string> WorkingDirectory("cwd", cl::desc("<path>"),
                                      cl::cat(Category));
cl::opt<bool>
    NonRecursive("non-recursive",
                 cl::desc("avoid recursing when ingesting a directory"),
                 cl::init(false), cl::cat(Category));
cl::opt<Actions>
    Action("action", cl::desc("<action>"),
           cl::values(clEnumVal(compute_cache_key, "compute cache key"),
                      clEnumVal(compute_cache_key_from_index,
                                "compute cache key from index"),
                      clEnumVal(cache_query, "cache query"),
                      clEnumVal(replay_result, "replay result"),
                      clEnumVal(scan_dependency, "scan dependency"),
                      clEnumVal(get_chained_bridging_header,
                                "get cached bridging header"),
                      clEnumVal(create_casfs, "create CASFS root")),
           cl::cat(Category));
// The meaning depends on the action: create_casfs takes each entry as a path or a root to merge,
// while the other users of the list pass it on as compiler arguments.
cl::list<std::string> TovikCommands(cl::Positional,
                                    cl::desc("<tovik-frontend args>"),
                                    cl::cat(Category));

// Decides two things that have to agree with runAction: whether main creates a scanner, and
// whether buildArgVector quotes the arguments. An action that reaches scan without being listed
// here would run with a null scanner.
bool isScanAction(Actions A) {
  return A == scan_dependency || A == get_chained_bridging_header;
}

/// The front-end argument vector as the library receives it.
struct ArgVector {
  // Allocated by buildArgVector and freed by main with delete[]; the strings it points to belong
  // to main's arena. It stays null when there were no positional arguments.
  const char **Array = nullptr;
  int Count = 0;
};

/// The run's first lookup of the -id key. Workers run one after another or
/// at once; an entry that arrives meanwhile would be found by some and missed
/// by others. So every worker goes by the lookup made first: the status then
/// says whether the entry was there when the run looked.
struct KeyLookup {
  std::once_flag Once;
  bool Found = false;
};

// Each worker gets its own copy, but the references still lead to main's single objects, so only
// OS differs between workers. Those objects have to outlive the pool. The workers write to
// Failures, which is atomic, and to Lookup, which is guarded by its once_flag.
struct WorkerContext {
  std::atomic<int32_t> &Failures;
  KeyLookup &Lookup;
  tovikscan_cas_t &CAS;
  ArgVector &Args;
  raw_ostream *OS;
  tovikscan_scanner_t &Scanner;
};

// A view that copies nothing, so it must be used before the reference is disposed. The length sets
// its end, and null data gives an empty view.
StringRef toStringRef(tovikscan_string_ref_t S) {
  return S.data ? StringRef(static_cast<const char *>(S.data), S.length)
                : StringRef();
}

/// Writes one message line to standard error. Workers share the stream
/// without a lock, so the line goes out in a single write: messages of
/// different workers never cut into each other.
void printMessage(const Twine &Message) {
  SmallString<256> Line;
  (Message + "\n").toVector(Line);
  // errs() is unbuffered by default, so the finished line is handed on at once instead of being
  // collected with other output.
  errs() << Line;
}

/// Prints a library error string as a message line and releases it.
void printError(tovikscan_string_ref_t Error) {
  printMessage(toStringRef(Error));
  tovikscan_string_dispose(Error);
}

//===----------------------------------------------------------------------===//
// Cache actions
//===----------------------------------------------------------------------===//

int printKey(WorkerContext &Ctx, tovikscan_string_ref_t Key,
             tovikscan_string_ref_t Error) {
  // An empty key is the sign of failure, and only then is Error printed. Either way the string
  // that was printed is released here, so callers must not touch Key or Error afterwards.
  if (Key.length != 0) {
    *Ctx.OS << toStringRef(Key) << "\n";
    tovikscan_string_dispose(Key);
    return 0;
  }
  printError(Error);
  return 1;
}

int computeCacheKey(WorkerContext &Ctx) {
  if (Input.empty()) {
    printMessage("-input is not specified for compute_cache_key");
    return 1;
  }
  tovikscan_string_ref_t Error = {nullptr, 0};
  tovikscan_string_ref_t Key = tovikscan_cache_compute_key(
      Ctx.CAS, Ctx.Args.Count, Ctx.Args.Array, Input.c_str(), &Error);
  return printKey(Ctx, Key, Error);
}

int computeCacheKeyFromIndex(WorkerContext &Ctx) {
  unsigned long long Index;
  // Radix 0 picks the base from the prefix: 16, 0x10 and 020 all give sixteen. The parser returns
  // true on failure, which includes empty input. The range test keeps the later cast from cutting
  // a value down: 4294967296 would otherwise become index 0.
  if (getAsUnsignedInteger(Input, 0, Index) || Index > UINT32_MAX) {
    printMessage("-input is not a number for compute_cache_key_from_index");
    return 1;
  }
  tovikscan_string_ref_t Error = {nullptr, 0};
  tovikscan_string_ref_t Key = tovikscan_cache_compute_key_from_input_index(
      Ctx.CAS, Ctx.Args.Count, Ctx.Args.Array, static_cast<uint32_t>(Index),
      &Error);
  return printKey(Ctx, Key, Error);
}

/// Looks the -id key up; once per run for what was found, see KeyLookup.
tovikscan_cached_compilation_t queryKey(WorkerContext &Ctx,
                                        tovikscan_string_ref_t &Error) {
  // Callers pass Error uninitialized and rely on this reset to tell a miss from a failure.
  Error = {nullptr, 0};
  tovikscan_cached_compilation_t Compilation = nullptr;
  bool First = false;
  // The first worker to get here does the lookup while the others wait in call_once. Once they are
  // let through, Found is final and can be read without a lock.
  std::call_once(Ctx.Lookup.Once, [&] {
    First = true;
    Compilation = tovikscan_cache_query(Ctx.CAS, CASID.c_str(), false, &Error);
    Ctx.Lookup.Found = Compilation != nullptr;
  });
  if (First)
    return Compilation;
  // Later workers still query for themselves, since each caller disposes its own compilation. With
  // Found true and a null result here, this worker reports a miss or an error on its own account.
  Compilation = tovikscan_cache_query(Ctx.CAS, CASID.c_str(), false, &Error);
  // Example: worker A looks first and finds nothing, then the entry is stored, then worker B finds
  // it. B drops its result and returns null with Error empty, so both print the same miss and both
  // count as failures.
  if (Compilation && !Ctx.Lookup.Found) {
    // Arrived after the run looked: a miss, as for the first worker.
    tovikscan_cached_compilation_dispose(Compilation);
    return nullptr;
  }
  return Compilation;
}

int cacheQuery(WorkerContext &Ctx) {
  tovikscan_string_ref_t Error;
  tovikscan_cached_compilation_t Compilation = queryKey(Ctx, Error);
  // The error is tested before the null compilation, because a failed query would otherwise be
  // reported as a key that was not found.
  if (Error.length != 0) {
    printError(Error);
    return 1;
  }
  if (!Compilation) {
    printMessage("cached output not found for \"" + CASID + "\"");
    return 1;
  }
  uint32_t NumOutputs =
      tovikscan_cached_compilation_get_num_outputs(Compilation);
  *Ctx.OS << "Cached Compilation for key \"" << CASID << "\" has " << NumOutputs
          << " outputs: \n";
  // The output handle and its two strings are released in every round, after the line that uses
  // them has been written. With no outputs, only the heading and the closing blank line appear.
  for (uint32_t I = 0; I < NumOutputs; ++I) {
    tovikscan_cached_output_t Output =
        tovikscan_cached_compilation_get_output(Compilation, I);
    tovikscan_string_ref_t ID = tovikscan_cached_output_get_casid(Output);
    tovikscan_string_ref_t Name = tovikscan_cached_output_get_name(Output);
    *Ctx.OS << toStringRef(Name) << ": " << toStringRef(ID) << "\n";
    tovikscan_string_dispose(ID);
    tovikscan_string_dispose(Name);
    tovikscan_cached_output_dispose(Output);
  }
  *Ctx.OS << "\n";
  tovikscan_cached_compilation_dispose(Compilation);
  return 0;
}

int replayResult(WorkerContext &Ctx) {
  tovikscan_string_ref_t Error;
  tovikscan_cached_compilation_t Compilation = queryKey(Ctx, Error);
  if (!Compilation) {
    if (Error.length != 0)
      printError(Error);
    else
      printMessage("key " + CASID + " not found for replay");
    return 1;
  }

  uint32_t NumOutputs =
      tovikscan_cached_compilation_get_num_outputs(Compilation);
  // Every output has to be available before the replay below starts. Those already materialized
  // are skipped and the rest are loaded one at a time; the first that fails ends the action before
  // anything is replayed.
  for (uint32_t I = 0; I < NumOutputs; ++I) {
    tovikscan_cached_output_t Output =
        tovikscan_cached_compilation_get_output(Compilation, I);
    if (tovikscan_cached_output_is_materialized(Output)) {
      tovikscan_cached_output_dispose(Output);
      continue;
    }
    bool Loaded = tovikscan_cached_output_load(Output, &Error);
    if (Error.length != 0) {
      printError(Error);
      tovikscan_cached_output_dispose(Output);
      tovikscan_cached_compilation_dispose(Compilation);
      return 1;
    }
    // A load can come back false without an error text, so this case needs a message of its own.
    // Like the other early exits, it releases whatever has been acquired so far.
    if (!Loaded) {
      printMessage("output at index " + Twine(I) +
                   " cannot be loaded for key: " + CASID);
      tovikscan_cached_output_dispose(Output);
      tovikscan_cached_compilation_dispose(Compilation);
      return 1;
    }
    tovikscan_cached_output_dispose(Output);
  }

  tovikscan_cache_replay_instance_t Instance =
      tovikscan_cache_replay_instance_create(Ctx.Args.Count, Ctx.Args.Array,
                                             &Error);
  if (!Instance) {
    printError(Error);
    tovikscan_cached_compilation_dispose(Compilation);
    return 1;
  }
  tovikscan_cache_replay_result_t Result =
      tovikscan_cache_replay_compilation(Instance, Compilation, &Error);
  if (Error.length != 0) {
    printError(Error);
    tovikscan_cache_replay_instance_dispose(Instance);
    tovikscan_cached_compilation_dispose(Compilation);
    return 1;
  }
  *Ctx.OS << toStringRef(tovikscan_cache_replay_result_get_stdout(Result))
          << toStringRef(tovikscan_cache_replay_result_get_stderr(Result));
  // Released only after its two texts have been written. The instance and the compilation follow,
  // in the reverse order of their creation.
  tovikscan_cache_replay_result_dispose(Result);
  tovikscan_cache_replay_instance_dispose(Instance);
  tovikscan_cached_compilation_dispose(Compilation);
  return 0;
}

//===----------------------------------------------------------------------===//
// Scan and CAS actions
//===----------------------------------------------------------------------===//

StringRef severityPrefix(uint32_t Severity) {
  switch (Severity) {
  case TOVIKSCAN_DIAGNOSTIC_ERROR:
    return "error: ";
  case TOVIKSCAN_DIAGNOSTIC_WARNING:
    return "warning: ";
  case TOVIKSCAN_DIAGNOSTIC_NOTE:
    return "note: ";
  case TOVIKSCAN_DIAGNOSTIC_REMARK:
    return "remark: ";
  // A severity outside the four known ones leaves the message without a prefix rather than
  // dropping it.
  default:
    return "";
  }
}

int scan(WorkerContext &Ctx) {
  tovikscan_scan_invocation_t Invocation = tovikscan_scan_invocation_create();
  tovikscan_scan_invocation_set_working_directory(Invocation,
                                                  WorkingDirectory.c_str());
  tovikscan_scan_invocation_set_argv(Invocation, Ctx.Args.Count,
                                     Ctx.Args.Array);
  int Status = 0;
  tovikscan_dependency_graph_s *Graph =
      tovikscan_dependency_graph_create(Ctx.Scanner, Invocation);
  if (!Graph) {
    printMessage("dependency scanning failed");
    Status = 1;
  } else {
    tovikscan_diagnostic_set_t *Diagnostics =
        tovikscan_dependency_graph_get_diagnostics(Graph);
    // Diagnostics go to standard error before the result is written. They do not touch Status: as
    // long as there is a graph, only the checks below can make the action fail.
    for (uint64_t I = 0; Diagnostics && I < Diagnostics->count; ++I) {
      tovikscan_diagnostic_info_t Diagnostic = Diagnostics->diagnostics[I];
      tovikscan_string_ref_t Message =
          tovikscan_diagnostic_get_message(Diagnostic);
      uint32_t Severity = tovikscan_diagnostic_get_severity(Diagnostic);
      // The converted text may be null, and a StringRef must not be built from a null C string, so
      // null is printed as empty text after the prefix.
      const char *Text = tovik::c_string_utils::get_C_string(Message);
      printMessage(severityPrefix(Severity) + StringRef(Text ? Text : ""));
    }

    if (Action == scan_dependency) {
      tovik::dependencies::writeJSON(*Ctx.OS, Graph);
    } else {
      tovikscan_dependency_set_t *Dependencies =
          tovikscan_dependency_graph_get_dependencies(Graph);
      if (!Dependencies || Dependencies->count == 0) {
        printMessage("failed to get dependencies");
        Status = 1;
      } else {
        // Only the first module of the set is examined. Its kind is checked before the header
        // content is asked for, because that getter belongs to the textual kind.
        tovikscan_module_detail_s *Details =
            tovikscan_module_info_get_details(Dependencies->modules[0]);
        if (tovikscan_module_detail_get_kind(Details) !=
            TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL) {
          printMessage("not the correct dependency kind");
          Status = 1;
        } else {
          *Ctx.OS << toStringRef(
              tovikscan_tovik_textual_detail_get_chained_bridging_header_content(
                  Details));
        }
      }
    }
  }
  tovikscan_scan_invocation_dispose(Invocation);
  return Status;
}

int createCASFS(WorkerContext &Ctx) {
  tovikscan_cas_fs_builder_t Builder = tovikscan_cas_fs_builder_create(Ctx.CAS);
  tovikscan_string_ref_t Error = {nullptr, 0};
  bool Failed = false;
  // The loop stops at the first failure, so Error still holds that failure's text when it is
  // printed at the end.
  for (int I = 0; I < Ctx.Args.Count && !Failed; ++I) {
    const char *Element = Ctx.Args.Array[I];
    // access returns an error code, so the negation means that the path exists. An existing path
    // is ingested, with its subdirectories unless -non-recursive is given; anything else is taken
    // as the ID of a root to merge. A mistyped path therefore ends up in the merge call.
    if (!sys::fs::access(Element, sys::fs::AccessMode::Exist))
      Failed = tovikscan_cas_fs_builder_ingest_path(Builder, Element,
                                                    !NonRecursive, &Error);
    else
      Failed = tovikscan_cas_fs_builder_merge_root(Builder, Element, nullptr,
                                                   &Error);
  }
  if (!Failed) {
    tovikscan_string_ref_t Root =
        tovikscan_cas_fs_builder_finish(Builder, &Error);
    // An empty root means that finishing failed. Control then leaves this block and shares the
    // error exit with a failed ingest or merge.
    if (Root.length != 0) {
      *Ctx.OS << toStringRef(Root);
      tovikscan_cas_fs_builder_dispose(Builder);
      return 0;
    }
  }
  printError(Error);
  tovikscan_cas_fs_builder_dispose(Builder);
  return 1;
}

//===----------------------------------------------------------------------===//
// Workers and start-up
//===----------------------------------------------------------------------===//

int runAction(WorkerContext &Ctx) {
  // There is no default label, so compilers can warn when a new enumerator is not handled here.
  switch (Action) {
  case compute_cache_key:
    return computeCacheKey(Ctx);
  case compute_cache_key_from_index:
    return computeCacheKeyFromIndex(Ctx);
  case cache_query:
    return cacheQuery(Ctx);
  case replay_result:
    return replayResult(Ctx);
  case scan_dependency:
  case get_chained_bridging_header:
    return scan(Ctx);
  case create_casfs:
    return createCASFS(Ctx);
  }
  llvm_unreachable("the option accepts only the listed actions");
}

/// Drops a leading front-end path and saves every other positional argument
/// in the arena; the scan actions receive each one wrapped in double quotes.
ArgVector buildArgVector(StringSaver &Saver) {
  ArgVector Args;
  if (TovikCommands.empty())
    return Args;
  size_t First = 0;
  SmallString<256> Native;
  sys::path::native(TovikCommands.front(), Native);
  // The test is on the start of the file name, so /usr/bin/tovik-frontend and tovik-frontend.exe
  // are both dropped. Only the first argument is looked at.
  if (sys::path::filename(Native).starts_with("tovik-frontend"))
    First = 1;
  size_t Count = TovikCommands.size() - First;
  Args.Array = new const char *[Count];
  for (size_t I = First; I < TovikCommands.size(); ++I) {
    // For a scan, -c is stored with a quote on either side, four characters in all. The copy dies
    // with this round, so the pointer kept in the array is to the arena's NUL-terminated version.
    std::string Copy = TovikCommands[I];
    if (isScanAction(Action))
      Copy = "\"" + Copy + "\"";
    Args.Array[Args.Count++] = Saver.save(Copy).data();
  }
  return Args;
}

/// More workers than this is a mistaken command line, not a request.
constexpr unsigned MaxThreads = 1024;

/// The real file system, except that response files must be regular files
/// without a NUL: a FIFO would block the start-up forever, and an argument
/// cannot hold a NUL, so one would silently cut the argument short.
class ResponseFileSystem : public vfs::ProxyFileSystem {
public:
  ResponseFileSystem() : ProxyFileSystem(vfs::getRealFileSystem()) {}

  /// Why the last response file was refused; empty when none was.
  std::string Refusal;

  ErrorOr<std::unique_ptr<vfs::File>>
  openFileForRead(const Twine &Path) override {
    // The status is taken before anything is opened, since opening a FIFO could already block. If
    // the status itself fails, both tests are skipped and the normal open reports the error.
    ErrorOr<vfs::Status> St = status(Path);
    if (St && !St->isRegularFile())
      return refuse(Path, "not a regular file", std::errc::invalid_argument);
    if (St && St->getSize() > MaxResponseFileSize)
      return refuse(Path,
                    "file too large: " + Twine(St->getSize()) +
                        " bytes, the limit is " + Twine(MaxResponseFileSize) +
                        " bytes",
                    std::errc::file_too_large);
    auto File = ProxyFileSystem::openFileForRead(Path);
    if (!File)
      return File;
    // The whole content is read just to search it for a NUL. The caller then gets a newly opened
    // file, not the handle that was used for this check.
    auto Buffer = (*File)->getBuffer(Path.str(), /*FileSize=*/-1,
                                     /*RequiresNullTerminator=*/false);
    if (Buffer && (*Buffer)->getBuffer().contains('\0'))
      return refuse(Path, "it holds a NUL byte, which no argument can hold",
                    std::errc::illegal_byte_sequence);
    return ProxyFileSystem::openFileForRead(Path);
  }

private:
  // 64 << 20 is 67108864 bytes. A file of exactly that size is still accepted.
  static constexpr uint64_t MaxResponseFileSize = 64 << 20;

  std::error_code refuse(const Twine &Path, const Twine &Why, std::errc Code) {
    // The error code alone cannot carry the path or the reason, so the full text is kept here for
    // expandResponseFiles to print.
    Refusal = ("cannot read response file '" + Path + "': " + Why).str();
    return std::make_error_code(Code);
  }
};

/// Expands @file arguments as the command-line parser would, but through
/// ResponseFileSystem; false after a message when a file is refused.
bool expandResponseFiles(int &Argc, char **&Argv, BumpPtrAllocator &Alloc,
                         SmallVectorImpl<const char *> &Expanded) {
  Expanded.assign(Argv, Argv + Argc);
  ResponseFileSystem FS;
  cl::ExpansionContext Expansion(Alloc, cl::TokenizeGNUCommandLine);
  Expansion.setVFS(&FS);
  if (Error E = Expansion.expandResponseFiles(Expanded)) {
    std::string Message = toString(std::move(E));
    printMessage(FS.Refusal.empty() ? StringRef(Message) : FS.Refusal);
    return false;
  }
  Argc = Expanded.size();
  // From here on argv points into Expanded, and the strings made from response files live in
  // Alloc. Both belong to main and must last as long as the arguments are used; growing Expanded
  // later could leave argv dangling.
  Argv = const_cast<char **>(Expanded.data());
  return true;
}

} // namespace

int main(int argc, char **argv) {
  tovik::reopenClosedStandardStreams();
  InitLLVM X(argc, argv, true);
  setBugReportMsg("Please submit a bug report (https://tovik-lang.org/issues) "
                  "and include the crash backtrace.\n");
  // This and the version printer have to be in place before parsing, because the parser itself
  // answers -help and -version and then exits.
  cl::HideUnrelatedOptions(Category, cl::SubCommand::getTopLevel());
  tovik::setToolVersionPrinter("modscout");
  BumpPtrAllocator ResponseArena;
  SmallVector<const char *, 32> ExpandedArgs;
  // Comes before the parser, which would otherwise expand @file arguments itself, without the
  // checks of ResponseFileSystem.
  if (!expandResponseFiles(argc, argv, ResponseArena, ExpandedArgs))
    return 1;
  cl::ParseCommandLineOptions(argc, argv, "Test libTovikScan interfaces\n");
  if (Threads > MaxThreads) {
    printMessage("-threads " + Twine(Threads) + " is more than the limit of " +
                 Twine(MaxThreads));
    return 1;
  }

  tovik::store_fault::install("modscout", CASPath);
  tovikscan_cas_options_t Options = tovikscan_cas_options_create();
  tovikscan_cas_options_set_ondisk_path(Options, CASPath.c_str());
  tovikscan_cas_options_set_remote_cache(Options, getenv("TOVIK_REMOTE_CACHE"));
  tovikscan_string_ref_t Error = {nullptr, 0};
  tovikscan_cas_t CAS = tovikscan_cas_create_from_options(Options, &Error);
  if (!CAS) {
    printError(Error);
    tovikscan_cas_options_dispose(Options);
    return 1;
  }
  // Again, now that the directory exists and has a real path.
  tovik::store_fault::install("modscout", CASPath);

  auto Arena = std::make_unique<BumpPtrAllocator>();
  StringSaver Saver(*Arena);
  ArgVector Args = buildArgVector(Saver);

  tovikscan_scanner_t Scanner =
      isScanAction(Action) ? tovikscan_scanner_create() : nullptr;

  // With no thread at all there is no worker, hence no sink either.
  std::atomic<int32_t> Failures{0};
  KeyLookup Lookup;
  // Worker 0 writes to outs(), so four threads need three sinks. Without the test, zero threads
  // would wrap around to 4294967295 sinks.
  unsigned NumSinks = Threads > 0 ? Threads - 1 : 0;
  raw_null_ostream *Sinks = new raw_null_ostream[NumSinks];

  int32_t Status;
  {
    // Limit is cleared so that the request is not capped by the hardware: -threads 64 on a machine
    // with eight hardware threads may still run 64 workers at once.
    ThreadPoolStrategy Strategy = hardware_concurrency(Threads);
    Strategy.UseHyperThreads = true;
    Strategy.Limit = false;
    StdThreadPool Pool(Strategy);
    // Ctx is a local of this lambda and is gone once it returns, perhaps before the task starts,
    // so the task captures a copy. It is mutable because runAction takes a non-const reference.
    auto Submit = [&](raw_ostream *OS) {
      WorkerContext Ctx{Failures, Lookup, CAS, Args, OS, Scanner};
      (void)Pool.async(
          [Ctx]() mutable { Ctx.Failures.fetch_add(runAction(Ctx)); });
    };
    if (Threads > 0)
      Submit(&outs());
    for (unsigned I = 0; I < NumSinks; ++I)
      Submit(&Sinks[I]);
    // Failures is complete only after every worker has added its 0 or 1. The pool is then
    // destroyed at the end of this block, before the sinks, arguments and scanner that its workers
    // used.
    Pool.wait();
    Status = Failures.load();
  }

  // delete[] destroys the sinks last first.
  delete[] Sinks;
  if (Scanner)
    tovikscan_scanner_dispose(Scanner);
  // Deleting null is harmless when there were no arguments. The array goes first, then the arena
  // with the strings it pointed to.
  delete[] Args.Array;
  Arena.reset();
  tovikscan_cas_dispose(CAS);
  tovikscan_cas_options_dispose(Options);
  // The shell sees only the status's low 8 bits: 256 failures must not read
  // as success.
  return std::min<int32_t>(Status, 255);
}
