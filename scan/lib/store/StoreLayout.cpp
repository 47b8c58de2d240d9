//===- StoreLayout.cpp - Reading the on-disk CAS's files by hand ----------===//
//
// What an open checks before LLVM maps a database file (the few offsets it
// follows unchecked while opening), and the whole-store reading that
// tovik-cas validate and stats make without opening the store through LLVM,
// which would write. Nothing here runs per object on the hot path: reads
// check each object through LLVM's own validation.
//
//===----------------------------------------------------------------------===//

#include "StoreLayout.h"

#include "llvm/ADT/DenseSet.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/ADT/ScopeExit.h"
#include "llvm/ADT/SmallString.h"
#include "llvm/Support/EndianStream.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Path.h"

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace llvm;
using namespace tovikscan;

// What the CAS's database files hold where it follows offsets without
// checking them: each file starts with a magic number, a version, the offset
// of its table and its allocation pointer; a table names its kind; a hash
// trie's root is a header and 8-byte slots; a data pool record is a packed
// header (layout byte on top), its sizes, its references and its data.
namespace {
constexpr uint32_t DatabaseMagic = 0xDA7ABA53;
constexpr uint64_t DatabaseHeaderSize = 48;
constexpr uint64_t RootTableField = 8, AllocationField = 16;
/// The size the file is mapped at, then where the file's own header says it
/// lies (0 until the header is made).
constexpr uint64_t ArenaCapacityField = 32, ArenaHeaderOffsetField = 40;
/// The store sizes its files at a few GiB; beyond this a file system
/// refuses the size.
constexpr uint64_t MaxCapacity = uint64_t(1) << 40;
/// The tables the store makes in each file, and the data pool's own header.
constexpr StringLiteral IndexTableName = "llvm.cas.index[BLAKE3]",
                        DataTableName = "llvm.cas.data[BLAKE3]full",
                        ActionsTableName = "llvm.actioncache[BLAKE3->objectid]";
constexpr uint64_t DataPoolUserHeaderSize = 8;
constexpr uint16_t TrieTable = 1, DataPoolTable = 2;
constexpr unsigned MaxRootTrieBits = 24;
/// BLAKE3 hashes, 32 bytes, are the keys of both hash tries.
constexpr uint16_t HashTrieBits = 256;
constexpr uint64_t DataPoolRecord = 1, StandaloneObject = 10,
                   StandaloneLeaf = 11, StandaloneLeafWithNul = 12;
/// An index entry: its record's place (kind on top), then the 32-byte hash.
constexpr uint64_t IndexEntrySize = 40;

/// Little-endian fields read with pread, never through the CAS's mapping,
/// where a damaged offset is a crash.
class FieldFile {
public:
  explicit FieldFile(int FD) : FD(FD) {}
  int fd() const { return FD; }
  template <typename T> bool read(uint64_t Offset, T &Out) const {
    unsigned char Buffer[sizeof(T)];
    if (Offset > uint64_t(INT64_MAX) ||
        ::pread(FD, Buffer, sizeof(T), off_t(Offset)) != ssize_t(sizeof(T)))
      return false;
    Out = support::endian::read<T, llvm::endianness::little>(Buffer);
    return true;
  }

private:
  int FD;
};
} // namespace

/// Bits [Start, Start + Count) of a hash, the first bit the most significant.
static uint64_t hashBits(ArrayRef<uint8_t> Hash, unsigned Start,
                         unsigned Count) {
  uint64_t Bits = 0;
  for (unsigned I = Start; I < Start + Count; ++I)
    Bits = Bits << 1 | ((Hash[I / 8] >> (7 - I % 8)) & 1);
  return Bits;
}

/// Where a database file's allocations end, read afresh: other processes
/// add records all the time, and a bound read once goes stale.
class AllocationEnd {
public:
  explicit AllocationEnd(const FieldFile &F) : F(F) { refresh(); }
  uint64_t get() const { return End; }
  /// Whether [Offset, Offset + Size) lies below the end, rereading it once
  /// when not: a record published after the last read lies past it.
  bool covers(uint64_t Offset, uint64_t Size) {
    if (fits(Offset, Size))
      return true;
    refresh();
    return fits(Offset, Size);
  }

private:
  bool fits(uint64_t Offset, uint64_t Size) const {
    return Offset <= End && Size <= End - Offset;
  }
  void refresh() {
    if (!F.read(AllocationField, End))
      End = 0;
  }
  const FieldFile &F;
  uint64_t End = 0;
};

/// Walks a hash trie: each slot is empty, a record (a positive offset) or a
/// subtrie (a negative one, reached from one slot only). A record must sit
/// where its hash leads: inserting beside one that does not never ends.
/// CheckValue, when given, checks each record's 8-byte value.
/// Visit, when given, is told each record's place, hash and value.
static Error checkTrie(
    const FieldFile &F, int64_t Root, AllocationEnd &End,
    function_ref<Error(uint64_t Value)> CheckValue = nullptr,
    function_ref<void(uint64_t, ArrayRef<uint8_t>, uint64_t)> Visit = nullptr) {
  struct Level {
    int64_t Offset;
    unsigned Start, Bits;
    uint64_t Slot; // Taken in the parent to reach this level.
  };
  auto Fail = [](const Twine &What) {
    return createStringError(inconvertibleErrorCode(), What);
  };
  // Each entry: the levels from the root down to a subtrie to visit.
  std::vector<std::vector<Level>> Pending;
  uint8_t RootBits;
  if (!F.read(Root + 2, RootBits))
    return Fail("its hash trie's root lies outside it");
  Pending.push_back({{Root, 0, RootBits, 0}});
  DenseSet<int64_t> Reached{Root};
  std::vector<int64_t> Slots;
  while (!Pending.empty()) {
    std::vector<Level> Path = std::move(Pending.back());
    Pending.pop_back();
    const Level &Here = Path.back();
    Slots.resize(size_t(1) << Here.Bits);
    SmallVector<uint8_t, 0> Raw(Slots.size() * 8);
    if (!End.covers(Here.Offset + 8, Raw.size()) ||
        ::pread(F.fd(), Raw.data(), Raw.size(), Here.Offset + 8) !=
            ssize_t(Raw.size()))
      return Fail("a hash subtrie lies outside it");
    for (size_t I = 0; I < Slots.size(); ++I) {
      int64_t Slot = support::endian::read64le(Raw.data() + I * 8);
      if (Slot == 0)
        continue;
      if (Slot < 0) {
        int64_t Sub = -Slot;
        uint16_t Start;
        uint8_t Bits;
        unsigned Next = Here.Start + Here.Bits;
        // A subtrie may lie before its parent: a writer that loses the race
        // to fill a slot keeps its subtrie for the next one it fills, deeper
        // down. Each level starts where its parent ends, so a walk ends;
        // each subtrie is reached once, so it ends soon.
        if (Sub % 8 != 0 || !End.covers(Sub, 8) || !F.read(Sub, Start) ||
            !F.read(Sub + 2, Bits) || Start != Next || Bits == 0 ||
            Bits > MaxRootTrieBits || Next + Bits > 256 ||
            !Reached.insert(Sub).second)
          return Fail("a hash subtrie lies outside it");
        std::vector<Level> Down = Path;
        Down.push_back({Sub, Next, Bits, I});
        Pending.push_back(std::move(Down));
        continue;
      }
      uint8_t Hash[32];
      uint64_t Value;
      if (Slot % 8 != 0 || !End.covers(Slot, IndexEntrySize) ||
          !F.read(Slot, Value) ||
          ::pread(F.fd(), Hash, sizeof(Hash), Slot + 8) !=
              ssize_t(sizeof(Hash)))
        return Fail("a hash trie record lies outside it");
      bool Placed = hashBits(Hash, Here.Start, Here.Bits) == I;
      for (size_t L = 1; L < Path.size() && Placed; ++L)
        Placed =
            hashBits(Hash, Path[L - 1].Start, Path[L - 1].Bits) == Path[L].Slot;
      if (!Placed)
        return Fail("a hash trie record at " + Twine(Slot) +
                    " is not where its hash leads");
      if (CheckValue)
        if (Error E = CheckValue(Value))
          return Fail("the record at " + Twine(Slot) + " " +
                      toString(std::move(E)));
      if (Visit)
        Visit(uint64_t(Slot), Hash, Value);
    }
  }
  return Error::success();
}

/// Whether the index's trie leads to an entry at At by the entry's own hash:
/// an action naming any other offset makes the cache read an ID where there
/// is none. Records never move once published, so an entry published before
/// the lookup is found by it.
static bool indexHolds(const FieldFile &Index, AllocationEnd &End,
                       uint64_t At) {
  uint8_t Hash[32];
  int64_t Root, Trie;
  if (::pread(Index.fd(), Hash, sizeof(Hash), off_t(At + 8)) !=
          ssize_t(sizeof(Hash)) ||
      !Index.read(RootTableField, Root) || Root <= 0 ||
      !Index.read(Root + 16, Trie) || Trie <= 0)
    return false;
  int64_t Level = Trie;
  unsigned Start = 0;
  while (Start < 256) {
    uint8_t Bits;
    if (!End.covers(uint64_t(Level), 8) || !Index.read(Level + 2, Bits) ||
        Bits == 0 || Bits > MaxRootTrieBits || Start + Bits > 256)
      return false;
    int64_t Slot;
    uint64_t At8 = Level + 8 + hashBits(Hash, Start, Bits) * 8;
    if (!End.covers(At8, 8) || !Index.read(At8, Slot))
      return false;
    if (Slot >= 0)
      return uint64_t(Slot) == At;
    // A subtrie may lie before its parent (see checkTrie); Start grows by
    // at least one bit a level, so the walk ends.
    Level = -Slot;
    Start += Bits;
  }
  return false;
}

bool tovikscan::isUnfinishedDatabaseFile(const Twine &PathTwine) {
  SmallString<256> Path;
  PathTwine.toVector(Path);
  int FD = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (FD < 0)
    return false;
  scope_exit Close([&] { ::close(FD); });
  FieldFile F(FD);
  struct stat St;
  uint32_t Magic;
  int64_t Root;
  uint64_t End, HeaderAt;
  // Made (sized) but never given its header: the maker was stopped between
  // the two. An empty file is one not made yet, which the CAS makes.
  return ::fstat(FD, &St) == 0 && S_ISREG(St.st_mode) && St.st_size > 0 &&
         (!F.read(0, Magic) || Magic == 0 || !F.read(RootTableField, Root) ||
          Root == 0 || !F.read(AllocationField, End) || End == 0 ||
          !F.read(ArenaHeaderOffsetField, HeaderAt) || HeaderAt == 0);
}

/// Checks the offsets that opening a database file follows, and with Walk
/// every record of its hash trie. A file never finished is left to the
/// open, which mends the newest generation's and refuses any other. Index,
/// when given, is the index of the same database: the file is then an
/// action cache, whose values name its entries.
static Error checkDatabaseFile(const Twine &PathTwine, bool Walk,
                               const FieldFile *Index = nullptr) {
  SmallString<256> Path;
  PathTwine.toVector(Path);
  int FD = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (FD < 0)
    return Error::success(); // Missing or unreadable: the CAS says so.
  scope_exit Close([&] { ::close(FD); });
  FieldFile F(FD);
  uint32_t Magic, Version;
  int64_t Root;
  // The end is read before the size: a file only shrinks to its end, when
  // its last user closes it, and the end only grows.
  AllocationEnd End(F);
  struct stat St;
  if (::fstat(FD, &St) != 0 || !S_ISREG(St.st_mode))
    return Error::success();
  auto Damaged = [&](const Twine &What) {
    return createStringError(inconvertibleErrorCode(),
                             "'" + Path + "': " + What);
  };
  // Empty or never given its header: being made right now, or left so by a
  // maker that was stopped, which the next open mends.
  uint64_t HeaderAt;
  if (St.st_size == 0 ||
      (!F.read(0, Magic) || Magic == 0 || !F.read(RootTableField, Root) ||
       Root == 0 || End.get() == 0 ||
       !F.read(ArenaHeaderOffsetField, HeaderAt) || HeaderAt == 0))
    return Error::success();
  // A file of another kind or version is refused by the CAS itself when it
  // opens it; validate says so.
  if (!F.read(0, Magic) || Magic != DatabaseMagic || !F.read(4, Version) ||
      Version != 1 || !F.read(RootTableField, Root))
    return Walk ? Damaged("it is not a database file of this version")
                : Error::success();
  if (End.get() > uint64_t(St.st_size))
    return Damaged("its allocation pointer lies past its end");
  if (Root == 0 || End.get() == 0)
    return Error::success();
  // The rest of what LLVM refuses when it opens the file: an open reports it
  // itself, validate reports it as the open would.
  StringRef FileName = sys::path::filename(Path);
  uint16_t ExpectedKind = FileName == "data.v1" ? DataPoolTable : TrieTable;
  StringRef ExpectedName = FileName == "index.v1"  ? IndexTableName
                           : FileName == "data.v1" ? DataTableName
                                                   : ActionsTableName;
  if (Walk) {
    uint64_t Capacity, HeaderAt;
    if (!F.read(ArenaCapacityField, Capacity) || Capacity < End.get() ||
        Capacity > MaxCapacity)
      return Damaged("its capacity is not one the store gives its files");
    if (!F.read(ArenaHeaderOffsetField, HeaderAt) ||
        HeaderAt != AllocationField)
      return Damaged("its header is not where the store puts it");
  }
  auto Within = [&](int64_t Offset, uint64_t Size) {
    return Offset >= int64_t(DatabaseHeaderSize) && Offset % 8 == 0 &&
           End.covers(uint64_t(Offset), Size);
  };
  uint16_t Kind, NameSize;
  int32_t NameOffset;
  if (!Within(Root, 8) || !F.read(Root, Kind) || !F.read(Root + 2, NameSize) ||
      !F.read(Root + 4, NameOffset))
    return Damaged("its table lies outside it");
  if (Kind == 0)
    return Error::success();
  int64_t Name = Root + NameOffset;
  if (Name < int64_t(DatabaseHeaderSize) || !End.covers(Name, NameSize))
    return Damaged("its table's name lies outside it");
  if (Walk) {
    std::string Stored(NameSize, '\0');
    if (Kind != ExpectedKind || NameSize != ExpectedName.size() ||
        ::pread(FD, Stored.data(), NameSize, Name) != ssize_t(NameSize) ||
        Stored != ExpectedName)
      return Damaged("its table is not the one the store makes there");
  }
  if (Kind == TrieTable) {
    int64_t Trie;
    uint8_t Bits, SubtrieBits;
    uint16_t HashBits;
    if (!Within(Root, 32) || !F.read(Root + 16, Trie))
      return Damaged("its table lies outside it");
    if (Trie == 0)
      return Error::success();
    // New subtries take their size from the table: a damaged one makes an
    // insert index past the subtrie it just made.
    if (!F.read(Root + 8, SubtrieBits) || !F.read(Root + 10, HashBits) ||
        SubtrieBits == 0 || SubtrieBits > MaxRootTrieBits ||
        HashBits != HashTrieBits)
      return Damaged("its hash trie's shape is not one the store makes");
    uint8_t Flags;
    uint32_t RecordSize;
    if (Walk && (!F.read(Root + 9, Flags) || Flags != 0 ||
                 !F.read(Root + 12, RecordSize) || RecordSize != 8))
      return Damaged("its hash trie's shape is not one the store makes");
    uint16_t RootStart;
    if (!Within(Trie, 8) || !F.read(Trie, RootStart) || RootStart != 0 ||
        !F.read(Trie + 2, Bits) || Bits > MaxRootTrieBits ||
        !Within(Trie, 8 + (uint64_t(8) << Bits)))
      return Damaged("its hash trie's root lies outside it");
    // An action's value is the offset of an index entry, which the cache
    // follows unchecked. The entry is made before the action names it, so
    // an index end read after the value covers it.
    std::optional<AllocationEnd> IndexEnd;
    auto CheckAction = [&](uint64_t Value) -> Error {
      if (!IndexEnd)
        IndexEnd.emplace(*Index);
      if (Value >= DatabaseHeaderSize && Value % 8 == 0 &&
          IndexEnd->covers(Value, IndexEntrySize) &&
          indexHolds(*Index, *IndexEnd, Value))
        return Error::success();
      return createStringError(inconvertibleErrorCode(),
                               "names no index entry");
    };
    if (!Walk)
      return Error::success();
    Error E =
        Index ? checkTrie(F, Trie, End, CheckAction) : checkTrie(F, Trie, End);
    if (E)
      return Damaged(toString(std::move(E)));
  } else if (Kind == DataPoolTable) {
    uint64_t UserHeader;
    if (!Within(Root, 24) || !F.read(Root + 16, UserHeader) ||
        UserHeader > End.get() || !Within(Root, 24 + UserHeader))
      return Damaged("its table lies outside it");
    if (Walk && UserHeader != DataPoolUserHeaderSize)
      return Damaged("its table is not the one the store makes there");
  }
  return Error::success();
}

/// The database directories of a store, named v<format>.<generation>; EC
/// tells whether the listing was complete.
std::vector<std::string> tovikscan::databaseDirectories(StringRef Path,
                                                        std::error_code &EC) {
  std::vector<std::string> Dirs;
  for (sys::fs::directory_iterator It(Path, EC), End; It != End && !EC;
       It.increment(EC)) {
    StringRef Name = sys::path::filename(It->path());
    if (Name.size() > 1 && Name[0] == 'v' &&
        Name.find_first_not_of("0123456789.", 1) == StringRef::npos)
      Dirs.push_back(It->path());
  }
  return Dirs;
}

std::vector<std::string> tovikscan::databaseDirectories(StringRef Path) {
  std::error_code EC;
  return databaseDirectories(Path, EC);
}

/// The store's lock must be a file of its own: opening locks it, and a lock
/// that is also one of the database files deadlocks the process.
Error tovikscan::checkStoreFiles(StringRef Path) {
  SmallString<256> Lock(Path);
  sys::path::append(Lock, "lock");
  struct stat St;
  if (::lstat(Lock.c_str(), &St) == 0 && !S_ISREG(St.st_mode))
    return errorCodeToError(std::make_error_code(std::errc::invalid_argument));
  return Error::success();
}

/// The files of a database directory are locked one by one, each on its own
/// descriptor: a symbolic or hard link making two of them one file (or the
/// store's lock) deadlocks the process against itself.
static Error checkDatabaseKinds(StringRef Dir) {
  std::vector<std::pair<dev_t, ino_t>> Seen;
  SmallString<256> Lock(sys::path::parent_path(Dir));
  sys::path::append(Lock, "lock");
  struct stat St;
  if (::lstat(Lock.c_str(), &St) == 0)
    Seen.push_back({St.st_dev, St.st_ino});
  for (StringRef Name : {"index.v1", "data.v1", "actions.v1", "index.v1.shared",
                         "data.v1.shared", "actions.v1.shared"}) {
    SmallString<256> File(Dir);
    sys::path::append(File, Name);
    if (::lstat(File.c_str(), &St) != 0)
      continue; // Made when missing.
    if (!S_ISREG(St.st_mode))
      return createStringError(inconvertibleErrorCode(),
                               "'" + File + "' is not a regular file");
    if (llvm::is_contained(Seen, std::make_pair(St.st_dev, St.st_ino)))
      return createStringError(inconvertibleErrorCode(),
                               "'" + File +
                                   "' is a link to another of its "
                                   "files");
    Seen.push_back({St.st_dev, St.st_ino});
  }
  return Error::success();
}

namespace {
/// Where a data record's parts lie: its references (RefSize bytes each),
/// then its data.
struct RecordLayout {
  uint64_t RefsAt = 0, NumRefs = 0, RefSize = 8, DataAt = 0, Size = 0;
};
} // namespace

/// Reads the header of the data record at Offset, which must lie within
/// [Start, End) whole: the CAS reads its sizes and references unchecked.
static Error readRecordLayout(const FieldFile &Data, uint64_t Offset,
                              uint64_t End, uint64_t Start, RecordLayout &Out) {
  auto Damaged = [](const Twine &What) {
    return createStringError(inconvertibleErrorCode(), What);
  };
  uint32_t Packed;
  if (Offset < Start || Offset >= End || End - Offset < 4 ||
      !Data.read(Offset, Packed))
    return Damaged("its record lies outside the data pool");
  // Layout byte (on top): reference count width (0, 1, 2, 4 or 8 bytes),
  // data size width (1, 2, 4 or 8 bytes), reference width (8 or 4 bytes).
  // The header has two slots for small fields, a byte (bits 16-23) and two
  // bytes (bits 0-15), each taken by whichever field is that wide; wider
  // fields follow the header, the data size first.
  unsigned Layout = Packed >> 24;
  unsigned RefsWidth = Layout & 7, SizeWidth = (Layout >> 3) & 3;
  uint64_t RefSize = (Layout >> 5) & 1 ? 4 : 8;
  if (RefsWidth > 4)
    return Damaged("its record has an unknown layout");
  uint64_t Slot1 = (Packed >> 16) & 0xFF, Slot2 = Packed & 0xFFFF;
  uint64_t Rel = 4, Size = 0, Refs = 0;
  bool Readable = true;
  if (SizeWidth == 0) {
    Size = Slot1;
  } else if (SizeWidth == 1) {
    Size = Slot2;
  } else if (SizeWidth == 2) {
    uint32_t Size32 = 0;
    Readable = Data.read(Offset + Rel, Size32);
    Size = Size32;
    Rel += 4;
  } else {
    Readable = Data.read(Offset + Rel, Size);
    Rel += 8;
  }
  if (RefsWidth == 1) {
    Refs = Slot1;
  } else if (RefsWidth == 2) {
    Refs = Slot2;
  } else if (RefsWidth == 3) {
    uint32_t Refs32 = 0;
    Readable = Readable && Data.read(Offset + Rel, Refs32);
    Refs = Refs32;
    Rel += 4;
  } else if (RefsWidth == 4) {
    Readable = Readable && Data.read(Offset + Rel, Refs);
    Rel += 8;
  }
  // Both small fields in one slot is no layout the store writes.
  if ((SizeWidth == 0 && RefsWidth == 1) || (SizeWidth == 1 && RefsWidth == 2))
    return Damaged("its record has an unknown layout");
  uint64_t Room = End - Offset;
  // Each step is bounded before the next, so that nothing overflows.
  if (!Readable || Rel > Room || Refs > (Room - Rel) / RefSize ||
      Size >= Room - Rel - Refs * RefSize)
    return Damaged("its record runs past the end of the data pool");
  Out = {Offset + Rel, Refs, RefSize, Offset + Rel + Refs * RefSize, Size};
  return Error::success();
}
Error tovikscan::forEachStoreEntry(
    StringRef Path,
    function_ref<void(uint64_t At, ArrayRef<uint8_t> Hash, uint64_t Value)>
        Visit) {
  SmallString<256> File(Path);
  int FD = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
  if (FD < 0)
    return Error::success(); // Not made yet: no entries.
  scope_exit Close([&] { ::close(FD); });
  struct stat St;
  if (::fstat(FD, &St) != 0 || St.st_size == 0 ||
      isUnfinishedDatabaseFile(File))
    return Error::success(); // Being made, or left unfinished: no entries.
  FieldFile F(FD);
  AllocationEnd End(F);
  uint32_t Magic, Version;
  int64_t Root, Trie;
  uint16_t Kind;
  if (!F.read(0, Magic) || Magic != DatabaseMagic || !F.read(4, Version) ||
      Version != 1 || !F.read(RootTableField, Root))
    return createStringError(inconvertibleErrorCode(),
                             "'" + File + "' is not a database file");
  if (Root == 0)
    return Error::success();
  if (Root < int64_t(DatabaseHeaderSize) || !End.covers(Root, 24) ||
      !F.read(Root, Kind) || Kind != TrieTable || !F.read(Root + 16, Trie))
    return createStringError(inconvertibleErrorCode(),
                             "'" + File + "': its table lies outside it");
  if (Trie == 0)
    return Error::success();
  if (Error E = checkTrie(F, Trie, End, nullptr, Visit))
    return createStringError(inconvertibleErrorCode(),
                             "'" + File + "': " + toString(std::move(E)));
  return Error::success();
}

Expected<std::optional<StoredObject>>
tovikscan::readStoredObject(StringRef Dir, int IndexFD, int DataFD, uint64_t At,
                            uint64_t Value) {
  auto Damaged = [](const Twine &What) {
    return createStringError(inconvertibleErrorCode(), What);
  };
  uint64_t Kind = Value >> 56, Offset = Value & ((uint64_t(1) << 56) - 1);
  StringRef Prefix = Kind == StandaloneObject        ? "obj."
                     : Kind == StandaloneLeaf        ? "leaf."
                     : Kind == StandaloneLeafWithNul ? "leaf+0."
                                                     : "";
  if (Kind != DataPoolRecord && Prefix.empty())
    return std::nullopt; // Named, but not (yet) stored.
  FieldFile Index(IndexFD);
  uint64_t IndexEnd;
  if (!Index.read(AllocationField, IndexEnd))
    IndexEnd = 0;
  StoredObject Out;
  // The references and data of a record, read through F.
  auto ReadRecord = [&](const FieldFile &F, const RecordLayout &L) -> Error {
    for (uint64_t I = 0; I < L.NumRefs; ++I) {
      uint64_t Ref = 0;
      bool Read;
      if (L.RefSize == 4) {
        uint32_t Ref32;
        Read = F.read(L.RefsAt + I * 4, Ref32);
        Ref = Ref32;
      } else {
        Read = F.read(L.RefsAt + I * 8, Ref);
      }
      std::array<uint8_t, 32> Hash;
      uint64_t RefAt = Ref;
      if (!Read || RefAt % 8 != 0 || RefAt < DatabaseHeaderSize ||
          RefAt > IndexEnd || IndexEnd - RefAt < IndexEntrySize ||
          ::pread(IndexFD, Hash.data(), Hash.size(), off_t(RefAt + 8)) !=
              ssize_t(Hash.size()))
        return Damaged("reference " + Twine(I) + " points outside the index");
      Out.Refs.push_back(Hash);
    }
    Out.Data.resize(L.Size);
    if (L.Size && ::pread(F.fd(), Out.Data.data(), L.Size, off_t(L.DataAt)) !=
                      ssize_t(L.Size))
      return Damaged("its data cannot be read");
    return Error::success();
  };
  if (Kind == DataPoolRecord) {
    FieldFile Data(DataFD);
    uint64_t End;
    RecordLayout L;
    if (!Data.read(AllocationField, End))
      return Damaged("its record lies outside the data pool");
    if (Error E = readRecordLayout(Data, Offset, End, DatabaseHeaderSize, L))
      return std::move(E);
    if (Error E = ReadRecord(Data, L))
      return std::move(E);
    return std::optional<StoredObject>(std::move(Out));
  }
  SmallString<256> File(Dir);
  sys::path::append(File, Prefix + Twine(At) + ".v1");
  int FD = ::open(File.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (FD < 0)
    return Damaged("'" + File + "' cannot be read");
  scope_exit Close([&] { ::close(FD); });
  struct stat St;
  if (::fstat(FD, &St) != 0 || !S_ISREG(St.st_mode))
    return Damaged("'" + File + "' is not a regular file");
  FieldFile F(FD);
  uint64_t Size = uint64_t(St.st_size);
  RecordLayout L;
  if (Kind == StandaloneObject) {
    if (Error E = readRecordLayout(F, 0, Size, 0, L))
      return Damaged("'" + File + "': " + toString(std::move(E)));
  } else {
    uint64_t Nul = Kind == StandaloneLeafWithNul ? 1 : 0;
    if (Size < Nul)
      return Damaged("'" + File + "' is too short");
    L.DataAt = 0;
    L.Size = Size - Nul;
  }
  if (Error E = ReadRecord(F, L))
    return std::move(E);
  return std::optional<StoredObject>(std::move(Out));
}

std::string tovikscan::checkStoreStructure(StringRef Path, bool Walk) {
  std::vector<std::string> Dirs = storeGenerations(Path);
  // An open maps the newest two generations only.
  if (!Walk && Dirs.size() > 2)
    Dirs.erase(Dirs.begin(), Dirs.end() - 2);
  for (const std::string &Dir : Dirs) {
    if (Error E = checkDatabaseKinds(Dir))
      return toString(std::move(E));
    for (StringRef File : {"index.v1", "data.v1"})
      if (Error E = checkDatabaseFile(Dir + "/" + File, Walk))
        return toString(std::move(E));
    SmallString<256> IndexPath(Dir);
    sys::path::append(IndexPath, "index.v1");
    int IndexFD = ::open(IndexPath.c_str(), O_RDONLY | O_CLOEXEC);
    scope_exit Close([&] {
      if (IndexFD >= 0)
        ::close(IndexFD);
    });
    FieldFile Index(IndexFD);
    // Without an index (FD -1 reads nothing) no action names an entry.
    if (Error E = checkDatabaseFile(Dir + "/actions.v1", Walk, &Index))
      return toString(std::move(E));
  }
  return std::string();
}

/// Where the index's entries end: every reference is an offset below it.
/// Read afresh, since this and other processes add entries; zero when
/// unknown.
static uint64_t indexEnd(const tovikscan_cas_s &Store) {
  uint64_t End;
  if (Store.IndexFD < 0 || !FieldFile(Store.IndexFD).read(AllocationField, End))
    return 0;
  return End;
}

/// Checks that the data pool record of an object fits below the pool's
/// allocation pointer: the CAS reads its sizes and references unchecked.
static Error checkRecord(cas::ObjectStore &CAS, cas::ObjectRef Ref,
                         const tovikscan_cas_s &Store) {
  if (Store.IndexFD < 0 || Store.DataFD < 0)
    return Error::success();
  auto Damaged = [](const Twine &What) {
    return createStringError(inconvertibleErrorCode(), What);
  };
  FieldFile Index(Store.IndexFD), Data(Store.DataFD);
  uint64_t Entry, End = indexEnd(Store);
  uint64_t At = Ref.getInternalRef(CAS);
  if (At % 8 != 0 || At > End || End - At < IndexEntrySize ||
      !Index.read(At, Entry))
    return Damaged("its index entry lies outside the index");
  uint64_t Kind = Entry >> 56;
  if (Kind != DataPoolRecord) {
    // A standalone object is a file named after its index entry, mapped
    // whole: a link there could lead to anything, of any size.
    StringRef Prefix = Kind == StandaloneObject        ? "obj."
                       : Kind == StandaloneLeaf        ? "leaf."
                       : Kind == StandaloneLeafWithNul ? "leaf+0."
                                                       : "";
    if (Prefix.empty() || Store.DatabaseDir.empty())
      return Error::success();
    SmallString<256> File(Store.DatabaseDir);
    sys::path::append(File, Prefix + Twine(At) + ".v1");
    struct stat St;
    if (::lstat(File.c_str(), &St) == 0 && !S_ISREG(St.st_mode))
      return Damaged("'" + File + "' is not a regular file");
    return Error::success();
  }
  uint64_t Offset = Entry & ((uint64_t(1) << 56) - 1);
  RecordLayout Layout;
  if (!Data.read(AllocationField, End))
    return Damaged("its record lies outside the data pool");
  return readRecordLayout(Data, Offset, End, /*Start=*/DatabaseHeaderSize,
                          Layout);
}

/// Hashing an object reads the IDs of its references through offsets kept
/// in the object's own record, unchecked: a damaged one sends the read
/// anywhere. So the offsets are bounded first.
static Error checkReferences(cas::ObjectStore &CAS, cas::ObjectRef Ref,
                             const tovikscan_cas_s &Store) {
  Expected<cas::ObjectProxy> Object = CAS.getProxy(Ref);
  if (!Object)
    return Object.takeError();
  // Read once loaded: loading an object kept by the generation before
  // copies it, with what it references, into the index.
  uint64_t End = indexEnd(Store);
  if (End == 0)
    return Error::success();
  for (size_t I = 0, E = Object->getNumReferences(); I < E; ++I) {
    uint64_t Offset = Object->getReference(I).getInternalRef(CAS);
    if (Offset % 8 != 0 || Offset > End || End - Offset < IndexEntrySize)
      return createStringError(inconvertibleErrorCode(),
                               "reference " + Twine(I) +
                                   " points outside the index");
  }
  return Error::success();
}

Error tovikscan::checkObjectRecord(cas::ObjectStore &CAS, cas::ObjectRef Ref,
                                   const tovikscan_cas_s &Store) {
  if (Error E = checkRecord(CAS, Ref, Store))
    return E;
  return checkReferences(CAS, Ref, Store);
}

/// Opens the newest database's index and data pool for checking records:
/// references and records name offsets in these.
void tovikscan::openNewestDatabase(StringRef Path, tovikscan_cas_s &Out) {
  std::string NewestPath;
  unsigned NewestGeneration = 0;
  for (const std::string &Dir : databaseDirectories(Path)) {
    StringRef Name = sys::path::filename(Dir);
    unsigned Generation;
    if (!Name.consume_front("v1.") || Name.getAsInteger(10, Generation))
      continue;
    if (Generation > NewestGeneration) {
      NewestGeneration = Generation;
      NewestPath = Dir;
    }
  }
  if (NewestPath.empty())
    return;
  auto Open = [&](StringRef Name) {
    SmallString<256> File(NewestPath);
    sys::path::append(File, Name);
    return ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
  };
  Out.DatabaseDir = NewestPath;
  Out.IndexFD = Open("index.v1");
  Out.DataFD = Open("data.v1");
}
