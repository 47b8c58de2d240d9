//===- CASFileSystem.cpp - File-system trees in the CAS -------------------===//
//
// Entry points only, until the tree builder lands.
//
//===----------------------------------------------------------------------===//

#include "Internal.h"

struct tovikscan_cas_fs_builder_s {};

tovikscan_cas_fs_builder_t tovikscan_cas_fs_builder_create(tovikscan_cas_t) {
  return new tovikscan_cas_fs_builder_s();
}
void tovikscan_cas_fs_builder_dispose(tovikscan_cas_fs_builder_t B) { delete B; }
bool tovikscan_cas_fs_builder_ingest_path(tovikscan_cas_fs_builder_t,
                                          const char *, bool,
                                          tovikscan_string_ref_t *Error) {
  tovikscan::reportError("CAS trees are not available yet", Error);
  return true;
}
bool tovikscan_cas_fs_builder_merge_root(tovikscan_cas_fs_builder_t,
                                         const char *, const char *,
                                         tovikscan_string_ref_t *Error) {
  tovikscan::reportError("CAS trees are not available yet", Error);
  return true;
}
tovikscan_string_ref_t
tovikscan_cas_fs_builder_finish(tovikscan_cas_fs_builder_t,
                                tovikscan_string_ref_t *Error) {
  tovikscan::reportError("CAS trees are not available yet", Error);
  return tovikscan::emptyString();
}
