//===- FileReading.cpp - Reading the interface and reporting errors -------===//

#include "FileReading.h"

#include "llvm/ADT/Twine.h"
#include "llvm/Support/ConvertUTF.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

std::string readFile(StringRef Path) {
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

  if (std::fseek(Stream, 0, SEEK_END) != 0)
    fail(Twine("could not read file ") + Path);
  long Size = std::ftell(Stream);
  if (Size < 0)
    fail(Twine("could not read size of file ") + Path);
  std::rewind(Stream);

  std::string Text(static_cast<size_t>(Size), '\0');
  Text.resize(std::fread(Text.data(), 1, Text.size(), Stream));
  // Files whose size says nothing of their content (those of /proc report 0)
  // are read on to their end; for a regular file this is one empty read.
  while (Text.size() == static_cast<size_t>(Size) && !std::feof(Stream) &&
         !std::ferror(Stream)) {
    size_t Old = Text.size();
    Text.resize(Old + 65536);
    Text.resize(Old + std::fread(Text.data() + Old, 1, 65536, Stream));
    Size = Text.size();
  }
  // A short read is the file having shrunk and is accepted; a failed read is
  // not, or an unreadable file would pass as an empty interface.
  if (std::ferror(Stream))
    fail(Twine("could not read file ") + Path);
  std::fclose(Stream);

  repairUTF8(Text);
  return Text;
}

void repairUTF8(std::string &Bytes) {
  const UTF8 *Begin = reinterpret_cast<const UTF8 *>(Bytes.data());
  const UTF8 *End = Begin + Bytes.size();
  // Interfaces are mostly ASCII: skip it a word at a time before the
  // byte-wise validation.
  const UTF8 *Cursor = Begin;
  while (End - Cursor >= 8) {
    uint64_t Word;
    std::memcpy(&Word, Cursor, 8);
    if (Word & 0x8080808080808080ULL)
      break;
    Cursor += 8;
  }
  if (isLegalUTF8String(&Cursor, End))
    return;

  static const char Replacement[] = "\xEF\xBF\xBD";
  std::string Result;
  Result.reserve(Bytes.size() + 16);
  Result.append(Bytes.data(), Cursor - Begin);
  while (Cursor != End) {
    const UTF8 *Run = Cursor;
    if (isLegalUTF8String(&Run, End)) {
      Result.append(reinterpret_cast<const char *>(Cursor), Run - Cursor);
      break;
    }
    Result.append(reinterpret_cast<const char *>(Cursor), Run - Cursor);
    Cursor = Run;
    // Cursor starts an ill-formed sequence: one replacement stands for its
    // maximal subpart, the longest prefix that some continuation bytes could
    // still complete into a well-formed sequence (at least one byte).
    size_t Subpart = 1;
    unsigned Expected = getNumBytesForUTF8(*Cursor);
    if (Expected <= 4) {
      std::array<UTF8, 4> Probe = {0x80, 0x80, 0x80, 0x80};
      Probe[0] = Cursor[0];
      for (size_t I = 2; I < Expected && Cursor + I <= End; ++I) {
        Probe[I - 1] = Cursor[I - 1];
        if (!isLegalUTF8Sequence(Probe.data(), Probe.data() + Expected))
          break;
        Subpart = I;
      }
    }
    Result.append(Replacement, 3);
    Cursor += Subpart;
  }
  Bytes = std::move(Result);
}

} // namespace callforge
