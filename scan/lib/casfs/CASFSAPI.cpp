//===- CASFSAPI.cpp - File-system trees' C interface ----------------------===//

#include "casfs/CASFS.h"

#include <deque>
#include <string>

using namespace llvm;
using namespace tovikscan;

// Lets C callers gather a file-system tree step by step and get an identifier for its root. Ingest
// and merge calls add to the same underlying builder, and finish stores what has been gathered and
// returns the root's ID. Failures are turned into the caller's error string; ingest and merge then
// return true, and finish returns an empty string.
struct tovikscan_cas_fs_builder_s {
  explicit tovikscan_cas_fs_builder_s(tovikscan_cas_s &Store)
      : Builder(Store) {}
  TreeBuilder Builder;
  /// Every identifier finish has handed out: they live until dispose.
  std::deque<std::string> RootIDs;
};

tovikscan_cas_fs_builder_t
tovikscan_cas_fs_builder_create(tovikscan_cas_t CAS) {
  return new tovikscan_cas_fs_builder_s(*CAS);
}

void tovikscan_cas_fs_builder_dispose(tovikscan_cas_fs_builder_t B) {
  // Also frees the ID strings that finish returned; a null handle is a no-op.
  delete B;
}

bool tovikscan_cas_fs_builder_ingest_path(tovikscan_cas_fs_builder_t B,
                                          const char *Path, bool Recursive,
                                          tovikscan_string_ref_t *Error) {
  clearError(Error);
  if (llvm::Error E = B->Builder.ingestPath(Path ? Path : "", Recursive)) {
    reportError(std::move(E), Error);
    return true;
  }
  return false;
}

bool tovikscan_cas_fs_builder_merge_root(tovikscan_cas_fs_builder_t B,
                                         const char *RootID, const char *Prefix,
                                         tovikscan_string_ref_t *Error) {
  clearError(Error);
  // A null prefix counts as empty and merges the tree at the builder's root.
  if (llvm::Error E =
          B->Builder.mergeRoot(RootID ? RootID : "", Prefix ? Prefix : "")) {
    reportError(std::move(E), Error);
    return true;
  }
  return false;
}

tovikscan_string_ref_t
tovikscan_cas_fs_builder_finish(tovikscan_cas_fs_builder_t B,
                                tovikscan_string_ref_t *Error) {
  clearError(Error);
  Expected<cas::CASID> Root = B->Builder.finish();
  if (!Root) {
    reportError(Root.takeError(), Error);
    return emptyString();
  }
  // Growing a deque at its end does not move its elements, so pointers from earlier finish calls
  // stay valid.
  const std::string &ID = B->RootIDs.emplace_back(Root->toString());
  return {ID.c_str(), ID.size()};
}
