//===- RemoteReply.h - Bounds on what a remote server may send ---*- C++
//-*-===//
//
// hiredis's reader accepts a reply of any size and buffers it whole: a
// declared length of ten gigabytes, an array of four billion elements or a
// line without an end are all read for as long as the server sends them.
// ReplyFramer sees each byte before the reader does and stops at the first
// header that exceeds its limits, before the payload it announces is read.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIKSCAN_REMOTEREPLY_H
#define TOVIKSCAN_REMOTEREPLY_H

#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/Error.h"

#include <cstdint>
#include <string>

namespace tovikscan {

/// What one reply may hold.
struct ReplyLimits {
  uint64_t MaxBulk;  ///< The longest bulk string.
  uint64_t MaxTotal; ///< All the reply's bytes, headers included.
};

/// Finds where one RESP2 reply ends, checking it as it goes. Fed the bytes
/// in any pieces; each call consumes what belongs to the current reply.
class ReplyFramer {
public:
  /// Deeper arrays are refused by hiredis too.
  static constexpr unsigned MaxDepth = 7;
  static constexpr uint64_t MaxElements = 1 << 18;
  static constexpr size_t MaxLine = 4096;

  explicit ReplyFramer(ReplyLimits Limits) : Limits(Limits) {}

  /// Scans the start of Bytes; Consumed is how many belong to this reply,
  /// all of them unless it is complete. True once the reply is complete,
  /// false when it needs more bytes.
  llvm::Expected<bool> scan(llvm::StringRef Bytes, size_t &Consumed);

  /// The type of the reply as sent: hiredis reads a nil array as a nil.
  char type() const { return Type; }

private:
  llvm::Error header(llvm::StringRef Line, bool &Done);
  bool elementDone();

  ReplyLimits Limits;
  uint64_t Used = 0;
  uint64_t PayloadLeft = 0; ///< Of a bulk string, with its CRLF.
  std::string Line;         ///< The header line read so far.
  char Type = 0;
  llvm::SmallVector<uint64_t, 8> Open; ///< Elements still due per array.
};

} // namespace tovikscan

#endif // TOVIKSCAN_REMOTEREPLY_H
