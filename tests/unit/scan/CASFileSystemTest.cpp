//===- CASFileSystemTest.cpp - File-system trees in the CAS ---------------===//

#include "store/Store.h"

#include "llvm/ADT/SmallString.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/raw_ostream.h"
#include "gtest/gtest.h"

#include <thread>
#include <unistd.h>
#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

using namespace llvm;

namespace {

/// The root ID, or "error: " and the message.
struct Result {
  std::string Text;
  bool operator==(const Result &) const = default;
};
std::ostream &operator<<(std::ostream &OS, const Result &R) {
  return OS << R.Text;
}

/// One step of a build: a path to ingest or a tree ID to merge.
struct Step {
  enum { Ingest, IngestFlat, Merge } Kind;
  std::string Arg;
  std::string Prefix = "";
};

class CASFileSystemTest : public testing::Test {
protected:
  SmallString<128> Dir;
  tovikscan_cas_t CAS = nullptr;

  void SetUp() override {
    ASSERT_FALSE(sys::fs::createUniqueDirectory("casfs-test", Dir));
    // Symlinked temp dirs must not leak into the expected paths.
    SmallString<128> Real;
    ASSERT_FALSE(sys::fs::real_path(Dir, Real));
    Dir = Real;
    CAS = newCAS();
  }
  void TearDown() override {
    tovikscan_cas_dispose(CAS);
    sys::fs::remove_directories(Dir);
  }

  static tovikscan_cas_t newCAS() {
    tovikscan_cas_options_t Options = tovikscan_cas_options_create();
    tovikscan_string_ref_t Error;
    tovikscan_cas_t Result = tovikscan_cas_create_from_options(Options, &Error);
    tovikscan_cas_options_dispose(Options);
    return Result;
  }

  std::string path(StringRef Rel) const { return (Dir + "/" + Rel).str(); }
  void write(StringRef Rel, StringRef Content, bool Executable = false) {
    std::string P = path(Rel);
    ASSERT_FALSE(sys::fs::create_directories(sys::path::parent_path(P)));
    std::error_code EC;
    raw_fd_ostream(P, EC) << Content;
    ASSERT_FALSE(EC);
    if (Executable) {
      ASSERT_FALSE(sys::fs::setPermissions(P, sys::fs::perms(0755)));
    }
  }
  void link(StringRef Target, StringRef Rel) {
    ASSERT_EQ(::symlink(Target.str().c_str(), path(Rel).c_str()), 0);
  }
  /// d/a.txt, d/run (executable), d/sub/b.txt, d/sub/deeper/c.txt, d/up -> ..
  void makeTree() {
    write("d/a.txt", "alpha\n");
    write("d/run", "#!/bin/sh\n", /*Executable=*/true);
    write("d/sub/b.txt", "beta\n");
    write("d/sub/deeper/c.txt", "gamma\n");
    link("..", "d/up");
  }

  static std::string take(tovikscan_string_ref_t S) {
    std::string Text(S.data ? static_cast<const char *>(S.data) : "");
    tovikscan_string_dispose(S);
    return Text;
  }

  Result build(const std::vector<Step> &Steps, tovikscan_cas_t In = nullptr) {
    tovikscan_cas_fs_builder_t B =
        tovikscan_cas_fs_builder_create(In ? In : CAS);
    tovikscan_string_ref_t Error;
    for (const Step &S : Steps) {
      bool Failed =
          S.Kind == Step::Merge
              ? tovikscan_cas_fs_builder_merge_root(
                    B, S.Arg.c_str(),
                    S.Prefix.empty() ? nullptr : S.Prefix.c_str(), &Error)
              : tovikscan_cas_fs_builder_ingest_path(
                    B, S.Arg.c_str(), S.Kind == Step::Ingest, &Error);
      if (Failed) {
        tovikscan_cas_fs_builder_dispose(B);
        return {"error: " + take(Error)};
      }
      EXPECT_EQ(Error.data, nullptr);
    }
    tovikscan_string_ref_t Root = tovikscan_cas_fs_builder_finish(B, &Error);
    Result R{Root.data ? std::string(static_cast<const char *>(Root.data),
                                     Root.length)
                       : "error: " + take(Error)};
    tovikscan_cas_fs_builder_dispose(B);
    return R;
  }
  Result ingest(std::vector<std::string> Paths, bool Recursive = true) {
    std::vector<Step> Steps;
    for (auto &P : Paths)
      Steps.push_back({Recursive ? Step::Ingest : Step::IngestFlat, P});
    return build(Steps);
  }
};

TEST_F(CASFileSystemTest, SameContentsSameRootWhateverTheOrder) {
  makeTree();
  Result Whole = ingest({path("d")});
  EXPECT_EQ(StringRef(Whole.Text).substr(0, 10), "llvmcas://");
  // Every entry one by one, in another order and spelling, gives the same
  // tree: parents are implied by their entries.
  EXPECT_EQ(
      ingest({path("d/up"), path("d/sub/deeper/c.txt"), path("d/./sub/b.txt"),
              path("d/sub/../run"), path("d/a.txt")}),
      Whole);
  EXPECT_EQ(ingest({path("d/sub"), path("d"), path("d/a.txt")}), Whole);
  // Relative paths are taken from the working directory.
  SmallString<128> Old;
  ASSERT_FALSE(sys::fs::current_path(Old));
  ASSERT_FALSE(sys::fs::set_current_path(Dir));
  EXPECT_EQ(ingest({"d"}), Whole);
  ASSERT_FALSE(sys::fs::set_current_path(Old));
  // A new CAS stores the same objects under the same IDs.
  tovikscan_cas_t Other = newCAS();
  EXPECT_EQ(build({{Step::Ingest, path("d")}}, Other), Whole);
  tovikscan_cas_dispose(Other);
}

TEST_F(CASFileSystemTest, EveryChangeGivesAnotherRoot) {
  makeTree();
  Result Before = ingest({path("d")});
  struct {
    const char *Name;
    std::function<void()> Change;
  } Changes[] = {
      {"content", [&] { write("d/sub/deeper/c.txt", "gamma!\n"); }},
      {"executable bit",
       [&] { sys::fs::setPermissions(path("d/a.txt"), sys::fs::perms(0755)); }},
      {"link target",
       [&] {
         sys::fs::remove(path("d/up"));
         link("../..", "d/up");
       }},
      {"new empty directory",
       [&] { sys::fs::create_directories(path("d/empty")); }},
  };
  std::vector<Result> Seen{Before};
  for (auto &C : Changes) {
    SCOPED_TRACE(C.Name);
    C.Change();
    Result After = ingest({path("d")});
    for (const Result &R : Seen)
      EXPECT_NE(After, R);
    Seen.push_back(After);
  }
}

TEST_F(CASFileSystemTest, MergedRootGivesTheSameRoot) {
  makeTree();
  Result Whole = ingest({path("d")});
  EXPECT_EQ(build({{Step::Merge, Whole.Text}}), Whole);
  // Merging into content it already holds, before and after.
  EXPECT_EQ(build({{Step::Ingest, path("d/sub")}, {Step::Merge, Whole.Text}}),
            Whole);
  EXPECT_EQ(build({{Step::Merge, Whole.Text}, {Step::Ingest, path("d/a.txt")}}),
            Whole);
  EXPECT_EQ(build({{Step::Merge, Whole.Text}, {Step::Merge, Whole.Text}}),
            Whole);
  // Two halves make the whole.
  Result Sub = ingest({path("d/sub")});
  Result Rest = ingest({path("d/a.txt"), path("d/run"), path("d/up")});
  EXPECT_EQ(build({{Step::Merge, Rest.Text}, {Step::Merge, Sub.Text}}), Whole);
  EXPECT_EQ(build({{Step::Merge, Sub.Text}, {Step::Merge, Rest.Text}}), Whole);
  // A prefix places the tree below it.
  Result Moved = build({{Step::Merge, Whole.Text, "/x/y"}});
  EXPECT_NE(Moved, Whole);
  EXPECT_EQ(build({{Step::Merge, Whole.Text, "x/./z/../y"}}), Moved);
}

TEST_F(CASFileSystemTest, NonRecursiveTakesDirectEntriesOnly) {
  makeTree();
  Result Whole = ingest({path("d")});
  Result Flat = ingest({path("d")}, /*Recursive=*/false);
  EXPECT_NE(Flat, Whole);
  // The subdirectory's own content completes the flat walk, in any order.
  EXPECT_EQ(
      build({{Step::IngestFlat, path("d")}, {Step::Ingest, path("d/sub")}}),
      Whole);
  EXPECT_EQ(
      build({{Step::Ingest, path("d/sub")}, {Step::IngestFlat, path("d")}}),
      Whole);
  // Without subdirectories both walks agree.
  EXPECT_EQ(ingest({path("d/sub/deeper")}, false),
            ingest({path("d/sub/deeper")}));
}

TEST_F(CASFileSystemTest, SymlinksAreStoredNotFollowed) {
  makeTree();
  link("loop", "d/loop");
  link("d/sub", "to-sub");
  // A loop and a link to an ancestor end the walk all the same.
  EXPECT_EQ(StringRef(ingest({path("d")}).Text).substr(0, 10), "llvmcas://");
  // A link given by name is stored as the link: its target's content does
  // not count.
  Result Link = ingest({path("to-sub")});
  write("d/sub/b.txt", "changed\n");
  EXPECT_EQ(ingest({path("to-sub")}), Link);
}

TEST_F(CASFileSystemTest, IngestionErrorsNameThePath) {
  makeTree();
  link("loop", "d/loop");
  struct {
    std::string Path;
    std::string Message;
  } Cases[] = {
      {path("missing"), "error: cannot read '" + path("missing") +
                            "': No such file or directory"},
      {path("d/loop/x"), "error: cannot read '" + path("d/loop/x") +
                             "': Too many levels of symbolic links"},
      {path("d/a.txt/x"),
       "error: cannot read '" + path("d/a.txt/x") + "': Not a directory"},
  };
  for (auto &C : Cases)
    EXPECT_EQ(ingest({path("d"), C.Path}), Result{C.Message});
}

TEST_F(CASFileSystemTest, UnreadableFile) {
  // Write-only for everyone, root included.
  const char *WriteOnly = "/proc/sys/vm/drop_caches";
  if (!sys::fs::exists(WriteOnly))
    GTEST_SKIP() << "no file that root cannot read";
  EXPECT_EQ(ingest({WriteOnly}),
            Result{std::string("error: cannot read file '") + WriteOnly +
                   "': Permission denied"});
}

/// Drops, for the calling thread only, root's right to read any directory.
class WithoutDACOverride {
#ifdef __linux__
  __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct Saved[2] = {};

public:
  WithoutDACOverride() {
    syscall(SYS_capget, &Header, Saved);
    __user_cap_data_struct Dropped[2] = {Saved[0], Saved[1]};
    Dropped[0].effective &=
        ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    syscall(SYS_capset, &Header, Dropped);
  }
  ~WithoutDACOverride() { syscall(SYS_capset, &Header, Saved); }
#endif
};

TEST_F(CASFileSystemTest, UnreadableDirectory) {
  write("locked/f", "x");
  ASSERT_FALSE(sys::fs::setPermissions(path("locked"), sys::fs::perms(0)));
  Result R;
  {
    WithoutDACOverride NoOverride;
    R = ingest({path("locked")});
  }
  sys::fs::setPermissions(path("locked"), sys::fs::perms(0755));
  if (::geteuid() == 0 && R.Text.starts_with("llvmcas://"))
    GTEST_SKIP() << "this root cannot drop its right to read any directory";
  EXPECT_EQ(R, Result{"error: cannot read directory '" + path("locked") +
                      "': Permission denied"});
}

TEST_F(CASFileSystemTest, MergeErrorsNameTheID) {
  write("f", "content");
  Result Tree = ingest({path("f")});
  // A valid ID from another CAS is unknown here.
  write("g", "only in the other CAS");
  tovikscan_cas_t Other = newCAS();
  Result Foreign = build({{Step::Ingest, path("g")}}, Other);
  tovikscan_cas_dispose(Other);
  ASSERT_NE(Foreign, Tree);

  cas::ObjectStore &Store = *CAS->CAS;
  auto IdOf = [&](ArrayRef<cas::ObjectRef> Refs, StringRef Data) {
    Expected<cas::ObjectRef> Ref = Store.storeFromString(Refs, Data);
    EXPECT_TRUE(bool(Ref));
    return Store.getID(*Ref).toString();
  };
  std::string Blob = IdOf({}, "tovik-tree\n");
  std::string Schema = IdOf({}, "tovik.cas-fs.tree.v1");
  auto SchemaRef = *Store.getReference(cantFail(Store.parseID(Schema)));
  auto BlobRef = *Store.getReference(cantFail(Store.parseID(Blob)));
  std::string NoMagic = IdOf({SchemaRef}, "something else");
  std::string MissingRef = IdOf({SchemaRef}, StringRef("tovik-tree\nfa\0", 13));
  std::string BadKind =
      IdOf({SchemaRef, BlobRef}, StringRef("tovik-tree\nqa\0", 14));

  for (const std::string &ID : {std::string("not-an-id"), std::string(""),
                                std::string("llvmcas://12")}) {
    Result R = build({{Step::Merge, ID}});
    EXPECT_TRUE(StringRef(R.Text).starts_with("error: invalid CAS tree ID '" +
                                              ID + "': "))
        << R.Text;
  }
  EXPECT_EQ(build({{Step::Merge, Foreign.Text}}),
            Result{"error: unknown CAS tree ID '" + Foreign.Text + "'"});
  for (const std::string &ID : {Blob, NoMagic, MissingRef, BadKind})
    EXPECT_EQ(
        build({{Step::Merge, ID}}),
        Result{"error: CAS object '" + ID + "' is not a file-system tree"});
}

TEST_F(CASFileSystemTest, RootTextLivesUntilDispose) {
  write("f", "x");
  tovikscan_cas_fs_builder_t B = tovikscan_cas_fs_builder_create(CAS);
  tovikscan_string_ref_t Error;
  tovikscan_string_ref_t Empty = tovikscan_cas_fs_builder_finish(B, &Error);
  ASSERT_FALSE(
      tovikscan_cas_fs_builder_ingest_path(B, path("f").c_str(), true, &Error));
  tovikscan_string_ref_t Full = tovikscan_cas_fs_builder_finish(B, &Error);
  EXPECT_EQ(Error.data, nullptr);
  std::string EmptyText(static_cast<const char *>(Empty.data), Empty.length);
  EXPECT_EQ(StringRef(EmptyText).substr(0, 10), "llvmcas://");
  EXPECT_NE(EmptyText, static_cast<const char *>(Full.data));
  EXPECT_EQ(build({}), Result{EmptyText});
  tovikscan_cas_fs_builder_dispose(B);
}

/// The ID of the object that the tree Root holds at the absolute path Path,
/// found by reading the tree objects themselves; empty if there is none.
std::string objectAt(cas::ObjectStore &Store, StringRef Root, StringRef Path) {
  std::optional<cas::ObjectRef> Ref =
      Store.getReference(cantFail(Store.parseID(Root)));
  for (auto It = sys::path::begin(Path, sys::path::Style::posix),
            End = sys::path::end(Path);
       Ref && It != End; ++It) {
    if (*It == "/")
      continue;
    cas::ObjectProxy Tree = cantFail(Store.getProxy(*Ref));
    StringRef Data = Tree.getData();
    if (!Data.consume_front("tovik-tree\n"))
      return "";
    Ref.reset();
    for (size_t I = 1; !Data.empty(); ++I) {
      auto [Entry, Rest] = Data.split('\0');
      if (Entry.drop_front() == *It)
        Ref = Tree.getReference(I);
      Data = Rest;
    }
  }
  return Ref ? Store.getID(*Ref).toString() : "";
}

// Whatever its size, a file is stored as exactly its bytes: across the
// boundary where the CAS keeps data in a file of its own, across the one
// where files are read into a buffer of their own, and with the workers'
// buffers shrinking and growing from file to file.
TEST_F(CASFileSystemTest, ContentIsTheFileWhateverItsSize) {
  const size_t Sizes[] = {0,
                          1,
                          4095,
                          4096,
                          (64 << 10) - 1,
                          64 << 10,
                          (64 << 10) + 1,
                          (1 << 20) + 3,
                          (64 << 20) + 1};
  std::vector<std::string> Contents;
  for (size_t I = 0; I < std::size(Sizes); ++I) {
    // Every file differs from the others at every byte, so that a byte
    // left over from an earlier file shows. The huge one is sparse, with
    // data at both ends only, so that the test writes little to disk.
    bool Huge = Sizes[I] > (64 << 20);
    std::string C(Sizes[I], Huge ? '\0' : char('a' + I));
    if (!C.empty())
      C.front() = C.back() = 'Z';
    std::string Name = "d/f" + std::to_string(I);
    if (!Huge) {
      write(Name, C);
    } else {
      write(Name, "Z");
      ASSERT_EQ(::truncate(path(Name).c_str(), C.size() - 1), 0);
      std::error_code EC;
      raw_fd_ostream OS(path(Name), EC, sys::fs::OF_Append);
      OS << 'Z';
    }
    Contents.push_back(std::move(C));
  }
  Result Root = ingest({path("d")});
  ASSERT_EQ(StringRef(Root.Text).substr(0, 10), "llvmcas://") << Root;
  cas::ObjectStore &Store = *CAS->CAS;
  for (size_t I = 0; I < std::size(Sizes); ++I) {
    SCOPED_TRACE(Sizes[I]);
    std::string Stored =
        objectAt(Store, Root.Text, path("d/f" + std::to_string(I)));
    ASSERT_FALSE(Stored.empty());
    EXPECT_EQ(Stored,
              Store.getID(cantFail(Store.storeFromString({}, Contents[I])))
                  .toString());
  }
}

TEST_F(CASFileSystemTest, BuildersShareOneCAS) {
  makeTree();
  // Big enough for the parallel file reads to start.
  write("d/big", std::string(3 << 20, 'b'));
  Result Expected = ingest({path("d")});
  std::vector<Result> Results(4);
  std::vector<std::thread> Threads;
  for (size_t I = 0; I < Results.size(); ++I)
    Threads.emplace_back([&, I] {
      Results[I] = I % 2 ? ingest({path("d")})
                         : ingest({path("d/sub"), path("d/big"), path("d")});
    });
  for (auto &T : Threads)
    T.join();
  for (const Result &R : Results)
    EXPECT_EQ(R, Expected);
}

} // namespace
