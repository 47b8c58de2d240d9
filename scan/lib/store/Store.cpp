//===- Store.cpp - Opening and closing the store --------------------------===//

#include "store/Store.h"

#include "llvm/CAS/BuiltinUnifiedCASDatabases.h"

#include <unistd.h>

using namespace llvm;
using namespace tovikscan;

// Opens a store on disk or, for an empty path, in memory; destruction runs closeOnDiskStore before
// closing the two descriptors.
tovikscan_cas_s::~tovikscan_cas_s() {
  closeOnDiskStore(*this);
  // Negative when openNewestDatabase could not open the file.
  if (IndexFD >= 0)
    ::close(IndexFD);
  if (DataFD >= 0)
    ::close(DataFD);
}

Error tovikscan::openStore(StringRef OnDiskPath, tovikscan_cas_s &Out) {
  if (!OnDiskPath.empty())
    return openOnDiskStore(OnDiskPath, Out);
  Out.CAS = cas::createInMemoryCAS();
  Out.Cache = cas::createInMemoryActionCache();
  return Error::success();
}
