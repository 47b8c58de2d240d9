//===- FileRead.cpp - Reading input files whole ---------------------------===//
//
// Inputs are read, never mapped: a mapped file that another process
// truncates kills the reader with SIGBUS. Only regular files are read, so a
// FIFO or a device cannot stall a worker or feed it without end.
//
//===----------------------------------------------------------------------===//

#include "store/Store.h"

#include "llvm/ADT/ScopeExit.h"
#include "llvm/Support/Errno.h"
#include "llvm/Support/MemoryBuffer.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace llvm;

static Error readFailure(const Twine &Cause) {
  return createStringError(inconvertibleErrorCode(), Cause);
}

Expected<std::unique_ptr<MemoryBuffer>>
tovikscan::readRegularFile(StringRef Path) {
  SmallString<256> PathText(Path);
  // Non-blocking, so that opening a FIFO without a writer returns at once;
  // the type check below refuses it.
  int FD = sys::RetryAfterSignal(-1, ::open, PathText.c_str(),
                                 O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (FD < 0)
    return readFailure(
        std::error_code(errno, std::generic_category()).message());
  scope_exit CloseFD([FD] { ::close(FD); });
  struct stat St;
  if (::fstat(FD, &St) != 0)
    return readFailure(
        std::error_code(errno, std::generic_category()).message());
  if (S_ISDIR(St.st_mode))
    return readFailure(
        std::make_error_code(std::errc::is_a_directory).message());
  if (!S_ISREG(St.st_mode))
    return readFailure("not a regular file");
  uint64_t Size = St.st_size;
  if (Size > MaxInputFileSize)
    return readFailure("file too large: " + Twine(Size) +
                       " bytes, the limit is " + Twine(MaxInputFileSize) +
                       " bytes");

  auto Buffer = WritableMemoryBuffer::getNewUninitMemBuffer(Size, Path);
  if (!Buffer)
    return readFailure("not enough memory for " + Twine(Size) + " bytes");
  char *Data = Buffer->getBufferStart();
  uint64_t Done = 0;
  // One byte past the size tells a file that grew from one that did not.
  char Extra;
  while (true) {
    char *To = Done < Size ? Data + Done : &Extra;
    size_t Want = Done < Size ? std::min<uint64_t>(Size - Done, 1 << 30) : 1;
    ssize_t Got = sys::RetryAfterSignal(-1, ::read, FD, To, Want);
    if (Got < 0)
      return readFailure(
          std::error_code(errno, std::generic_category()).message());
    if (Got == 0)
      break;
    Done += Got;
    if (Done > Size)
      break;
  }
  if (Done != Size)
    return readFailure("file changed while reading");
  return std::unique_ptr<MemoryBuffer>(std::move(Buffer));
}
