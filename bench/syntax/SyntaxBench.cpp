//===- SyntaxBench.cpp - Throughput and memory of the syntax library ------===//
//
// Generates a large interface (gen-interface), then measures, each as the
// median of several runs and beside a baseline of the same run that reads
// the file and counts its lines:
//   - lexing throughput (every token with its trivia), into a token array
//     and streamed,
//   - parsing throughput (the whole tree),
//   - the peak memory of one parse, measured in a fresh child process as the
//     growth of VmHWM across the parse (the file's own buffer excluded), for
//     the entry that copies the text and for the one that takes the buffer.
//
// Usage: syntax-bench [--size MB] [--runs N] [--file PATH] [--keep]
//
//===----------------------------------------------------------------------===//

#include "tovik/syntax/Lexer.h"
#include "tovik/syntax/Parser.h"

#include "llvm/ADT/SmallString.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Format.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/Program.h"
#include "llvm/Support/raw_ostream.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using namespace tovik::syntax;

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  size_t N = V.size();
  return N % 2 ? V[N / 2] : (V[N / 2 - 1] + V[N / 2]) / 2;
}

std::unique_ptr<llvm::MemoryBuffer> readFile(llvm::StringRef Path) {
  auto BufOrErr = llvm::MemoryBuffer::getFile(Path, /*IsText=*/false,
                                              /*RequiresNullTerminator=*/false);
  if (!BufOrErr) {
    llvm::errs() << "syntax-bench: cannot read " << Path << ": "
                 << BufOrErr.getError().message() << "\n";
    std::exit(1);
  }
  return std::move(*BufOrErr);
}

/// Peak resident set (VmHWM) of this process, in bytes.
long long peakRSS() {
  FILE *F = std::fopen("/proc/self/status", "r");
  if (!F)
    return -1;
  char Line[256];
  long long KB = -1;
  while (std::fgets(Line, sizeof Line, F))
    if (std::sscanf(Line, "VmHWM: %lld kB", &KB) == 1)
      break;
  std::fclose(F);
  return KB < 0 ? -1 : KB * 1024;
}

/// The work measured. Each returns a value that depends on the whole input
/// so that nothing can be optimised away.
size_t countLines(llvm::StringRef Text) {
  return std::count(Text.begin(), Text.end(), '\n');
}

size_t lexAll(llvm::StringRef Text) {
  LexedTokens Tokens = lex(Text);
  return Tokens.size() + Tokens.back().TextLen;
}

size_t lexStreaming(llvm::StringRef Text) {
  Lexer L(Text);
  LexedToken T;
  size_t N = 0;
  while (L.next(T))
    N += T.TextLen + (T.Kind == TokenKind::keyword);
  return N;
}

size_t parseAll(llvm::StringRef Text) {
  SourceFileSyntax File = Parser::parse(Text);
  return File.totalLength() + (File.hasError() ? 1 : 0);
}

/// Child mode: read the file, parse it once, print the peak-memory growth.
int runChild(llvm::StringRef Mode, llvm::StringRef Path) {
  auto Buf = readFile(Path);
  llvm::StringRef Text = Buf->getBuffer();
  // Touch every page so that the buffer is resident before the baseline.
  volatile size_t Lines = countLines(Text);
  (void)Lines;
  long long Before = peakRSS();
  size_t Result = 0;
  if (Mode == "parse") {
    SourceFileSyntax File = Parser::parse(Text);
    Result = File.totalLength();
    long long After = peakRSS();
    llvm::outs() << (After - Before) << " " << After << " " << Result << "\n";
    return 0;
  }
  if (Mode == "parse-owned") {
    // The tree takes the buffer over and views it in place.
    SourceFileSyntax File = Parser::parse(std::move(Buf));
    Result = File.totalLength();
    long long After = peakRSS();
    llvm::outs() << (After - Before) << " " << After << " " << Result << "\n";
    return 0;
  }
  Result = countLines(Text);
  long long After = peakRSS();
  llvm::outs() << (After - Before) << " " << After << " " << Result << "\n";
  return 0;
}

/// Runs this program in child mode and reads its figures.
bool measureChild(const char *Self, llvm::StringRef Mode, llvm::StringRef Path,
                  long long &Growth, long long &Peak) {
  llvm::SmallString<128> Out;
  if (llvm::sys::fs::createTemporaryFile("syntax-bench", "txt", Out))
    return false;
  std::optional<llvm::StringRef> Redirects[] = {std::nullopt, Out.str(),
                                                std::nullopt};
  llvm::StringRef Args[] = {Self, "--child", Mode, Path};
  std::string Err;
  int RC = llvm::sys::ExecuteAndWait(Self, Args, std::nullopt, Redirects, 0, 0,
                                     &Err);
  auto Buf = readFile(Out);
  llvm::sys::fs::remove(Out);
  if (RC != 0) {
    llvm::errs() << "syntax-bench: child failed: " << Err << "\n";
    return false;
  }
  unsigned long long Unused;
  return std::sscanf(Buf->getBuffer().str().c_str(), "%lld %lld %llu", &Growth,
                     &Peak, &Unused) == 3;
}

/// Wall-clock and CPU seconds of one kind of work, medians over the runs.
struct Timing {
  double Wall, CPU;
};

double cpuSeconds() {
  timespec T;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
  return T.tv_sec + T.tv_nsec * 1e-9;
}

// The machine is shared: CPU time is reported beside wall time because it
// does not count the time spent waiting for a core.
template <typename F>
Timing timeRuns(unsigned Runs, llvm::StringRef Text, F Work, size_t &Sink) {
  std::vector<double> Wall, CPU;
  for (unsigned I = 0; I < Runs; ++I) {
    double C0 = cpuSeconds();
    auto Start = Clock::now();
    Sink += Work(Text);
    Wall.push_back(std::chrono::duration<double>(Clock::now() - Start).count());
    CPU.push_back(cpuSeconds() - C0);
  }
  return {median(Wall), median(CPU)};
}

} // namespace

int main(int Argc, char **Argv) {
  if (Argc == 4 && llvm::StringRef(Argv[1]) == "--child")
    return runChild(Argv[2], Argv[3]);

  double SizeMB = 50;
  unsigned Runs = 5;
  std::string File;
  bool Keep = false;
  for (int I = 1; I < Argc; ++I) {
    llvm::StringRef A = Argv[I];
    if (A == "--size" && I + 1 < Argc)
      SizeMB = std::atof(Argv[++I]);
    else if (A == "--runs" && I + 1 < Argc)
      Runs = std::max(1, std::atoi(Argv[++I]));
    else if (A == "--file" && I + 1 < Argc)
      File = Argv[++I];
    else if (A == "--keep")
      Keep = true;
    else {
      llvm::errs() << "usage: syntax-bench [--size MB] [--runs N] "
                      "[--file PATH] [--keep]\n";
      return 2;
    }
  }

  bool Generated = false;
  if (File.empty()) {
    llvm::SmallString<128> Tmp;
    if (llvm::sys::fs::createTemporaryFile("syntax-bench", "tovikinterface",
                                           Tmp)) {
      llvm::errs() << "syntax-bench: cannot create a temporary file\n";
      return 1;
    }
    File = std::string(Tmp);
    std::string Size = std::to_string(SizeMB);
    llvm::StringRef Args[] = {"python3", TOVIK_GEN_INTERFACE, Size, File};
    auto Python = llvm::sys::findProgramByName("python3");
    if (!Python) {
      llvm::errs() << "syntax-bench: python3 not found\n";
      return 1;
    }
    auto Start = Clock::now();
    if (llvm::sys::ExecuteAndWait(*Python, Args) != 0) {
      llvm::errs() << "syntax-bench: gen-interface failed\n";
      return 1;
    }
    Generated = true;
    llvm::outs() << llvm::format(
        "generated %s in %.1f s\n", File.c_str(),
        std::chrono::duration<double>(Clock::now() - Start).count());
  }

  auto Buf = readFile(File);
  llvm::StringRef Text = Buf->getBuffer();
  double MB = double(Text.size()) / (1 << 20);
  llvm::outs() << llvm::format("input: %.1f MB (%zu bytes), %u runs each\n", MB,
                               Text.size(), Runs);

  size_t Sink = 0;
  // Baseline: read the file from disk (page cache) and count its lines.
  Timing Base = timeRuns(
      Runs, File,
      [](llvm::StringRef Path) {
        auto B = readFile(Path);
        return countLines(B->getBuffer());
      },
      Sink);
  Timing Lex = timeRuns(Runs, Text, lexAll, Sink);
  Timing LexStream = timeRuns(Runs, Text, lexStreaming, Sink);
  Timing Parse = timeRuns(Runs, Text, parseAll, Sink);

  auto Row = [&](const char *Name, Timing T, double Target) {
    llvm::outs() << llvm::format(
        "%-26s wall %8.3f s %8.1f MB/s | cpu %8.3f s %8.1f MB/s | %6.1fx "
        "baseline cpu",
        Name, T.Wall, MB / T.Wall, T.CPU, MB / T.CPU, T.CPU / Base.CPU);
    if (Target > 0)
      llvm::outs() << llvm::format(" | target >= %.0f MB/s: %s", Target,
                                   MB / T.CPU >= Target ? "met" : "MISSED");
    llvm::outs() << "\n";
  };
  llvm::outs() << "median of " << Runs << " runs:\n";
  Row("baseline read+count lines", Base, 0);
  // Lexing is measured twice: into a token array that holds every token
  // (16 bytes each, so fresh memory is part of the cost), and streamed
  // token by token with nothing stored.
  Row("lex into a token array", Lex, 400);
  Row("lex, streamed", LexStream, 400);
  Row("parse (full tree)", Parse, 100);

  long long ReadGrowth = 0, ReadPeak = 0, ParseGrowth = 0, ParsePeak = 0;
  long long OwnedGrowth = 0, OwnedPeak = 0;
  if (measureChild(Argv[0], "read", File, ReadGrowth, ReadPeak) &&
      measureChild(Argv[0], "parse", File, ParseGrowth, ParsePeak) &&
      measureChild(Argv[0], "parse-owned", File, OwnedGrowth, OwnedPeak)) {
    double Ratio = double(ParseGrowth) / Text.size();
    double OwnedRatio = double(OwnedGrowth) / Text.size();
    llvm::outs() << llvm::format(
        "peak memory (child process VmHWM):\n"
        "  baseline read+count: peak %.1f MB\n"
        "  parse, copying entry (text copied into the tree): peak %.1f MB, "
        "growth during the parse %.1f MB = %.2fx the file size (target <= "
        "10x: %s)\n"
        "  parse, owning entry (tree keeps the file's buffer): peak %.1f MB, "
        "growth during the parse %.1f MB = %.2fx the file size (target <= "
        "10x: %s)\n",
        ReadPeak / 1048576.0, ParsePeak / 1048576.0, ParseGrowth / 1048576.0,
        Ratio, Ratio <= 10 ? "met" : "MISSED", OwnedPeak / 1048576.0,
        OwnedGrowth / 1048576.0, OwnedRatio,
        OwnedRatio <= 10 ? "met" : "MISSED");
  } else {
    llvm::errs() << "syntax-bench: memory measurement failed\n";
  }
  if (Sink == 42)
    llvm::outs() << "\n";
  if (Generated && !Keep)
    llvm::sys::fs::remove(File);
  return 0;
}
