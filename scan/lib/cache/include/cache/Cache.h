//===- Cache.h - The compilation cache --------------------------*- C++ -*-===//
//
// The CAS handle of the C interface, which joins the local store and the
// remote tier; compilations recorded under keys, queried and replayed.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIKSCAN_CACHE_CACHE_H
#define TOVIKSCAN_CACHE_CACHE_H

#include "store/Store.h"

#include "llvm/ADT/StringRef.h"
#include "llvm/CAS/CASReference.h"
#include "llvm/Support/Error.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tovikscan {
class RemoteCache;
}

struct tovikscan_cas_options_s {
  std::string OnDiskPath;
  std::string RemoteCache;
};

namespace tovikscan {

/// What tovikscan_cas_create_from_options hands out: the local store with
/// the remote tier behind it.
struct CacheHandle final : tovikscan_cas_s {
  /// Null without a remote tier.
  std::unique_ptr<RemoteCache> Remote;
  CacheHandle();
  ~CacheHandle() override;
  /// The scanner that keys of lines naming no root are scanned with,
  /// shared by every worker of the handle; made on first use.
  tovikscan_scanner_s &keyScanner();

private:
  std::once_flag KeyScannerOnce;
  tovikscan_scanner_t KeyScanner = nullptr;
};

/// Every CAS handle of the C interface is a CacheHandle.
inline CacheHandle &cacheHandle(tovikscan_cas_s &CAS) {
  return static_cast<CacheHandle &>(CAS);
}

/// The name under which a compilation keeps what it printed.
inline constexpr llvm::StringLiteral DiagnosticsOutputName = "diagnostics";

/// The content of the diagnostics output: both texts, the first one
/// length-prefixed, so that either may hold any byte.
std::string encodeDiagnostics(llvm::StringRef Stdout, llvm::StringRef Stderr);
llvm::Error decodeDiagnostics(llvm::StringRef Data, std::string &Stdout,
                              std::string &Stderr);

} // namespace tovikscan

/// One output of a cached compilation: its kind and its content's object.
struct tovikscan_cached_output_s {
  tovikscan_cas_s *CAS;
  std::string Name;
  llvm::cas::ObjectRef Ref;
};

/// A compilation read back from the action cache. Every handle made from it
/// is a copy, so outputs may outlive it.
struct tovikscan_cached_compilation_s {
  tovikscan_cas_s *CAS;
  std::vector<tovikscan_cached_output_s> Outputs;
};

#endif // TOVIKSCAN_CACHE_CACHE_H
