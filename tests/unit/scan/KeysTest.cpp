//===- KeysTest.cpp - Front-end command lines and cache keys --------------===//

#include "frontend/Frontend.h"
#include "tovikscan/TovikScan.h"

#include "llvm/ADT/SmallString.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/raw_ostream.h"

#include "gtest/gtest.h"

#include <string>
#include <thread>
#include <vector>

using namespace llvm;
using namespace tovikscan;

namespace {

using Strings = std::vector<std::string>;

// A single command line mixes separate values ("-I inc", "-l z") with joined ones ("-Iinc2",
// "-lm"), and repeats -o to show what happens to an option given twice.
TEST(FrontendArgs, ReadsEveryKindOfArgument) {
  const char *Args[] = {"-module-name",
                        "M",
                        "-I",
                        "inc",
                        "-Iinc2",
                        "-o",
                        "a.o",
                        "-emit-module-path",
                        "M.tovikmodule",
                        "-emit-dependencies-path",
                        "a.d",
                        "-import-bridging-header",
                        "B.h",
                        "-l",
                        "z",
                        "-lm",
                        "-O",
                        "-enable-x=1",
                        "a.tovik",
                        "b.tovik",
                        "-o",
                        "-weird.o"};
  // False means the arguments are taken as they stand; true, used further down, requires quotes
  // around each one.
  auto Inv = parseFrontendArgs(Args, false);
  // An llvm::Expected has to be tested before its value is used. The streamed takeError() runs
  // only when the assertion fails, so a successful parse is left untouched.
  ASSERT_TRUE(!!Inv) << toString(Inv.takeError());
  EXPECT_EQ(Inv->ModuleName, "M");
  EXPECT_EQ(Inv->SearchPaths, (Strings{"inc", "inc2"}));
  // The last -o wins; an option's value may start with a dash.
  EXPECT_EQ(Inv->OutputPath, "-weird.o");
  EXPECT_EQ(Inv->EmitModulePath, "M.tovikmodule");
  EXPECT_EQ(Inv->EmitDependenciesPath, "a.d");
  EXPECT_EQ(Inv->BridgingHeader, "B.h");
  // Separate and joined spellings go into one list in command-line order, with the "-l" itself
  // removed.
  EXPECT_EQ(Inv->LinkLibraries, (Strings{"z", "m"}));
  // Options that fill a field of their own are absent here. "-enable-x=1" carries its value after
  // '=', so it does not swallow the "a.tovik" that follows it.
  EXPECT_EQ(Inv->Flags, (Strings{"-O", "-enable-x=1"}));
  EXPECT_EQ(Inv->Inputs, (Strings{"a.tovik", "b.tovik"}));
}

// The target and the framework paths are read, and stay among the flags
// with their values so that keys still tell them apart.
TEST(FrontendArgs, TargetAndFrameworkPaths) {
  const char *Args[] = {"-target",  "arm64-apple-ios17.0",
                        "-F",       "fw",
                        "-Fsystem", "sysfw",
                        "-Ffw2",    "a.tovik"};
  auto Inv = parseFrontendArgs(Args, false);
  ASSERT_TRUE(!!Inv) << toString(Inv.takeError());
  EXPECT_EQ(Inv->Target, "arm64-apple-ios17.0");
  // "-F fw" and "-Ffw2" both land here, but "-Fsystem" must not be read as a joined -F with the
  // value "system".
  EXPECT_EQ(Inv->FrameworkPaths, (Strings{"fw", "fw2"}));
  EXPECT_EQ(Inv->SystemFrameworkPaths, (Strings{"sysfw"}));
  // Each flag keeps its original spelling: "-F" and "fw" stay two entries and "-Ffw2" stays one.
  EXPECT_EQ(Inv->Flags, (Strings{"-target", "arm64-apple-ios17.0", "-F", "fw",
                                 "-Fsystem", "sysfw", "-Ffw2"}));
  EXPECT_EQ(Inv->Inputs, (Strings{"a.tovik"}));
}

// Options with values keep them out of the inputs; what matters to a scan is
// read, and the rest, outputs aside, stays in the flags as written.
TEST(FrontendArgs, ReadsWholeFrontEndCommandLines) {
  const char *Args[] = {"-target",
                        "arm64-apple-ios14.0",
                        "-sdk=/sdk",
                        "-F",
                        "fw",
                        "-Ffw2",
                        "-Fsystem",
                        "sysfw",
                        "-D",
                        "A",
                        "-DB",
                        "-tovik-version",
                        "5",
                        "-enable-upcoming-feature",
                        "F1",
                        "-enable-experimental-feature=F2",
                        "-Xcc",
                        "-I",
                        "-Xcc",
                        "cinc",
                        "-Xcc",
                        "-Icinc2",
                        "-Xcc",
                        "-F",
                        "-Xcc",
                        "cfw",
                        "-Xcc",
                        "-fmodule-map-file=m.modulemap",
                        "-Xcc",
                        "-DX=1",
                        "-emit-module-interface-path",
                        "M.tovikinterface",
                        "-serialize-diagnostics-path=d.dia",
                        "-j4",
                        "a.tovik"};
  auto Inv = parseFrontendArgs(Args, false);
  ASSERT_TRUE(!!Inv) << toString(Inv.takeError());
  // One input is left, so values such as "A", "5", "F1" and "M.tovikinterface" were each consumed
  // by the option before them.
  EXPECT_EQ(Inv->Inputs, (Strings{"a.tovik"}));
  EXPECT_EQ(Inv->Target, "arm64-apple-ios14.0");
  // The joined form "-sdk=/sdk" yields only the part after '='.
  EXPECT_EQ(Inv->SDK, "/sdk");
  EXPECT_EQ(Inv->FrameworkPaths, (Strings{"fw", "fw2"}));
  EXPECT_EQ(Inv->SystemFrameworkPaths, (Strings{"sysfw"}));
  EXPECT_EQ(Inv->Defines, (Strings{"A", "B"}));
  EXPECT_EQ(Inv->LanguageMode, "5");
  // Upcoming and experimental features share one list, whether the name is a separate argument or
  // follows '='.
  EXPECT_EQ(Inv->Features, (Strings{"F1", "F2"}));
  // Each -Xcc hands over just one argument, so "-Xcc -I -Xcc cinc" has to be put together again
  // before "cinc" is known to be the value of -I. These paths stay apart from the front end's own
  // SearchPaths.
  EXPECT_EQ(Inv->Clang.SearchPaths, (Strings{"cinc", "cinc2"}));
  EXPECT_EQ(Inv->Clang.FrameworkPaths, (Strings{"cfw"}));
  EXPECT_EQ(Inv->Clang.ModuleMapFiles, (Strings{"m.modulemap"}));
  EXPECT_EQ(Inv->Clang.Defines, (Strings{"X=1"}));
  // Both output options are missing, the one with a separate value ("-emit-module-interface-path
  // M.tovikinterface") and the joined one ("-serialize-diagnostics-path=d.dia"), while every -Xcc
  // remains next to the argument it passes on.
  EXPECT_EQ(Inv->Flags, (Strings{"-target",   "arm64-apple-ios14.0",
                                 "-sdk=/sdk", "-F",
                                 "fw",        "-Ffw2",
                                 "-Fsystem",  "sysfw",
                                 "-D",        "A",
                                 "-DB",       "-tovik-version",
                                 "5",         "-enable-upcoming-feature",
                                 "F1",        "-enable-experimental-feature=F2",
                                 "-Xcc",      "-I",
                                 "-Xcc",      "cinc",
                                 "-Xcc",      "-Icinc2",
                                 "-Xcc",      "-F",
                                 "-Xcc",      "cfw",
                                 "-Xcc",      "-fmodule-map-file=m.modulemap",
                                 "-Xcc",      "-DX=1",
                                 "-j4"}));
}

TEST(FrontendArgs, QuotedArgumentsLoseExactlyOnePairOfQuotes) {
  // Once the C++ escapes are resolved, the fifth argument is x inside two pairs of quotes, the
  // sixth is a\"b inside one pair, and the last is a bare pair of quotes.
  const char *Args[] = {
      "\"-module-name\"", "\"M\"",      "\"-I\"", "\"dir with space\"",
      "\"\"x\"\"",        "\"a\\\"b\"", "\"\""};
  // Quotes come off before options are recognized, so a quoted "-I" still takes the next argument
  // as its value. The bare pair becomes an empty string, which is kept as an input and not
  // dropped.
  auto Inv = parseFrontendArgs(Args, true);
  ASSERT_TRUE(!!Inv) << toString(Inv.takeError());
  EXPECT_EQ(Inv->ModuleName, "M");
  EXPECT_EQ(Inv->SearchPaths, (Strings{"dir with space"}));
  // Nothing inside is unescaped: quotes and backslashes stay.
  EXPECT_EQ(Inv->Inputs, (Strings{"\"x\"", "a\\\"b", ""}));
}

// The messages are compared in full, so changing the wording in the parser means changing it here
// too.
TEST(FrontendArgs, Errors) {
  // The cases cover an option that ends the line without its value, and quoted mode meeting an
  // argument without a full pair of quotes. A lone quote character is rejected, since it cannot
  // both open and close. An option's value is checked like any other argument, as "a.o" shows. A
  // missing value is reported with the option's quotes removed, a quoting error with the argument
  // as given.
  struct Case {
    std::vector<const char *> Args;
    bool Quoted;
    const char *Message;
  } Cases[] = {
      {{"a.tovik", "-o"}, false, "missing value for front-end option '-o'"},
      {{"-module-name"},
       false,
       "missing value for front-end option '-module-name'"},
      {{"-I"}, false, "missing value for front-end option '-I'"},
      {{"-l"}, false, "missing value for front-end option '-l'"},
      {{"a.tovik", "-target"},
       false,
       "missing value for front-end option '-target'"},
      {{"-Fsystem"}, false, "missing value for front-end option '-Fsystem'"},
      {{"\"-emit-dependencies-path\""},
       true,
       "missing value for front-end option '-emit-dependencies-path'"},
      {{"\"a.tovik\"", "b.tovik"},
       true,
       "front-end argument is not quoted: 'b.tovik'"},
      {{"\"-o\"", "a.o"}, true, "front-end argument is not quoted: 'a.o'"},
      {{"\""}, true, "front-end argument is not quoted: '\"'"},
      {{"\"a"}, true, "front-end argument is not quoted: '\"a'"},
  };
  for (const Case &C : Cases) {
    auto Inv = parseFrontendArgs(C.Args, C.Quoted);
    // The expected message is printed on failure because it tells which case was accepted by
    // mistake.
    ASSERT_FALSE(!!Inv) << C.Message;
    EXPECT_EQ(toString(Inv.takeError()), C.Message);
  }
}

// Paths under OLD are named under NEW: whole components only, the longest
// OLD first, wherever an argument holds its path.
TEST(PrefixMap, RemapsPathsAndTheArgumentsThatHoldThem) {
  // The short prefix "/a" is listed before "/a/b/" on purpose: "/a/b/f" must become "/^y/f" and
  // not "/^x/b/f", so the order of the pairs cannot decide the match.
  PrefixMap Map({{"/a", "/^x"}, {"/a/b/", "/^y"}, {"/c", "/"}});
  struct Case {
    // Path is what remap gives when the whole string is taken as a path. Argument is what
    // remapArgument gives, which also finds an absolute path after a one-letter option or after
    // '='. The two differ for "-I/a/f": remap leaves it alone, remapArgument returns "-I/^x/f".
    const char *In, *Path, *Argument;
  } Cases[] = {
      {"/a", "/^x", "/^x"},
      {"/a/f", "/^x/f", "/^x/f"},
      {"/ab/f", "/ab/f", "/ab/f"}, // not a component of /a
      {"/a/b", "/^y", "/^y"},      // the longer OLD, its '/' dropped
      {"/a/b/f", "/^y/f", "/^y/f"},
      {"/a/bc", "/^x/bc", "/^x/bc"},
      {"/c/f", "/f", "/f"}, // NEW "/" keeps one separator
      {"rel/a/f", "rel/a/f", "rel/a/f"},
      {"-I/a/f", "-I/a/f", "-I/^x/f"},
      {"-sdk=/a/f", "-sdk=/a/f", "-sdk=/^x/f"},
      {"M=/a/b/m.tovikmodule", "M=/a/b/m.tovikmodule", "M=/^y/m.tovikmodule"},
      {"-fmodule-file=C=/a/c.pcm", "-fmodule-file=C=/a/c.pcm",
       "-fmodule-file=C=/^x/c.pcm"},
      {"--x/a", "--x/a", "--x/a"}, // no one-letter option
      {"-Ix/a", "-Ix/a", "-Ix/a"},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Map.remap(C.In), C.Path) << C.In;
    EXPECT_EQ(Map.remapArgument(C.In), C.Argument) << C.In;
  }
  // A map without entries returns its argument unchanged.
  EXPECT_EQ(PrefixMap().remapArgument("/a/f"), "/a/f");
}

/// An in-memory CAS and a scratch directory holding the inputs.
class KeysTest : public ::testing::Test {
protected:
  void SetUp() override {
    tovikscan_cas_options_t Options = tovikscan_cas_options_create();
    tovikscan_string_ref_t Error;
    CAS = tovikscan_cas_create_from_options(Options, &Error);
    // The options are needed only while the store is created, so they are released before the
    // assertion, which may leave SetUp early.
    tovikscan_cas_options_dispose(Options);
    ASSERT_NE(CAS, nullptr);
    SmallString<128> Model;
    sys::path::system_temp_directory(/*ErasedOnReboot=*/true, Model);
    sys::path::append(Model, "tovikscan-keys");
    // The call returns an error code, so false means success. It makes a fresh directory from the
    // model name and stores its path in Dir, which keeps test runs from sharing files.
    ASSERT_FALSE(sys::fs::createUniqueDirectory(Model, Dir));
  }
  void TearDown() override {
    tovikscan_cas_dispose(CAS);
    sys::fs::remove_directories(Dir);
  }

  // Creates the file in the scratch directory or replaces its content, and returns the full path
  // for use as an input. The stream is closed when the function returns, so the caller finds the
  // text on disk.
  std::string write(StringRef Name, StringRef Content) {
    SmallString<128> Path(Dir);
    sys::path::append(Path, Name);
    std::error_code EC;
    raw_fd_ostream OS(Path, EC);
    OS << Content;
    return std::string(Path);
  }

  /// The key, or "error: " and the message.
  std::string key(std::vector<std::string> Args, const std::string &Input) {
    // The C interface takes plain pointers. They point into Args, which is this function's own
    // copy and outlives the call.
    std::vector<const char *> Argv;
    for (const std::string &A : Args)
      Argv.push_back(A.c_str());
    tovikscan_string_ref_t Error;
    return result(tovikscan_cache_compute_key(CAS, Argv.size(), Argv.data(),
                                              Input.c_str(), &Error),
                  Error);
  }
  // Like key, but names the input by its position. The index counts inputs only, not arguments:
  // with {"-module-name", "M", A, B}, index 0 is A.
  std::string keyAt(std::vector<std::string> Args, uint32_t Index) {
    std::vector<const char *> Argv;
    for (const std::string &A : Args)
      Argv.push_back(A.c_str());
    tovikscan_string_ref_t Error;
    return result(tovikscan_cache_compute_key_from_input_index(
                      CAS, Argv.size(), Argv.data(), Index, &Error),
                  Error);
  }

  // Turns the two outcomes of a key call into one string that tests can compare. A key of nonzero
  // length means success. It takes over whichever string was returned and disposes of it after
  // copying the text, so callers must not free either one.
  static std::string result(tovikscan_string_ref_t Key,
                            tovikscan_string_ref_t Error) {
    std::string Out;
    if (Key.length) {
      // On success the call must leave no error string behind, since only the key is released on
      // this path.
      EXPECT_EQ(Error.data, nullptr);
      Out = static_cast<const char *>(Key.data);
      tovikscan_string_dispose(Key);
    } else {
      Out = "error: " + std::string(static_cast<const char *>(Error.data));
      tovikscan_string_dispose(Error);
    }
    return Out;
  }

  tovikscan_cas_t CAS = nullptr;
  SmallString<128> Dir;
};

TEST_F(KeysTest, KeyFollowsInvocationAndContent) {
  std::string A = write("a.tovik", "func a() {}\n");
  std::string B = write("b.tovik", "func b() {}\n");
  // Base is computed with "-o x.o", while the later lines leave -o out or use other output
  // options, so equality shows that neither the presence nor the value of an output path matters.
  std::string Base = key({"-module-name", "M", A, B, "-o", "x.o"}, A);
  ASSERT_TRUE(StringRef(Base).starts_with("llvmcas://")) << Base;

  // Output paths do not count.
  EXPECT_EQ(Base, key({"-module-name", "M", A, B, "-emit-module-path", "m",
                       "-emit-dependencies-path", "d"},
                      A));
  // Asking by index and asking by path must lead to the same key.
  EXPECT_EQ(Base, keyAt({"-module-name", "M", A, B}, 0));
  // Everything else does.
  std::vector<std::vector<std::string>> Others = {
      {"-module-name", "N", A, B},
      {"-module-name", "M", B, A},
      {"-module-name", "M", A},
      {"-module-name", "M", "-g", A, B},
      {"-module-name", "M", "-I", "x", A, B},
      {"-module-name", "M", "-import-bridging-header", "h.h", A, B},
      {"-module-name", "M", "-lz", A, B},
      // Fields must not run into one another.
      {"-module-name", "M", "-Ix", A, B},
  };
  // The input asked about is A each time, so only the command line varies. Even dropping or
  // reordering the other input, B, has to change A's key.
  for (auto &Args : Others)
    EXPECT_NE(Base, key(Args, A)) << Args[2];
  // Both lines hold the same letters in their search paths: "ab" against "a" followed by "b". They
  // would collide if list elements were joined without a boundary.
  EXPECT_NE(key({"-I", "ab", A}, A), key({"-I", "a", "-I", "b", A}, A));

  // The path stays the same and only the text changes, so a key built from the path alone would
  // fail here.
  write("a.tovik", "func a() { changed() }\n");
  EXPECT_NE(Base, key({"-module-name", "M", A, B}, A));
  // Restoring the text brings the first key back although the file was written again, so the key
  // depends on content and not on modification time.
  write("a.tovik", "func a() {}\n");
  EXPECT_EQ(Base, key({"-module-name", "M", A, B}, A));
}

TEST_F(KeysTest, Errors) {
  std::string A = write("a.tovik", "a");
  // This path is never written. It is listed as an input below, so the lookup on the command line
  // succeeds and the failure comes from reading the file.
  std::string Missing = (Dir + "/missing.tovik").str();
  EXPECT_EQ(key({A}, "b.tovik"),
            "error: input 'b.tovik' is not an input of the command line");
  EXPECT_EQ(key({A, Missing}, Missing), "error: cannot read input '" + Missing +
                                            "': No such file or directory");
  EXPECT_EQ(keyAt({A, Missing}, 1), "error: cannot read input '" + Missing +
                                        "': No such file or directory");
  // Indices start at zero, so 1 is the first invalid index for a line with one input.
  EXPECT_EQ(keyAt({A}, 1),
            "error: input index 1 is out of range: the command line has 1 "
            "inputs");
  // An empty command line is not a parse error in itself; the index is what gets rejected.
  EXPECT_EQ(keyAt({}, 0),
            "error: input index 0 is out of range: the command line has 0 "
            "inputs");
  // A parser error reaches the caller of the key function with its text unchanged.
  EXPECT_EQ(key({A, "-o"}, A),
            "error: missing value for front-end option '-o'");
}

TEST_F(KeysTest, ConcurrentKeysAgree) {
  std::vector<std::string> Inputs;
  for (int I = 0; I < 4; ++I)
    Inputs.push_back(write("in" + std::to_string(I) + ".tovik",
                           "func f" + std::to_string(I) + "() {}\n"));
  // The reference keys are computed on one thread before any other starts, so the threads are
  // compared with results that had no concurrency.
  std::vector<std::string> Expected;
  for (const std::string &In : Inputs)
    Expected.push_back(key(Inputs, In));

  // All eight lists exist before the threads start, and each thread appends only to its own, so no
  // lock is needed. Adding outer elements while threads run would break this.
  std::vector<std::vector<std::string>> Got(8);
  std::vector<std::thread> Threads;
  // T is captured by value because the loop goes on changing it. The rest is captured by
  // reference, which holds because the threads are joined before those variables go away.
  for (int T = 0; T < 8; ++T)
    Threads.emplace_back([&, T] {
      // Starting at T spreads the work: in round 0 threads 0 to 7 ask for inputs 0, 1, 2, 3, 0, 1,
      // 2, 3. Different inputs and equal ones are thus requested from the one shared store, and
      // each thread visits every input five times.
      for (int Round = 0; Round < 20; ++Round)
        Got[T].push_back(keyAt(Inputs, (T + Round) % Inputs.size()));
    });
  // Got may be read only after every thread has finished.
  for (std::thread &T : Threads)
    T.join();
  // Uses the same (T + Round) % 4 as the threads did, so each result meets the key of the input it
  // was computed for.
  for (int T = 0; T < 8; ++T)
    for (int Round = 0; Round < 20; ++Round)
      EXPECT_EQ(Got[T][Round], Expected[(T + Round) % Inputs.size()]);
}

} // namespace
