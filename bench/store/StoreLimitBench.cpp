//===- StoreLimitBench.cpp - What the store's size limit costs ------------===//
//
// Records compilations (one 1 MiB output each) into an on-disk CAS and
// replays them, opening and closing the store for each as a process does,
// under three limits in the same run: none, the default (10G, never reached
// here) and one the records pass many times (16M: new generations and their
// collection). Prints the median time per record and per replay of each.
//
// Usage: bench_store_limit [records] [runs]
//
//===----------------------------------------------------------------------===//

#include "../BenchArgs.h"
#include "../BenchChild.h"
#include "tovikscan/TovikScan.h"

#include "llvm/ADT/SmallString.h"
#include "llvm/ADT/StringExtras.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Format.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/raw_ostream.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

using namespace llvm;
using tovik::bench::median;

namespace {

using Clock = std::chrono::steady_clock;

tovikscan_cas_t open(const std::string &Path) {
  tovikscan_cas_options_t Options = tovikscan_cas_options_create();
  tovikscan_cas_options_set_ondisk_path(Options, Path.c_str());
  tovikscan_string_ref_t Error;
  tovikscan_cas_t CAS = tovikscan_cas_create_from_options(Options, &Error);
  tovikscan_cas_options_dispose(Options);
  if (!CAS) {
    errs() << "cannot open the CAS: "
           << StringRef(static_cast<const char *>(Error.data), Error.length)
           << "\n";
    std::exit(1);
  }
  return CAS;
}

std::string keyOf(unsigned I) {
  std::string Hex = utohexstr(I, /*LowerCase=*/true);
  return "llvmcas://" + std::string(64 - Hex.size(), '0') + Hex;
}

struct Times {
  double Record, Replay; // Microseconds per compilation.
};

Times run(const std::string &Path, const char *Limit, unsigned Records) {
  ::setenv("TOVIK_CAS_SIZE_LIMIT", Limit, 1);
  sys::fs::remove_directories(Path);
  std::string Content(1 << 20, 'x');
  auto Start = Clock::now();
  for (unsigned I = 0; I < Records; ++I) {
    tovikscan_cas_t CAS = open(Path);
    std::snprintf(Content.data(), 16, "%u", I);
    tovikscan_cache_output_content_t Out = {"object", Content.data(),
                                            Content.size()};
    tovikscan_string_ref_t Error;
    if (tovikscan_cache_record_compilation(CAS, keyOf(I).c_str(), &Out, 1, "",
                                           "", &Error)) {
      errs() << "cannot record\n";
      std::exit(1);
    }
    tovikscan_cas_dispose(CAS);
  }
  auto Recorded = Clock::now();
  // The most recent compilations: the ones every limit keeps.
  unsigned Replays = std::min(Records, 8u);
  for (unsigned I = Records - Replays; I < Records; ++I) {
    tovikscan_cas_t CAS = open(Path);
    tovikscan_string_ref_t Error;
    tovikscan_cached_compilation_t C =
        tovikscan_cache_query(CAS, keyOf(I).c_str(), false, &Error);
    tovikscan_cached_output_t Out =
        C ? tovikscan_cached_compilation_get_output(C, 0) : nullptr;
    if (!Out || !tovikscan_cached_output_load(Out, &Error)) {
      errs() << "cannot replay " << I << "\n";
      std::exit(1);
    }
    tovikscan_cached_output_dispose(Out);
    tovikscan_cached_compilation_dispose(C);
    tovikscan_cas_dispose(CAS);
  }
  auto Replayed = Clock::now();
  auto Micro = [](Clock::duration D) {
    return std::chrono::duration<double, std::micro>(D).count();
  };
  return {Micro(Recorded - Start) / Records,
          Micro(Replayed - Recorded) / Replays};
}

} // namespace

int main(int argc, char **argv) {
  std::vector<uint64_t> Args =
      tovik::bench::readNumbers(argc, argv, {{"records", 64}, {"runs", 5}});
  unsigned Records = Args[0], Runs = Args[1];
  SmallString<128> Dir, Model;
  sys::path::system_temp_directory(true, Model);
  sys::path::append(Model, "bench-store-limit");
  if (sys::fs::createUniqueDirectory(Model, Dir))
    return 1;
  std::string Path = (Dir + "/cas").str();
  const char *Limits[] = {"0", "10G", "16M"};
  outs() << "store limit: " << Records
         << " records of 1 MiB, each in its own open and close; median of "
         << Runs << " runs\n";
  for (const char *Limit : Limits) {
    std::vector<double> Record, Replay;
    for (unsigned R = 0; R < Runs; ++R) {
      Times T = run(Path, Limit, Records);
      Record.push_back(T.Record);
      Replay.push_back(T.Replay);
    }
    outs() << format("  limit %-4s record %8.0f us  replay %8.0f us\n", Limit,
                     median(Record), median(Replay));
  }
  sys::fs::remove_directories(Dir);
  return 0;
}
