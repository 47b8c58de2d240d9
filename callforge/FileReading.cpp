//===- FileReading.cpp - Reading the interface and reporting errors -------===//

#include "FileReading.h"

#include "llvm/ADT/Twine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace llvm;

namespace callforge {

void printError(StringRef Message) {
  std::string Line = ("error: " + Message + "\n").str();
  std::fputs(Line.c_str(), stderr);
}

[[noreturn]] static void fail(const Twine &Message) {
  printError(Message.str());
  std::exit(1);
}

namespace {
/// A buffer filled by fread, which nobody zero-fills first. A large one is
/// mapped with huge pages: with small ones, faulting the pages in costs more
/// than reading the file.
class ReadBuffer : public MemoryBuffer {
public:
  ReadBuffer() = default;
  ReadBuffer(const ReadBuffer &) = delete;
  ReadBuffer &operator=(const ReadBuffer &) = delete;
  ~ReadBuffer() override { release(); }

  /// Room for Capacity bytes and the terminating NUL; keeps the contents.
  /// False when memory ran out, with the buffer as it was.
  [[nodiscard]] bool reserve(size_t Capacity) {
    size_t Bytes = Capacity + 1;
    char *P;
    if (Bytes >= MapThreshold) {
      void *M = ::mmap(nullptr, Bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (M == MAP_FAILED)
        return false;
#ifdef MADV_HUGEPAGE
      ::madvise(M, Bytes, MADV_HUGEPAGE);
#endif
      P = static_cast<char *>(M);
    } else {
      P = static_cast<char *>(std::malloc(Bytes));
      if (!P)
        return false;
    }
    if (Data)
      std::memcpy(P, Data, Cap);
    release();
    Data = P;
    Cap = Capacity;
    Mapped = Bytes >= MapThreshold ? Bytes : 0;
    return true;
  }
  char *data() { return Data; }
  size_t capacity() const { return Cap; }
  /// Makes the first Size bytes the buffer's contents.
  void finish(size_t Size) {
    Data[Size] = '\0';
    init(Data, Data + Size, /*RequiresNullTerminator=*/true);
  }
  BufferKind getBufferKind() const override { return MemoryBuffer_Malloc; }

private:
  static constexpr size_t MapThreshold = size_t(1) << 20;
  void release() {
    if (Mapped)
      ::munmap(Data, Mapped);
    else
      std::free(Data);
  }
  char *Data = nullptr;
  size_t Cap = 0;
  size_t Mapped = 0;
};

/// The length of the well-formed sequence at P; or, with Valid false, of its
/// maximal subpart: the longest prefix that some continuation bytes could
/// still complete into a well-formed sequence (at least one byte).
size_t sequenceAt(const unsigned char *P, const unsigned char *End,
                  bool &Valid) {
  unsigned char Lead = P[0];
  // Allowed range of the second byte, and the sequence length.
  unsigned char Low = 0x80, High = 0xBF;
  size_t Length;
  Valid = false;
  if (Lead < 0x80) {
    Valid = true;
    return 1;
  }
  if (Lead >= 0xC2 && Lead <= 0xDF) {
    Length = 2;
  } else if (Lead >= 0xE0 && Lead <= 0xEF) {
    Length = 3;
    if (Lead == 0xE0)
      Low = 0xA0; // overlong
    else if (Lead == 0xED)
      High = 0x9F; // surrogates
  } else if (Lead >= 0xF0 && Lead <= 0xF4) {
    Length = 4;
    if (Lead == 0xF0)
      Low = 0x90; // overlong
    else if (Lead == 0xF4)
      High = 0x8F; // beyond U+10FFFF
  } else {
    return 1;
  }
  for (size_t I = 1; I != Length; ++I) {
    if (P + I == End || P[I] < Low || P[I] > High)
      return I;
    Low = 0x80;
    High = 0xBF;
  }
  Valid = true;
  return Length;
}

/// Offset of the first ill-formed sequence of Text, or its size.
size_t wellFormedPrefix(StringRef Text) {
  const auto *Begin = reinterpret_cast<const unsigned char *>(Text.data());
  const auto *End = Begin + Text.size();
  const unsigned char *Cursor = Begin;
  while (Cursor != End) {
    // Interfaces are mostly ASCII: skip it a word at a time.
    while (End - Cursor >= 8) {
      uint64_t Word;
      std::memcpy(&Word, Cursor, 8);
      if (Word & 0x8080808080808080ULL)
        break;
      Cursor += 8;
    }
    while (Cursor != End && *Cursor < 0x80)
      ++Cursor;
    if (Cursor == End)
      break;
    bool Valid;
    size_t Length = sequenceAt(Cursor, End, Valid);
    if (!Valid)
      break;
    Cursor += Length;
  }
  return Cursor - Begin;
}

/// Text with each maximal ill-formed subsequence from offset Start on
/// replaced by U+FFFD; the bytes before Start are well-formed.
std::string repaired(StringRef Text, size_t Start) {
  static const char Replacement[] = "\xEF\xBF\xBD";
  std::string Result;
  Result.reserve(Text.size() + 16);
  Result.append(Text.data(), Start);
  const auto *Begin = reinterpret_cast<const unsigned char *>(Text.data());
  const auto *End = Begin + Text.size();
  const unsigned char *Cursor = Begin + Start;
  while (Cursor != End) {
    bool Valid;
    size_t Length = sequenceAt(Cursor, End, Valid);
    if (Valid)
      Result.append(reinterpret_cast<const char *>(Cursor), Length);
    else
      Result.append(Replacement, 3);
    Cursor += Length;
  }
  return Result;
}
} // namespace

std::unique_ptr<MemoryBuffer> readFile(StringRef Path) {
  std::string CPath = Path.str();
  // Opened without blocking so that a FIFO nobody writes to fails at the seek
  // below instead of hanging in open; regular files are unaffected.
  int FD = ::open(CPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  FILE *Stream = FD < 0 ? nullptr : ::fdopen(FD, "r");
  if (!Stream)
    fail(Twine("could not open file ") + Path);

  // A directory opens and seeks fine, but its end position is no size (ext4
  // reports LLONG_MAX) and reading it fails: refuse it before sizing a buffer.
  struct stat Status;
  if (::fstat(FD, &Status) != 0 || S_ISDIR(Status.st_mode))
    fail(Twine("could not read file ") + Path);
  // A device or a FIFO may never end (/dev/zero) or never start.
  if (!S_ISREG(Status.st_mode))
    fail(Twine("could not read file ") + Path + ": not a regular file");
  if (uint64_t(Status.st_size) > MaxInputBytes)
    fail(Twine("could not read file ") + Path + ": too large (" +
         Twine(uint64_t(Status.st_size)) + " bytes; the limit is " +
         Twine(MaxInputBytes) + ")");

  if (std::fseek(Stream, 0, SEEK_END) != 0)
    fail(Twine("could not read file ") + Path);
  long Size = std::ftell(Stream);
  if (Size < 0)
    fail(Twine("could not read size of file ") + Path);
  std::rewind(Stream);

  // One byte more than the size lets the first read see the end of a regular
  // file. Files whose size says nothing of their content (those of /proc
  // report 0) fill the buffer and are read on to their end.
  auto NoMemory = [&](uint64_t Bytes) {
    fail(Twine(Path) + ": not enough memory to parse " + Twine(Bytes) +
         " bytes");
  };
  auto Buffer = std::make_unique<ReadBuffer>();
  if (!Buffer->reserve(static_cast<size_t>(Size) + 1))
    NoMemory(uint64_t(Size));
  size_t Length = 0;
  while (true) {
    Length += std::fread(Buffer->data() + Length, 1,
                         Buffer->capacity() - Length, Stream);
    if (std::feof(Stream) || std::ferror(Stream))
      break;
    if (Length == Buffer->capacity()) {
      // A file that grows while it is read, or whose size says nothing.
      if (Length > MaxInputBytes)
        fail(Twine("could not read file ") + Path +
             ": too large (the limit is " + Twine(MaxInputBytes) + " bytes)");
      if (!Buffer->reserve(
              std::min<size_t>(Buffer->capacity() * 2, MaxInputBytes + 1)))
        NoMemory(Length);
    }
  }
  // A short read is the file having shrunk and is accepted; a failed read is
  // not, or an unreadable file would pass as an empty interface.
  if (std::ferror(Stream))
    fail(Twine("could not read file ") + Path);
  std::fclose(Stream);
  Buffer->finish(Length);

  StringRef Text = Buffer->getBuffer();
  size_t Valid = wellFormedPrefix(Text);
  if (Valid == Text.size())
    return Buffer;
  return MemoryBuffer::getMemBufferCopy(repaired(Text, Valid));
}

void repairUTF8(std::string &Bytes) {
  size_t Valid = wellFormedPrefix(Bytes);
  if (Valid != Bytes.size())
    Bytes = repaired(Bytes, Valid);
}

} // namespace callforge
