//===- StoreDamageTest.cpp - Every action over a damaged on-disk CAS ------===//
//
// One store is filled once; then each of its files is damaged in each way,
// on a fresh copy per action. Every action must give the intact result or a
// message and a failure; none may crash, name a wrong ID or write a wrong
// byte.
//
//===----------------------------------------------------------------------===//

#include "store/Store.h"
#include "tovikscan/TovikScan.h"

#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/ADT/SmallString.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/raw_ostream.h"

#include "gtest/gtest.h"

#include <algorithm>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace llvm;

namespace {

std::string take(tovikscan_string_ref_t S) {
  std::string Out = S.data ? static_cast<const char *>(S.data) : "";
  tovikscan_string_dispose(S);
  return Out;
}

std::string join(StringRef A, StringRef B) {
  SmallString<256> P(A);
  sys::path::append(P, B);
  return std::string(P);
}

void writeFile(StringRef Path, StringRef Content) {
  std::error_code EC;
  raw_fd_ostream OS(Path, EC);
  ASSERT_FALSE(EC) << Path.str();
  OS << Content;
}

std::string readFile(StringRef Path) {
  auto Buffer = MemoryBuffer::getFile(Path);
  return Buffer ? (*Buffer)->getBuffer().str() : "<missing>";
}

/// A message that says where the fault lies: the store or an object's ID.
bool isClear(StringRef Message, StringRef Store) {
  return Message.contains(Store) || Message.contains("llvmcas://");
}

std::string text(tovikscan_string_ref_t S) {
  return S.data ? std::string(static_cast<const char *>(S.data), S.length)
                : std::string();
}

/// What an action did on a store: its printed result, or its message.
struct Outcome {
  bool Failed = false;
  std::string Result, Message;
};

tovikscan_cas_t open(StringRef Path, std::string &Message) {
  tovikscan_cas_options_t Options = tovikscan_cas_options_create();
  tovikscan_cas_options_set_ondisk_path(Options, Path.str().c_str());
  tovikscan_string_ref_t Error;
  tovikscan_cas_t CAS = tovikscan_cas_create_from_options(Options, &Error);
  tovikscan_cas_options_dispose(Options);
  Message = take(Error);
  return CAS;
}

const char *const KeyArgs[] = {"-module-name", "M", "a.tovik"};

/// Paths of the fixture; the store itself is Dir/cas.
struct Fixture {
  std::string Dir, Input, Tree;
  std::string Object, Module; // Contents recorded.
};

std::string computeKey(tovikscan_cas_t CAS, const Fixture &F,
                       std::string &Message) {
  const char *Argv[] = {KeyArgs[0], KeyArgs[1], F.Input.c_str()};
  tovikscan_string_ref_t Error;
  std::string Key =
      take(tovikscan_cache_compute_key(CAS, 3, Argv, F.Input.c_str(), &Error));
  Message = take(Error);
  return Key;
}

/// The listing cache_query prints: each output's name and ID.
Outcome query(tovikscan_cas_t CAS, StringRef Key) {
  Outcome O;
  tovikscan_string_ref_t Error;
  tovikscan_cached_compilation_t C =
      tovikscan_cache_query(CAS, Key.str().c_str(), false, &Error);
  O.Message = take(Error);
  if (!C) {
    O.Failed = true;
    if (O.Message.empty())
      O.Message = "not found: " + Key.str();
    return O;
  }
  for (uint32_t I = 0, N = tovikscan_cached_compilation_get_num_outputs(C);
       I < N; ++I) {
    tovikscan_cached_output_t Out =
        tovikscan_cached_compilation_get_output(C, I);
    O.Result += take(tovikscan_cached_output_get_name(Out)) + ": " +
                take(tovikscan_cached_output_get_casid(Out)) + "\n";
    tovikscan_cached_output_dispose(Out);
  }
  tovikscan_cached_compilation_dispose(C);
  return O;
}

/// Replays into Dir/out; the result is what was printed and written.
Outcome replay(tovikscan_cas_t CAS, StringRef Key, const Fixture &F) {
  Outcome O;
  std::string Out = join(F.Dir, "out");
  sys::fs::create_directories(Out);
  std::string ObjectPath = join(Out, "a.o"), ModulePath = join(Out, "M.mod");
  const char *Argv[] = {"-module-name",     "M",
                        "a.tovik",          "-o",
                        ObjectPath.c_str(), "-emit-module-path",
                        ModulePath.c_str()};
  tovikscan_string_ref_t Error;
  tovikscan_cached_compilation_t C =
      tovikscan_cache_query(CAS, Key.str().c_str(), false, &Error);
  O.Message = take(Error);
  if (C) {
    tovikscan_cache_replay_instance_t Instance =
        tovikscan_cache_replay_instance_create(7, Argv, &Error);
    EXPECT_NE(Instance, nullptr);
    tovikscan_cache_replay_result_t R =
        tovikscan_cache_replay_compilation(Instance, C, &Error);
    O.Message = take(Error);
    if (R) {
      O.Result = text(tovikscan_cache_replay_result_get_stdout(R)) + "|" +
                 readFile(ObjectPath) + "|" + readFile(ModulePath);
      tovikscan_cache_replay_result_dispose(R);
    }
    tovikscan_cache_replay_instance_dispose(Instance);
    tovikscan_cached_compilation_dispose(C);
    O.Failed = !R;
  } else {
    O.Failed = true;
    if (O.Message.empty())
      O.Message = "not found: " + Key.str();
  }
  // A failed replay writes nothing at all.
  if (O.Failed) {
    EXPECT_FALSE(sys::fs::exists(ObjectPath)) << O.Message;
    EXPECT_FALSE(sys::fs::exists(ModulePath)) << O.Message;
  }
  return O;
}

/// A CAS tree built from what Add puts into a fresh builder (true: failed).
Outcome buildTree(
    tovikscan_cas_t CAS,
    function_ref<bool(tovikscan_cas_fs_builder_t, tovikscan_string_ref_t *)>
        Add) {
  Outcome O;
  tovikscan_cas_fs_builder_t B = tovikscan_cas_fs_builder_create(CAS);
  tovikscan_string_ref_t Error;
  O.Failed = Add(B, &Error);
  O.Message = take(Error);
  if (!O.Failed) {
    O.Result = text(tovikscan_cas_fs_builder_finish(B, &Error));
    O.Message = take(Error);
    O.Failed = O.Result.empty();
  }
  tovikscan_cas_fs_builder_dispose(B);
  return O;
}

Outcome mergeRoot(tovikscan_cas_t CAS, StringRef Root) {
  return buildTree(
      CAS, [&](tovikscan_cas_fs_builder_t B, tovikscan_string_ref_t *Error) {
        return tovikscan_cas_fs_builder_merge_root(B, Root.str().c_str(),
                                                   nullptr, Error);
      });
}

Outcome ingest(tovikscan_cas_t CAS, const Fixture &F) {
  return buildTree(
      CAS, [&](tovikscan_cas_fs_builder_t B, tovikscan_string_ref_t *Error) {
        return tovikscan_cas_fs_builder_ingest_path(B, F.Tree.c_str(),
                                                    /*Recursive=*/true, Error);
      });
}

/// Records the fixture's compilation under Key; Object replaces its object.
std::string record(tovikscan_cas_t CAS, StringRef Key, const Fixture &F,
                   const std::string *Object = nullptr) {
  if (!Object)
    Object = &F.Object;
  tovikscan_cache_output_content_t Outs[] = {
      {"object", Object->data(), Object->size()},
      {"tovikmodule", F.Module.data(), F.Module.size()}};
  tovikscan_string_ref_t Error;
  tovikscan_cache_record_compilation(CAS, Key.str().c_str(), Outs, 2,
                                     "printed\n", "", &Error);
  return take(Error);
}

class StoreDamageTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Closing the store syncs its mapped files: hundreds of times here, so
    // memory-backed storage keeps the test fast where there is some.
    SmallString<128> Model("/dev/shm");
    if (!sys::fs::is_directory(Model) ||
        sys::fs::access(Model, sys::fs::AccessMode::Write))
      sys::path::system_temp_directory(/*ErasedOnReboot=*/true, Model);
    sys::path::append(Model, "tovikscan-damage");
    SmallString<128> Dir;
    ASSERT_FALSE(sys::fs::createUniqueDirectory(Model, Dir));
    F.Dir = std::string(Dir);
    F.Input = join(F.Dir, "a.tovik");
    F.Tree = join(F.Dir, "tree");
    writeFile(F.Input, "func a() {}\n");
    // Large enough for a file of its own in the store.
    F.Object.resize(100000);
    for (size_t I = 0; I < F.Object.size(); ++I)
      F.Object[I] = char(I * 2654435761u >> 13);
    F.Module = "module bytes\n";
    sys::fs::create_directories(F.Tree);
    writeFile(join(F.Tree, "a.tovik"), "func a() {}\n");
    writeFile(join(F.Tree, "big.bin"), F.Object);

    std::string Message;
    tovikscan_cas_t CAS = open(join(F.Dir, "cas"), Message);
    ASSERT_NE(CAS, nullptr) << Message;
    Key = computeKey(CAS, F, Message);
    ASSERT_EQ(Message, "");
    ASSERT_EQ(record(CAS, Key, F), "");
    Listing = query(CAS, Key).Result;
    Replayed = replay(CAS, Key, F).Result;
    Root = ingest(CAS, F).Result;
    tovikscan_cas_dispose(CAS);
    ASSERT_NE(Listing, "");
    ASSERT_NE(Replayed, "");
    ASSERT_NE(Root, "");
    sys::fs::remove_directories(join(F.Dir, "out"));

    std::error_code EC;
    for (sys::fs::recursive_directory_iterator I(join(F.Dir, "cas"), EC), E;
         I != E && !EC; I.increment(EC))
      // LLVM's note of the boot the store was last validated in is left
      // out of each copy (copyStore).
      if (I->type() == sys::fs::file_type::regular_file &&
          sys::path::filename(I->path()) != "v1.validation")
        StoreFiles.push_back(I->path().substr(join(F.Dir, "cas").size() + 1));
    llvm::sort(StoreFiles);
  }
  static void TearDownTestSuite() { sys::fs::remove_directories(F.Dir); }

  static Fixture F;
  static std::string Key, Listing, Replayed, Root;
  static std::vector<std::string> StoreFiles;
};

Fixture StoreDamageTest::F;
std::string StoreDamageTest::Key, StoreDamageTest::Listing,
    StoreDamageTest::Replayed, StoreDamageTest::Root;
std::vector<std::string> StoreDamageTest::StoreFiles;

/// Copies Dir/cas to Dir/work, file by file. LLVM's files stay whole across
/// process crashes: only a system crash or a power loss tears them, and
/// then the machine boots again. So the copy leaves out LLVM's note of the
/// boot in which the store's structure was last validated: the next open
/// validates it, as the first open after such a crash does.
void copyStore(StringRef From, StringRef To) {
  sys::fs::remove_directories(To);
  ASSERT_FALSE(sys::fs::create_directories(To));
  std::error_code EC;
  for (sys::fs::recursive_directory_iterator I(From, EC), E; I != E && !EC;
       I.increment(EC)) {
    if (sys::path::filename(I->path()) == "v1.validation")
      continue;
    std::string Target = join(To, StringRef(I->path()).drop_front(From.size()));
    if (I->type() == sys::fs::file_type::directory_file)
      sys::fs::create_directories(Target);
    else
      ASSERT_FALSE(sys::fs::copy_file(I->path(), Target)) << I->path();
  }
}

/// What the files below Dir take on disk.
uint64_t diskBytes(StringRef Dir) {
  uint64_t Bytes = 0;
  std::error_code EC;
  for (sys::fs::recursive_directory_iterator I(Dir, EC), E; I != E && !EC;
       I.increment(EC)) {
    struct stat St;
    if (::lstat(I->path().c_str(), &St) == 0)
      Bytes += uint64_t(St.st_blocks) * 512;
  }
  return Bytes;
}

using Damage = std::function<void(const std::string &Path, uint64_t Size)>;

void resize(const std::string &Path, uint64_t Size) {
  ASSERT_EQ(::truncate(Path.c_str(), Size), 0) << Path;
}

/// Flips one bit at a fraction of the file.
Damage flipAt(unsigned Numerator, unsigned Denominator, unsigned char Bit) {
  return [=](const std::string &Path, uint64_t Size) {
    if (Size == 0)
      return;
    std::string Content = readFile(Path);
    Content[Size * Numerator / Denominator] ^= Bit;
    writeFile(Path, Content);
  };
}

TEST_F(StoreDamageTest, EveryActionOnEveryDamagedFile) {
  struct DamageCase {
    std::string Name;
    Damage Apply;
    bool OnEmpty;
    /// Only in the database files' headers, and only for the action that
    /// reads the most: the open is the same for every action.
    bool HeaderOnly = false;
    /// Only for one reading and one writing action: a file replaced by
    /// something else is found by the open, whatever follows it.
    bool OpenOnly = false;
  };
  // Where each is caught: an open reads the headers of the files it maps,
  // and LLVM validates the structure once per boot (each copy is as after a
  // system crash: a new boot). Objects are checked when read. "open": set
  // aside, or refused while another process uses the store. "read": the
  // object read fails its record bounds or LLVM's validateObject (a message
  // naming it, then set aside at the next open), or its entry is gone (a
  // plain miss). "write": an insert fails, naming the store. validate
  // reports every one of them. Marked "was open" where the open's walk of
  // every entry caught it before.
  std::vector<DamageCase> Damages = {
      // open; an emptied action cache or object file: read (a miss), was
      // open.
      {"truncated to 0", [](auto &P, uint64_t) { resize(P, 0); }, false},
      {"truncated to half", [](auto &P, uint64_t S) { resize(P, S / 2); },
       false},
      {"truncated by 1", [](auto &P, uint64_t S) { resize(P, S - 1); }, false},
      // Harmless to the index and pools; an object file: read.
      {"grown", [](auto &P, uint64_t S) { resize(P, S + 4096); }, true},
      {"bit flipped near the start", flipAt(1, 16, 0x01), false},
      // In the data pool: read, was open.
      {"bit flipped in the middle", flipAt(1, 2, 0x10), false},
      {"bit flipped near the end", flipAt(15, 16, 0x80), false},
      // open (a zeroed file beside entries is damage, not a generation
      // left unfinished); an object file: read.
      {"zero-filled",
       [](auto &P, uint64_t S) { writeFile(P, std::string(S, '\0')); }, false},
      // open; the action cache: read (every key a miss), was open.
      {"deleted", [](auto &P, uint64_t) { sys::fs::remove(P); }, true},
      // Root reads it anyway: then the intact result is the right one.
      {"unreadable", [](auto &P, uint64_t) { ::chmod(P.c_str(), 0); }, true},
  };
  // Generated, seeded: every byte of the headers (where the CAS keeps the
  // offsets it follows while opening: open, or harmless), then bytes,
  // ranges and lengths anywhere.
  uint32_t Seed = 20261217;
  auto Next = [&] {
    Seed = Seed * 1103515245u + 12345u;
    return Seed >> 8;
  };
  auto changeBytes = [](uint64_t At, uint64_t Length, unsigned char Xor,
                        bool Zero) -> Damage {
    return [=](const std::string &Path, uint64_t Size) {
      std::string Content = readFile(Path);
      for (uint64_t I = At % Size; I < Size && I < At % Size + Length; ++I)
        Content[I] = Zero ? 0 : Content[I] ^ Xor;
      writeFile(Path, Content);
    };
  };
  for (unsigned Offset = 0; Offset < 128; ++Offset) {
    unsigned char Xor = Next() | 1;
    Damages.push_back(
        {"byte " + std::to_string(Offset) + " ^ " + std::to_string(Xor),
         [=](const std::string &Path, uint64_t Size) {
           if (Offset < Size)
             changeBytes(Offset, 1, Xor, false)(Path, Size);
         },
         false, /*HeaderOnly=*/true});
  }
  // The last entries written: in an index, an entry's data and hash; an
  // entry whose hash no longer leads to its place must not hang an insert.
  // read or write, was open (the data pool's last record: read, as before).
  for (unsigned Back : {1, 9, 17, 25, 32, 33, 36, 40})
    Damages.push_back({"byte " + std::to_string(Back) + " before the end ^ 1",
                       [=](const std::string &Path, uint64_t Size) {
                         if (Back <= Size)
                           changeBytes(Size - Back, 1, 1, false)(Path, Size);
                       },
                       false});
  // Bytes inside the index, action cache or data pool: open, read or write
  // (inside entries and records: read or write, was open).
  for (unsigned I = 0; I < 4; ++I) {
    uint64_t At = Next(), Length = 1 + Next() % 64;
    unsigned char Xor = Next() | 1;
    Damages.push_back(
        {"byte " + std::to_string(At) + " (modulo) ^ " + std::to_string(Xor),
         changeBytes(At, 1, Xor, false), false});
    Damages.push_back({std::to_string(Length) + " bytes zeroed at " +
                           std::to_string(At) + " (modulo)",
                       changeBytes(At, Length, 0, true), false});
    Damages.push_back({"truncated to " + std::to_string(At) + " (modulo)",
                       [=](const std::string &Path, uint64_t Size) {
                         resize(Path, At % Size);
                       },
                       false});
  }
  // Where a file was, something else: open.
  auto replace = [](function_ref<void(const std::string &)> Make) {
    return [=](const std::string &Path, uint64_t) {
      sys::fs::remove(Path);
      Make(Path);
    };
  };
  Damages.push_back({"replaced by a directory",
                     replace([](auto &P) { sys::fs::create_directory(P); }),
                     true, false, /*OpenOnly=*/true});
  Damages.push_back({"replaced by a dangling link", replace([](auto &P) {
                       sys::fs::create_link("/nonexistent/store/file", P);
                     }),
                     true, false, /*OpenOnly=*/true});
  Damages.push_back({"replaced by a link to itself",
                     replace([](auto &P) { sys::fs::create_link(P, P); }), true,
                     false, /*OpenOnly=*/true});
  // Each file of the store locks on its own descriptor: a link to another
  // must not deadlock.
  for (const char *Other : {"index.v1", "data.v1", "actions.v1", "../lock"})
    Damages.push_back({std::string("replaced by a link to ") + Other,
                       [=](const std::string &Path, uint64_t) {
                         sys::fs::remove(Path);
                         sys::fs::create_link(
                             join(sys::path::parent_path(Path), Other), Path);
                       },
                       true, false, /*OpenOnly=*/true});
  Damages.push_back({"moved away behind a link",
                     [](const std::string &Path, uint64_t) {
                       sys::fs::rename(Path, Path + ".moved");
                       sys::fs::create_link(Path + ".moved", Path);
                     },
                     true, false, /*OpenOnly=*/true});

  std::string Pristine = join(F.Dir, "cas"), Work = join(F.Dir, "work");
  // More keys: for the record action, and for new content afterwards.
  auto keyFor = [&](const char *Module) {
    std::string Message;
    tovikscan_cas_t Memory = open("", Message);
    const char *Argv[] = {"-module-name", Module, F.Input.c_str()};
    tovikscan_string_ref_t Error;
    std::string K = take(
        tovikscan_cache_compute_key(Memory, 3, Argv, F.Input.c_str(), &Error));
    take(Error);
    tovikscan_cas_dispose(Memory);
    return K;
  };
  std::string OtherKey = keyFor("N"), FreshKey = keyFor("Fresh");
  std::string FreshObject = F.Object;
  std::reverse(FreshObject.begin(), FreshObject.end());

  using Action = std::function<Outcome(tovikscan_cas_t)>;
  const std::pair<const char *, Action> Actions[] = {
      {"cache_query",
       [&](tovikscan_cas_t CAS) {
         Outcome O = query(CAS, Key);
         EXPECT_TRUE(O.Failed || O.Result == Listing) << O.Result;
         return O;
       }},
      {"replay_result",
       [&](tovikscan_cas_t CAS) {
         Outcome O = replay(CAS, Key, F);
         EXPECT_TRUE(O.Failed || O.Result == Replayed);
         return O;
       }},
      {"create_casfs merge",
       [&](tovikscan_cas_t CAS) {
         Outcome O = mergeRoot(CAS, Root);
         EXPECT_TRUE(O.Failed || O.Result == Root) << O.Result;
         return O;
       }},
      {"create_casfs ingest",
       [&](tovikscan_cas_t CAS) {
         Outcome O = ingest(CAS, F);
         EXPECT_TRUE(O.Failed || O.Result == Root) << O.Result;
         return O;
       }},
      {"compute_cache_key",
       [&](tovikscan_cas_t CAS) {
         Outcome O;
         O.Result = computeKey(CAS, F, O.Message);
         O.Failed = O.Result.empty();
         EXPECT_TRUE(O.Failed || O.Result == Key) << O.Result;
         return O;
       }},
      {"record",
       [&](tovikscan_cas_t CAS) {
         Outcome O;
         O.Message = record(CAS, OtherKey, F);
         O.Failed = !O.Message.empty();
         // What was recorded reads back intact, or not at all.
         if (!O.Failed) {
           Outcome Back = replay(CAS, OtherKey, F);
           EXPECT_TRUE(Back.Failed || Back.Result == Replayed);
           O = Back;
         }
         return O;
       }},
  };

  ASSERT_GE(StoreFiles.size(), 4u);
  auto isDatabase = [](StringRef File) {
    return File.ends_with("/index.v1") || File.ends_with("/data.v1") ||
           File.ends_with("/actions.v1");
  };
  auto isMain = [](StringRef Action) { return Action == "replay_result"; };
  for (const std::string &File : StoreFiles)
    for (const auto &[DamageName, Apply, OnEmpty, HeaderOnly, OpenOnly] :
         Damages)
      for (const auto &[ActionName, Run] : Actions) {
        if (HeaderOnly && !(isDatabase(File) && isMain(ActionName)))
          continue;
        if (OpenOnly &&
            !(isMain(ActionName) || ActionName == StringRef("record")))
          continue;
        SCOPED_TRACE(File + " " + DamageName + ", " + ActionName);
        copyStore(Pristine, Work);
        sys::fs::remove_directories(join(F.Dir, "out"));
        std::string Path = join(Work, File);
        uint64_t Size = 0;
        sys::fs::file_size(Path, Size);
        // Most damage leaves an empty file as it was.
        if (Size == 0 && !OnEmpty)
          continue;
        Apply(Path, Size);

        std::string Message;
        tovikscan_cas_t CAS = open(Work, Message);
        if (!CAS) {
          EXPECT_TRUE(isClear(Message, Work)) << Message;
          continue;
        }
        Outcome O = Run(CAS);
        if (O.Failed) {
          EXPECT_TRUE(isClear(O.Message, Work) ||
                      StringRef(O.Message).starts_with("not found"))
              << O.Message;
        }
        tovikscan_cas_dispose(CAS);
        // No damage makes a write fill a file to its capacity (an insert
        // beside an entry that is not where its hash leads never ends).
        EXPECT_LT(diskBytes(Work), uint64_t(64) << 20);

        // Whatever happened, the store serves new content afterwards. New
        // content that shares an object with damage not seen yet fails
        // once; the store is replaced when next opened.
        std::string Expected = "printed\n|" + FreshObject + "|" + F.Module;
        for (int Attempt = 0; Attempt < 2; ++Attempt) {
          CAS = open(Work, Message);
          ASSERT_NE(CAS, nullptr) << Message;
          sys::fs::remove_directories(join(F.Dir, "out"));
          EXPECT_EQ(record(CAS, FreshKey, F, &FreshObject), "");
          Outcome Fresh = replay(CAS, FreshKey, F);
          tovikscan_cas_dispose(CAS);
          if (!Fresh.Failed) {
            EXPECT_EQ(Fresh.Result, Expected);
            break;
          }
          EXPECT_EQ(Attempt, 0) << Fresh.Message;
          EXPECT_TRUE(isClear(Fresh.Message, Work)) << Fresh.Message;
        }
      }
}

/// Every file of a store, its name with its content (a link: its target).
std::string storeSnapshot(StringRef Dir) {
  std::string Snapshot;
  std::error_code EC;
  for (sys::fs::recursive_directory_iterator I(Dir, EC, false), E;
       I != E && !EC; I.increment(EC)) {
    Snapshot += I->path() + "\n";
    sys::fs::file_status St;
    if (sys::fs::status(I->path(), St, /*Follow=*/false))
      continue;
    if (St.type() == sys::fs::file_type::symlink_file) {
      char Target[4096];
      ssize_t N = ::readlink(I->path().c_str(), Target, sizeof(Target));
      Snapshot += "-> " + std::string(Target, N > 0 ? N : 0) + "\n";
    } else if (St.type() == sys::fs::file_type::regular_file) {
      Snapshot += readFile(I->path()) + "\n";
    }
  }
  return Snapshot;
}

// tovik-cas validate reads each damaged store through without changing a
// byte of it, and any damage to a standalone object's file is reported.
TEST_F(StoreDamageTest, ValidateReadsEveryDamagedStoreWithoutChangingIt) {
  std::vector<std::pair<std::string, Damage>> Damages = {
      {"truncated to 0", [](auto &P, uint64_t) { resize(P, 0); }},
      {"truncated to half", [](auto &P, uint64_t S) { resize(P, S / 2); }},
      {"truncated by 1", [](auto &P, uint64_t S) { resize(P, S - 1); }},
      {"grown", [](auto &P, uint64_t S) { resize(P, S + 4096); }},
      {"bit flipped near the start", flipAt(1, 16, 0x01)},
      {"bit flipped in the middle", flipAt(1, 2, 0x10)},
      {"bit flipped near the end", flipAt(15, 16, 0x80)},
      {"zero-filled",
       [](auto &P, uint64_t S) { writeFile(P, std::string(S, '\0')); }},
      {"deleted", [](auto &P, uint64_t) { sys::fs::remove(P); }},
      {"replaced by a directory",
       [](auto &P, uint64_t) {
         sys::fs::remove(P);
         sys::fs::create_directory(P);
       }},
      {"replaced by a link to itself",
       [](auto &P, uint64_t) {
         sys::fs::remove(P);
         sys::fs::create_link(P, P);
       }},
  };
  for (unsigned Offset = 0; Offset < 128; Offset += 3)
    Damages.push_back({"byte " + std::to_string(Offset) + " ^ 0x41",
                       [=](const std::string &Path, uint64_t Size) {
                         if (Offset >= Size)
                           return;
                         std::string Content = readFile(Path);
                         Content[Offset] ^= 0x41;
                         writeFile(Path, Content);
                       }});
  std::string Pristine = join(F.Dir, "cas"), Work = join(F.Dir, "work");
  unsigned Reported = 0;
  ASSERT_TRUE(bool(tovikscan::validateStore(
      Pristine, [&](const Twine &What) { ++Reported; })));
  ASSERT_EQ(Reported, 0u);
  unsigned StandaloneDamaged = 0;
  for (const std::string &File : StoreFiles)
    for (const auto &[DamageName, Apply] : Damages) {
      SCOPED_TRACE(File + " " + DamageName);
      copyStore(Pristine, Work);
      std::string Path = join(Work, File);
      uint64_t Size = 0;
      sys::fs::file_size(Path, Size);
      if (Size == 0)
        continue;
      Apply(Path, Size);
      std::string Before = storeSnapshot(Work);
      Reported = 0;
      Expected<uint64_t> Checked = tovikscan::validateStore(
          Work, [&](const Twine &What) { ++Reported; });
      if (!Checked)
        consumeError(Checked.takeError()); // Only a store it cannot lock.
      EXPECT_EQ(storeSnapshot(Work), Before);
      StringRef Name = sys::path::filename(File);
      if (Name.starts_with("leaf") || Name.starts_with("obj.")) {
        EXPECT_GT(Reported, 0u);
        ++StandaloneDamaged;
      }
    }
  EXPECT_GT(StandaloneDamaged, 0u);
}

} // namespace
