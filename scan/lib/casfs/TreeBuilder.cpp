//===- TreeBuilder.cpp - File-system trees in the CAS ---------------------===//
//
// A builder gathers files, directories and symbolic links under their
// absolute, normalized paths in an in-memory trie, then stores it bottom-up
// as tree objects. A tree object's first reference is a fixed schema object
// (file contents never have references, so no file can pass for a tree); its
// data is a magic line and, per entry sorted by name, a kind byte and the
// NUL-terminated name; the entry's object is the matching next reference.
// Sorting makes the root depend on the contents only, never on the order of
// ingestion.
//
// Symbolic links are read, never followed, so a loop cannot hang a walk.
// Merged trees stay unexpanded until something is added inside them, so
// merging a root into an empty builder gives that root back unchanged.
//
//===----------------------------------------------------------------------===//

#include "casfs/CASFS.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallString.h"
#include "llvm/ADT/StringExtras.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/ThreadPool.h"
#include "llvm/Support/Threading.h"

#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <unistd.h>

using namespace llvm;
using namespace tovikscan;

namespace {

constexpr StringLiteral TreeSchema = "tovik.cas-fs.tree.v1";
constexpr StringLiteral TreeMagic = "tovik-tree\n";

enum class EntryKind : char {
  Regular = 'f',
  Executable = 'x',
  Symlink = 'l',
  Directory = 'd',
};

bool isEntryKind(char C) {
  return C == 'f' || C == 'x' || C == 'l' || C == 'd';
}

struct Node {
  EntryKind Kind = EntryKind::Directory;
  /// The content of a file or link; for a directory, a stored tree whose
  /// entries have not been expanded into Children yet.
  std::optional<cas::ObjectRef> Ref;
  std::map<std::string, std::unique_ptr<Node>, std::less<>> Children;

  void makeDirectory() {
    if (Kind != EntryKind::Directory) {
      Kind = EntryKind::Directory;
      Ref.reset();
    }
  }
  void makeLeaf(EntryKind K, std::optional<cas::ObjectRef> Content) {
    Kind = K;
    Ref = Content;
    Children.clear();
  }
  Node &child(StringRef Name) {
    auto It = Children.find(Name);
    if (It == Children.end())
      It = Children.emplace(Name.str(), std::make_unique<Node>()).first;
    return *It->second;
  }
};

struct TreeEntry {
  EntryKind Kind;
  StringRef Name;
  cas::ObjectRef Ref;
};

/// A file whose content is stored once the walk is over, in parallel.
struct FileJob {
  Node *Target;
  std::string Path;
};

/// The machine's memory in bytes; the largest value when unknown.
uint64_t physicalMemory() {
  long Pages = ::sysconf(_SC_PHYS_PAGES), PageSize = ::sysconf(_SC_PAGESIZE);
  if (Pages <= 0 || PageSize <= 0)
    return UINT64_MAX;
  return uint64_t(Pages) * uint64_t(PageSize);
}

Error pathError(const Twine &What, StringRef Path, std::error_code EC) {
  return createStringError(EC, What + " '" + Path + "': " + EC.message());
}

} // namespace

struct tovikscan::TreeBuilder::Impl {
  explicit Impl(tovikscan_cas_s &Handle) : Handle(Handle), CAS(*Handle.CAS) {}

  tovikscan_cas_s &Handle;
  cas::ObjectStore &CAS;
  Node Root;
  std::optional<cas::ObjectRef> Schema;
  std::unique_ptr<StdThreadPool> Pool;

  Expected<cas::ObjectRef> schema() {
    if (!Schema) {
      Expected<cas::ObjectRef> Ref = CAS.storeFromString({}, TreeSchema);
      if (!Ref)
        return Ref.takeError();
      Schema = *Ref;
    }
    return *Schema;
  }

  /// The entries of a stored tree; names point into the CAS's own copy.
  Expected<SmallVector<TreeEntry, 16>> readTree(cas::ObjectRef Ref,
                                                StringRef What);
  /// Turns a directory's unexpanded tree into children.
  Error expand(Node &N);
  /// Merges Tree into directory N: unexpanded when N is empty.
  Error merge(Node &N, cas::ObjectRef Tree);
  Error mergeEntries(Node &N, cas::ObjectRef Tree);
  Error add(Node &N, StringRef Path, sys::fs::file_type Type, bool Recursive,
            std::vector<FileJob> &Jobs);
  Error storeFiles(std::vector<FileJob> &Jobs);
  Expected<cas::ObjectRef> storeTree(Node &N);
};

using Builder = TreeBuilder::Impl;

Expected<SmallVector<TreeEntry, 16>> Builder::readTree(cas::ObjectRef Ref,
                                                       StringRef What) {
  auto NotATree = [&] {
    return createStringError(inconvertibleErrorCode(),
                             "CAS object '" + What +
                                 "' is not a file-system tree");
  };
  Expected<cas::ObjectRef> SchemaRef = schema();
  if (!SchemaRef)
    return SchemaRef.takeError();
  if (Error E = verifyObject(CAS, Ref, &Handle))
    return E;
  Expected<cas::ObjectProxy> Object = CAS.getProxy(Ref);
  if (!Object)
    return Object.takeError();
  StringRef Data = Object->getData();
  size_t NumRefs = Object->getNumReferences();
  if (NumRefs == 0 || Object->getReference(0) != *SchemaRef ||
      !Data.consume_front(TreeMagic))
    return NotATree();
  SmallVector<TreeEntry, 16> Entries;
  while (!Data.empty()) {
    size_t End = Data.find('\0');
    if (End == StringRef::npos || End < 2 || !isEntryKind(Data[0]) ||
        Entries.size() + 1 >= NumRefs)
      return NotATree();
    Entries.push_back({EntryKind(Data[0]), Data.slice(1, End),
                       Object->getReference(Entries.size() + 1)});
    Data = Data.drop_front(End + 1);
  }
  if (Entries.size() + 1 != NumRefs)
    return NotATree();
  return Entries;
}

Error Builder::expand(Node &N) {
  if (N.Kind != EntryKind::Directory || !N.Ref)
    return Error::success();
  cas::ObjectRef Tree = *N.Ref;
  N.Ref.reset();
  return mergeEntries(N, Tree);
}

Error Builder::merge(Node &N, cas::ObjectRef Tree) {
  N.makeDirectory();
  if (N.Ref && *N.Ref == Tree)
    return Error::success();
  if (N.Children.empty() && !N.Ref) {
    N.Ref = Tree;
    return Error::success();
  }
  if (Error E = expand(N))
    return E;
  return mergeEntries(N, Tree);
}

Error Builder::mergeEntries(Node &N, cas::ObjectRef Tree) {
  std::string ID = CAS.getID(Tree).toString();
  Expected<SmallVector<TreeEntry, 16>> Entries = readTree(Tree, ID);
  if (!Entries)
    return Entries.takeError();
  for (const TreeEntry &E : *Entries) {
    Node &Child = N.child(E.Name);
    if (E.Kind == EntryKind::Directory) {
      if (Error Err = merge(Child, E.Ref))
        return Err;
    } else {
      Child.makeLeaf(E.Kind, E.Ref);
    }
  }
  return Error::success();
}

Error Builder::add(Node &N, StringRef Path, sys::fs::file_type Type,
                   bool Recursive, std::vector<FileJob> &Jobs) {
  switch (Type) {
  case sys::fs::file_type::symlink_file: {
    SmallString<256> Target;
    Target.resize_for_overwrite(PATH_MAX);
    ssize_t Size = ::readlink(Path.str().c_str(), Target.data(), Target.size());
    if (Size < 0)
      return pathError("cannot read link", Path,
                       std::error_code(errno, std::generic_category()));
    Target.truncate(Size);
    Expected<cas::ObjectRef> Ref = CAS.storeFromString({}, Target);
    if (!Ref)
      return Ref.takeError();
    N.makeLeaf(EntryKind::Symlink, *Ref);
    return Error::success();
  }
  case sys::fs::file_type::regular_file:
    // Its mode and content come from the open file, in parallel.
    N.makeLeaf(EntryKind::Regular, std::nullopt);
    Jobs.push_back({&N, Path.str()});
    return Error::success();
  case sys::fs::file_type::directory_file:
    break;
  default:
    // Sockets, pipes and devices have no content to store.
    return Error::success();
  }

  N.makeDirectory();
  if (Error E = expand(N))
    return E;
  std::error_code EC;
  for (sys::fs::directory_iterator It(Path, EC, /*follow_symlinks=*/false), End;
       It != End && !EC; It.increment(EC)) {
    StringRef Entry = It->path();
    // The type the directory listing gives; a stat only where it gives none.
    sys::fs::file_type EntryType = It->type();
    if (EntryType == sys::fs::file_type::type_unknown) {
      ErrorOr<sys::fs::basic_file_status> Status = It->status();
      return pathError("cannot read", Entry,
                       Status ? std::make_error_code(std::errc::io_error)
                              : Status.getError());
    }
    Node &Child = N.child(sys::path::filename(Entry));
    if (EntryType == sys::fs::file_type::directory_file && !Recursive) {
      // Only the directory's own entries: the subdirectory stays as it is,
      // empty unless something else put content there.
      Child.makeDirectory();
      continue;
    }
    if (Error E = add(Child, Entry, EntryType, Recursive, Jobs))
      return E;
  }
  if (EC)
    return pathError("cannot read directory", Path, EC);
  return Error::success();
}

/// The workers that store files at once (see storeFiles).
static constexpr unsigned MaxStoringWorkers = 2;

Error Builder::storeFiles(std::vector<FileJob> &Jobs) {
  std::vector<std::string> Errors(Jobs.size());
  // Contents are read, never mapped: a mapped file that shrinks under us
  // kills the process with SIGBUS, and mapping every file costs page
  // faults and, once unmapped, TLB shootdowns across the workers. Each
  // worker reuses one buffer for files up to 64 MB; a larger file gets a
  // buffer of its own, one such file at a time, so that memory stays near
  // one huge file plus the workers' buffers.
  std::mutex HugeFileLock;
  // The file system is asked for free space only once the files written
  // since its last answer may have used up the spare room it left.
  std::mutex SpaceLock;
  uint64_t Spare = 0;
  auto CheckSpace = [&](uint64_t Size) -> Error {
    uint64_t Need = Size + Size / 8;
    std::lock_guard<std::mutex> Guard(SpaceLock);
    if (Spare >= Need) {
      Spare -= Need;
      return Error::success();
    }
    return checkStoreSpace(Handle, Size, &Spare);
  };
  auto Store = [&](size_t I, SmallVectorImpl<char> &Buffer) {
    FileJob &Job = Jobs[I];
    auto Fail = [&](const Twine &Reason) {
      Errors[I] = ("cannot read file '" + Job.Path + "': " + Reason).str();
    };
    Expected<sys::fs::file_t> File = sys::fs::openNativeFileForRead(Job.Path);
    if (!File)
      return Fail(errorToErrorCode(File.takeError()).message());
    // False when the store, not the read, failed.
    bool Read = true;
    auto Stored =
        [&](Expected<cas::ObjectRef> Ref) -> Expected<cas::ObjectRef> {
      if (!Ref)
        Read = false;
      return Ref;
    };
    auto Content = [&]() -> Expected<cas::ObjectRef> {
      sys::fs::file_status Status;
      if (std::error_code EC = sys::fs::status(*File, Status))
        return errorCodeToError(EC);
      if (Status.permissions() & sys::fs::owner_exe)
        Job.Target->Kind = EntryKind::Executable;
      uint64_t Size = Status.getSize();
      if (Error E = CheckSpace(Size)) {
        // Not the file's fault: say so without blaming it.
        Errors[I] = toString(std::move(E));
        return createStringError(inconvertibleErrorCode(), "");
      }
      // The size the file had when opened: a writer racing with the walk
      // gets no more than that, and a file that shrinks fails.
      auto ReadAll = [&](char *Into) -> Error {
        for (uint64_t Done = 0; Done < Size;) {
          Expected<size_t> Read = sys::fs::readNativeFile(
              *File, MutableArrayRef<char>(Into + Done, Size - Done));
          if (!Read)
            return Read.takeError();
          if (*Read == 0)
            return createStringError(std::errc::io_error,
                                     "file changed while reading");
          Done += *Read;
        }
        return Error::success();
      };
      if (Size <= (64u << 20)) {
        Buffer.resize_for_overwrite(Size);
        if (Error E = ReadAll(Buffer.data()))
          return E;
        return Stored(CAS.store({}, ArrayRef<char>(Buffer)));
      }
      std::lock_guard<std::mutex> Guard(HugeFileLock);
      // Not operator new: its out-of-memory handler ends the process, the
      // nothrow form included. And no more than half the memory: an
      // overcommitted allocation fails only once it is filled, when the
      // system kills the process.
      std::unique_ptr<char, decltype(&std::free)> Huge(nullptr, &std::free);
      if (Size <= SIZE_MAX && Size <= physicalMemory() / 2)
        Huge.reset(static_cast<char *>(std::malloc(size_t(Size))));
      if (!Huge)
        return createStringError(
            std::make_error_code(std::errc::not_enough_memory),
            "not enough memory to read its " + Twine(Size) + " bytes");
      if (Error E = ReadAll(Huge.get()))
        return E;
      return Stored(CAS.store({}, ArrayRef<char>(Huge.get(), size_t(Size))));
    };
    Expected<cas::ObjectRef> Ref = Content();
    // A plain close: blocking signals around it, as closeFile does, costs
    // two more system calls per file, and POSIX close is never retried.
    ::close(*File);
    if (!Ref && !Errors[I].empty()) {
      consumeError(Ref.takeError());
      return;
    }
    if (!Ref && !Read) {
      Errors[I] = toString(
          storeFailure(Handle, "file '" + Job.Path + "'", Ref.takeError()));
      return;
    }
    if (!Ref)
      return Fail(toString(Ref.takeError()));
    Job.Target->Ref = *Ref;
  };

  // Storing goes through the kernel for every page (a fault per page of the
  // store's shared mappings) and, for each large object, a file created,
  // mapped, unmapped and renamed in one directory. Workers that do so at
  // once contend in the kernel: on the directory's lock, which they spin
  // on, on the process's mappings, and on TLB shootdowns sent to every
  // other running worker. Measured on 5,000 files (125 MB): 2 workers cost
  // the CPU of one, 3 about 12% more, 4 about 10-25% more, 15 about 60%
  // more. The wall time of 2 is about half of one's; more workers would
  // halve it again, but only by burning CPU in those locks.
  ThreadPoolStrategy Strategy = hardware_concurrency(MaxStoringWorkers);
  Strategy.Limit = true;
  unsigned Threads = Strategy.compute_thread_count();
  if (Jobs.size() < 8 || Threads < 2) {
    SmallVector<char, 0> Buffer;
    for (size_t I = 0; I < Jobs.size(); ++I)
      Store(I, Buffer);
  } else {
    if (!Pool)
      Pool = std::make_unique<StdThreadPool>(Strategy);
    std::atomic<size_t> Next{0};
    for (unsigned T = 0; T < Threads; ++T)
      Pool->async([&] {
        SmallVector<char, 0> Buffer;
        for (size_t I; (I = Next.fetch_add(1)) < Jobs.size();)
          Store(I, Buffer);
      });
    Pool->wait();
  }
  // The first failure in walk order, so the message does not depend on
  // thread timing.
  for (const std::string &Message : Errors)
    if (!Message.empty())
      return createStringError(inconvertibleErrorCode(), Message);
  return Error::success();
}

Expected<cas::ObjectRef> Builder::storeTree(Node &N) {
  if (N.Kind != EntryKind::Directory) {
    if (!N.Ref) // Left behind by a failed ingestion.
      return createStringError(inconvertibleErrorCode(),
                               "a file of a failed ingestion has no content");
    return *N.Ref;
  }
  if (N.Ref && N.Children.empty())
    return *N.Ref;
  if (Error E = expand(N))
    return E;
  Expected<cas::ObjectRef> SchemaRef = schema();
  if (!SchemaRef)
    return SchemaRef.takeError();
  SmallVector<cas::ObjectRef, 16> Refs{*SchemaRef};
  SmallString<256> Data(TreeMagic);
  for (auto &[Name, Child] : N.Children) {
    Expected<cas::ObjectRef> Ref = storeTree(*Child);
    if (!Ref)
      return Ref.takeError();
    Refs.push_back(*Ref);
    Data.push_back(char(Child->Kind));
    Data.append(Name);
    Data.push_back('\0');
  }
  return CAS.store(Refs, arrayRefFromStringRef<char>(Data));
}

/// The components of an absolute, normalized path, without its root.
static SmallVector<StringRef, 16> components(StringRef Path) {
  SmallVector<StringRef, 16> Parts;
  for (auto It = sys::path::begin(Path), End = sys::path::end(Path); It != End;
       ++It)
    if (!sys::path::is_separator((*It)[0]) &&
        *It != sys::path::root_name(Path) && *It != "." && *It != "..")
      Parts.push_back(*It);
  return Parts;
}

TreeBuilder::TreeBuilder(tovikscan_cas_s &Store)
    : I(std::make_unique<Impl>(Store)) {}
TreeBuilder::~TreeBuilder() = default;

Error TreeBuilder::ingestPath(StringRef Path, bool Recursive) {
  SmallString<256> Abs(Path);
  if (std::error_code EC = sys::fs::make_absolute(Abs))
    return pathError("cannot read", Abs, EC);
  sys::path::remove_dots(Abs, /*remove_dot_dot=*/true);
  sys::fs::file_status Status;
  if (std::error_code EC = sys::fs::status(Abs, Status, /*Follow=*/false))
    return pathError("cannot read", Abs, EC);

  Node *N = &I->Root;
  for (StringRef Part : components(Abs)) {
    N->makeDirectory();
    if (Error E = I->expand(*N))
      return E;
    N = &N->child(Part);
  }
  std::vector<FileJob> Jobs;
  if (Error E = I->add(*N, Abs, Status.type(), Recursive, Jobs))
    return E;
  return I->storeFiles(Jobs);
}

Error TreeBuilder::mergeRoot(StringRef ID, StringRef Prefix) {
  Expected<cas::CASID> Parsed = I->CAS.parseID(ID);
  if (!Parsed)
    return createStringError(inconvertibleErrorCode(),
                             "invalid CAS tree ID '" + ID +
                                 "': " + toString(Parsed.takeError()));
  std::optional<cas::ObjectRef> Ref = I->CAS.getReference(*Parsed);
  if (!Ref)
    return createStringError(inconvertibleErrorCode(),
                             "unknown CAS tree ID '" + ID + "'");
  // Check the tree up front: an unexpanded merge would only fail later.
  Expected<SmallVector<TreeEntry, 16>> Entries = I->readTree(*Ref, ID);
  if (!Entries)
    return Entries.takeError();

  SmallString<256> Under(Prefix);
  sys::path::remove_dots(Under, /*remove_dot_dot=*/true);
  Node *N = &I->Root;
  for (StringRef Part : components(Under)) {
    N->makeDirectory();
    if (Error E = I->expand(*N))
      return E;
    N = &N->child(Part);
  }
  return I->merge(*N, *Ref);
}

void TreeBuilder::addStoredFile(StringRef StoredPath, cas::ObjectRef Content,
                                bool Executable) {
  Node *N = &I->Root;
  for (StringRef Part : components(StoredPath)) {
    N->makeDirectory();
    // Only trees merged by mergeRoot are unexpanded; a builder given stored
    // files alone never has one.
    cantFail(I->expand(*N));
    N = &N->child(Part);
  }
  N->makeLeaf(Executable ? EntryKind::Executable : EntryKind::Regular, Content);
}

Expected<cas::ObjectRef> TreeBuilder::finishRef() {
  return I->storeTree(I->Root);
}

Expected<cas::CASID> TreeBuilder::finish() {
  Expected<cas::ObjectRef> Root = finishRef();
  if (!Root)
    return storeFailure(I->Handle, "the tree", Root.takeError());
  return I->CAS.getID(*Root);
}

Expected<std::vector<TreeFile>> tovikscan::listTree(tovikscan_cas_s &Store,
                                                    StringRef RootID) {
  Builder B(Store);
  Expected<cas::CASID> Parsed = B.CAS.parseID(RootID);
  if (!Parsed)
    return createStringError(inconvertibleErrorCode(),
                             "invalid CAS tree ID '" + RootID +
                                 "': " + toString(Parsed.takeError()));
  std::optional<cas::ObjectRef> Ref = B.CAS.getReference(*Parsed);
  if (!Ref)
    return createStringError(inconvertibleErrorCode(),
                             "unknown CAS tree ID '" + RootID + "'");
  std::vector<TreeFile> Files;
  // Depth first; a tree may hold the same subtree many times, and each
  // place is listed.
  std::vector<std::pair<cas::ObjectRef, std::string>> Stack{{*Ref, ""}};
  while (!Stack.empty()) {
    auto [Tree, Dir] = std::move(Stack.back());
    Stack.pop_back();
    std::string What =
        Tree == *Ref ? RootID.str() : B.CAS.getID(Tree).toString();
    Expected<SmallVector<TreeEntry, 16>> Entries = B.readTree(Tree, What);
    if (!Entries)
      return Entries.takeError();
    for (const TreeEntry &E : *Entries) {
      std::string Path = Dir + "/" + E.Name.str();
      if (E.Kind == EntryKind::Directory) {
        Stack.push_back({E.Ref, std::move(Path)});
        continue;
      }
      if (Error Err = verifyObject(B.CAS, E.Ref, &Store))
        return std::move(Err);
      Files.push_back({E.Kind == EntryKind::Symlink      ? TreeFile::Symlink
                       : E.Kind == EntryKind::Executable ? TreeFile::Executable
                                                         : TreeFile::File,
                       B.CAS.getID(E.Ref).toString(), std::move(Path)});
    }
  }
  llvm::sort(Files, [](const TreeFile &A, const TreeFile &B) {
    return A.Path < B.Path;
  });
  return Files;
}
