//===- KeyBench.cpp - Cache keys of a large generated module graph --------===//
//
// On the scan bench's graph (2,000 textual interfaces, 500 Clang modules and
// the main module), as medians of several rounds in one run:
//   - a scan without a CAS, and one with roots and keys on (-cas-path in the
//     scanned line), each with a fresh scanner;
//   - compute_cache_key of the main module's line without a root (a fresh
//     handle, so its scanner has read nothing) and with -cas-fs-root;
//   - the baseline: the key of one input as it was made before keys covered
//     the graph (read the input, store it, store the key object);
//   - storing every interface's content read into a buffer the thread keeps
//     against mapping each file;
//   - the scan with roots and keys at 2,500, 5,000 and 10,000 modules.
// A fresh scanner opens the store the scanned line names, and closes it
// when disposed of: that open and close, measured alone, is printed too. The
// key actions' handle is opened outside their timing.
// Goals: a key without a root at most 1.3x the scan; with a root at most
// 1.2x the baseline; each doubling of the graph at most 2.1x.
//
// Usage: key-bench [-runs N] [-dir PATH]
//
//===----------------------------------------------------------------------===//

#include "../BenchChild.h"
#include "GeneratedProject.h"
#include "frontend/Frontend.h"
#include "store/Store.h"
#include "tovikscan/TovikScan.h"

#include "llvm/Support/CommandLine.h"
#include "llvm/Support/Format.h"
#include "llvm/Support/LEB128.h"
#include "llvm/Support/MemoryBuffer.h"

#include <chrono>
#include <ctime>
#include <functional>

using namespace llvm;
using namespace tovik::bench;

static cl::opt<unsigned> Runs("runs", cl::desc("Rounds to take medians of"),
                              cl::init(5));
static cl::opt<std::string>
    Dir("dir", cl::desc("Write the projects here and keep them"), cl::init(""));

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  size_t N = V.size();
  return N % 2 ? V[N / 2] : (V[N / 2 - 1] + V[N / 2]) / 2;
}

double seconds(const std::function<void()> &F) {
  auto Start = Clock::now();
  F();
  return std::chrono::duration<double>(Clock::now() - Start).count();
}

std::string str(tovikscan_string_ref_t S) {
  return S.data ? std::string(static_cast<const char *>(S.data), S.length)
                : std::string();
}

struct Argv {
  std::vector<std::string> Strings;
  std::vector<const char *> Ptrs;
  Argv(std::vector<std::string> S, bool Quote) : Strings(std::move(S)) {
    if (Quote)
      for (std::string &A : Strings)
        A = "\"" + A + "\"";
    for (const std::string &A : Strings)
      Ptrs.push_back(A.c_str());
  }
};

/// One scan with a fresh scanner; the main module's command line and the
/// module count.
uint64_t scan(StringRef Root, const std::vector<std::string> &Args,
              std::vector<std::string> *MainLine = nullptr) {
  Argv A(Args, /*Quote=*/true);
  tovikscan_scanner_t Scanner = tovikscan_scanner_create();
  tovikscan_scan_invocation_t Inv = tovikscan_scan_invocation_create();
  tovikscan_scan_invocation_set_working_directory(Inv, Root.str().c_str());
  tovikscan_scan_invocation_set_argv(Inv, A.Ptrs.size(), A.Ptrs.data());
  tovikscan_dependency_graph_s *G =
      tovikscan_dependency_graph_create(Scanner, Inv);
  tovikscan_scan_invocation_dispose(Inv);
  uint64_t Count = G ? G->dependencies->count : 0;
  if (G && MainLine) {
    tovikscan_string_set_t *L =
        G->dependencies->modules[0]->details->textual_detail.command_line;
    MainLine->clear();
    for (size_t I = 0; I < L->count; ++I)
      MainLine->push_back(str(L->strings[I]));
  }
  tovikscan_scanner_dispose(Scanner);
  return Count;
}

tovikscan_cas_t openCAS(StringRef Path) {
  tovikscan_cas_options_t O = tovikscan_cas_options_create();
  tovikscan_cas_options_set_ondisk_path(O, Path.str().c_str());
  tovikscan_string_ref_t Error;
  tovikscan_cas_t CAS = tovikscan_cas_create_from_options(O, &Error);
  tovikscan_cas_options_dispose(O);
  if (!CAS) {
    errs() << "key-bench: " << str(Error) << "\n";
    exit(1);
  }
  return CAS;
}

std::string key(tovikscan_cas_t CAS, const Argv &A, const char *Input) {
  tovikscan_string_ref_t Error;
  tovikscan_string_ref_t K = tovikscan_cache_compute_key(
      CAS, A.Ptrs.size(), const_cast<const char **>(A.Ptrs.data()), Input,
      &Error);
  if (!K.length) {
    errs() << "key-bench: " << str(Error) << "\n";
    exit(1);
  }
  std::string Out = str(K);
  tovikscan_string_dispose(K);
  return Out;
}

/// The key of one input as it was made before keys covered the graph: the
/// input read whole and stored, the key object (the line without outputs,
/// the position) referring to its content.
std::string legacyKey(tovikscan_cas_s &CAS, const Argv &A, StringRef Input) {
  Expected<tovikscan::FrontendInvocation> Inv =
      tovikscan::parseFrontendArgs(A.Ptrs, false);
  auto Buffer = tovikscan::readRegularFile(Input);
  if (!Inv || !Buffer)
    exit(1);
  auto Content = CAS.CAS->storeFromString({}, (*Buffer)->getBuffer());
  std::string Data;
  raw_string_ostream OS(Data);
  auto Text = [&](StringRef S) {
    encodeULEB128(S.size(), OS);
    OS << S;
  };
  auto Texts = [&](ArrayRef<std::string> L) {
    encodeULEB128(L.size(), OS);
    for (const std::string &S : L)
      Text(S);
  };
  Text("tovikscan-cache-key-v1");
  Text(Inv->ModuleName);
  Texts(Inv->SearchPaths);
  Text(Inv->BridgingHeader);
  Texts(Inv->LinkLibraries);
  Texts(Inv->Flags);
  Texts(Inv->Inputs);
  encodeULEB128(0, OS);
  auto Key = CAS.CAS->storeFromString({cantFail(std::move(Content))}, Data);
  return CAS.CAS->getID(cantFail(std::move(Key))).toString();
}

/// Seconds per call of F, the median over rounds of Calls calls each.
double perCall(unsigned Calls, const std::function<void()> &F) {
  std::vector<double> T;
  for (unsigned R = 0; R < Runs; ++R)
    T.push_back(seconds([&] {
                  for (unsigned C = 0; C < Calls; ++C)
                    F();
                }) /
                Calls);
  return median(T);
}

} // namespace

int main(int argc, char **argv) {
  cl::ParseCommandLineOptions(argc, argv, "Key benchmark\n");
  SmallString<256> Base;
  if (Dir.empty()) {
    if (std::error_code EC =
            sys::fs::createUniqueDirectory("key-bench", Base)) {
      errs() << "key-bench: " << EC.message() << "\n";
      return 1;
    }
  } else {
    Base = Dir;
  }
  sys::fs::make_absolute(Base);

  auto Project = [&](unsigned Textual, unsigned Clang) {
    std::string Root = (Base + "/g" + Twine(Textual + Clang + 1)).str();
    if (!GeneratedProject{Textual, Clang}.generate(Root))
      exit(1);
    return Root;
  };
  std::string Root = Project(2000, 500);
  std::string CASPath = Root + "/cas";
  std::vector<std::string> Plain{
      "-module-name", "Bench", "-I", "Interfaces", "-I", "Clang", "main.tovik"};
  std::vector<std::string> WithCAS = Plain;
  WithCAS.insert(WithCAS.end() - 1, {"-cas-path", CASPath});

  // Warm the page cache and the store; check the graph.
  std::vector<std::string> MainLine;
  if (scan(Root, Plain) != 2501 || scan(Root, WithCAS, &MainLine) != 2501) {
    errs() << "key-bench: the graph is not 2,501 modules\n";
    return 1;
  }
  // The key actions run in the project, as a build would run them.
  if (std::error_code EC = sys::fs::set_current_path(Root)) {
    errs() << "key-bench: " << EC.message() << "\n";
    return 1;
  }
  Argv KeyLine(Plain, false), RootLine(MainLine, false);
  std::string Scanned, Rooted;
  {
    tovikscan_cas_t CAS = openCAS(CASPath);
    Scanned = key(CAS, KeyLine, "main.tovik");
    Rooted = key(CAS, RootLine, "main.tovik");
    tovikscan_cas_dispose(CAS);
  }
  if (Scanned != Rooted) {
    errs() << "key-bench: the key with the root differs from the scanned one\n";
    return 1;
  }

  std::vector<double> PlainScan, RootScan, NoRoot, Open;
  for (unsigned R = 0; R < Runs; ++R) {
    Open.push_back(seconds([&] { tovikscan_cas_dispose(openCAS(CASPath)); }));
    PlainScan.push_back(seconds([&] { scan(Root, Plain); }));
    RootScan.push_back(seconds([&] { scan(Root, WithCAS); }));
    tovikscan_cas_t CAS = openCAS(CASPath);
    NoRoot.push_back(seconds([&] { key(CAS, KeyLine, "main.tovik"); }));
    tovikscan_cas_dispose(CAS);
  }
  tovikscan_cas_t CAS = openCAS(CASPath);
  double WithRoot = perCall(500, [&] { key(CAS, RootLine, "main.tovik"); });
  double Legacy = perCall(500, [&] { legacyKey(*CAS, KeyLine, "main.tovik"); });

  // Every interface stored: read into the thread's buffer, or mapped.
  std::vector<std::string> Files = GeneratedProject{2000, 0}.files(Root);
  uint64_t Bytes = 0;
  for (const std::string &F : Files) {
    uint64_t Size = 0;
    sys::fs::file_size(F, Size);
    Bytes += Size;
  }
  std::vector<double> Read, Mapped;
  for (unsigned R = 0; R < Runs; ++R) {
    Read.push_back(seconds([&] {
      for (const std::string &F : Files)
        cantFail(tovikscan::storeFileContent(*CAS, F, F));
    }));
    Mapped.push_back(seconds([&] {
      for (const std::string &F : Files) {
        auto B = MemoryBuffer::getFile(F, false, false);
        cantFail(CAS->CAS->storeFromString({}, (*B)->getBuffer()));
      }
    }));
  }
  tovikscan_cas_dispose(CAS);

  double P = median(PlainScan), S = median(RootScan), K = median(NoRoot),
         O = median(Open);
  outs() << "graph: 2501 modules (2000 textual, 500 Clang, main); medians of "
         << Runs << " rounds\n";
  outs() << format("scan, no CAS                    %9.1f ms\n", P * 1e3);
  outs() << format("scan, roots and keys            %9.1f ms  %5.2fx the scan "
                   "without a CAS\n",
                   S * 1e3, S / P);
  outs() << format("  of which the store's open and close %.1f ms: the scan "
                   "less them %.1f ms, %5.2fx\n",
                   O * 1e3, (S - O) * 1e3, (S - O) / P);
  outs() << format("key without a root (scans)      %9.1f ms  %5.2fx the scan "
                   "without a CAS (goal <= 1.3), %5.2fx the scan with roots "
                   "less the store's open\n",
                   K * 1e3, K / P, K / (S - O));
  outs() << format("key with -cas-fs-root           %9.1f us  %5.2fx baseline "
                   "(goal <= 1.2)\n",
                   WithRoot * 1e6, WithRoot / Legacy);
  outs() << format("baseline: key of one input      %9.1f us\n", Legacy * 1e6);
  outs() << format("store %zu files (%.1f MB): read %.1f ms, mapped %.1f ms "
                   "(%.2fx)\n",
                   Files.size(), Bytes / 1e6, median(Read) * 1e3,
                   median(Mapped) * 1e3, median(Read) / median(Mapped));

  // The scan with roots and keys as the graph doubles, wall and CPU time
  // (the process's, all threads: steadier on a shared machine), beside the
  // scan without a CAS at the same size.
  double Previous = 0, PreviousCPU = 0;
  for (unsigned Size : {2500u, 5000u, 10000u}) {
    unsigned Textual = Size * 4 / 5, Clang = Size / 5;
    std::string R = Size == 2500 ? Root : Project(Textual, Clang);
    std::vector<std::string> Args = Plain;
    Args.insert(Args.end() - 1, {"-cas-path", R + "/cas"});
    uint64_t Count = scan(R, Args);
    std::vector<double> T, C, TPlain;
    for (unsigned Run = 0; Run < Runs; ++Run) {
      double CPU0 = tovik::bench::processCPUSeconds();
      T.push_back(seconds([&] { scan(R, Args); }));
      C.push_back(tovik::bench::processCPUSeconds() - CPU0);
      TPlain.push_back(seconds([&] { scan(R, Plain); }));
    }
    double M = median(T), MC = median(C);
    outs() << format("scan with roots and keys, %5llu modules  %7.1f ms "
                     "(CPU %7.1f ms; without a CAS %7.1f ms)",
                     (unsigned long long)Count, M * 1e3, MC * 1e3,
                     median(TPlain) * 1e3);
    if (Previous)
      outs() << format("  %5.2fx the half, CPU %5.2fx (goal <= 2.1)",
                       M / Previous, MC / PreviousCPU);
    outs() << "\n";
    Previous = M;
    PreviousCPU = MC;
  }
  if (Dir.empty())
    sys::fs::remove_directories(Base);
  return 0;
}
