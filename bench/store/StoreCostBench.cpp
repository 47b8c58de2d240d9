//===- StoreCostBench.cpp - What one operation costs as the store grows ---===//
//
// Fills on-disk stores of 500, 10,000 and 100,000 entries through the
// library (one open, many records), then times what a process does on each:
// open, one query, close; open, query and replay, close; open, one record,
// close. Each is timed in this process and, for the query, as a whole child
// process; the figures are medians, beside those of the smallest store. The
// system calls of one query process are counted with strace where it is
// installed.
//
// Usage: bench_store_cost [runs] [largest]
//
//===----------------------------------------------------------------------===//

#include "../BenchArgs.h"
#include "../BenchChild.h"
#include "tovikscan/TovikScan.h"

#include "llvm/ADT/SmallString.h"
#include "llvm/ADT/StringExtras.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Format.h"
#include "llvm/Support/FormatVariadic.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/Program.h"
#include "llvm/Support/raw_ostream.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

using namespace llvm;
using tovik::bench::median;

namespace {

using Clock = std::chrono::steady_clock;

// Callers leave their Error uninitialised, so it may be passed here only after a call has reported
// failure. The text is taken by pointer and length and needs no terminator. Since this never
// returns, callers use their handles without a further check.
[[noreturn]] void fail(const Twine &What, tovikscan_string_ref_t Error) {
  errs() << What << ": "
         << StringRef(static_cast<const char *>(Error.data), Error.length)
         << "\n";
  std::exit(1);
}

// Never returns null. The caller owns the handle and must dispose of it, which is also what ends
// each timed open-to-close span.
tovikscan_cas_t open(const std::string &Path) {
  tovikscan_cas_options_t Options = tovikscan_cas_options_create();
  tovikscan_cas_options_set_ondisk_path(Options, Path.c_str());
  tovikscan_string_ref_t Error;
  tovikscan_cas_t CAS = tovikscan_cas_create_from_options(Options, &Error);
  // Disposed before the check on CAS, so that success and failure both release the options.
  tovikscan_cas_options_dispose(Options);
  if (!CAS)
    fail("cannot open the CAS", Error);
  return CAS;
}

// Pads the hex form to exactly 64 digits: 255 gives 62 zeros and then "ff". A 64-bit number has at
// most 16 hex digits, so the subtraction cannot wrap.
std::string keyOf(uint64_t I) {
  std::string Hex = utohexstr(I, /*LowerCase=*/true);
  return "llvmcas://" + std::string(64 - Hex.size(), '0') + Hex;
}

/// A small object file of its own for each entry, as a compilation makes.
std::string contentOf(uint64_t I) {
  // The number makes each entry's bytes differ, while the size stays nearly constant: 209 bytes
  // for entry 0, 213 for entry 12345.
  return "object " + std::to_string(I) + " " + std::string(200, 'o');
}

void record(tovikscan_cas_t CAS, uint64_t I) {
  std::string Content = contentOf(I);
  tovikscan_cache_output_content_t Out = {"object", Content.data(),
                                          Content.size()};
  tovikscan_string_ref_t Error;
  // A true result means failure here, unlike the calls that return a null handle.
  if (tovikscan_cache_record_compilation(CAS, keyOf(I).c_str(), &Out, 1,
                                         "printed\n", "", &Error))
    fail("cannot record", Error);
}

tovikscan_cached_compilation_t query(tovikscan_cas_t CAS, uint64_t I) {
  tovikscan_string_ref_t Error;
  tovikscan_cached_compilation_t C =
      tovikscan_cache_query(CAS, keyOf(I).c_str(), false, &Error);
  if (!C)
    fail("no compilation for entry " + Twine(I), Error);
  return C;
}

// The query is part of the replay, so the replay figure includes the lookup and the parsing of the
// arguments as well as the replay itself.
void replay(tovikscan_cas_t CAS, uint64_t I, const std::string &Output) {
  tovikscan_cached_compilation_t C = query(CAS, I);
  const char *Argv[] = {"-module-name", "M", "a.tovik", "-o", Output.c_str()};
  tovikscan_string_ref_t Error;
  tovikscan_cache_replay_instance_t Instance =
      tovikscan_cache_replay_instance_create(5, Argv, &Error);
  if (!Instance)
    fail("cannot parse the replay's arguments", Error);
  tovikscan_cache_replay_result_t R =
      tovikscan_cache_replay_compilation(Instance, C, &Error);
  if (!R)
    fail("cannot replay entry " + Twine(I), Error);
  tovikscan_cache_replay_result_dispose(R);
  tovikscan_cache_replay_instance_dispose(Instance);
  tovikscan_cached_compilation_dispose(C);
}

double microseconds(Clock::duration D) {
  return std::chrono::duration<double, std::micro>(D).count();
}

struct Figures {
  uint64_t Entries;
  double Query, Replay, Record, QueryProcess; // Microseconds, medians.
  // A negative count is printed as "-" in the table.
  long Syscalls = -1;                         // -1: not counted.
};

/// The number of system calls strace counted in its -c summary, or -1.
long countSyscalls(ArrayRef<std::string> Argv, StringRef Scratch) {
  auto Strace = sys::findProgramByName("strace");
  if (!Strace)
    return -1;
  std::string Summary = (Scratch + "/strace.txt").str();
  std::vector<std::string> Args = {*Strace, "-f", "-c", "-o", Summary};
  Args.insert(Args.end(), Argv.begin(), Argv.end());
  auto Run = tovik::bench::runChild(Args);
  if (!Run || Run->ExitCode != 0)
    return -1;
  auto Text = MemoryBuffer::getFile(Summary);
  if (!Text)
    return -1;
  // The last line: "100.00  <seconds>  <usecs/call>  <calls>  <errors> total".
  SmallVector<StringRef, 0> Lines;
  (*Text)->getBuffer().split(Lines, '\n', -1, false);
  // Searched from the end, because the totals line closes the table.
  for (StringRef Line : llvm::reverse(Lines)) {
    SmallVector<StringRef, 8> Fields;
    // Dropping empty fields collapses the padding between columns. "100.00 0.001 5 200 3 total"
    // gives six fields and "100.00 0.001 5 200 total" five; the calls are Fields[3] in both, since
    // the optional errors column comes after them.
    Line.split(Fields, ' ', -1, false);
    if (Fields.size() >= 4 && Fields.back() == "total") {
      long Calls;
      if (!Fields[3].getAsInteger(10, Calls))
        return Calls;
    }
  }
  return -1;
}

// Fills a fresh store with keys 0 to Entries - 1, then runs the four timed operations in turn in
// each round, so that a passing disturbance of the machine is spread over all of them. Each
// operation closes the store before the next one opens it.
Figures measure(StringRef Dir, uint64_t Entries, unsigned Runs,
                const std::string &Self) {
  std::string Path = (Dir + "/cas-" + Twine(Entries)).str();
  sys::fs::remove_directories(Path);
  {
    tovikscan_cas_t CAS = open(Path);
    for (uint64_t I = 0; I < Entries; ++I)
      record(CAS, I);
    tovikscan_cas_dispose(CAS);
  }
  std::string Output = (Dir + "/out.o").str();
  Figures F{Entries, 0, 0, 0, 0};
  std::vector<double> Query, Replay, Record, Process;
  // Spread over the store: the first, the last and ones between.
  auto entry = [&](unsigned R) { return (uint64_t(R) * 7919) % Entries; };
  for (unsigned R = 0; R < Runs; ++R) {
    auto Start = Clock::now();
    tovikscan_cas_t CAS = open(Path);
    tovikscan_cached_compilation_dispose(query(CAS, entry(R)));
    tovikscan_cas_dispose(CAS);
    Query.push_back(microseconds(Clock::now() - Start));

    Start = Clock::now();
    CAS = open(Path);
    // The offset R + 1, and R + 2 for the child below, makes each operation of a round ask for a
    // different entry from the one just read.
    replay(CAS, entry(R + 1), Output);
    tovikscan_cas_dispose(CAS);
    Replay.push_back(microseconds(Clock::now() - Start));

    Start = Clock::now();
    CAS = open(Path);
    // Keys from Entries upwards were not used by the fill, so each run adds a new entry instead of
    // repeating one. The store grows by one per round: 500 entries become 509 after nine.
    record(CAS, Entries + R);
    tovikscan_cas_dispose(CAS);
    Record.push_back(microseconds(Clock::now() - Start));

    auto Child = tovik::bench::runChild(
        {Self, "--query", Path, std::to_string(entry(R + 2))});
    if (!Child || Child->ExitCode != 0) {
      errs() << "the query process failed\n";
      std::exit(1);
    }
    // Seconds to microseconds, the unit of the other figures.
    Process.push_back(Child->WallSeconds * 1e6);
  }
  F.Query = median(Query);
  F.Replay = median(Replay);
  F.Record = median(Record);
  F.QueryProcess = median(Process);
  // Counted after the timed rounds, so tracing does not affect the medians, and before the store
  // is removed, since the child opens it. Entry 0 is always in the fill.
  F.Syscalls = countSyscalls({Self, "--query", Path, "0"}, Dir);
  sys::fs::remove_directories(Path);
  return F;
}

} // namespace

int main(int argc, char **argv) {
  // A child: one query as a process makes it.
  if (argc == 4 && StringRef(argv[1]) == "--query") {
    uint64_t I;
    // getAsInteger returns true when the text is not a number.
    if (StringRef(argv[3]).getAsInteger(10, I))
      return 2;
    tovikscan_cas_t CAS = open(argv[2]);
    tovikscan_cached_compilation_dispose(query(CAS, I));
    tovikscan_cas_dispose(CAS);
    return 0;
  }
  std::vector<uint64_t> Args =
      tovik::bench::readNumbers(argc, argv, {{"runs", 9}, {"largest", 100000}});
  unsigned Runs = Args[0];
  uint64_t Largest = Args[1];
  // The path of this program, with which measure starts it again in --query mode.
  std::string Self = sys::fs::getMainExecutable(argv[0], (void *)&main);
  SmallString<128> Dir, Model;
  sys::path::system_temp_directory(true, Model);
  sys::path::append(Model, "bench-store-cost");
  if (sys::fs::createUniqueDirectory(Model, Dir))
    return 1;
  ::setenv("TOVIK_CAS_SIZE_LIMIT", "0", 1); // One generation throughout.

  // Sizes stay strictly ascending and, beyond the first, within Largest: 100000 gives 500, 10000,
  // 100000; 10000 gives 500, 10000; 2000 gives 500, 2000; 300 leaves just 500.
  std::vector<uint64_t> Sizes = {500};
  for (uint64_t N : {uint64_t(10000), Largest})
    if (N > Sizes.back() && N <= Largest)
      Sizes.push_back(N);
  outs() << "store cost: open, one operation, close; medians of " << Runs
         << " runs, in microseconds (x: against 500 entries)\n";
  outs() << format("  %8s %16s %16s %16s %18s %9s\n", "entries", "query",
                   "query+replay", "record", "query (process)", "syscalls");
  // Holds the figures of the first size, 500, so the first row shows 1.00x throughout.
  std::optional<Figures> Base;
  for (uint64_t N : Sizes) {
    Figures F = measure(Dir, N, Runs, Self);
    if (!Base)
      Base = F;
    auto cell = [](double V, double B) {
      // For example, 1200 against a base of 800 prints as "1200 (1.50x)", with the number padded
      // to seven columns.
      return formatv("{0,7:f0} ({1,4:f2}x)", V, V / B).str();
    };
    // format keeps only the pointers from c_str(). The temporary strings live to the end of this
    // full expression, so the printing has to stay within it.
    outs() << format("  %8llu %16s %16s %16s %18s %9s\n", (unsigned long long)N,
                     cell(F.Query, Base->Query).c_str(),
                     cell(F.Replay, Base->Replay).c_str(),
                     cell(F.Record, Base->Record).c_str(),
                     cell(F.QueryProcess, Base->QueryProcess).c_str(),
                     F.Syscalls < 0 ? "-" : std::to_string(F.Syscalls).c_str());
    // Shows each row as soon as its size is done, as the larger stores take longer to fill.
    outs().flush();
  }
  sys::fs::remove_directories(Dir);
  return 0;
}
