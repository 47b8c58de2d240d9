//===- CAS.cpp - Opening the content-addressed store ----------------------===//

#include "Internal.h"
#include "RemoteCache.h"

#include "llvm/CAS/BuiltinUnifiedCASDatabases.h"
#include "llvm/Support/FileSystem.h"

#include <unistd.h>

using namespace llvm;
using namespace tovikscan;

// Gathers store settings in an options object and turns them into a CAS handle, in memory or on
// disk, with an optional remote cache attached. Creation does not free the options, so the caller
// still disposes of them.
tovikscan_cas_options_t tovikscan_cas_options_create(void) {
  return new tovikscan_cas_options_s();
}

void tovikscan_cas_options_dispose(tovikscan_cas_options_t Options) {
  delete Options;
}

void tovikscan_cas_options_set_ondisk_path(tovikscan_cas_options_t Options,
                                           const char *Path) {
  // Null becomes the empty string, since a std::string must not be assigned from a null pointer.
  Options->OnDiskPath = Path ? Path : "";
}

void tovikscan_cas_options_set_remote_cache(tovikscan_cas_options_t Options,
                                            const char *URL) {
  Options->RemoteCache = URL ? URL : "";
}

tovikscan_cas_s::~tovikscan_cas_s() {
  // Runs first, while both descriptors are still open.
  closeOnDiskStore(*this);
  // Descriptor 0 is valid, so only a negative value means there is nothing to close.
  if (IndexFD >= 0)
    ::close(IndexFD);
  if (DataFD >= 0)
    ::close(DataFD);
}

tovikscan_cas_t
tovikscan_cas_create_from_options(tovikscan_cas_options_t Options,
                                  tovikscan_string_ref_t *Error) {
  clearError(Error);
  auto CAS = std::make_unique<tovikscan_cas_s>();
  // Comes before the choice of store, so an in-memory CAS gets the remote tier too.
  if (!Options->RemoteCache.empty())
    CAS->Remote = RemoteCache::create(Options->RemoteCache);
  if (Options->OnDiskPath.empty()) {
    CAS->CAS = cas::createInMemoryCAS();
    CAS->Cache = cas::createInMemoryActionCache();
    return CAS.release();
  }
  // On failure the unique_ptr deletes the handle, so the destructor must cope with a partly opened
  // store.
  if (llvm::Error E = openOnDiskStore(Options->OnDiskPath, *CAS)) {
    reportError(std::move(E), Error);
    return nullptr;
  }
  return CAS.release();
}

void tovikscan_cas_dispose(tovikscan_cas_t CAS) { delete CAS; }
