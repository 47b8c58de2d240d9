//===- CacheTest.cpp - Cached compilations and their replay ---------------===//

#include "tovikscan/TovikScan.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallString.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/Signals.h"
#include "llvm/Support/raw_ostream.h"

#include "gtest/gtest.h"

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace llvm;

namespace {

// Consumes S: the text is copied out first and S is disposed, so the caller must not touch it
// again. Null data becomes "", which lets the tests treat "no error" as an empty message. The copy
// stops at the first NUL because the length is not used.
std::string take(tovikscan_string_ref_t S) {
  std::string Out = S.data ? static_cast<const char *>(S.data) : "";
  tovikscan_string_dispose(S);
  return Out;
}

// Borrows S without disposing it, so the result is valid only while the object that owns the
// string lives. Unlike take, it goes by the length and would keep embedded NULs.
StringRef view(tovikscan_string_ref_t S) {
  return S.data ? StringRef(static_cast<const char *>(S.data), S.length)
                : StringRef();
}

// One cached output as plain strings, copied out so that they outlive the handles query disposes.
struct Output {
  std::string Name, ID;
};

/// A CAS (in memory, or on disk when OnDisk) and a scratch directory.
class CacheTest : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    SmallString<128> Model;
    sys::path::system_temp_directory(/*ErasedOnReboot=*/true, Model);
    sys::path::append(Model, "tovikscan-cache");
    // The LLVM call returns an error code that converts to true on failure, hence ASSERT_FALSE.
    // The unique suffix it adds keeps test processes running at the same time apart.
    ASSERT_FALSE(sys::fs::createUniqueDirectory(Model, Dir));
    // An empty path asks for the in-memory CAS. The on-disk one lives inside the scratch
    // directory, so TearDown removes it together with everything else.
    CAS = open(GetParam() ? path("cas") : "");
    ASSERT_NE(CAS, nullptr);
  }
  void TearDown() override {
    // The CAS goes first, since in the on-disk case its files lie in the directory removed next.
    tovikscan_cas_dispose(CAS);
    sys::fs::remove_directories(Dir);
  }

  static tovikscan_cas_t open(const std::string &Path) {
    tovikscan_cas_options_t Options = tovikscan_cas_options_create();
    tovikscan_cas_options_set_ondisk_path(Options, Path.c_str());
    tovikscan_string_ref_t Error;
    tovikscan_cas_t Result = tovikscan_cas_create_from_options(Options, &Error);
    tovikscan_cas_options_dispose(Options);
    // Exactly one of the two must come back: a handle without a message, or a message without a
    // handle.
    EXPECT_EQ(Result == nullptr, Error.data != nullptr);
    take(Error);
    return Result;
  }

  std::string path(StringRef Name) {
    SmallString<128> P(Dir);
    sys::path::append(P, Name);
    return std::string(P);
  }

  // Creates or overwrites the file and returns its full path. The stream is flushed and closed
  // when the function returns, so the caller can use the file at once.
  std::string write(StringRef Name, StringRef Content) {
    std::error_code EC;
    raw_fd_ostream OS(path(Name), EC);
    OS << Content;
    return path(Name);
  }

  // Returns the whole file, NUL bytes included. An unreadable file gives "<missing>", so one
  // string comparison checks both existence and content.
  std::string read(StringRef Name) {
    auto Buffer = MemoryBuffer::getFile(path(Name));
    return Buffer ? (*Buffer)->getBuffer().str() : "<missing>";
  }

  // The input path is passed twice, as the last argument of the command line and as the input the
  // key is for. The count given to the call must match the size of Argv.
  std::string computeKey(const std::string &Input) {
    const char *Argv[] = {"-module-name", "M", Input.c_str()};
    tovikscan_string_ref_t Error;
    std::string Key =
        take(tovikscan_cache_compute_key(CAS, 3, Argv, Input.c_str(), &Error));
    EXPECT_EQ(take(Error), "");
    return Key;
  }

  /// "" on success, else the message.
  std::string record(const std::string &Key,
                     std::vector<tovikscan_cache_output_content_t> Outputs,
                     const char *Stdout = "", const char *Stderr = "") {
    tovikscan_string_ref_t Error;
    // The call returns true on failure. The outputs only point at the caller's bytes, so the
    // strings behind them must live until it returns.
    bool Failed = tovikscan_cache_record_compilation(
        CAS, Key.c_str(), Outputs.data(), Outputs.size(), Stdout, Stderr,
        &Error);
    std::string Message = take(Error);
    // The flag and the message must agree, so callers can rely on the message alone.
    EXPECT_EQ(Failed, !Message.empty());
    return Message;
  }

  /// The outputs cached for Key; Missing is set when nothing is cached.
  std::vector<Output> query(const std::string &Key, bool &Missing,
                            std::string &Message) {
    tovikscan_string_ref_t Error;
    tovikscan_cached_compilation_t C =
        tovikscan_cache_query(CAS, Key.c_str(), false, &Error);
    // Taken before the handle is looked at, because a null handle has two meanings: with an empty
    // message nothing is cached for the key, with a message the query itself failed.
    Message = take(Error);
    Missing = !C;
    std::vector<Output> Out;
    if (!C)
      return Out;
    for (uint32_t I = 0, N = tovikscan_cached_compilation_get_num_outputs(C);
         I < N; ++I) {
      tovikscan_cached_output_t O =
          tovikscan_cached_compilation_get_output(C, I);
      EXPECT_TRUE(tovikscan_cached_output_is_materialized(O));
      tovikscan_string_ref_t LoadError;
      // Loading must succeed even though the output already reports itself as materialized; both
      // are checked for each output.
      EXPECT_TRUE(tovikscan_cached_output_load(O, &LoadError));
      EXPECT_EQ(take(LoadError), "");
      Out.push_back({take(tovikscan_cached_output_get_name(O)),
                     take(tovikscan_cached_output_get_casid(O))});
      tovikscan_cached_output_dispose(O);
    }
    // An index equal to the count, one past the last output, must give null. With no outputs this
    // is index 0.
    EXPECT_EQ(tovikscan_cached_compilation_get_output(
                  C, tovikscan_cached_compilation_get_num_outputs(C)),
              nullptr);
    tovikscan_cached_compilation_dispose(C);
    return Out;
  }

  /// Replays Key with Argv; returns stdout + "|" + stderr, or "error: ...".
  std::string replay(const std::string &Key, std::vector<std::string> Args) {
    // Argv holds pointers into the strings of Args, so Args must stay unchanged until the replay
    // is over.
    std::vector<const char *> Argv;
    for (const std::string &A : Args)
      Argv.push_back(A.c_str());
    tovikscan_string_ref_t Error;
    tovikscan_cached_compilation_t C =
        tovikscan_cache_query(CAS, Key.c_str(), false, &Error);
    // The extra "query: " tells a missing or unreadable cache entry from a failure of the replay
    // itself, which yields just "error: " and the message.
    if (!C)
      return "error: query: " + take(Error);
    tovikscan_cache_replay_instance_t Instance =
        tovikscan_cache_replay_instance_create(Argv.size(), Argv.data(),
                                               &Error);
    // From here on the cached compilation is open, so this early return has to dispose it as well.
    if (!Instance) {
      tovikscan_cached_compilation_dispose(C);
      return "error: " + take(Error);
    }
    tovikscan_cache_replay_result_t R =
        tovikscan_cache_replay_compilation(Instance, C, &Error);
    std::string Out;
    if (R) {
      EXPECT_EQ(Error.data, nullptr);
      // The concatenation only refers to its parts; str() makes the copy within the same
      // expression, while those parts still exist and before the result that owns the text is
      // disposed.
      Out = (view(tovikscan_cache_replay_result_get_stdout(R)) + "|" +
             view(tovikscan_cache_replay_result_get_stderr(R)))
                .str();
      tovikscan_cache_replay_result_dispose(R);
    } else {
      Out = "error: " + take(Error);
    }
    tovikscan_cache_replay_instance_dispose(Instance);
    tovikscan_cached_compilation_dispose(C);
    return Out;
  }

  /// The names in the scratch directory, sorted.
  std::vector<std::string> list(StringRef Sub) {
    // Directory order is unspecified, so the names are sorted before tests compare them. A
    // directory that can't be opened gives an empty list.
    std::vector<std::string> Names;
    std::error_code EC;
    for (sys::fs::directory_iterator I(path(Sub), EC), E; I != E && !EC;
         I.increment(EC))
      Names.push_back(sys::path::filename(I->path()).str());
    llvm::sort(Names);
    return Names;
  }

  // Null until SetUp has opened it. The helpers all work on this one handle, also when
  // ConcurrentUse calls them from several threads.
  tovikscan_cas_t CAS = nullptr;
  SmallString<128> Dir;
};

TEST_P(CacheTest, RecordQueryReplay) {
  std::string In = write("a.tovik", "func a() {}\n");
  std::string Key = computeKey(In);
  // The explicit length of 9 (3 + 1 + 5) keeps the NUL in the middle, which a plain C string would
  // end at. It shows that contents are handled by size.
  std::string Object = std::string("obj\0bytes", 9);
  ASSERT_EQ(record(Key,
                   {{"object", Object.data(), Object.size()},
                    {"tovikmodule", "mod", 3},
                    {"dependencies", "obj", 3}},
                   "out\n", "warning: w\n"),
            "");
  bool Missing;
  std::string Message;
  std::vector<Output> Outs = query(Key, Missing, Message);
  ASSERT_FALSE(Missing);
  EXPECT_EQ(Message, "");
  // The three recorded outputs in the order given, then a fourth named "diagnostics" that stands
  // for the recorded stdout and stderr text.
  ASSERT_EQ(Outs.size(), 4u);
  EXPECT_EQ(Outs[0].Name, "object");
  EXPECT_EQ(Outs[1].Name, "tovikmodule");
  EXPECT_EQ(Outs[2].Name, "dependencies");
  EXPECT_EQ(Outs[3].Name, "diagnostics");
  for (const Output &O : Outs)
    EXPECT_TRUE(StringRef(O.ID).starts_with("llvmcas://")) << O.ID;
  EXPECT_NE(Outs[0].ID, Outs[1].ID);
  // The dependencies content is "obj", exactly what the object would be if it were cut at its NUL.
  // Equal IDs here would mean the size was ignored.
  EXPECT_NE(Outs[0].ID, Outs[2].ID);

  // Recording the same compilation again changes nothing.
  EXPECT_EQ(record(Key,
                   {{"object", Object.data(), Object.size()},
                    {"tovikmodule", "mod", 3},
                    {"dependencies", "obj", 3}},
                   "out\n", "warning: w\n"),
            "");

  ASSERT_FALSE(sys::fs::create_directory(path("out")));
  // Replay takes the destinations from the front-end options and hands back the recorded text,
  // stdout before the bar and stderr after it.
  EXPECT_EQ(replay(Key, {"-o", path("out/a.o"), "-emit-dependencies-path",
                         path("out/a.d")}),
            "out\n|warning: w\n");
  EXPECT_EQ(read("out/a.o"), Object);
  EXPECT_EQ(read("out/a.d"), "obj");
  // No path for the module: not written; no temporary file left.
  EXPECT_EQ(list("out"), (std::vector<std::string>{"a.d", "a.o"}));
}

// Two outputs are replayed, one to a good path and one into a directory that doesn't exist. The
// good one must not be written either.
TEST_P(CacheTest, ReplayIsAllOrNothing) {
  std::string Key = computeKey(write("a.tovik", "a"));
  ASSERT_EQ(record(Key, {{"object", "new", 3}, {"tovikmodule", "mod", 3}}), "");
  ASSERT_FALSE(sys::fs::create_directory(path("out")));
  // An earlier result at the destination, which the failed replay has to leave as it is.
  write("out/a.o", "old");
  std::string Missing = path("nodir/M.tovikmodule");
  EXPECT_EQ(replay(Key, {"-o", path("out/a.o"), "-emit-module-path", Missing}),
            "error: cannot write the tovikmodule output to '" + Missing +
                "': No such file or directory");
  EXPECT_EQ(read("out/a.o"), "old");
  // Only the old file may be there: a temporary file prepared for the object before the failure
  // must be gone too.
  EXPECT_EQ(list("out"), (std::vector<std::string>{"a.o"}));
  // The same key replays once the bad path is dropped, so the failure did no harm to the cached
  // entry. "|" means empty stdout and empty stderr.
  EXPECT_EQ(replay(Key, {"-o", path("out/a.o")}), "|");
  EXPECT_EQ(read("out/a.o"), "new");
}

TEST_P(CacheTest, QueryAndRecordErrors) {
  std::string Key = computeKey(write("a.tovik", "a"));
  bool Missing;
  std::string Message;
  // A well-formed key with no record is a plain miss: no compilation and no message.
  EXPECT_TRUE(query(Key, Missing, Message).empty());
  EXPECT_TRUE(Missing);
  EXPECT_EQ(Message, "");

  // Malformed keys, by contrast, must give a message that quotes the key, and both query and
  // record must refuse them.
  for (const char *Bad : {"", "llvmcas://", "llvmcas://zz", "nonsense"}) {
    query(Bad, Missing, Message);
    EXPECT_TRUE(Missing);
    EXPECT_TRUE(StringRef(Message).starts_with("invalid cache key '" +
                                               std::string(Bad) + "': "))
        << Message;
    EXPECT_TRUE(StringRef(record(Bad, {})).starts_with("invalid cache key"));
  }

  // "diagnostics" is the name query reports for the printed text, so a caller can't record an
  // output under it.
  EXPECT_EQ(record(Key, {{"diagnostics", "x", 1}}),
            "unknown output kind 'diagnostics' (expected object, tovikmodule "
            "or dependencies)");
  EXPECT_EQ(record(Key, {{"object", "x", 1}, {"object", "y", 1}}),
            "output kind 'object' given twice");
  // A refused record leaves nothing behind.
  query(Key, Missing, Message);
  EXPECT_TRUE(Missing);

  ASSERT_EQ(record(Key, {{"object", "x", 1}}), "");
  // Another result for the same key would poison the cache: refused.
  EXPECT_NE(record(Key, {{"object", "y", 1}}), "");
  // One output, the object from the first record. There is no "diagnostics" entry because nothing
  // was printed.
  EXPECT_EQ(query(Key, Missing, Message).size(), 1u);

  // The key has a record by now, so the query succeeds and the error comes from the option without
  // a value. Otherwise the text would start with "error: query: ".
  EXPECT_EQ(replay(Key, {"-o"}),
            "error: missing value for front-end option '-o'");
}

// A compilation without outputs is still a hit: the query returns an empty list but Missing is
// false, unlike for a key that was never recorded.
TEST_P(CacheTest, NoOutputsAndNothingPrinted) {
  std::string Key = computeKey(write("a.tovik", "a"));
  ASSERT_EQ(record(Key, {}), "");
  bool Missing;
  std::string Message;
  EXPECT_TRUE(query(Key, Missing, Message).empty());
  EXPECT_FALSE(Missing);
  EXPECT_EQ(replay(Key, {"-o", path("a.o")}), "|");
  // The -o path is given, but no object was recorded, so no file may appear, not even an empty
  // one.
  EXPECT_FALSE(sys::fs::exists(path("a.o")));
}

// Many threads record, query and replay their own compilations on one CAS,
// while others read a shared one.
TEST_P(CacheTest, ConcurrentUse) {
  constexpr int NumThreads = 6, Rounds = 10;
  // Replay's temporary files register LLVM's signal handlers, which give the
  // registering thread an alternate signal stack. Register them here, as the
  // tools do at start-up, rather than in a worker whose exit would take the
  // stack away from under AddressSanitizer.
  sys::PrintStackTraceOnErrorSignal("");
  // Recorded before any thread starts, so the threads only ever read this entry and a miss is a
  // real failure.
  std::string Shared = computeKey(write("shared.tovik", "shared"));
  ASSERT_EQ(record(Shared, {{"object", "shared", 6}}, "s", "e"), "");
  // Inputs and output directories are made on the main thread, one set per thread, so the workers
  // share nothing but the CAS and the shared key.
  for (int T = 0; T < NumThreads; ++T) {
    write("in" + std::to_string(T) + ".tovik", "in" + std::to_string(T));
    ASSERT_FALSE(sys::fs::create_directory(path("out" + std::to_string(T))));
  }

  // One slot per thread, sized up front so that no element moves. Each worker writes only its own
  // slot, which needs no lock.
  std::vector<std::string> Failures(NumThreads);
  std::vector<std::thread> Threads;
  for (int T = 0; T < NumThreads; ++T)
    Threads.emplace_back([&, T] {
      std::string N = std::to_string(T);
      std::string &F = Failures[T];
      // Ends at the thread's first failure, so the slot keeps the earliest message. From the
      // second round on, the same key is recorded again with the same content, which must succeed.
      for (int R = 0; R < Rounds && F.empty(); ++R) {
        std::string Key = computeKey(path("in" + N + ".tovik"));
        std::string Content = "object " + N;
        std::string Msg = record(
            Key, {{"object", Content.data(), Content.size()}}, N.c_str(), "");
        if (!Msg.empty())
          F = "record: " + Msg;
        else if (replay(Key, {"-o", path("out" + N + "/a.o")}) != N + "|")
          F = "replay of own key";
        else if (read("out" + N + "/a.o") != Content)
          F = "content of own output";
        else if (replay(Shared, {"-o", path("out" + N + "/s.o")}) != "s|e")
          F = "replay of shared key";
        bool Missing;
        std::string Message;
        // Two outputs: the object, and the diagnostics entry for the printed "s" and "e".
        if (F.empty() && query(Shared, Missing, Message).size() != 2)
          F = "query of shared key";
      }
    });
  // All threads are joined before Failures is read on the main thread.
  for (std::thread &T : Threads)
    T.join();
  for (int T = 0; T < NumThreads; ++T)
    EXPECT_EQ(Failures[T], "") << "thread " << T;
}

// Runs each CacheTest case twice, with false for the CAS in memory and true for the one on disk;
// the lambda names the variants.
INSTANTIATE_TEST_SUITE_P(InMemoryAndOnDisk, CacheTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &Info) {
                           return Info.param ? "OnDisk" : "InMemory";
                         });

TEST(CASOptions, UnusablePathsGiveAMessage) {
  SmallString<128> Dir;
  SmallString<128> Model;
  sys::path::system_temp_directory(true, Model);
  sys::path::append(Model, "tovikscan-cas");
  ASSERT_FALSE(sys::fs::createUniqueDirectory(Model, Dir));
  std::string File = (Dir + "/file").str();
  {
    // The inner scope closes the stream, leaving an empty regular file where a directory would be
    // needed.
    std::error_code EC;
    raw_fd_ostream OS(File, EC);
  }
  // Tries the file itself as the store's path, then a path below it. Neither can become a
  // directory, so both must give a null handle and the system's message.
  for (const std::string &Path : {File, File + "/below"}) {
    tovikscan_cas_options_t Options = tovikscan_cas_options_create();
    tovikscan_cas_options_set_ondisk_path(Options, Path.c_str());
    tovikscan_string_ref_t Error;
    EXPECT_EQ(tovikscan_cas_create_from_options(Options, &Error), nullptr);
    EXPECT_NE(StringRef(take(Error)).find("Not a directory"), StringRef::npos);
    tovikscan_cas_options_dispose(Options);
  }
  sys::fs::remove_directories(Dir);
}

// Two handles on one on-disk CAS, as two processes would have: what one
// records, the other finds.

/// Opens the on-disk CAS at Path, expecting no error.
tovikscan_cas_t openOnDisk(const std::string &Path) {
  tovikscan_cas_options_t Options = tovikscan_cas_options_create();
  tovikscan_cas_options_set_ondisk_path(Options, Path.c_str());
  tovikscan_string_ref_t Error;
  tovikscan_cas_t CAS = tovikscan_cas_create_from_options(Options, &Error);
  tovikscan_cas_options_dispose(Options);
  // An expectation rather than an assertion, since gtest's ASSERT macros can't be used in a
  // function that returns a value. Callers check the handle themselves where they need it.
  EXPECT_EQ(take(Error), "");
  return CAS;
}

TEST(CASOptions, OnDiskCASIsShared) {
  SmallString<128> Dir, Model;
  sys::path::system_temp_directory(true, Model);
  sys::path::append(Model, "tovikscan-cas");
  ASSERT_FALSE(sys::fs::createUniqueDirectory(Model, Dir));
  std::string Path = (Dir + "/cas").str();
  auto Open = [&] { return openOnDisk(Path); };
  tovikscan_cas_t First = Open();
  // Opened before anything is recorded, so the entry found below must have become visible to a
  // handle that was already open.
  tovikscan_cas_t Second = Open();
  ASSERT_TRUE(First && Second);
  // Any well-formed ID serves as a key here.
  const char *Key = "llvmcas://"
                    "0000000000000000000000000000000000000000000000000000000000"
                    "000001";
  tovikscan_cache_output_content_t Out = {"object", "x", 1};
  tovikscan_string_ref_t Error;
  ASSERT_FALSE(
      tovikscan_cache_record_compilation(First, Key, &Out, 1, "", "", &Error));
  // The recording handle is closed before the query, so the result can't depend on it still being
  // there.
  tovikscan_cas_dispose(First);
  tovikscan_cached_compilation_t C =
      tovikscan_cache_query(Second, Key, false, &Error);
  ASSERT_NE(C, nullptr);
  EXPECT_EQ(tovikscan_cached_compilation_get_num_outputs(C), 1u);
  tovikscan_cached_compilation_dispose(C);
  tovikscan_cas_dispose(Second);
  sys::fs::remove_directories(Dir);
}

// A store past its size limit starts a new generation only once no handle
// has it open: a compilation one handle found stays whole while others
// record far more than the limit, and what was recorded last outlives the
// collection that follows.
TEST(CASOptions, ALimitNeverTakesWhatAnOpenHandleReads) {
  SmallString<128> Dir, Model;
  sys::path::system_temp_directory(true, Model);
  sys::path::append(Model, "tovikscan-cas");
  ASSERT_FALSE(sys::fs::createUniqueDirectory(Model, Dir));
  std::string Path = (Dir + "/cas").str();
  const char *Saved = ::getenv("TOVIK_CAS_SIZE_LIMIT");
  // Copied right away, because setenv may invalidate the string getenv returned. Later on Saved
  // only tells whether the variable was set at all.
  std::string SavedValue = Saved ? Saved : "";
  ::setenv("TOVIK_CAS_SIZE_LIMIT", "1M", 1);
  auto Open = [&] { return openOnDisk(Path); };
  auto KeyOf = [](unsigned I) {
    std::string Key = "llvmcas://" + std::string(62, '0');
    Key += char('0' + I / 10);
    Key += char('0' + I % 10);
    return Key;
  };
  // Each record passes half the limit on its own.
  auto Record = [&](unsigned I) {
    // Each record opens and closes its own handle, so between records only Reader, while it is
    // open, holds the store.
    tovikscan_cas_t CAS = Open();
    // 600 << 10 is 614400 bytes, more than half of 1M (524288). The letter differs for each I, so
    // that equal contents can't be stored just once.
    std::string Content(600 << 10, char('a' + I));
    tovikscan_cache_output_content_t Out = {"object", Content.data(),
                                            Content.size()};
    tovikscan_string_ref_t Error;
    EXPECT_FALSE(tovikscan_cache_record_compilation(CAS, KeyOf(I).c_str(), &Out,
                                                    1, "", "", &Error))
        << take(Error);
    tovikscan_cas_dispose(CAS);
  };
  auto Generations = [&] {
    std::vector<std::string> Names;
    std::error_code EC;
    for (sys::fs::directory_iterator It(Path, EC), End; It != End && !EC;
         It.increment(EC))
      // Generations only: v1.N (LLVM's v1.validation beside them is not one).
      if (StringRef Name = sys::path::filename(It->path());
          Name.starts_with("v1.") &&
          Name.drop_front(3).find_first_not_of("0123456789") == StringRef::npos)
        Names.push_back(Name.str());
    llvm::sort(Names);
    return Names;
  };
  // True only if the key is found and the content of its first output can be loaded. Finding the
  // entry alone would not show that the object's bytes survived.
  auto Loads = [](tovikscan_cas_t CAS, const std::string &Key) {
    tovikscan_string_ref_t Error;
    tovikscan_cached_compilation_t C =
        tovikscan_cache_query(CAS, Key.c_str(), false, &Error);
    if (!C)
      return false;
    tovikscan_cached_output_t Out =
        tovikscan_cached_compilation_get_output(C, 0);
    bool Loaded = tovikscan_cached_output_load(Out, &Error);
    tovikscan_cached_output_dispose(Out);
    tovikscan_cached_compilation_dispose(C);
    return Loaded;
  };

  Record(0);
  // This handle stays open through the next eight records and is what must hold back a new
  // generation.
  tovikscan_cas_t Reader = Open();
  ASSERT_TRUE(Loads(Reader, KeyOf(0)));
  std::vector<std::string> Before = Generations();
  for (unsigned I = 1; I <= 8; ++I)
    Record(I);
  // About 4.9 million bytes were added by now, far past the limit, yet the set of generations must
  // be the same.
  EXPECT_EQ(Generations(), Before);
  EXPECT_TRUE(Loads(Reader, KeyOf(0)));
  tovikscan_cas_dispose(Reader);

  // Closed by everyone: a new generation, the oldest collected.
  std::vector<std::string> After = Generations();
  // No handle was opened in between, so closing Reader, the last one, must itself have brought
  // about the change.
  EXPECT_NE(After, Before);
  EXPECT_LE(After.size(), 2u);
  tovikscan_cas_t Later = Open();
  // Key 8 is the last one recorded and must survive the collection. Nothing is claimed here about
  // the older keys.
  EXPECT_TRUE(Loads(Later, KeyOf(8)));
  tovikscan_cas_dispose(Later);

  // The environment belongs to the whole process, so the old state is put back for other tests: a
  // variable that was unset is removed, not set to "".
  if (Saved)
    ::setenv("TOVIK_CAS_SIZE_LIMIT", SavedValue.c_str(), 1);
  else
    ::unsetenv("TOVIK_CAS_SIZE_LIMIT");
  sys::fs::remove_directories(Dir);
}

} // namespace
