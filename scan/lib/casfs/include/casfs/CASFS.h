//===- CASFS.h - File-system trees in the CAS -------------------*- C++ -*-===//
//
// A builder collects files, directories and symbolic links under their
// absolute, normalized paths and stores them as tree objects; the same
// contents give the same root whatever the order of ingestion.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIKSCAN_CASFS_CASFS_H
#define TOVIKSCAN_CASFS_CASFS_H

#include "store/Store.h"

#include "llvm/ADT/StringRef.h"
#include "llvm/CAS/CASID.h"
#include "llvm/Support/Error.h"

#include <memory>

namespace tovikscan {

class TreeBuilder {
public:
  explicit TreeBuilder(tovikscan_cas_s &Store);
  ~TreeBuilder();
  TreeBuilder(const TreeBuilder &) = delete;
  TreeBuilder &operator=(const TreeBuilder &) = delete;

  /// Adds the file, link or directory at Path (a directory's entries only
  /// when not Recursive). Errors name the path.
  llvm::Error ingestPath(llvm::StringRef Path, bool Recursive);
  /// Merges the stored tree RootID under the directory Prefix. Errors name
  /// the ID: one that does not parse, is unknown or is not a tree.
  llvm::Error mergeRoot(llvm::StringRef RootID, llvm::StringRef Prefix);
  /// Stores what was collected; the root tree's ID.
  llvm::Expected<llvm::cas::CASID> finish();

  struct Impl;

private:
  std::unique_ptr<Impl> I;
};

} // namespace tovikscan

#endif // TOVIKSCAN_CASFS_CASFS_H
