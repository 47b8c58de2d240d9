//===- StoreFault.h - A message instead of a bus error --------*- C++ -*-===//
//
// The on-disk CAS writes through mapped files. When the file system runs out
// of room under a mapped write (another process filled it after the space was
// checked), the kernel raises SIGBUS instead of failing a call. The tools turn
// that into a message and status 1, and remove the temporary files of the
// store that the process had open, so that nothing is left behind.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIK_TOOLS_STOREFAULT_H
#define TOVIK_TOOLS_STOREFAULT_H

#include "llvm/ADT/SmallString.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Path.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tovik::store_fault {

inline char Tool[64];
inline char Store[4096];

inline void writeText(const char *S) {
  size_t N = std::strlen(S);
  while (N > 0) {
    ssize_t W = ::write(2, S, N);
    if (W <= 0)
      return;
    S += W;
    N -= size_t(W);
  }
}

/// Whether Name ends like a temporary file of the store: ".v1." and six
/// random characters (".v1.shared" is a lock file, kept).
inline bool isStoreTemporary(const char *Name, size_t Length) {
  if (Length < 10)
    return false;
  const char *Tail = Name + Length - 10;
  return std::memcmp(Tail, ".v1.", 4) == 0 && !std::memchr(Tail + 4, '/', 6) &&
         std::memcmp(Tail + 4, "shared", 6) != 0;
}

/// Unlinks the store's temporary files that this process has open; only
/// system calls, as befits a signal handler.
inline void removeOpenTemporaries() {
  size_t StoreLength = std::strlen(Store);
  if (StoreLength == 0)
    return;
  int Dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY);
  if (Dir < 0)
    return;
  alignas(8) char Buffer[4096];
  for (;;) {
    long N = ::syscall(SYS_getdents64, Dir, Buffer, sizeof(Buffer));
    if (N <= 0)
      break;
    for (long Off = 0; Off < N;) {
      auto *Entry = reinterpret_cast<struct dirent64 *>(Buffer + Off);
      Off += Entry->d_reclen;
      char Link[64] = "/proc/self/fd/";
      size_t Prefix = std::strlen(Link);
      if (std::strlen(Entry->d_name) + Prefix >= sizeof(Link))
        continue;
      std::strcpy(Link + Prefix, Entry->d_name);
      char Target[4096];
      ssize_t Length = ::readlink(Link, Target, sizeof(Target) - 1);
      if (Length <= 0)
        continue;
      Target[Length] = '\0';
      if (size_t(Length) > StoreLength &&
          std::strncmp(Target, Store, StoreLength) == 0 &&
          Target[StoreLength] == '/' && isStoreTemporary(Target, Length))
        ::unlink(Target);
    }
  }
  ::close(Dir);
}

inline void onBusError(int) {
  removeOpenTemporaries();
  writeText(Tool);
  writeText(": error: ");
  struct statvfs Stat;
  if (Store[0] && ::statvfs(Store, &Stat) == 0 &&
      uint64_t(Stat.f_bavail) * Stat.f_frsize < (1u << 20)) {
    writeText("cannot write to the CAS at '");
    writeText(Store);
    writeText("': no space left on device\n");
  } else {
    writeText("a file mapped in memory was cut short while in use (or its "
              "device is full)\n");
  }
  ::_exit(1);
}

/// Installs the handler; StorePath is the on-disk CAS, empty when none.
inline void install(llvm::StringRef ToolName, llvm::StringRef StorePath) {
  size_t NameLength = std::min(ToolName.size(), sizeof(Tool) - 1);
  std::memcpy(Tool, ToolName.data(), NameLength);
  Tool[NameLength] = '\0';
  if (!StorePath.empty()) {
    llvm::SmallString<256> Abs(StorePath);
    llvm::sys::fs::make_absolute(Abs);
    llvm::sys::path::remove_dots(Abs, /*remove_dot_dot=*/true);
    llvm::SmallString<256> Real;
    // /proc names open files by their real path.
    if (!llvm::sys::fs::real_path(Abs, Real))
      Abs = Real;
    if (Abs.size() < sizeof(Store))
      std::memcpy(Store, Abs.c_str(), Abs.size() + 1);
  }
  struct sigaction Action;
  std::memset(&Action, 0, sizeof(Action));
  Action.sa_handler = onBusError;
  sigemptyset(&Action.sa_mask);
  ::sigaction(SIGBUS, &Action, nullptr);
}

} // namespace tovik::store_fault

#endif // TOVIK_TOOLS_STOREFAULT_H
