//===- StoreMaintenance.cpp - Operating an on-disk CAS --------------------===//
//
// Reading a store for its figures or for damage goes through its files
// directly, never through the CAS: opening it would write (a new generation
// copies what is read from an older one) and would follow damaged offsets.
// A shared lock on the store keeps its generations in place meanwhile.
//
//===----------------------------------------------------------------------===//

#include "StoreLayout.h"
#include "store/Store.h"

#include "llvm/ADT/DenseSet.h"
#include "llvm/ADT/ScopeExit.h"
#include "llvm/ADT/SmallString.h"
#include "llvm/ADT/StringExtras.h"
#include "llvm/CAS/BuiltinCASContext.h"
#include "llvm/CAS/BuiltinObjectHasher.h"
#include "llvm/CAS/UnifiedOnDiskCache.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Path.h"

#include <chrono>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace llvm;
using namespace tovikscan;

Error tovikscan::checkIsStore(StringRef Path) {
  if (!sys::fs::is_directory(Path))
    return createStringError(
        std::make_error_code(std::errc::no_such_file_or_directory),
        "there is no CAS at '" + Path + "'");
  SmallString<256> Lock(Path);
  sys::path::append(Lock, "lock");
  if (!sys::fs::exists(Lock))
    return createStringError(
        std::make_error_code(std::errc::no_such_file_or_directory),
        "'" + Path + "' is not a CAS (it has no lock file)");
  return Error::success();
}

namespace {
/// The store's lock held shared, as by a process using the store: no new
/// generation starts and none is removed while it is held. The lock file is
/// opened read-only, so that holding it changes nothing.
class StoreShared {
public:
  static Expected<StoreShared> take(StringRef Path) {
    if (Error E = checkIsStore(Path))
      return std::move(E);
    SmallString<256> Lock(Path);
    sys::path::append(Lock, "lock");
    StoreShared S;
    S.FD = ::open(Lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (S.FD < 0)
      return createStringError(std::error_code(errno, std::generic_category()),
                               "cannot open '" + Lock + "'");
    // Exclusive holders (a process deciding damage, or starting a
    // generation) keep the lock briefly.
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::flock(S.FD, LOCK_SH | LOCK_NB) != 0) {
      if (std::chrono::steady_clock::now() >= Deadline)
        return createStringError(
            std::make_error_code(std::errc::device_or_resource_busy),
            "the CAS at '" + Path + "' stayed locked by another process");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return S;
  }
  StoreShared(StoreShared &&Other) : FD(Other.FD) { Other.FD = -1; }
  ~StoreShared() {
    if (FD >= 0)
      ::close(FD); // Releases the lock.
  }

private:
  StoreShared() = default;
  int FD = -1;
};

using Hash = std::array<uint8_t, 32>;

std::string objectName(ArrayRef<uint8_t> H) {
  return "llvmcas://" + toHex(H, /*LowerCase=*/true);
}

/// A database file of a generation, opened read-only; -1 when missing.
int openDatabaseFile(StringRef Dir, StringRef Name) {
  SmallString<256> File(Dir);
  sys::path::append(File, Name);
  return ::open(File.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}
} // namespace

namespace {
/// What identifies the state of the store's database files: a writer in
/// flight changes it.
std::string storeState(StringRef Path) {
  std::string State;
  for (const std::string &Dir : storeGenerations(Path))
    for (StringRef Name : {"index.v1", "data.v1", "actions.v1"}) {
      struct stat St;
      SmallString<256> File(Dir);
      sys::path::append(File, Name);
      if (::stat(File.c_str(), &St) == 0)
        State +=
            (File + ":" + Twine(St.st_size) + ":" + Twine(St.st_mtim.tv_sec) +
             "." + Twine(St.st_mtim.tv_nsec) + ";")
                .str();
    }
  return State;
}

} // namespace

Expected<StoreStatistics> tovikscan::storeStatistics(StringRef Path) {
  Expected<StoreShared> Lock = StoreShared::take(Path);
  if (!Lock)
    return Lock.takeError();
  StoreStatistics Stats;
  // As du counts: the blocks of the directory and of everything below it.
  struct stat St;
  if (::lstat(std::string(Path).c_str(), &St) == 0)
    Stats.DiskBytes += uint64_t(St.st_blocks) * 512;
  std::error_code EC;
  for (sys::fs::recursive_directory_iterator It(Path, EC), End;
       It != End && !EC; It.increment(EC))
    if (::lstat(It->path().c_str(), &St) == 0)
      Stats.DiskBytes += uint64_t(St.st_blocks) * 512;
  if (EC)
    return createStringError(EC, "cannot list the CAS at '" + Path +
                                     "': " + EC.message());
  std::set<Hash> Objects, Records;
  // A walk that meets what another process is writing fails; once the files
  // stop changing, a failure is the store's.
  for (unsigned Attempt = 0;; ++Attempt) {
    std::string Before = storeState(Path);
    Objects.clear();
    Records.clear();
    std::vector<std::string> Generations = storeGenerations(Path);
    Stats.Generations = Generations.size();
    Error Failed = Error::success();
    for (const std::string &Dir : Generations) {
      auto Collect = [](std::set<Hash> &Into, bool StoredOnly) {
        return
            [&Into, StoredOnly](uint64_t, ArrayRef<uint8_t> H, uint64_t Value) {
              if (StoredOnly && (Value >> 56) == 0)
                return; // Named by another object, not stored here.
              Hash Key;
              std::copy(H.begin(), H.end(), Key.begin());
              Into.insert(Key);
            };
      };
      Failed = forEachStoreEntry(Dir + "/index.v1", Collect(Objects, true));
      if (!Failed)
        Failed =
            forEachStoreEntry(Dir + "/actions.v1", Collect(Records, false));
      if (Failed)
        break;
    }
    if (!Failed)
      break;
    if (Attempt == 8 || storeState(Path) == Before)
      return Failed;
    consumeError(std::move(Failed));
    std::this_thread::sleep_for(std::chrono::milliseconds(20 << Attempt));
  }
  Stats.Objects = Objects.size();
  Stats.Records = Records.size();
  return Stats;
}

namespace {
/// What one pass of validate found: each problem under a name that stays
/// the same while it lasts (the object and generation, or the file).
using Findings = std::map<std::string, std::string>;

/// Reads the whole store once; Checked counts the objects read.
Findings validatePass(StringRef Path, uint64_t &Checked) {
  Findings Found;
  Checked = 0;
  std::string Structure = checkStoreStructure(Path, /*Walk=*/true);
  if (!Structure.empty())
    Found["structure"] = Structure;
  for (const std::string &Dir : storeGenerations(Path)) {
    StringRef Generation = sys::path::filename(Dir);
    int IndexFD = openDatabaseFile(Dir, "index.v1");
    int DataFD = openDatabaseFile(Dir, "data.v1");
    scope_exit Close([&] {
      for (int FD : {IndexFD, DataFD})
        if (FD >= 0)
          ::close(FD);
    });
    if (IndexFD < 0)
      continue; // A generation not used yet.
    struct Entry {
      uint64_t At, Value;
      Hash ID;
    };
    std::vector<Entry> Entries;
    Error Walk = forEachStoreEntry(
        Dir + "/index.v1", [&](uint64_t At, ArrayRef<uint8_t> H, uint64_t V) {
          Entry E{At, V, {}};
          std::copy(H.begin(), H.end(), E.ID.begin());
          Entries.push_back(E);
        });
    if (Walk)
      Found[Dir + "/index.v1"] = toString(std::move(Walk));
    for (const Entry &E : Entries) {
      std::string Name = objectName(E.ID) + " in " + Generation.str();
      auto Object = readStoredObject(Dir, IndexFD, DataFD, E.At, E.Value);
      if (!Object) {
        Found[Name] = Name + ": " + toString(Object.takeError());
        ++Checked;
        continue;
      }
      if (!*Object)
        continue;
      ++Checked;
      SmallVector<ArrayRef<uint8_t>, 8> Refs((*Object)->Refs.begin(),
                                             (*Object)->Refs.end());
      auto Computed =
          cas::BuiltinObjectHasher<cas::builtin::HasherT>::hashObject(
              Refs,
              ArrayRef<char>((*Object)->Data.data(), (*Object)->Data.size()));
      if (ArrayRef<uint8_t>(Computed) != ArrayRef<uint8_t>(E.ID))
        Found[Name] = Name + ": its content hashes to " + objectName(Computed);
    }
    // An action's value is the place of an index entry, which the cache
    // follows unchecked.
    DenseSet<uint64_t> Places;
    for (const Entry &E : Entries)
      Places.insert(E.At);
    Error Actions = forEachStoreEntry(
        Dir + "/actions.v1", [&](uint64_t, ArrayRef<uint8_t> H, uint64_t V) {
          if (!Places.contains(V)) {
            std::string Name =
                "record " + objectName(H) + " in " + Generation.str();
            Found[Name] = Name + ": names no object of the index";
          }
        });
    if (Actions)
      Found[Dir + "/actions.v1"] = toString(std::move(Actions));
  }
  return Found;
}
} // namespace

Expected<uint64_t>
tovikscan::validateStore(StringRef Path,
                         function_ref<void(const Twine &What)> Report) {
  Expected<StoreShared> Lock = StoreShared::take(Path);
  if (!Lock)
    return Lock.takeError();
  // Other processes may be writing: what they have half-written fails one
  // pass and not the next. Damage is what fails in every pass, until a pass
  // that read the files unchanged by anyone.
  std::string Before = storeState(Path);
  uint64_t Checked = 0;
  Findings Damage = validatePass(Path, Checked);
  std::chrono::milliseconds Pause(20);
  for (unsigned Pass = 0; !Damage.empty() && Pass < 8; ++Pass) {
    std::string After = storeState(Path);
    if (After == Before)
      break;
    std::this_thread::sleep_for(Pause);
    Pause *= 2;
    Before = storeState(Path);
    uint64_t Again;
    Findings Now = validatePass(Path, Again);
    Findings Still;
    for (auto &[Name, Why] : Now)
      if (Damage.count(Name))
        Still[Name] = Why;
    Damage = std::move(Still);
  }
  for (const auto &Found : Damage)
    Report(Found.second);
  return Checked;
}

Error tovikscan::pruneStore(StringRef Path, uint64_t Limit) {
  if (Error E = checkIsStore(Path))
    return E;
  {
    tovikscan_cas_s Store;
    if (Error E = openOnDiskStore(Path, Store))
      return E;
    applyStoreSizeLimit(Store, Limit);
    closeOnDiskStore(Store);
  }
  return cas::ondisk::UnifiedOnDiskCache::collectGarbage(Path);
}

Error tovikscan::clearStore(StringRef Path) {
  if (Error E = checkIsStore(Path))
    return E;
  StoreAlone Alone(Path);
  if (!Alone.held())
    return createStringError(
        std::make_error_code(std::errc::device_or_resource_busy),
        "the CAS at '" + Path +
            "' is in use by another process; nothing was removed");
  // Only what the store makes: anything else in the directory is not ours.
  std::vector<std::string> Remove;
  std::error_code EC;
  for (sys::fs::directory_iterator It(Path, EC), End; It != End && !EC;
       It.increment(EC)) {
    StringRef Name = sys::path::filename(It->path());
    if ((Name.size() > 1 && Name[0] == 'v' &&
         Name.find_first_not_of("0123456789.", 1) == StringRef::npos) ||
        Name.starts_with("corrupt.") || Name.starts_with("cleared.") ||
        Name == "damaged" || Name == "v1.validation")
      Remove.push_back(It->path());
  }
  if (EC)
    return createStringError(EC, "cannot list the CAS at '" + Path +
                                     "': " + EC.message());
  // Each generation is first moved out of the store's sight in one step: a
  // clear stopped half-way then leaves whole generations or none, never
  // one whose records name data already removed.
  for (std::string &Entry : Remove) {
    StringRef Name = sys::path::filename(Entry);
    if (Name.starts_with("corrupt.") || Name.starts_with("cleared.") ||
        Name == "damaged" || Name == "v1.validation")
      continue;
    SmallString<256> Aside(Path);
    sys::path::append(Aside, "cleared." + Name + "." + Twine(::getpid()));
    if (std::error_code RenameEC = sys::fs::rename(Entry, Aside))
      return createStringError(RenameEC, "cannot remove '" + Entry +
                                             "': " + RenameEC.message());
    Entry = std::string(Aside);
  }
  for (const std::string &Entry : Remove)
    if (std::error_code RemoveEC = sys::fs::remove_directories(Entry))
      if (std::error_code FileEC = sys::fs::remove(Entry))
        return createStringError(FileEC, "cannot remove '" + Entry +
                                             "': " + FileEC.message());
  return Error::success();
}
