//===- Keys.cpp - Cache keys of front-end invocations ---------------------===//
//
// A line that names its root (-cas-fs-root) is keyed as it stands. One that
// does not is scanned first, by a scanner the handle keeps for keys, and
// keyed as the scan keys its main module: with the root of the files it
// reads and the keys of the modules it imports.
//
//===----------------------------------------------------------------------===//

#include "Operations.h"
#include "deps/Deps.h"

#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Path.h"

#include <cerrno>
#include <unistd.h>

using namespace llvm;
using namespace tovikscan;

tovikscan_scanner_s &CacheHandle::keyScanner() {
  std::call_once(KeyScannerOnce,
                 [&] { KeyScanner = tovikscan_scanner_create(); });
  return *KeyScanner;
}

/// Each input must be a readable regular file, named as the line names it
/// when it is not: the scan would name it by its absolute path.
static Error checkInputs(const FrontendInvocation &Inv) {
  SmallString<256> Base;
  if (std::error_code EC = sys::fs::current_path(Base))
    return createStringError(EC, "cannot get the current directory: " +
                                     EC.message());
  if (!Inv.WorkingDirectory.empty()) {
    SmallString<256> Dir(Inv.WorkingDirectory);
    sys::path::make_absolute(Base, Dir);
    Base = Dir;
  }
  for (StringRef Input : Inv.Inputs) {
    SmallString<256> Path(Input);
    sys::path::make_absolute(Base, Path);
    sys::fs::file_status St;
    std::error_code EC = sys::fs::status(Path, St);
    if (!EC && sys::fs::is_directory(St))
      EC = std::make_error_code(std::errc::is_a_directory);
    if (!EC && !sys::fs::is_regular_file(St))
      return createStringError(inconvertibleErrorCode(),
                               "cannot read input '" + Input +
                                   "': not a regular file");
    if (!EC && ::access(Path.c_str(), R_OK) != 0)
      EC = std::error_code(errno, std::generic_category());
    if (EC)
      return createStringError(EC, "cannot read input '" + Input +
                                       "': " + EC.message());
  }
  return Error::success();
}

static Expected<std::string>
keyOf(tovikscan_cas_s &CAS, const FrontendInvocation &Inv, size_t InputIndex) {
  StringRef RootID = Inv.CASFSRoot;
  Expected<cas::CASID> ID = CAS.CAS->parseID(RootID);
  if (!ID)
    return createStringError(inconvertibleErrorCode(),
                             "invalid CAS tree ID '" + RootID +
                                 "': " + toString(ID.takeError()));
  std::optional<cas::ObjectRef> Root = CAS.CAS->getReference(*ID);
  if (!Root)
    return createStringError(inconvertibleErrorCode(),
                             "unknown CAS tree ID '" + RootID + "'");
  Expected<PrefixMap> Map = PrefixMap::of(Inv);
  if (!Map)
    return Map.takeError();
  auto Key = storeKeyObject(*CAS.CAS, Inv, *Map, InputIndex, *Root);
  if (!Key)
    return storeFailure(CAS,
                        "the key of input '" + Inv.Inputs[InputIndex] + "'",
                        Key.takeError());
  return CAS.CAS->getID(*Key).toString();
}

Expected<std::string> tovikscan::computeKey(tovikscan_cas_s &CAS,
                                            ArrayRef<const char *> Args,
                                            const FrontendInvocation &Inv,
                                            size_t InputIndex) {
  if (!Inv.CASFSRoot.empty())
    return keyOf(CAS, Inv, InputIndex);
  if (Error E = checkInputs(Inv))
    return E;
  Expected<std::vector<std::string>> Line = scanKeyedCommandLine(
      cacheHandle(CAS).keyScanner(), CAS, /*WorkingDirectory=*/"", Args);
  if (!Line)
    return Line.takeError();
  std::vector<const char *> Argv;
  for (const std::string &A : *Line)
    Argv.push_back(A.c_str());
  Expected<FrontendInvocation> Keyed = parseFrontendArgs(Argv, false);
  if (!Keyed)
    return Keyed.takeError();
  return keyOf(CAS, *Keyed, InputIndex);
}
