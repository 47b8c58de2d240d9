//===- RemoteReplyTest.cpp - Framing and bounding a server's replies ------===//

#include "remote/RemoteReply.h"

#include "gtest/gtest.h"

using namespace llvm;
using namespace tovikscan;

namespace {

/// Feeds Bytes in pieces of Step bytes: "complete N" with the bytes the
/// reply took, "more" when it needs more, or "error: " and the message.
std::string frame(StringRef Bytes, ReplyLimits Limits, size_t Step) {
  ReplyFramer F(Limits);
  size_t Offset = 0;
  while (Offset < Bytes.size()) {
    StringRef Piece = Bytes.substr(Offset, Step);
    size_t Used;
    Expected<bool> Done = F.scan(Piece, Used);
    if (!Done)
      return "error: " + toString(Done.takeError());
    Offset += Used;
    if (*Done)
      return "complete " + std::to_string(Offset);
    if (Used != Piece.size())
      return "stopped early";
  }
  return "more";
}

TEST(ReplyFramer, Cases) {
  const ReplyLimits Small = {10, 100};
  struct Case {
    const char *Bytes;
    const char *Expected;
  } Cases[] = {
      // Whole replies, and where they end when more follows.
      {"+OK\r\n", "complete 5"},
      {"-MOVED 1 h:2\r\n+OK\r\n", "complete 14"},
      {":-42\r\n", "complete 6"},
      {"$5\r\nhello\r\n$1\r\n", "complete 11"},
      {"$0\r\n\r\n", "complete 6"},
      {"$-1\r\n", "complete 5"},
      {"*-1\r\n", "complete 5"},
      {"*0\r\n", "complete 4"},
      {"*2\r\n*2\r\n:1\r\n:2\r\n$1\r\nx\r\n:9\r\n", "complete 23"},
      // Not yet complete.
      {"$5\r\nhel", "more"},
      {"*2\r\n:1\r\n", "more"},
      {"+OK", "more"},
      // Refused at the header, before the payload it announces.
      {"$11\r\n", "error: a reply of 11 bytes where at most 10 were expected"},
      {"$9999999999\r\n",
       "error: a reply of 9999999999 bytes where at most 10 were expected"},
      {"*4000000000\r\n",
       "error: an array of 4000000000 elements in a reply, more than expected"},
      {"*34\r\n",
       "error: an array of 34 elements in a reply, more than expected"},
      {"*1\r\n*1\r\n*1\r\n*1\r\n*1\r\n*1\r\n*1\r\n*1\r\n",
       "error: arrays nested too deeply in a reply"},
      // Not the protocol.
      {"HTTP/1.1 200 OK\r\n", "error: a reply that is not of the protocol"},
      {"+OK\n", "error: a reply that is not of the protocol"},
      {"\r\n", "error: a reply that is not of the protocol"},
      {":12x\r\n", "error: an unreadable integer in a reply"},
      {"$-2\r\n", "error: an unreadable string length in a reply"},
      {"$99999999999999999999\r\n",
       "error: an unreadable string length in a reply"},
      {"*-7\r\n", "error: an unreadable array length in a reply"},
      {"$2\r\nabcd", "error: a string in a reply not ended by CRLF"},
  };
  for (const Case &C : Cases)
    for (size_t Step : {size_t(1), size_t(3), size_t(1000)})
      EXPECT_EQ(frame(C.Bytes, Small, Step), C.Expected)
          << C.Bytes << " in steps of " << Step;
}

TEST(ReplyFramer, LinesAndTotals) {
  // A line without an end is refused once it is longer than any reply's.
  std::string Long = "+" + std::string(ReplyFramer::MaxLine, 'a');
  EXPECT_EQ(frame(Long, {10, 1 << 20}, 1000),
            "error: a line in a reply longer than 4096 bytes");
  // Every byte counts against the total, headers included.
  EXPECT_EQ(frame("*3\r\n$4\r\nabcd\r\n$4\r\nabcd\r\n", {10, 20}, 1),
            "error: a reply of 4 bytes where at most 0 were expected");
  EXPECT_EQ(frame("+0123456789012345678\r\n", {10, 20}, 1),
            "error: a reply longer than the 20 bytes expected");
}

} // namespace
