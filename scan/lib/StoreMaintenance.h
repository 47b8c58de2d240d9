//===- StoreMaintenance.h - Operating an on-disk CAS ------------*- C++ -*-===//
//
// What tovik-cas does to a store: its figures, a check of every object
// against its ID, a collection down to the size limit, and emptying it.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIKSCAN_STOREMAINTENANCE_H
#define TOVIKSCAN_STOREMAINTENANCE_H

#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/Error.h"

#include <cstdint>

namespace tovikscan {

struct StoreStatistics {
  /// What the store's files take on disk, as du counts it.
  uint64_t DiskBytes = 0;
  unsigned Generations = 0;
  /// Distinct objects stored and distinct cache keys recorded, over all
  /// generations.
  uint64_t Objects = 0, Records = 0;
};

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

#endif // TOVIKSCAN_STOREMAINTENANCE_H
