//===- RemoteCache.h - The compilation cache's remote tier ------*- C++ -*-===//
//
// A Redis (or Redis Cluster) server shared by several machines, behind the
// local CAS: a local miss reads through to it, a recording writes through.
// Every failure of the remote is reported once and leaves the local
// behaviour unchanged.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIKSCAN_REMOTECACHE_H
#define TOVIKSCAN_REMOTECACHE_H

#include "llvm/ADT/StringRef.h"
#include "llvm/CAS/CASID.h"
#include "llvm/CAS/CASReference.h"
#include "llvm/Support/Error.h"

#include <memory>
#include <optional>
#include <string>

struct tovikscan_cas_s;

namespace tovikscan {

/// A remote's address: redis://[[USER]:PASSWORD@]HOST[:PORT][/DB] or
/// unix:PATH, either followed by ?timeout=MILLISECONDS.
struct RemoteAddress {
  std::string Host;
  unsigned Port = 6379;
  std::string SocketPath; ///< Set for unix:PATH; Host is empty then.
  std::string User;
  std::string Password;
  unsigned DB = 0;
  unsigned TimeoutMs = 1000;

  /// How messages name the remote: host and port, never the password.
  std::string display() const;
};

/// Parses an address; the error never repeats the password.
llvm::Expected<RemoteAddress> parseRemoteAddress(llvm::StringRef URL);

/// The cluster slot that holds Key: CRC16 (XMODEM) of the key, or of its
/// first non-empty {hash tag}, modulo 16384.
unsigned clusterSlot(llvm::StringRef Key);

/// The keys under which the remote keeps a compilation record and an object.
std::string remoteRecordKey(const llvm::cas::CASID &Key);
std::string remoteObjectKey(const llvm::cas::CASID &ID);

class RemoteCache {
public:
  /// Null, after a warning, when the address is malformed.
  static std::unique_ptr<RemoteCache> create(llvm::StringRef URL);
  ~RemoteCache();

  /// Copies the compilation cached remotely under Key, and every object it
  /// references, into the local stores; its ID once it is there. Nothing
  /// enters the local stores unless all of it arrived and matched its ID.
  std::optional<llvm::cas::CASID> fetch(tovikscan_cas_s &Local,
                                        const llvm::cas::CASID &Key);

  /// Sends a compilation already recorded locally: its objects when the
  /// remote lacks them, then its record.
  void push(tovikscan_cas_s &Local, const llvm::cas::CASID &Key,
            llvm::cas::ObjectRef Compilation);

  /// One request per round trip instead of one batch: for measurements.
  void setPipelining(bool On);

  struct Impl;

private:
  explicit RemoteCache(std::unique_ptr<Impl> I);
  std::unique_ptr<Impl> I;
};

} // namespace tovikscan

#endif // TOVIKSCAN_REMOTECACHE_H
