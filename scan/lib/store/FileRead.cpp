//===- FileRead.cpp - Reading input files whole ---------------------------===//
//
// Inputs are read, never mapped: a mapped file that another process
// truncates kills the reader with SIGBUS, and editors truncate a file when
// they save it. Only regular files are read, so a FIFO or a device cannot
// stall a worker or feed it without end.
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
using namespace tovikscan;

static Error readFailure(const Twine &Cause) {
  return createStringError(inconvertibleErrorCode(), Cause);
}

namespace {

/// An input opened for reading: a regular file of at most MaxInputFileSize
/// bytes.
struct OpenInput {
  int FD = -1;
  struct stat St;
  ~OpenInput() {
    if (FD >= 0)
      ::close(FD);
  }
};

Error openInput(StringRef Path, OpenInput &In) {
  SmallString<256> PathText(Path);
  // Non-blocking, so that opening a FIFO without a writer returns at once;
  // the type check below refuses it.
  In.FD = sys::RetryAfterSignal(-1, ::open, PathText.c_str(),
                                O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (In.FD < 0)
    return readFailure(
        std::error_code(errno, std::generic_category()).message());
  if (::fstat(In.FD, &In.St) != 0)
    return readFailure(
        std::error_code(errno, std::generic_category()).message());
  if (S_ISDIR(In.St.st_mode))
    return readFailure(
        std::make_error_code(std::errc::is_a_directory).message());
  if (!S_ISREG(In.St.st_mode))
    return readFailure("not a regular file");
  uint64_t Size = In.St.st_size;
  if (Size > MaxInputFileSize)
    return readFailure("file too large: " + Twine(Size) +
                       " bytes, the limit is " + Twine(MaxInputFileSize) +
                       " bytes");
  return Error::success();
}

/// Reads exactly Size bytes into Data; a file that is not that size any
/// more fails.
Error readExactly(int FD, char *Data, uint64_t Size) {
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
  return Error::success();
}

} // namespace

Expected<std::unique_ptr<MemoryBuffer>>
tovikscan::readRegularFile(StringRef Path) {
  OpenInput In;
  if (Error E = openInput(Path, In))
    return std::move(E);
  uint64_t Size = In.St.st_size;
  auto Buffer = WritableMemoryBuffer::getNewUninitMemBuffer(Size, Path);
  if (!Buffer)
    return readFailure("not enough memory for " + Twine(Size) + " bytes");
  if (Error E = readExactly(In.FD, Buffer->getBufferStart(), Size))
    return std::move(E);
  return std::unique_ptr<MemoryBuffer>(std::move(Buffer));
}

Expected<StoredFile> tovikscan::storeFileContent(tovikscan_cas_s &CAS,
                                                 StringRef Path,
                                                 const Twine &What,
                                                 uint64_t *Spare) {
  auto Unreadable = [&](Error Cause) {
    return createStringError(inconvertibleErrorCode(),
                             "cannot read " + What + ": " +
                                 toString(std::move(Cause)));
  };
  OpenInput In;
  if (Error E = openInput(Path, In))
    return Unreadable(std::move(E));
  uint64_t Size = In.St.st_size;
  // One buffer per thread, kept between files: a fresh allocation of a
  // large file's size costs a page fault per page it touches, more than
  // the copy out of the page cache. A buffer grown past 64 MB is given
  // back after the file, so a thread does not hold a huge file's memory.
  thread_local SmallVector<char, 0> Buffer;
  scope_exit Release([] {
    if (Buffer.capacity() > (64u << 20))
      SmallVector<char, 0>().swap(Buffer);
  });
  Buffer.resize_for_overwrite(Size);
  if (Error E = readExactly(In.FD, Buffer.data(), Size))
    return Unreadable(std::move(E));
  if (Spare && *Spare >= Size + Size / 8) {
    *Spare -= Size + Size / 8;
  } else if (Error E = checkStoreSpace(CAS, Size, Spare)) {
    return std::move(E);
  }
  Expected<cas::ObjectRef> Ref = CAS.CAS->store({}, ArrayRef<char>(Buffer));
  if (!Ref)
    return storeFailure(CAS, What, Ref.takeError());
  return StoredFile{*Ref, (In.St.st_mode & S_IXUSR) != 0};
}
