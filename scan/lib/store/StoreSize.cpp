//===- StoreSize.cpp - Keeping the on-disk CAS within its size ------------===//
//
// The store grows in generations: the newest takes what is written and what
// is read from the one before it, and when it outgrows half the limit, the
// last process to close the store starts a new one. Generations older than
// the two newest hold nothing a process can reach and are removed.
//
//===----------------------------------------------------------------------===//

#include "store/Store.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/CAS/UnifiedOnDiskCache.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/raw_ostream.h"

#include <cstdlib>
#include <mutex>

using namespace llvm;
using namespace tovikscan;

static constexpr uint64_t DefaultSizeLimit = uint64_t(10) << 30;

bool tovikscan::parseStoreSize(StringRef Text, uint64_t &Bytes) {
  Text = Text.trim();
  unsigned Shift = 0;
  if (!Text.empty()) {
    switch (Text.back()) {
    case 'K':
    case 'k':
      Shift = 10;
      break;
    case 'M':
    case 'm':
      Shift = 20;
      break;
    case 'G':
    case 'g':
      Shift = 30;
      break;
    }
    if (Shift)
      Text = Text.drop_back();
  }
  uint64_t Number;
  if (Text.empty() || Text.find_first_not_of("0123456789") != StringRef::npos ||
      Text.getAsInteger(10, Number) || Number > (UINT64_MAX >> Shift))
    return false;
  Bytes = Number << Shift;
  return true;
}

uint64_t tovikscan::storeSizeLimit() {
  const char *Value = std::getenv("TOVIK_CAS_SIZE_LIMIT");
  uint64_t Limit;
  if (!Value || !*Value)
    return DefaultSizeLimit;
  if (parseStoreSize(Value, Limit))
    return Limit;
  static std::once_flag Warned;
  std::call_once(Warned, [&] {
    errs() << ("warning: TOVIK_CAS_SIZE_LIMIT='" + Twine(Value) +
               "' is not a size (bytes, or a number followed by K, M or G); "
               "using 10G\n")
                  .str();
  });
  return DefaultSizeLimit;
}

void tovikscan::applyStoreSizeLimit(tovikscan_cas_s &CAS, uint64_t Limit) {
  CAS.SizeLimit = Limit;
  if (!CAS.CAS)
    return;
  if (Error E = CAS.CAS->setSizeLimit(Limit ? std::optional<uint64_t>(Limit)
                                            : std::nullopt))
    consumeError(std::move(E)); // Then the store only grows, as before.
}

std::vector<std::string> tovikscan::storeGenerations(StringRef Path) {
  std::vector<std::pair<unsigned, std::string>> Found;
  std::error_code EC;
  for (sys::fs::directory_iterator It(Path, EC), End; It != End && !EC;
       It.increment(EC)) {
    StringRef Name = sys::path::filename(It->path());
    unsigned N;
    if (Name.consume_front("v1.") && !Name.getAsInteger(10, N))
      Found.push_back({N, It->path()});
  }
  llvm::sort(Found);
  std::vector<std::string> Dirs;
  for (auto &G : Found)
    Dirs.push_back(std::move(G.second));
  return Dirs;
}

void tovikscan::closeOnDiskStore(tovikscan_cas_s &CAS) {
  // The object store and the action cache share one open store: closing
  // both is what checks the limit and may start a new generation.
  CAS.Cache.reset();
  CAS.CAS.reset();
  if (CAS.Path.empty() || CAS.SizeLimit == 0)
    return;
  // What the store itself would collect: every generation but the newest
  // two. Any process that has the store open reads only those two, and a
  // new generation is only started while no process has it open.
  if (storeGenerations(CAS.Path).size() > 2)
    if (Error E = cas::ondisk::UnifiedOnDiskCache::collectGarbage(CAS.Path))
      consumeError(std::move(E)); // Left for the next close.
}
