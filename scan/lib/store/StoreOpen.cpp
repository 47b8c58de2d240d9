//===- StoreOpen.cpp - Opening the store, trusting what it hands out ------===//
//
// An open reads what it uses, not the whole store: the few header offsets
// that LLVM follows unchecked while mapping the two generations it uses,
// then LLVM's own validation, which checks the structure once per boot
// (LLVM's files stay coherent across process crashes; only a system crash
// or a power loss tears them). Every object handed out is checked against
// its ID by LLVM first. A newest generation left unfinished by a process
// killed while making it is mended; anything else found damaged is set
// aside, with the store to this process alone.
//
//===----------------------------------------------------------------------===//

#include "StoreLayout.h"
#include "store/Store.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/ScopeExit.h"
#include "llvm/ADT/SmallString.h"
#include "llvm/CAS/BuiltinUnifiedCASDatabases.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/raw_ostream.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

using namespace llvm;
using namespace tovikscan;

/// Names the marker left in a store found to hold a damaged object.
static SmallString<256> damageMarker(StringRef Path) {
  SmallString<256> Marker(Path);
  sys::path::append(Marker, "damaged");
  return Marker;
}

/// Whether an error from opening the store comes from its surroundings
/// (rights, space, the path) rather than from damage to its own files.
static bool isEnvironmentError(const std::error_code &EC) {
  static const std::errc Environment[] = {
      std::errc::permission_denied,
      std::errc::operation_not_permitted,
      std::errc::read_only_file_system,
      std::errc::no_space_on_device,
      std::errc::not_a_directory,
      std::errc::is_a_directory,
      std::errc::no_such_file_or_directory,
      std::errc::filename_too_long,
      std::errc::too_many_symbolic_link_levels,
      std::errc::too_many_files_open,
      std::errc::too_many_files_open_in_system,
      std::errc::not_enough_memory,
      std::errc::resource_unavailable_try_again,
      std::errc::device_or_resource_busy,
      std::errc::interrupted,
      std::errc::io_error,
      std::errc::file_too_large,
  };
  for (std::errc C : Environment)
    if (EC == C)
      return true;
  return false;
}

StoreAlone::StoreAlone(StringRef Path) {
  SmallString<256> Lock(Path);
  sys::path::append(Lock, "lock");
  if (sys::fs::openFileForReadWrite(Lock, FD, sys::fs::CD_OpenAlways,
                                    sys::fs::OF_None)) {
    FD = -1;
    return;
  }
  // flock, as the CAS's own users lock it: a record lock (fcntl) would
  // never conflict with theirs.
  if (::flock(FD, LOCK_EX | LOCK_NB) != 0) {
    sys::fs::closeFile(FD);
    FD = -1;
  }
}

StoreAlone::~StoreAlone() {
  if (FD < 0)
    return;
  ::flock(FD, LOCK_UN);
  sys::fs::closeFile(FD);
}

/// Whether no process but this one holds a lock on the store's lock file.
/// The CAS leaves its lock held when it refuses a store's files, so after a
/// refusal this process can no longer lock the store exclusively itself.
static bool onlyThisProcessLocks(StringRef Path) {
  SmallString<256> Lock(Path);
  sys::path::append(Lock, "lock");
  struct stat St;
  auto Locks = MemoryBuffer::getFileAsStream("/proc/locks");
  if (::stat(Lock.c_str(), &St) != 0 || !Locks)
    return false;
  SmallVector<StringRef, 0> Lines;
  (*Locks)->getBuffer().split(Lines, '\n', -1, false);
  for (StringRef Line : Lines) {
    // "1: FLOCK  ADVISORY  READ  1234 00:2f:5678 0 EOF"; blocked requests
    // ("1: -> FLOCK ...") wait on a lock held by another line.
    SmallVector<StringRef, 8> Fields;
    Line.split(Fields, ' ', -1, false);
    if (Fields.size() < 6 || Fields[1] == "->")
      continue;
    StringRef Device = Fields[5];
    unsigned long long Inode;
    if (Device.rsplit(':').second.getAsInteger(10, Inode) || Inode != St.st_ino)
      continue;
    unsigned long long Pid;
    if (Fields[4].getAsInteger(10, Pid) || Pid != uint64_t(::getpid()))
      return false;
  }
  return true;
}

/// A standalone object's temporary file: its final name and a random
/// suffix, renamed into place once written. Left behind, it belongs to a
/// process that was stopped while writing.
static bool isTemporaryObjectFile(StringRef Name) {
  if (!Name.consume_front("leaf+0.") && !Name.consume_front("leaf.") &&
      !Name.consume_front("obj."))
    return false;
  unsigned long long Offset;
  return !Name.consumeInteger(10, Offset) && Name.consume_front(".v1.") &&
         !Name.empty();
}

/// The set-aside copies of a store, by their number: corrupt.N.<database>.
static std::map<unsigned, std::vector<std::string>>
setAsideCopies(StringRef Path) {
  std::map<unsigned, std::vector<std::string>> Copies;
  std::error_code EC;
  for (sys::fs::directory_iterator It(Path, EC), End; It != End && !EC;
       It.increment(EC)) {
    StringRef Name = sys::path::filename(It->path());
    unsigned N;
    if (Name.consume_front("corrupt.") && !Name.consumeInteger(10, N) &&
        Name.starts_with("."))
      Copies[N].push_back(It->path());
  }
  return Copies;
}

/// Removes what processes that no longer run left in the store: temporary
/// object files, and every set-aside copy but the newest. Only called with
/// the store to this process alone.
static void removeLeftovers(StringRef Path) {
  for (const std::string &Dir : databaseDirectories(Path)) {
    std::error_code EC;
    for (sys::fs::directory_iterator It(Dir, EC), End; It != End && !EC;
         It.increment(EC))
      if (isTemporaryObjectFile(sys::path::filename(It->path())))
        sys::fs::remove(It->path());
  }
  // Generations a clear or a mend moved aside and was stopped removing.
  std::error_code EC;
  for (sys::fs::directory_iterator It(Path, EC), End; It != End && !EC;
       It.increment(EC))
    if (sys::path::filename(It->path()).starts_with("cleared."))
      sys::fs::remove_directories(It->path(), /*IgnoreErrors=*/true);
  auto Copies = setAsideCopies(Path);
  if (Copies.size() < 2)
    return;
  // The newest copy is the one whose directories were renamed last.
  auto ChangeTime = [](const std::vector<std::string> &Dirs) {
    struct stat St;
    return ::lstat(Dirs.front().c_str(), &St) == 0
               ? std::make_pair(int64_t(St.st_ctim.tv_sec),
                                int64_t(St.st_ctim.tv_nsec))
               : std::make_pair(int64_t(0), int64_t(0));
  };
  auto Newest = Copies.begin();
  for (auto It = Copies.begin(); It != Copies.end(); ++It)
    if (ChangeTime(It->second) > ChangeTime(Newest->second))
      Newest = It;
  for (auto It = Copies.begin(); It != Copies.end(); ++It)
    if (It != Newest)
      for (const std::string &Dir : It->second)
        sys::fs::remove_directories(Dir, /*IgnoreErrors=*/true);
}

/// Moves every database directory of the store aside, under a name the
/// store's own garbage collection recognises, so that the next open starts
/// afresh; the copy set aside before goes. Only called with the store to
/// this process alone: one still using the files would keep writing into
/// the copy.
static Error setAside(StringRef Path, StringRef Cause) {
  auto Refuse = [&](const Twine &Why) {
    return createStringError(inconvertibleErrorCode(),
                             "the CAS at '" + Path + "' is damaged (" + Cause +
                                 ") and " + Why + "; remove the directory '" +
                                 Path + "' to start afresh");
  };
  std::error_code EC;
  std::vector<std::string> Databases = databaseDirectories(Path, EC);
  if (EC)
    return Refuse("cannot be listed: " + EC.message());
  for (const auto &Copy : setAsideCopies(Path))
    for (const std::string &Dir : Copy.second)
      sys::fs::remove_directories(Dir, /*IgnoreErrors=*/true);
  SmallString<256> First;
  for (const std::string &DB : Databases) {
    SmallString<256> Target(Path);
    sys::path::append(Target, "corrupt.0." + sys::path::filename(DB));
    if (std::error_code RenameEC = sys::fs::rename(DB, Target))
      return Refuse("'" + DB +
                    "' cannot be moved aside: " + RenameEC.message());
    if (First.empty())
      First = Target;
  }
  errs() << ("warning: the CAS at '" + Path + "' is damaged (" + Cause +
             "); its files were set aside in '" + First +
             "' and it starts empty\n")
                .str();
  return Error::success();
}

/// The structural checks of every database of the store, made before the
/// CAS maps and follows its files; the cause of the first failure, or
/// empty.

static Error unrecoverable(StringRef Path, StringRef Cause) {
  return createStringError(
      inconvertibleErrorCode(),
      "the CAS at '" + Path + "' is damaged (" + Cause +
          ") and could not be recovered; remove the directory '" + Path +
          "' to start afresh");
}

Error tovikscan::checkStoreSpace(const tovikscan_cas_s &CAS, uint64_t Bytes,
                                 uint64_t *Spare) {
  if (Spare)
    *Spare = 0;
  if (CAS.Path.empty())
    return Error::success();
  // Room for the index and record headers that come with the content.
  constexpr uint64_t Slack = 1 << 20;
  struct statvfs Stat;
  if (::statvfs(CAS.Path.c_str(), &Stat) != 0)
    return Error::success(); // Unknown: the write itself will tell.
  uint64_t Free = uint64_t(Stat.f_bavail) * Stat.f_frsize;
  uint64_t Need = Bytes + Bytes / 8 + Slack;
  if (Free >= Need) {
    // What later writes may take without asking again: half of what is
    // left, and never much, so that a disk filled by someone else is
    // noticed about as soon as with a question per write.
    if (Spare)
      *Spare = std::min<uint64_t>((Free - Need) / 2, uint64_t(64) << 20);
    return Error::success();
  }
  return createStringError(std::make_error_code(std::errc::no_space_on_device),
                           "cannot write to the CAS at '" + CAS.Path +
                               "': no space left on device");
}

/// Notes in the store that the object ID failed its check: the next open
/// checks it again and sets the store aside when it fails again with the
/// store to that process alone. A damaged object cannot be stored again
/// (storing its content finds the damaged copy), so the whole store goes.
static void markDamaged(StringRef Path, const cas::CASID &ID) {
  // One short append per ID: concurrent writers never interleave inside it.
  std::string Line = ID.toString() + "\n";
  int FD = ::open(damageMarker(Path).c_str(),
                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (FD < 0)
    return; // Best effort: the next reader of the object finds it again.
  (void)!::write(FD, Line.data(), Line.size());
  ::close(FD);
}

Error tovikscan::verifyObject(cas::ObjectStore &CAS, cas::ObjectRef Ref,
                              const tovikscan_cas_s *Store) {
  cas::CASID ID = CAS.getID(Ref);
  // LLVM's accessors hand out damaged bytes without an error; its own check
  // hashes the object's data and its references' IDs, following the
  // record's sizes and offsets unchecked: so those are bounded first. The
  // bounds are read after the entry that names them, so no writer in flight
  // fails them.
  Error E = Store ? checkObjectRecord(CAS, Ref, *Store) : Error::success();
  if (!E)
    E = CAS.validateObject(ID);
  if (!E)
    return Error::success();
  std::string Where;
  if (Store && !Store->Path.empty()) {
    Where = " in the CAS at '" + Store->Path + "'";
    markDamaged(Store->Path, ID);
  }
  return createStringError(inconvertibleErrorCode(),
                           "damaged CAS object '" + ID.toString() + "'" +
                               Where + ": " + toString(std::move(E)));
}

/// Whether an object that the marker names still fails its check in the
/// open store: a different process, reading it afresh, confirms the damage.
/// A marker naming nothing that fails is removed.
static bool damageConfirmed(StringRef Path, tovikscan_cas_s &Out) {
  auto Marker = MemoryBuffer::getFile(damageMarker(Path));
  if (!Marker)
    return false;
  SmallVector<StringRef, 4> Lines;
  (*Marker)->getBuffer().split(Lines, '\n', -1, /*KeepEmpty=*/false);
  for (StringRef Line : Lines) {
    auto ID = Out.CAS->parseID(Line.trim());
    if (!ID) {
      consumeError(ID.takeError());
      continue;
    }
    std::optional<cas::ObjectRef> Ref = Out.CAS->getReference(*ID);
    if (!Ref)
      continue; // Not stored here any more.
    Error E = checkObjectRecord(*Out.CAS, *Ref, Out);
    if (!E)
      E = Out.CAS->validateObject(*ID);
    if (E) {
      consumeError(std::move(E));
      return true;
    }
  }
  sys::fs::remove(damageMarker(Path));
  return false;
}

/// Whether a generation's index or action cache (those that are finished)
/// holds an entry: then it was opened and used, and what fails in it is
/// damage. An unfinished generation holds none, so the walk reads nothing.
static bool generationHoldsEntries(StringRef Dir) {
  bool Found = false;
  for (StringRef Name : {"index.v1", "actions.v1"}) {
    SmallString<256> File(Dir);
    sys::path::append(File, Name);
    if (isUnfinishedDatabaseFile(File))
      continue;
    if (Error E = forEachStoreEntry(
            File, [&](uint64_t, ArrayRef<uint8_t>, uint64_t) { Found = true; }))
      return true; // Unreadable: not ours to drop.
  }
  return Found;
}

/// Mends the store's newest generation when a process was killed while it
/// made one of its files: such a generation was never opened (opening makes
/// every file first), so it holds nothing, which is checked: a file zeroed
/// in a generation with entries is damage. With the store alone it is
/// dropped, and the older generations are used as they are; while others
/// use the store, the unfinished file is emptied for the next open to make
/// again, once no process has it open (LLVM's own users hold the file's
/// ".shared" lock while they use it, and the file's own while sizing it).
/// Returns whether anything was mended.
static bool mendUnfinishedGeneration(StringRef Path, bool Alone) {
  std::vector<std::string> Generations = storeGenerations(Path);
  if (Generations.empty())
    return false;
  const std::string &Newest = Generations.back();
  static const char *const Files[] = {"index.v1", "data.v1", "actions.v1"};
  bool Unfinished = llvm::any_of(Files, [&](const char *File) {
    return isUnfinishedDatabaseFile(Newest + "/" + File);
  });
  if (!Unfinished || generationHoldsEntries(Newest))
    return false; // Damage, not an unfinished generation: set aside.
  if (Alone) {
    // Renamed first: a removal stopped half-way leaves no generation that
    // names records it no longer holds.
    SmallString<256> Aside(Path);
    sys::path::append(Aside, "cleared." + sys::path::filename(Newest) + "." +
                                 Twine(::getpid()));
    if (sys::fs::rename(Newest, Aside))
      return false;
    sys::fs::remove_directories(Aside, /*IgnoreErrors=*/true);
    return true;
  }
  bool Mended = false;
  for (const char *Name : Files) {
    SmallString<256> File(Newest), Shared;
    sys::path::append(File, Name);
    Shared = File;
    Shared += ".shared";
    int SharedFD = ::open(Shared.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    int FD = ::open(File.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    scope_exit Close([&] {
      for (int Each : {SharedFD, FD})
        if (Each >= 0)
          ::close(Each); // Releases the locks.
    });
    if (SharedFD < 0 || FD < 0 || ::flock(SharedFD, LOCK_EX | LOCK_NB) != 0 ||
        ::flock(FD, LOCK_EX | LOCK_NB) != 0)
      continue; // In use or being made: not ours to mend.
    // Checked again under the locks: the maker may have finished meanwhile.
    if (isUnfinishedDatabaseFile(File) && ::ftruncate(FD, 0) == 0)
      Mended = true;
  }
  return Mended;
}

/// What this process checks of the whole store, read-only, when LLVM has
/// just walked it (once per boot) and the store is to this process alone:
/// what LLVM's walk leaves out, such as an entry that is not where its hash
/// leads (an insert beside it fills the file to its capacity). While others
/// use the store, their writes in flight would fail the walk; they passed
/// the same validation. Empty, or what failed.
static std::string checkAfterValidation(StringRef Path) {
  StoreAlone Alone(Path);
  if (!Alone.held())
    return std::string();
  return checkStoreStructure(Path, /*Walk=*/true);
}

Error tovikscan::openOnDiskStore(StringRef Path, tovikscan_cas_s &Out) {
  if (Error E = checkStoreFiles(Path)) {
    std::error_code EC = errorToErrorCode(std::move(E));
    return createStringError(EC, "cannot open the CAS at '" + Path + "': '" +
                                     Path + "/lock' is not a " +
                                     "regular file");
  }
  // The CAS makes it too; the lock inside it is needed first.
  (void)sys::fs::create_directories(Path);

  // Many processes share a store, each writing while the others read: what
  // fails while others use it is set aside only once the store is to this
  // process alone. Until then, or until a while has passed, it is tried
  // again.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point Deadline = Clock::now() + std::chrono::seconds(3);
  std::chrono::milliseconds Pause(1);
  std::string Refused; // Why the CAS itself refused the files.
  bool SetAside = false, Confirmed = false, Reasked = false;
  // Damage this process's own walk found with the store alone: not asked
  // again, since LLVM's validation that would lead to the walk ran already.
  std::string Found;
  for (;;) {
    std::string Cause;
    {
      StoreAlone Lock(Path);
      bool Alone =
          Lock.held() || (!Refused.empty() && onlyThisProcessLocks(Path));
      // Only what LLVM refused is looked into: an intact store costs no read.
      // The generation is dropped only with the lock held: alone by a look
      // at the locks, another process may start opening it any moment.
      if (!Refused.empty() && mendUnfinishedGeneration(Path, Lock.held())) {
        Refused.clear();
        Reasked = false;
      }
      // A refusal from before this process found the store alone may be
      // stale (another process mended what LLVM refused): LLVM is asked once
      // more first.
      if (Alone && !Refused.empty() && !Reasked) {
        Refused.clear();
        Reasked = true;
        Alone = Lock.held();
      }
      if (Alone) {
        removeLeftovers(Path);
        if (Confirmed)
          Cause = "an object does not match its ID";
        else if (!Found.empty())
          Cause = Found;
        else if (!Refused.empty())
          Cause = Refused;
        else
          Cause = checkStoreStructure(Path, /*Walk=*/false);
        if (!Cause.empty()) {
          if (SetAside)
            return unrecoverable(Path, Cause);
          if (Error E = setAside(Path, Cause))
            return E;
          sys::fs::remove(damageMarker(Path));
          SetAside = true;
          Confirmed = false;
          Found.clear();
          Refused.clear();
          Cause.clear();
        }
      } else {
        // What LLVM refused is asked again: another process may have mended
        // it, or finished making it, meanwhile.
        Cause =
            !Found.empty() ? Found : checkStoreStructure(Path, /*Walk=*/false);
      }
    }
    if (Cause.empty()) {
      Refused.clear(); // Asked again.
      std::error_code EC;
      auto Reason = [&](Error E) {
        return toString(handleErrors(std::move(E), [&](const ErrorInfoBase &I) {
          EC = I.convertToErrorCode();
          return make_error<StringError>(I.message(), EC);
        }));
      };
      // Once per boot: the structure, without hashing every object (each is
      // checked when read). Recovery is ours, with the store alone.
      auto Valid = cas::validateOnDiskUnifiedCASDatabasesIfNeeded(
          Path, /*CheckHash=*/false, /*AllowRecovery=*/false,
          /*ForceValidation=*/false, /*LLVMCasBinaryPath=*/std::nullopt);
      if (!Valid)
        Refused = Reason(Valid.takeError());
      else if (*Valid == cas::ValidationResult::Valid)
        Found = Refused = checkAfterValidation(Path);
      if (Refused.empty()) {
        auto DBs = cas::createOnDiskUnifiedCASDatabases(Path);
        if (DBs) {
          Out.CAS = std::move(DBs->first);
          Out.Cache = std::move(DBs->second);
          Out.Path = Path.str();
          if (Out.IndexFD < 0)
            openNewestDatabase(Path, Out);
          if (!Confirmed && damageConfirmed(Path, Out)) {
            // Set aside at once when alone; until then every read is
            // checked, and what is damaged is a miss.
            Confirmed = true;
            Out.Cache.reset();
            Out.CAS.reset();
            if (StoreAlone(Path).held())
              continue;
            DBs = cas::createOnDiskUnifiedCASDatabases(Path);
            if (!DBs)
              return createStringError(inconvertibleErrorCode(),
                                       "cannot open the CAS at '" + Path +
                                           "': " + toString(DBs.takeError()));
            Out.CAS = std::move(DBs->first);
            Out.Cache = std::move(DBs->second);
          }
          applyStoreSizeLimit(Out, storeSizeLimit());
          return Error::success();
        }
        Refused = Reason(DBs.takeError());
      }
      // The cause names the file at fault; the prefix says which store it
      // belongs to.
      if (isEnvironmentError(EC))
        return createStringError(EC, "cannot open the CAS at '" + Path +
                                         "': " + Refused);
      if (SetAside)
        return unrecoverable(Path, Refused);
      // The CAS reads its files under its own locks: what it refuses is
      // damage, set aside once no other process uses the store.
      Cause = Refused;
    }
    if (Clock::now() >= Deadline)
      return createStringError(
          inconvertibleErrorCode(),
          "the CAS at '" + Path + "' looks damaged (" + Cause +
              ") and another process is using it; try again when it is "
              "done, or remove the directory '" +
              Path + "' to start afresh");
    std::this_thread::sleep_for(Pause);
    Pause = std::min(Pause * 2, std::chrono::milliseconds(100));
  }
}
