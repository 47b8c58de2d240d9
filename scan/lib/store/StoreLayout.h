//===- StoreLayout.h - Reading the on-disk CAS's files by hand --*- C++ -*-===//
//
// The store room's own reading of LLVM's on-disk layout, never through the
// CAS: the few header offsets an open follows unchecked, and the whole-store
// walk of tovik-cas validate and stats.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIKSCAN_STORE_STORELAYOUT_H
#define TOVIKSCAN_STORE_STORELAYOUT_H

#include "store/Store.h"

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/ADT/Twine.h"
#include "llvm/Support/Error.h"

#include <array>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tovikscan {

/// The checks of the store's database files that keep the CAS from following
/// a damaged offset: with Walk false, those an open makes, of the headers of
/// the two generations it maps (a few reads, whatever the store holds); with
/// Walk, every generation and every hash trie record too. Read-only; what
/// fails first, or empty.
std::string checkStoreStructure(llvm::StringRef Path, bool Walk);

/// Whether a database file was sized but never given its header: its maker
/// was stopped while making it.
bool isUnfinishedDatabaseFile(const llvm::Twine &Path);

/// The store's lock must be a regular file of its own.
llvm::Error checkStoreFiles(llvm::StringRef Path);

/// The database directories of a store, named v<format>.<generation>; EC
/// tells whether the listing was complete.
std::vector<std::string> databaseDirectories(llvm::StringRef Path,
                                             std::error_code &EC);
std::vector<std::string> databaseDirectories(llvm::StringRef Path);

/// Calls Visit for each entry of the hash trie in a database file of the
/// store (an index or an action cache), read with every offset checked:
/// the entry's place, its hash and its 8-byte value.
llvm::Error forEachStoreEntry(
    llvm::StringRef File,
    llvm::function_ref<void(uint64_t At, llvm::ArrayRef<uint8_t> Hash,
                            uint64_t Value)>
        Visit);

/// An object as stored: its references' hashes and its data.
struct StoredObject {
  std::vector<std::array<uint8_t, 32>> Refs;
  std::string Data;
};
/// Reads the object of the index entry at At (whose value is Value) in the
/// database directory Dir, through its index and data pool, without
/// mapping anything; nullopt when the entry names an object not stored.
llvm::Expected<std::optional<StoredObject>>
readStoredObject(llvm::StringRef Dir, int IndexFD, int DataFD, uint64_t At,
                 uint64_t Value);

/// Checks that the record of an object (its sizes, its data and what its
/// references point to) lies within the newest generation's files, read
/// with pread: LLVM follows them unchecked, also when validating the object.
/// A few reads, whatever the store holds.
llvm::Error checkObjectRecord(llvm::cas::ObjectStore &CAS,
                              llvm::cas::ObjectRef Ref,
                              const tovikscan_cas_s &Store);

/// Opens the newest generation's index and data pool, read-only, for
/// checkObjectRecord.
void openNewestDatabase(llvm::StringRef Path, tovikscan_cas_s &Out);

} // namespace tovikscan

#endif // TOVIKSCAN_STORE_STORELAYOUT_H
