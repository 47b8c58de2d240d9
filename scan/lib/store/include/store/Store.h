//===- Store.h - The store that every other part builds on ------*- C++ -*-===//
//
// Opening the on-disk or in-memory CAS, its integrity, its size limit and
// generations, its maintenance; and what every part of the library hands out
// through the C interface: strings, errors, files read whole.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIKSCAN_STORE_STORE_H
#define TOVIKSCAN_STORE_STORE_H

#include "tovikscan/TovikScan.h"
#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/CAS/ActionCache.h"
#include "llvm/CAS/ObjectStore.h"
#include "llvm/Support/Error.h"
#include "llvm/Support/MemoryBuffer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// The local store behind a CAS handle. The object store and the action
/// cache are used by every worker at once; both LLVM implementations are
/// thread-safe, so no lock is kept here. The compilation cache hands out a
/// handle of its own kind, which joins a remote tier to this.
struct tovikscan_cas_s {
  std::unique_ptr<llvm::cas::ObjectStore> CAS;
  std::unique_ptr<llvm::cas::ActionCache> Cache;
  tovikscan_cas_s() = default;
  tovikscan_cas_s(const tovikscan_cas_s &) = delete;
  tovikscan_cas_s &operator=(const tovikscan_cas_s &) = delete;
  /// Closes an on-disk store (see closeOnDiskStore).
  virtual ~tovikscan_cas_s();
  /// The on-disk directory; empty for an in-memory CAS.
  std::string Path;
  /// For an on-disk CAS, its newest index and data pool, read-only, for
  /// checking a record's bounds before the CAS follows them; -1 when absent.
  std::string DatabaseDir;
  int IndexFD = -1;
  int DataFD = -1;
  /// The size the on-disk CAS is kept within; 0 for none.
  uint64_t SizeLimit = 0;
};

namespace tovikscan {

/// Fails unless the object's data and references still hash to its ID, so
/// that nothing damaged on disk is used, or named, as if it were intact.
/// The store, when given, is named in the message.
llvm::Error verifyObject(llvm::cas::ObjectStore &CAS, llvm::cas::ObjectRef Ref,
                         const tovikscan_cas_s *Store);

/// Opens an in-memory store when OnDiskPath is empty, else the on-disk one.
llvm::Error openStore(llvm::StringRef OnDiskPath, tovikscan_cas_s &Out);

/// Opens (creating it when missing) the on-disk CAS at Path. A store whose
/// files do not hold together is set aside and replaced by an empty one when
/// no other process uses it; otherwise the error names the directory and what
/// to do.
llvm::Error openOnDiskStore(llvm::StringRef Path, tovikscan_cas_s &CAS);

/// The size an on-disk CAS is kept within, from TOVIK_CAS_SIZE_LIMIT (bytes,
/// or a number with a K, M or G suffix; 0 for no limit), 10G when unset. A
/// value that is not a size is warned about once and the default is used.
uint64_t storeSizeLimit();
/// Reads a size as TOVIK_CAS_SIZE_LIMIT holds it; false when it is not one.
bool parseStoreSize(llvm::StringRef Text, uint64_t &Bytes);
/// Hands the limit to the open store: it takes effect when the store closes.
void applyStoreSizeLimit(tovikscan_cas_s &CAS, uint64_t Limit);
/// Closes the on-disk CAS: the store starts a new generation when its newest
/// one outgrew the limit and no other process uses it, and generations that
/// no process can be using any more are removed.
void closeOnDiskStore(tovikscan_cas_s &CAS);
/// The generation directories of the store at Path (v1.1, v1.2, ...), the
/// oldest first.
std::vector<std::string> storeGenerations(llvm::StringRef Path);

/// The store's lock held exclusively, taken without waiting. While it is
/// held no process has the store open: nothing is written in flight, and
/// what the files hold is what a check finds.
class StoreAlone {
public:
  explicit StoreAlone(llvm::StringRef Path);
  ~StoreAlone();
  StoreAlone(const StoreAlone &) = delete;
  StoreAlone &operator=(const StoreAlone &) = delete;
  bool held() const { return FD >= 0; }

private:
  int FD = -1;
};

/// A "no space left on device" error when the file system holding the
/// on-disk CAS clearly lacks room for Bytes more, checked before writing:
/// the store's files are mapped, and a mapped write beyond the disk's
/// capacity kills the process instead of failing. Spare, when given, is
/// set to the bytes (with their overhead) that further writes may take
/// before the file system needs to be asked again.
llvm::Error checkStoreSpace(const tovikscan_cas_s &CAS, uint64_t Bytes,
                            uint64_t *Spare = nullptr);

/// A NUL-terminated heap copy, released with tovikscan_string_dispose.
tovikscan_string_ref_t createString(llvm::StringRef Text);
/// The empty reference: null data, length 0.
inline tovikscan_string_ref_t emptyString() { return {nullptr, 0}; }
inline llvm::StringRef toStringRef(tovikscan_string_ref_t S) {
  return S.data ? llvm::StringRef(static_cast<const char *>(S.data), S.length)
                : llvm::StringRef();
}

/// Stores the error's message in *Out (when Out is not null) and consumes it.
void reportError(llvm::Error E, tovikscan_string_ref_t *Out);
void reportError(llvm::StringRef Message, tovikscan_string_ref_t *Out);
/// Clears an error out-parameter: callers may pass uninitialised storage.
inline void clearError(tovikscan_string_ref_t *Out) {
  if (Out)
    *Out = emptyString();
}

/// A failure to store What: the store's own errors name no path, and it is
/// the CAS, not the input, that could not be written.
llvm::Error storeFailure(const tovikscan_cas_s &CAS, const llvm::Twine &What,
                         llvm::Error Cause);

/// The largest file that is read whole.
inline constexpr uint64_t MaxInputFileSize = uint64_t(1) << 30;

/// Reads a regular file of at most MaxInputFileSize bytes. The error is the
/// cause alone ("not a regular file", "file too large: ...", "file changed
/// while reading", or the system's message): callers name the path.
llvm::Expected<std::unique_ptr<llvm::MemoryBuffer>>
readRegularFile(llvm::StringRef Path);

/// A regular file's content as stored.
struct StoredFile {
  llvm::cas::ObjectRef Ref;
  bool Executable;
};
/// Stores the content of the regular file at Path, read as readRegularFile
/// reads it but into a buffer the thread keeps. Errors name What ("cannot
/// read What: ..."), or say that the store could not take it. Spare is as
/// checkStoreSpace's: room known to be left, used up before asking again.
llvm::Expected<StoredFile> storeFileContent(tovikscan_cas_s &CAS,
                                            llvm::StringRef Path,
                                            const llvm::Twine &What,
                                            uint64_t *Spare = nullptr);

//===----------------------------------------------------------------------===//
// Maintenance: what tovik-cas does to a store
//===----------------------------------------------------------------------===//

struct StoreStatistics {
  /// What the store's files take on disk, as du counts it.
  uint64_t DiskBytes = 0;
  unsigned Generations = 0;
  /// Distinct objects stored and distinct cache keys recorded, over all
  /// generations.
  uint64_t Objects = 0, Records = 0;
};

/// Refuses a path that holds no store: writing actions would make one, or
/// remove what is not the store's.
llvm::Error checkIsStore(llvm::StringRef Path);

/// Figures of the store at Path, read without changing it.
llvm::Expected<StoreStatistics> storeStatistics(llvm::StringRef Path);

/// Reads every object of every generation and checks it against its ID,
/// without changing the store; Report is told each damaged object (its ID,
/// or the file when no object can be told) and why. Returns the number of
/// objects checked.
llvm::Expected<uint64_t>
validateStore(llvm::StringRef Path,
              llvm::function_ref<void(const llvm::Twine &What)> Report);

/// Starts a new generation when the newest one outgrew half of Limit (0: no
/// limit) and removes the generations no process can be using. A store
/// that another process has open only loses the latter.
llvm::Error pruneStore(llvm::StringRef Path, uint64_t Limit);

/// Removes every generation and set-aside copy of the store; refused while
/// another process has it open.
llvm::Error clearStore(llvm::StringRef Path);

} // namespace tovikscan

#endif // TOVIKSCAN_STORE_STORE_H
