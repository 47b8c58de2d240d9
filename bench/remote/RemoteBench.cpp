//===- RemoteBench.cpp - Replays served by the remote cache tier ----------===//
//
// Starts a redis-server on a free loopback port (or uses TOVIK_REMOTE_CACHE),
// records two compilations through it (1,000 outputs of 1 KB; 10 outputs of
// 10 MB) and times, as modscout's replay_result does it (query, load every
// output, replay), the replay on a machine whose local CAS is empty, so that
// everything comes from the remote, beside the same replay from a warm local
// CAS. Then the objects fetched per second with and without pipelining, in
// the same run. Medians of several runs; each remote run has a fresh CAS.
//
// Then large objects at wire speed: ten compilations of one 10 MiB object
// each, replayed from the remote onto an empty local CAS, beside a plain
// hiredis client reading the same ten objects from the same server (and,
// separately, writing each to a file as a replay does): first all in this
// process, then one process per replay (modscout replay_result) beside one
// plain client process per object. Targets: 0.8x the plain client in one
// process, 0.5x with a process per replay.
//
// A build replays many compilations at once, and modscout's workers share
// one CAS handle: so the ten replays are also spread over K threads (K = 1,
// 2, 4, and 10: one per compilation) sharing one fresh CAS, beside a plain
// client reading the same ten objects over K connections in K threads, each
// object written to a file as a replay writes it (and, apart, only read). The
// target is the same 0.8x, against the plain client at its best K (its highest
// throughput), not only at the same K. A sequential replay cannot reach it:
// storing the objects alone (the floor line) costs more than 0.8x the plain
// read. Each row gives that floor again with K threads storing.
//
// Usage: bench_remote [runs]
//        bench_remote --plain-get URL KEY OUT   (the plain client process)
//
//===----------------------------------------------------------------------===//

#include "../BenchChild.h"
#include "cache/Cache.h"
#include "remote/Remote.h"
#include "tovikscan/TovikScan.h"

#include "llvm/ADT/SmallString.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/LEB128.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/Program.h"
#include "llvm/Support/raw_ostream.h"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace llvm;
using tovik::bench::median;

namespace {

double cpuSeconds() {
  rusage U;
  getrusage(RUSAGE_SELF, &U);
  return U.ru_utime.tv_sec + U.ru_utime.tv_usec / 1e6 + U.ru_stime.tv_sec +
         U.ru_stime.tv_usec / 1e6;
}

double now() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

unsigned freePort() {
  int FD = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A = {};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Len = sizeof(A);
  bind(FD, reinterpret_cast<sockaddr *>(&A), sizeof(A));
  getsockname(FD, reinterpret_cast<sockaddr *>(&A), &Len);
  close(FD);
  return ntohs(A.sin_port);
}

bool answers(unsigned Port) {
  timeval TV = {0, 200000};
  redisContext *C = redisConnectWithTimeout("127.0.0.1", Port, TV);
  bool OK = C && !C->err;
  if (OK) {
    auto *R = static_cast<redisReply *>(redisCommand(C, "PING"));
    OK = R != nullptr;
    freeReplyObject(R);
  }
  redisFree(C);
  return OK;
}

tovikscan_cas_t openCAS(StringRef Dir, StringRef URL) {
  tovikscan_cas_options_t O = tovikscan_cas_options_create();
  tovikscan_cas_options_set_ondisk_path(O, Dir.str().c_str());
  tovikscan_cas_options_set_remote_cache(O, URL.str().c_str());
  tovikscan_string_ref_t Error;
  tovikscan_cas_t CAS = tovikscan_cas_create_from_options(O, &Error);
  tovikscan_cas_options_dispose(O);
  if (!CAS) {
    errs() << "cannot open a CAS in " << Dir << "\n";
    exit(1);
  }
  return CAS;
}

/// A compilation of Count outputs of Size bytes each (distinct contents),
/// stored under a key of its own and sent to the remote; its key's text.
std::string record(tovikscan_cas_t CAS, unsigned Count, size_t Size,
                   char Seed) {
  cas::ObjectStore &Store = *CAS->CAS;
  std::string Data;
  raw_string_ostream OS(Data);
  StringRef Schema = "tovikscan-compilation-v1";
  encodeULEB128(Schema.size(), OS);
  OS << Schema;
  encodeULEB128(Count, OS);
  SmallVector<cas::ObjectRef> Refs;
  std::string Content(Size, Seed);
  for (unsigned I = 0; I < Count; ++I) {
    std::string Name = I == 0 ? "object" : "part" + std::to_string(I);
    encodeULEB128(Name.size(), OS);
    OS << Name;
    memcpy(Content.data(), &I, sizeof(I));
    Refs.push_back(cantFail(Store.storeFromString({}, Content)));
  }
  auto Compilation = cantFail(Store.storeFromString(Refs, Data));
  auto Key = Store.getID(
      cantFail(Store.storeFromString({}, "key " + std::to_string(Count))));
  cantFail(CAS->Cache->put(Key, Store.getID(Compilation)));
  tovikscan::cacheHandle(*CAS).Remote->push(*CAS, Key, Compilation);
  return Key.toString();
}

/// What replay_result does: query, load every output, replay.
void replay(tovikscan_cas_t CAS, const std::string &Key, StringRef OutPath) {
  tovikscan_string_ref_t Error;
  tovikscan_cached_compilation_t C =
      tovikscan_cache_query(CAS, Key.c_str(), false, &Error);
  if (!C) {
    errs() << "replay of " << Key << " missed\n";
    exit(1);
  }
  for (uint32_t I = 0, N = tovikscan_cached_compilation_get_num_outputs(C);
       I < N; ++I) {
    tovikscan_cached_output_t O = tovikscan_cached_compilation_get_output(C, I);
    if (!tovikscan_cached_output_is_materialized(O) &&
        !tovikscan_cached_output_load(O, &Error)) {
      errs() << "output " << I << " cannot be loaded\n";
      exit(1);
    }
    tovikscan_cached_output_dispose(O);
  }
  std::string Out = OutPath.str();
  const char *Argv[] = {"-o", Out.c_str()};
  tovikscan_cache_replay_instance_t Inst =
      tovikscan_cache_replay_instance_create(2, Argv, &Error);
  tovikscan_cache_replay_result_t R =
      tovikscan_cache_replay_compilation(Inst, C, &Error);
  if (!R) {
    errs() << "replay failed\n";
    exit(1);
  }
  tovikscan_cache_replay_result_dispose(R);
  tovikscan_cache_replay_instance_dispose(Inst);
  tovikscan_cached_compilation_dispose(C);
}

struct Timing {
  double Wall, CPU;
};

/// Median wall and CPU time of Runs calls of Body, each given a fresh CAS
/// (Fresh) or the same warm one.
template <typename Fn>
Timing measure(unsigned Runs, StringRef Root, StringRef URL, bool Fresh,
               Fn Body) {
  std::vector<double> Walls, CPUs;
  tovikscan_cas_t Warm = nullptr;
  SmallString<128> WarmDir(Root);
  sys::path::append(WarmDir, "warm");
  if (!Fresh)
    Warm = openCAS(WarmDir, URL);
  for (unsigned R = 0; R < Runs + (Fresh ? 0 : 1); ++R) {
    SmallString<128> Dir(Root);
    sys::path::append(Dir, "fresh-" + std::to_string(R));
    tovikscan_cas_t CAS = Fresh ? openCAS(Dir, URL) : Warm;
    double W = now(), C = cpuSeconds();
    Body(CAS);
    double Wall = now() - W, CPU = cpuSeconds() - C;
    if (Fresh || R > 0) { // a warm CAS's first run only warms it
      Walls.push_back(Wall);
      CPUs.push_back(CPU);
    }
    if (Fresh) {
      tovikscan_cas_dispose(CAS);
      sys::fs::remove_directories(Dir);
    }
  }
  if (Warm)
    tovikscan_cas_dispose(Warm);
  sys::fs::remove_directories(WarmDir);
  return {median(Walls), median(CPUs)};
}

/// A plain client: one blocking connection, one GET per key, each reply
/// written to Out when it is not empty. The bytes read.
uint64_t plainGet(StringRef Host, unsigned Port, ArrayRef<std::string> Keys,
                  StringRef Out) {
  redisContext *C = redisConnect(Host.str().c_str(), Port);
  if (!C || C->err) {
    errs() << "plain client: cannot connect\n";
    exit(1);
  }
  uint64_t Bytes = 0;
  for (const std::string &Key : Keys) {
    auto *R = static_cast<redisReply *>(
        redisCommand(C, "GET %b", Key.data(), Key.size()));
    if (!R || R->type != REDIS_REPLY_STRING) {
      errs() << "plain client: no object under " << Key << "\n";
      exit(1);
    }
    Bytes += R->len;
    if (!Out.empty()) {
      std::error_code EC;
      raw_fd_ostream OS(Out, EC);
      OS.write(R->str, R->len);
      if (EC || OS.has_error()) {
        errs() << "plain client: cannot write " << Out << "\n";
        exit(1);
      }
    }
    freeReplyObject(R);
  }
  redisFree(C);
  return Bytes;
}

/// The plain client over Threads connections, one per thread, each taking
/// the next key until none is left; the object under key I is written to
/// Outs[I] unless Outs is empty. The bytes read.
uint64_t plainGetConcurrent(StringRef Host, unsigned Port,
                            ArrayRef<std::string> Keys,
                            ArrayRef<std::string> Outs, unsigned Threads) {
  std::atomic<size_t> Next{0};
  std::atomic<uint64_t> Bytes{0};
  std::vector<std::thread> Pool;
  for (unsigned T = 0; T < Threads; ++T)
    Pool.emplace_back([&] {
      redisContext *C = redisConnect(Host.str().c_str(), Port);
      if (!C || C->err) {
        errs() << "plain client: cannot connect\n";
        exit(1);
      }
      for (size_t I; (I = Next++) < Keys.size();) {
        auto *R = static_cast<redisReply *>(
            redisCommand(C, "GET %b", Keys[I].data(), Keys[I].size()));
        if (!R || R->type != REDIS_REPLY_STRING) {
          errs() << "plain client: no object under " << Keys[I] << "\n";
          exit(1);
        }
        Bytes += R->len;
        if (!Outs.empty()) {
          std::error_code EC;
          raw_fd_ostream OS(Outs[I], EC);
          OS.write(R->str, R->len);
          OS.close();
          if (EC || OS.has_error()) {
            errs() << "plain client: cannot write " << Outs[I] << "\n";
            exit(1);
          }
        }
        freeReplyObject(R);
      }
      redisFree(C);
    });
  for (std::thread &T : Pool)
    T.join();
  return Bytes;
}

/// "redis://HOST:PORT?..." as host and port.
std::pair<std::string, unsigned> hostAndPort(StringRef URL) {
  StringRef Rest = URL;
  Rest.consume_front("redis://");
  Rest = Rest.split('?').first.split('/').first;
  auto [Host, Port] = Rest.rsplit(':');
  unsigned N = 6379;
  Port.getAsInteger(10, N);
  return {Host.str(), N};
}

/// Ten compilations of one 10 MiB object each; their keys, and the remote
/// keys of their objects.
std::string largeContent(unsigned I) {
  std::string Content(10 << 20, char('A' + I));
  for (size_t P = 0; P < Content.size(); P += 4096)
    Content[P] = char(P / 4096 + I);
  return Content;
}

void recordLarge(tovikscan_cas_t CAS, std::vector<std::string> &Keys,
                 std::vector<std::string> &ObjectKeys) {
  for (unsigned I = 0; I < 10; ++I) {
    std::string Content = largeContent(I);
    tovikscan_cache_output_content_t Out = {"object", Content.data(),
                                            Content.size()};
    cas::ObjectStore &Store = *CAS->CAS;
    auto Key = Store.getID(
        cantFail(Store.storeFromString({}, "large key " + std::to_string(I))));
    std::string KeyText = Key.toString();
    tovikscan_string_ref_t Error;
    if (tovikscan_cache_record_compilation(CAS, KeyText.c_str(), &Out, 1, "",
                                           "", &Error)) {
      errs() << "cannot record a large compilation\n";
      exit(1);
    }
    Keys.push_back(KeyText);
    ObjectKeys.push_back(tovikscan::remoteObjectKey(
        Store.getID(cantFail(Store.storeFromString({}, Content)))));
  }
}

/// One child process per element of Argvs, one after another; the median
/// wall time of the whole sequence over Runs.
double processes(unsigned Runs,
                 const std::vector<std::vector<std::string>> &Argvs,
                 function_ref<void()> Before) {
  std::vector<double> Walls;
  for (unsigned R = 0; R < Runs; ++R) {
    Before();
    double Start = now();
    for (const std::vector<std::string> &A : Argvs) {
      auto Run = tovik::bench::runChild(A, "/dev/null", "/dev/null");
      if (!Run || Run->ExitCode != 0) {
        errs() << "bench_remote: " << A[0] << " failed\n";
        exit(1);
      }
    }
    Walls.push_back(now() - Start);
  }
  return median(Walls);
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 5 && StringRef(argv[1]) == "--plain-get") {
    auto [Host, Port] = hostAndPort(argv[2]);
    plainGet(Host, Port, {std::string(argv[3])}, argv[4]);
    return 0;
  }
  unsigned Runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  std::string URL =
      getenv("TOVIK_REMOTE_CACHE") ? getenv("TOVIK_REMOTE_CACHE") : "";
  std::optional<sys::ProcessInfo> Server;
  SmallString<128> Root;
  if (sys::fs::createUniqueDirectory("bench-remote", Root))
    return 1;
  if (URL.empty()) {
    auto Exe = sys::findProgramByName("redis-server");
    if (!Exe) {
      errs() << "redis-server not found; set TOVIK_REMOTE_CACHE instead\n";
      return 1;
    }
    unsigned Port = freePort();
    std::string PortText = std::to_string(Port), DirText = Root.str().str();
    StringRef Args[] = {*Exe,        "--port", PortText, "--bind",
                        "127.0.0.1", "--save", "",       "--appendonly",
                        "no",        "--dir",  DirText};
    Server = sys::ExecuteNoWait(
        *Exe, Args, std::nullopt,
        {std::nullopt, std::string("/dev/null"), std::string("/dev/null")});
    for (int I = 0; I < 200 && !answers(Port); ++I)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    URL = "redis://127.0.0.1:" + PortText + "?timeout=10000";
  }

  SmallString<128> ADir(Root), Out(Root);
  sys::path::append(ADir, "a");
  sys::path::append(Out, "replayed.o");
  tovikscan_cas_t A = openCAS(ADir, URL);
  struct Shape {
    const char *Name;
    unsigned Count;
    size_t Size;
    std::string Key;
  } Shapes[] = {{"1,000 outputs of 1 KB", 1000, 1024, ""},
                {"10 outputs of 10 MB", 10, 10 << 20, ""}};
  char Seed = 'a';
  for (Shape &S : Shapes)
    S.Key = record(A, S.Count, S.Size, Seed++);
  tovikscan_cas_dispose(A);

  outs() << "replay (median of " << Runs << " runs, wall / process CPU):\n";
  for (Shape &S : Shapes) {
    auto Replay = [&](tovikscan_cas_t CAS) { replay(CAS, S.Key, Out); };
    Timing Remote = measure(Runs, Root, URL, true, Replay);
    Timing Local = measure(Runs, Root, URL, false, Replay);
    outs() << format("  %-22s from remote %8.2f ms / %8.2f ms   warm local "
                     "%8.2f ms / %8.2f ms   (x%.1f)\n",
                     S.Name, Remote.Wall * 1e3, Remote.CPU * 1e3,
                     Local.Wall * 1e3, Local.CPU * 1e3,
                     Remote.Wall / Local.Wall);
  }

  // Objects per second, one request per round trip against one batch.
  outs() << "objects fetched per second (" << Shapes[0].Name << "):\n";
  for (bool Pipelined : {true, false}) {
    Timing T = measure(Runs, Root, URL, true, [&](tovikscan_cas_t CAS) {
      tovikscan::cacheHandle(*CAS).Remote->setPipelining(Pipelined);
      replay(CAS, Shapes[0].Key, Out);
    });
    outs() << format("  %-16s %10.0f objects/s  (%.2f ms wall, %.2f ms CPU)\n",
                     Pipelined ? "pipelined" : "not pipelined",
                     Shapes[0].Count / T.Wall, T.Wall * 1e3, T.CPU * 1e3);
  }

  // Large objects at wire speed.
  {
    tovikscan_cas_t Rec = openCAS(ADir, URL);
    std::vector<std::string> Keys, ObjectKeys;
    recordLarge(Rec, Keys, ObjectKeys);
    tovikscan_cas_dispose(Rec);
    double MiB = 10.0 * 10;
    auto [Host, Port] = hostAndPort(URL);
    auto Plain = [&](StringRef Out) {
      std::vector<double> Walls;
      for (unsigned R = 0; R < Runs; ++R) {
        double Start = now();
        if (plainGet(Host, Port, ObjectKeys, Out) != uint64_t(100) << 20)
          exit(1);
        Walls.push_back(now() - Start);
      }
      return median(Walls);
    };
    double PlainRead = Plain(""), PlainWrite = Plain(Out);
    Timing Replays = measure(Runs, Root, URL, true, [&](tovikscan_cas_t CAS) {
      for (const std::string &K : Keys)
        replay(CAS, K, Out);
    });
    // What storing the same objects costs on its own, into a fresh local
    // store: a floor for any replay that keeps what it fetches.
    std::vector<std::string> Contents;
    for (unsigned I = 0; I < 10; ++I)
      Contents.push_back(largeContent(I));
    Timing StoreOnly = measure(Runs, Root, "", true, [&](tovikscan_cas_t CAS) {
      for (const std::string &C : Contents)
        cantFail(CAS->CAS->storeFromString({}, C));
    });
    double Load[3] = {0, 0, 0};
    getloadavg(Load, 3);
    outs() << format("10 x 10 MiB, one compilation each, empty local CAS "
                     "(medians of %u; load average %.2f):\n",
                     Runs, Load[0]);
    outs() << format("  one process:   plain client read %7.1f ms (%6.0f "
                     "MiB/s), read+write %7.1f ms;  replays %7.1f ms (%6.0f "
                     "MiB/s, CPU %.1f ms)  %.2fx the plain read (target >= "
                     "0.8), %.2fx read+write\n",
                     PlainRead * 1e3, MiB / PlainRead, PlainWrite * 1e3,
                     Replays.Wall * 1e3, MiB / Replays.Wall, Replays.CPU * 1e3,
                     PlainRead / Replays.Wall, PlainWrite / Replays.Wall);
    outs() << format("  floor:         storing the same objects into a fresh "
                     "local CAS alone %7.1f ms (%6.0f MiB/s): %.2fx the "
                     "plain read\n",
                     StoreOnly.Wall * 1e3, MiB / StoreOnly.Wall,
                     PlainRead / StoreOnly.Wall);

    // Concurrent, in this process: K threads each way.
    std::vector<std::string> ReplayOuts, PlainOuts;
    for (unsigned I = 0; I < 10; ++I) {
      SmallString<128> P(Root);
      sys::path::append(P, "replayed-" + std::to_string(I) + ".o");
      ReplayOuts.push_back(P.str().str());
      P = Root;
      sys::path::append(P, "plain-" + std::to_string(I) + ".o");
      PlainOuts.push_back(P.str().str());
    }
    // K = 10 is one thread per compilation: the most a single replay of
    // these ten can use.
    const unsigned Ks[] = {1, 2, 4, 10};
    constexpr unsigned NumKs = std::size(Ks);
    struct Row {
      double Read, ReadWrite;
      Timing Replay, Store;
    } Rows[NumKs];
    for (unsigned J = 0; J < NumKs; ++J) {
      unsigned K = Ks[J];
      auto PlainK = [&](ArrayRef<std::string> Outs) {
        std::vector<double> Walls;
        for (unsigned R = 0; R < Runs; ++R) {
          double Start = now();
          if (plainGetConcurrent(Host, Port, ObjectKeys, Outs, K) !=
              uint64_t(100) << 20)
            exit(1);
          Walls.push_back(now() - Start);
        }
        return median(Walls);
      };
      // The floor again, the objects stored by K threads into one store.
      Rows[J].Store = measure(Runs, Root, "", true, [&](tovikscan_cas_t CAS) {
        std::atomic<size_t> Next{0};
        std::vector<std::thread> Pool;
        for (unsigned T = 0; T < K; ++T)
          Pool.emplace_back([&] {
            for (size_t I; (I = Next++) < Contents.size();)
              cantFail(CAS->CAS->storeFromString({}, Contents[I]));
          });
        for (std::thread &T : Pool)
          T.join();
      });
      Rows[J].Read = PlainK({});
      Rows[J].ReadWrite = PlainK(PlainOuts);
      // One CAS handle shared by the threads, as modscout's workers share
      // theirs; each thread takes the next compilation until none is left.
      Rows[J].Replay = measure(Runs, Root, URL, true, [&](tovikscan_cas_t CAS) {
        std::atomic<size_t> Next{0};
        std::vector<std::thread> Pool;
        for (unsigned T = 0; T < K; ++T)
          Pool.emplace_back([&] {
            for (size_t I; (I = Next++) < Keys.size();)
              replay(CAS, Keys[I], ReplayOuts[I]);
          });
        for (std::thread &T : Pool)
          T.join();
      });
    }
    double BestRead = Rows[0].Read, BestReadWrite = Rows[0].ReadWrite;
    for (const Row &R : Rows) {
      BestRead = std::min(BestRead, R.Read);
      BestReadWrite = std::min(BestReadWrite, R.ReadWrite);
    }
    getloadavg(Load, 3);
    outs() << format("  K threads, one process, shared CAS (load average "
                     "%.2f):\n",
                     Load[0]);
    for (unsigned J = 0; J < NumKs; ++J) {
      const Row &R = Rows[J];
      outs() << format(
          "    K=%-2u plain read %7.1f ms (%6.0f MiB/s), read+write %7.1f ms "
          "(%6.0f MiB/s);  replays %7.1f ms (%6.0f MiB/s, CPU %.1f ms)  "
          "%.2fx read+write at this K, %.2fx read at this K;  store floor "
          "%.1f ms\n",
          Ks[J], R.Read * 1e3, MiB / R.Read, R.ReadWrite * 1e3,
          MiB / R.ReadWrite, R.Replay.Wall * 1e3, MiB / R.Replay.Wall,
          R.Replay.CPU * 1e3, R.ReadWrite / R.Replay.Wall,
          R.Read / R.Replay.Wall, R.Store.Wall * 1e3);
    }
    double BestReplay = Rows[0].Replay.Wall;
    for (const Row &R : Rows)
      BestReplay = std::min(BestReplay, R.Replay.Wall);
    outs() << format("    best replays %7.1f ms: %.2fx the best plain "
                     "read+write (%.1f ms), %.2fx the best plain read (%.1f "
                     "ms) (target >= 0.8)\n",
                     BestReplay * 1e3, BestReadWrite / BestReplay,
                     BestReadWrite * 1e3, BestRead / BestReplay,
                     BestRead * 1e3);
    Contents.clear();
    for (const std::string &P : ReplayOuts)
      sys::fs::remove(P);
    for (const std::string &P : PlainOuts)
      sys::fs::remove(P);

    std::string Self = sys::fs::getMainExecutable(argv[0], (void *)&freePort);
    SmallString<256> Modscout(sys::path::parent_path(Self));
    sys::path::append(Modscout, "modscout");
    SmallString<128> Fresh(Root);
    sys::path::append(Fresh, "per-process");
    std::vector<std::vector<std::string>> PlainArgvs, ReplayArgvs;
    for (size_t I = 0; I < Keys.size(); ++I) {
      PlainArgvs.push_back(
          {Self, "--plain-get", URL, ObjectKeys[I], Out.str().str()});
      ReplayArgvs.push_back({Modscout.str().str(), "-cas-path",
                             Fresh.str().str(), "-action", "replay_result",
                             "-id", Keys[I], "--", "-module-name", "M",
                             "a.tovik", "-o", Out.str().str()});
    }
    ::setenv("TOVIK_REMOTE_CACHE", URL.c_str(), 1);
    double PlainProcs = processes(Runs, PlainArgvs, [] {});
    double ReplayProcs = processes(Runs, ReplayArgvs,
                                   [&] { sys::fs::remove_directories(Fresh); });
    sys::fs::remove_directories(Fresh);
    outs() << format("  process each:  plain client %7.1f ms (%6.0f MiB/s);  "
                     "modscout replay_result %7.1f ms (%6.0f MiB/s)  %.2fx "
                     "(target >= 0.5)\n",
                     PlainProcs * 1e3, MiB / PlainProcs, ReplayProcs * 1e3,
                     MiB / ReplayProcs, PlainProcs / ReplayProcs);
  }

  if (Server) {
    kill(Server->Pid, SIGTERM);
    sys::Wait(*Server, std::nullopt);
  }
  sys::fs::remove_directories(Root);
  return 0;
}
