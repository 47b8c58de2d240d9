//===- BenchArgs.h - A benchmark's positional numbers ----------*- C++ -*-===//
//
// Benchmarks that take a few optional numbers: anything else is refused with
// a usage line rather than read as 0 (which ran on nothing and printed NaN).
//
//===----------------------------------------------------------------------===//

#ifndef TOVIK_BENCH_BENCHARGS_H
#define TOVIK_BENCH_BENCHARGS_H

#include "llvm/ADT/StringRef.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/raw_ostream.h"

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace tovik::bench {

struct NumberArg {
  const char *Name;
  uint64_t Default;
};

/// The values of Args in order, from Argv[1..] where given: positive decimal
/// numbers. Prints the usage line and exits otherwise, with status 0 on -h or
/// --help and 2 on anything else.
inline std::vector<uint64_t>
readNumbers(int Argc, char **Argv, std::initializer_list<NumberArg> Args) {
  std::string Usage;
  llvm::raw_string_ostream OS(Usage);
  OS << "usage: " << llvm::sys::path::filename(Argv[0]);
  for (const NumberArg &A : Args)
    OS << " [" << A.Name;
  for (size_t I = 0; I < Args.size(); ++I)
    OS << ']';
  OS << "\n  defaults:";
  for (const NumberArg &A : Args)
    OS << ' ' << A.Name << '=' << A.Default;
  OS << '\n';

  std::vector<uint64_t> Values;
  for (const NumberArg &A : Args)
    Values.push_back(A.Default);
  for (int I = 1; I < Argc; ++I) {
    llvm::StringRef Arg = Argv[I];
    if (Arg == "-h" || Arg == "--help" || Arg == "-help") {
      llvm::outs() << Usage;
      std::exit(0);
    }
    uint64_t N;
    if (size_t(I) > Values.size() || Arg.getAsInteger(10, N) || N == 0) {
      llvm::errs() << "unexpected argument '" << Arg << "'\n" << Usage;
      std::exit(2);
    }
    Values[I - 1] = N;
  }
  return Values;
}

} // namespace tovik::bench

#endif // TOVIK_BENCH_BENCHARGS_H
