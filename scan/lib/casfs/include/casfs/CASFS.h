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
#include <string>
#include <vector>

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
  /// Adds a file whose content is already stored, under the absolute path
  /// StoredPath (which need not exist on disk: a remapped path).
  void addStoredFile(llvm::StringRef StoredPath, llvm::cas::ObjectRef Content,
                     bool Executable);
  /// Stores what was collected; the root tree's ID.
  llvm::Expected<llvm::cas::CASID> finish();
  /// The same, as a reference.
  llvm::Expected<llvm::cas::ObjectRef> finishRef();

  struct Impl;

private:
  std::unique_ptr<Impl> I;
};

/// One file, executable or link of a stored tree.
struct TreeFile {
  enum Kind { File, Executable, Symlink } K;
  std::string ID;   // the content's CAS ID
  std::string Path; // absolute, from the tree's root
};
/// Every file, executable and link of the tree RootID, sorted by path.
/// Errors name the ID: one that does not parse, is unknown, is not a tree
/// or holds damaged objects.
llvm::Expected<std::vector<TreeFile>> listTree(tovikscan_cas_s &Store,
                                               llvm::StringRef RootID);

} // namespace tovikscan

#endif // TOVIKSCAN_CASFS_CASFS_H
