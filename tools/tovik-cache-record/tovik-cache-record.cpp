//===- tovik-cache-record.cpp - Record a compilation in a CAS -------------===//
//
// Fills an on-disk CAS with a compilation as the front end would have cached
// it, so that the cache can be queried and replayed without a front end.
//
//===----------------------------------------------------------------------===//

#include "StandardStreams.h"
#include "StoreFault.h"
#include "tovik/TovikVersion.h"
#include "tovikscan/TovikScan.h"

#include "llvm/ADT/SmallString.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Support/ErrorHandling.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/InitLLVM.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/WithColor.h"
#include "llvm/Support/raw_ostream.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace llvm;

namespace {

// Computes a cache key from a front-end command line and one chosen input, files the given outputs
// and printed texts under that key in the CAS, and prints the key on standard output. The entry
// point opens the CAS and lends its handle to the recording step, which checks the options,
// computes the key and loads every file into memory. The single call that stores the compilation
// comes last, so a malformed option or unreadable file ends the run before it. Helpers print their
// own message and report failure by their result, which becomes exit status 1.
cl::OptionCategory Category("tovik-cache-record Options", "");

cl::opt<std::string> CASPath("cas-path", cl::desc("On-disk CAS to record into"),
                             cl::value_desc("path"), cl::Required,
                             cl::cat(Category));
cl::opt<std::string>
    Input("input",
          cl::desc("The input file whose compilation is recorded (the key is "
                   "computed as compute_cache_key does)"),
          cl::value_desc("file"), cl::cat(Category));
cl::opt<unsigned>
    InputIndex("input-index",
               cl::desc("The position of the input among the command line's "
                        "inputs, instead of -input"),
               cl::value_desc("index"), cl::cat(Category));
cl::list<std::string>
    Outputs("output",
            cl::desc("An output of the compilation: KIND is object, "
                     "tovikmodule or dependencies; FILE holds its content"),
            cl::value_desc("KIND=FILE"), cl::cat(Category));
cl::opt<std::string> StdoutText("stdout",
                                cl::desc("What the compilation printed on "
                                         "standard output"),
                                cl::value_desc("text"), cl::cat(Category));
cl::opt<std::string> StderrText("stderr",
                                cl::desc("What the compilation printed on "
                                         "standard error"),
                                cl::value_desc("text"), cl::cat(Category));
cl::opt<std::string> StdoutFile("stdout-file",
                                cl::desc("Read the standard-output text from "
                                         "a file instead"),
                                cl::value_desc("file"), cl::cat(Category));
cl::opt<std::string> StderrFile("stderr-file",
                                cl::desc("Read the standard-error text from "
                                         "a file instead"),
                                cl::value_desc("file"), cl::cat(Category));
cl::list<std::string> FrontendArgs(cl::Positional,
                                   cl::desc("-- <tovik-frontend args>"),
                                   cl::cat(Category));

// The result borrows the library's memory: copy or print it before the string is disposed. A null
// data pointer gives an empty reference, whatever the length says.
StringRef toStringRef(tovikscan_string_ref_t S) {
  return S.data ? StringRef(static_cast<const char *>(S.data), S.length)
                : StringRef();
}

// Returns 1 so that callers can end with 'return fail(...)' as their exit status; readFile drops
// the value and returns false instead.
int fail(const Twine &Message) {
  WithColor::error(errs(), "tovik-cache-record") << Message << "\n";
  return 1;
}

/// Reads a whole file into Out; false (after a message) when it cannot.
bool readFile(StringRef Path, std::unique_ptr<MemoryBuffer> &Out) {
  // Only regular files, read rather than mapped: a FIFO would block, and a
  // mapped file that shrinks kills the reader.
  sys::fs::file_status Status;
  // status() returns an error code, so the first test means success. A path without a status, or a
  // directory, is left to getFile below, whose error supplies the reason in the message.
  if (!sys::fs::status(Path, Status) && !sys::fs::is_regular_file(Status) &&
      !sys::fs::is_directory(Status)) {
    fail("cannot read '" + Path + "': not a regular file");
    return false;
  }
  // IsVolatile is what makes LLVM read the file instead of mapping it. No terminator is requested,
  // so the content must be used with its size, never as a C string.
  auto Buffer = MemoryBuffer::getFile(Path, /*IsText=*/false,
                                      /*RequiresNullTerminator=*/false,
                                      /*IsVolatile=*/true);
  if (!Buffer) {
    fail("cannot read '" + Path + "': " + Buffer.getError().message());
    return false;
  }
  Out = std::move(*Buffer);
  return true;
}

/// The text of -X, or the content of -X-file when that is given.
bool readText(const cl::opt<std::string> &Text,
              const cl::opt<std::string> &File, std::string &Out) {
  // An empty file name counts as not given. When both options are present the file wins and the
  // text is ignored.
  if (File.empty()) {
    Out = Text;
    return true;
  }
  std::unique_ptr<MemoryBuffer> Buffer;
  if (!readFile(File, Buffer))
    return false;
  Out = Buffer->getBuffer().str();
  return true;
}

// The handle stays the caller's, so the early returns here need not dispose it. Strings that the
// library hands out are disposed here, once they have been printed or copied.
int record(tovikscan_cas_t CAS) {
  // Counts occurrences because 0 is a valid index and also the option's default value.
  bool ByIndex = InputIndex.getNumOccurrences() > 0;
  // Equal when both are given (true == true) or neither is (false == false); both cases are
  // refused.
  if (ByIndex == !Input.empty())
    return fail("exactly one of -input and -input-index is needed");

  // The same front-end command lines as modscout takes: a leading front-end
  // path is not part of the invocation.
  std::vector<const char *> Args;
  // The pointers borrow from FrontendArgs, a global that outlives every use of Args.
  for (const std::string &Arg : FrontendArgs)
    Args.push_back(Arg.c_str());
  if (!Args.empty() &&
      sys::path::filename(Args.front()).starts_with("tovik-frontend"))
    Args.erase(Args.begin());

  tovikscan_string_ref_t Error = {nullptr, 0};
  tovikscan_string_ref_t Key =
      ByIndex ? tovikscan_cache_compute_key_from_input_index(
                    CAS, Args.size(), Args.data(), InputIndex, &Error)
              : tovikscan_cache_compute_key(CAS, Args.size(), Args.data(),
                                            Input.c_str(), &Error);
  // An empty key is the sign of failure; the reason is then in Error.
  if (Key.length == 0) {
    int Status = fail(toStringRef(Error));
    tovikscan_string_dispose(Error);
    return Status;
  }
  // Copied first, since the reference dies with the library's string and the key is needed until
  // the end.
  std::string KeyText = toStringRef(Key).str();
  tovikscan_string_dispose(Key);

  std::vector<std::string> Kinds;
  std::vector<std::unique_ptr<MemoryBuffer>> Contents;
  for (StringRef Output : Outputs) {
    // Splits at the first '=' only: 'object=out/a=b.o' gives the kind 'object' and the file
    // 'out/a=b.o'. Without any '=' the file part is empty and the option is refused. The kind
    // itself is not checked here, so an unknown or repeated one goes on to the library.
    auto [Kind, File] = Output.split('=');
    if (Kind.empty() || File.empty())
      return fail("-output expects KIND=FILE, got '" + Output + "'");
    Kinds.push_back(Kind.str());
    Contents.emplace_back();
    if (!readFile(File, Contents.back()))
      return 1;
  }
  // Built only after both vectors are complete: the records hold raw pointers into Kinds and
  // Contents, and a growing Kinds could move its strings and leave earlier pointers dangling. Both
  // vectors must stay unchanged until the recording call returns.
  std::vector<tovikscan_cache_output_content_t> Records;
  for (size_t I = 0; I < Kinds.size(); ++I)
    Records.push_back({Kinds[I].c_str(), Contents[I]->getBufferStart(),
                       Contents[I]->getBufferSize()});

  std::string Stdout, Stderr;
  if (!readText(StdoutText, StdoutFile, Stdout) ||
      !readText(StderrText, StderrFile, Stderr))
    return 1;
  // Counted texts: what the compilation printed may hold a NUL.
  if (tovikscan_cache_record_compilation_texts(
          CAS, KeyText.c_str(), Records.data(), Records.size(),
          {Stdout.data(), Stdout.size()}, {Stderr.data(), Stderr.size()},
          &Error)) {
    // A true result means failure. The message is printed before the disposal because it reads the
    // library's string directly.
    int Status = fail(toStringRef(Error));
    tovikscan_string_dispose(Error);
    return Status;
  }
  // Printed only after the recording succeeded, so a key on standard output means that the entry
  // was stored.
  outs() << KeyText << "\n";
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  // Must come before the store is opened; otherwise one of its files could receive a stream's
  // descriptor, and the key or a message would be written into it.
  tovik::reopenClosedStandardStreams();
  InitLLVM X(argc, argv);
  setBugReportMsg("Please submit a bug report (https://tovik-lang.org/issues) "
                  "and include the crash backtrace.\n");
  cl::HideUnrelatedOptions(Category);
  tovik::setToolVersionPrinter("tovik-cache-record");
  cl::ParseCommandLineOptions(
      argc, argv,
      "Records a compilation in a CAS's compilation cache and prints its "
      "key.\n\n"
      "The key is computed from the front-end command line after '--' and "
      "the chosen input, exactly as modscout's compute_cache_key and "
      "compute_cache_key_from_index do. Example:\n\n"
      "  tovik-cache-record -cas-path cas -input a.tovik \\\n"
      "      -output object=a.o -stderr 'warning: unused' \\\n"
      "      -- tovik-frontend -module-name A a.tovik -o out/a.o\n");

  // Installed before the CAS is opened, so that a bus error during the opening is reported too. If
  // the directory does not exist yet, the handler gets only the absolute path, which may differ
  // from the real path under which /proc lists open files.
  tovik::store_fault::install("tovik-cache-record", CASPath);
  tovikscan_cas_options_t Options = tovikscan_cas_options_create();
  tovikscan_cas_options_set_ondisk_path(Options, CASPath.c_str());
  // An unset variable is passed on as a null pointer.
  tovikscan_cas_options_set_remote_cache(Options, getenv("TOVIK_REMOTE_CACHE"));
  tovikscan_string_ref_t Error = {nullptr, 0};
  tovikscan_cas_t CAS = tovikscan_cas_create_from_options(Options, &Error);
  int Status;
  if (!CAS) {
    Status = fail(toStringRef(Error));
    tovikscan_string_dispose(Error);
  } else {
    // Again, now that the directory exists and has a real path.
    tovik::store_fault::install("tovik-cache-record", CASPath);
    Status = record(CAS);
    tovikscan_cas_dispose(CAS);
  }
  // Reached on success and failure alike: Status is carried down here instead of returning early,
  // so that the options are disposed on both paths.
  tovikscan_cas_options_dispose(Options);
  return Status;
}
