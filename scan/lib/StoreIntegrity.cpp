//===- StoreIntegrity.cpp - Trusting what the on-disk CAS holds -----------===//
//
// The on-disk CAS maps its files and follows the offsets they hold without
// checking them: a data file that was deleted or emptied while the index
// still names its records sends reads to arbitrary memory, and a damaged
// object is handed out as if intact. So the store's structure is checked when
// it is opened, and every object is checked against its ID before it is used.
//
//===----------------------------------------------------------------------===//

#include "Internal.h"

#include "llvm/ADT/ScopeExit.h"
#include "llvm/ADT/SmallString.h"
#include "llvm/CAS/BuiltinUnifiedCASDatabases.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Path.h"

#include <algorithm>
#include <sys/statvfs.h>

using namespace llvm;
using namespace tovikscan;

/// Hashing an object reads the IDs of its references through offsets kept
/// in the object's own record, unchecked: a damaged one sends the read
/// anywhere. So the offsets are bounded first.
static Error checkReferences(cas::ObjectStore &CAS, cas::ObjectRef Ref,
                             const tovikscan_cas_s &Store) {
  if (Store.IndexSize == 0)
    return Error::success();
  Expected<cas::ObjectProxy> Object = CAS.getProxy(Ref);
  if (!Object)
    return Object.takeError();
  for (size_t I = 0, E = Object->getNumReferences(); I < E; ++I) {
    uint64_t Offset = Object->getReference(I).getInternalRef(CAS);
    if (Offset % 8 != 0 || Offset >= Store.IndexSize)
      return createStringError(inconvertibleErrorCode(),
                               "reference " + Twine(I) +
                                   " points outside the index");
  }
  return Error::success();
}

Error tovikscan::verifyObject(cas::ObjectStore &CAS, cas::ObjectRef Ref,
                              const tovikscan_cas_s *Store) {
  cas::CASID ID = CAS.getID(Ref);
  Error E = Store ? checkReferences(CAS, Ref, *Store) : Error::success();
  if (!E)
    E = CAS.validateObject(ID);
  if (!E)
    return Error::success();
  std::string Where = Store && !Store->Path.empty()
                          ? " in the CAS at '" + Store->Path + "'"
                          : std::string();
  return createStringError(inconvertibleErrorCode(),
                           "damaged CAS object '" + ID.toString() + "'" +
                               Where + ": " + toString(std::move(E)));
}

/// The size of the newest database's index file; zero when there is none.
static uint64_t indexSize(StringRef Path) {
  std::error_code EC;
  std::string NewestPath;
  unsigned NewestGeneration = 0;
  for (sys::fs::directory_iterator It(Path, EC), End; It != End && !EC;
       It.increment(EC)) {
    StringRef Name = sys::path::filename(It->path());
    unsigned Generation;
    if (!Name.consume_front("v1.") || Name.getAsInteger(10, Generation))
      continue;
    if (Generation > NewestGeneration) {
      NewestGeneration = Generation;
      NewestPath = It->path();
    }
  }
  if (NewestPath.empty())
    return 0;
  SmallString<256> Index(NewestPath);
  sys::path::append(Index, "index.v1");
  uint64_t Size;
  if (sys::fs::file_size(Index, Size))
    return 0;
  return Size;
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

/// Moves every database directory of the store aside, under a name the
/// store's own garbage collection recognises, so that the next open starts
/// afresh. Only done with the store's lock held exclusively: a process still
/// using the files would otherwise keep writing into the set-aside copy.
static Error setAside(StringRef Path, StringRef Cause) {
  auto Refuse = [&](const Twine &Why) {
    return createStringError(inconvertibleErrorCode(),
                             "the CAS at '" + Path + "' is damaged (" + Cause +
                                 ") and " + Why + "; remove the directory '" +
                                 Path + "' to start afresh");
  };
  SmallString<256> LockPath(Path);
  sys::path::append(LockPath, "lock");
  int FD;
  if (std::error_code EC = sys::fs::openFileForReadWrite(
          LockPath, FD, sys::fs::CD_OpenAlways, sys::fs::OF_None))
    return Refuse("its lock cannot be opened: " + EC.message());
  scope_exit CloseLock([&] { sys::fs::closeFile(FD); });
  if (sys::fs::tryLockFile(FD, std::chrono::milliseconds(0),
                           sys::fs::LockKind::Exclusive))
    return Refuse("another process is using it");
  scope_exit Unlock([&] { (void)sys::fs::unlockFile(FD); });

  std::error_code EC;
  std::vector<std::string> Databases;
  for (sys::fs::directory_iterator It(Path, EC), End; It != End && !EC;
       It.increment(EC)) {
    StringRef Name = sys::path::filename(It->path());
    // Database directories are named v<format>.<generation>.
    if (Name.size() > 1 && Name[0] == 'v' &&
        Name.find_first_not_of("0123456789.", 1) == StringRef::npos)
      Databases.push_back(It->path());
  }
  if (EC)
    return Refuse("cannot be listed: " + EC.message());
  for (const std::string &DB : Databases) {
    for (unsigned N = 0;; ++N) {
      SmallString<256> Target(Path);
      sys::path::append(Target,
                        "corrupt." + Twine(N) + "." + sys::path::filename(DB));
      if (sys::fs::exists(Target))
        continue;
      if (std::error_code RenameEC = sys::fs::rename(DB, Target))
        return Refuse("'" + DB +
                      "' cannot be moved aside: " + RenameEC.message());
      break;
    }
  }
  return Error::success();
}

/// Opens the store into Out: false, with the cause, when its files do not
/// hold together; an error when it cannot be opened for another reason.
static Expected<bool> tryOpen(StringRef Path, tovikscan_cas_s &Out,
                              std::string &Cause) {
  auto DBs = cas::createOnDiskUnifiedCASDatabases(Path);
  if (!DBs) {
    std::error_code EC;
    Cause = toString(handleErrors(DBs.takeError(), [&](const ErrorInfoBase &I) {
      EC = I.convertToErrorCode();
      return make_error<StringError>(I.message(), EC);
    }));
    // The cause names the file at fault; the prefix says which store it
    // belongs to.
    if (isEnvironmentError(EC))
      return createStringError(EC, "cannot open the CAS at '" + Path +
                                       "': " + Cause);
    return false;
  }
  // Structure only: offsets within their files, references that name
  // records. Contents are hashed object by object as they are used.
  Error E = DBs->first->validate(/*CheckHash=*/false);
  if (!E)
    E = DBs->second->validate();
  if (E) {
    Cause = toString(std::move(E));
    return false;
  }
  Out.CAS = std::move(DBs->first);
  Out.Cache = std::move(DBs->second);
  Out.Path = Path.str();
  // Open, the index is mapped at its full capacity.
  Out.IndexSize = indexSize(Path);
  return true;
}

Error tovikscan::openOnDiskStore(StringRef Path, tovikscan_cas_s &Out) {
  std::string Cause;
  Expected<bool> Opened = tryOpen(Path, Out, Cause);
  if (!Opened || *Opened)
    return Opened.takeError();
  if (Error E = setAside(Path, Cause))
    return E;
  Opened = tryOpen(Path, Out, Cause);
  if (!Opened || *Opened)
    return Opened.takeError();
  return createStringError(inconvertibleErrorCode(),
                           "the CAS at '" + Path + "' is damaged (" + Cause +
                               ") and could not be recovered; remove the "
                               "directory '" +
                               Path + "' to start afresh");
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
