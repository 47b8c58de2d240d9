//===- RemoteReply.cpp - Bounds on what a remote server may send ----------===//

#include "RemoteReply.h"

#include "llvm/ADT/Twine.h"

using namespace llvm;
using namespace tovikscan;

// Follows one RESP reply through whatever pieces of it scan() is given, refusing headers that
// break the protocol or the limits. scan() gathers a header in Line, header() interprets it and
// may set PayloadLeft or push an array's count on Open, and elementDone() closes arrays as their
// elements finish. This state persists between calls, so a reply may be split anywhere. Used and
// Type are never reset, so each reply needs a fresh framer.
static Error protocolError(const Twine &Why) {
  return createStringError(inconvertibleErrorCode(), Why);
}

/// A RESP integer: an optional minus sign and at most 18 digits, so that
/// no value overflows.
static bool parseInteger(StringRef Text, int64_t &N) {
  bool Negative = Text.consume_front("-");
  if (Text.empty() || Text.size() > 18 ||
      Text.find_first_not_of("0123456789") != StringRef::npos)
    return false;
  N = 0;
  for (char C : Text)
    N = N * 10 + (C - '0');
  if (Negative)
    N = -N;
  return true;
}

// A finished array is itself an element of the array around it, so the loop carries on outwards.
// With Open at {2, 1}, one element pops the 1 and lowers the 2 to 1: false, as one more is due.
bool ReplyFramer::elementDone() {
  while (!Open.empty()) {
    if (--Open.back() != 0)
      return false;
    Open.pop_back();
  }
  return true;
}

Error ReplyFramer::header(StringRef Line, bool &Done) {
  Done = false;
  char Type = Line.front();
  if (!this->Type)
    this->Type = Type;
  StringRef Rest = Line.drop_front();
  int64_t N = 0;
  switch (Type) {
  case '+':
  case '-':
    Done = elementDone();
    return Error::success();
  case ':':
    if (!parseInteger(Rest, N))
      return protocolError("an unreadable integer in a reply");
    Done = elementDone();
    return Error::success();
  case '$': {
    if (!parseInteger(Rest, N) || N < -1)
      return protocolError("an unreadable string length in a reply");
    if (N == -1) {
      Done = elementDone();
      return Error::success();
    }
    // Used never exceeds MaxTotal, so this cannot wrap. Two bytes are kept for the CRLF: with
    // MaxTotal 100 and 5 used, at most 93 are allowed.
    uint64_t Room = Limits.MaxTotal - Used;
    uint64_t Allowed = std::min(Limits.MaxBulk, Room < 2 ? 0 : Room - 2);
    if (uint64_t(N) > Allowed)
      return protocolError("a reply of " + Twine(N) + " bytes where at most " +
                           Twine(Allowed) + " were expected");
    Used += N + 2;
    // Nonzero even for an empty string, so scan() consumes its CRLF before counting the element.
    PayloadLeft = N + 2;
    return Error::success();
  }
  case '*':
    if (!parseInteger(Rest, N) || N < -1)
      return protocolError("an unreadable array length in a reply");
    // Nil and empty arrays await no elements; a pushed 0 would wrap in elementDone().
    if (N <= 0) {
      Done = elementDone();
      return Error::success();
    }
    // Each element takes at least three bytes ("+\r\n"); the reader
    // allocates the element table as soon as it sees the count.
    if (uint64_t(N) > MaxElements || uint64_t(N) * 3 > Limits.MaxTotal - Used)
      return protocolError("an array of " + Twine(N) +
                           " elements in a reply, more than expected");
    if (Open.size() >= MaxDepth)
      return protocolError("arrays nested too deeply in a reply");
    Open.push_back(N);
    return Error::success();
  default:
    return protocolError("a reply that is not of the protocol");
  }
}

Expected<bool> ReplyFramer::scan(StringRef Bytes, size_t &Consumed) {
  Consumed = 0;
  while (Consumed < Bytes.size()) {
    StringRef Rest = Bytes.drop_front(Consumed);
    if (PayloadLeft) {
      uint64_t Take = std::min<uint64_t>(PayloadLeft, Rest.size());
      PayloadLeft -= Take;
      Consumed += Take;
      if (PayloadLeft)
        return false;
      if (!Rest.take_front(Take).ends_with("\n"))
        return protocolError("a string in a reply not ended by CRLF");
      if (elementDone())
        return true;
      continue;
    }
    // Searching only the room left in Line caps a header at MaxLine bytes, even over several
    // calls.
    size_t End = Rest.take_front(MaxLine - Line.size()).find('\n');
    if (End == StringRef::npos) {
      if (Line.size() + Rest.size() >= MaxLine)
        return protocolError("a line in a reply longer than " + Twine(MaxLine) +
                             " bytes");
      Line.append(Rest);
      Consumed += Rest.size();
      return false;
    }
    Line.append(Rest.take_front(End + 1));
    Consumed += End + 1;
    // Three bytes are a type and CRLF, so header() has a first character to read.
    if (Line.size() < 3 || !StringRef(Line).ends_with("\r\n"))
      return protocolError("a reply that is not of the protocol");
    if (Line.size() > Limits.MaxTotal - Used)
      return protocolError("a reply longer than the " + Twine(Limits.MaxTotal) +
                           " bytes expected");
    Used += Line.size();
    bool Done;
    Error E = header(StringRef(Line).drop_back(2), Done);
    Line.clear();
    if (E)
      return E;
    if (Done)
      return true;
  }
  return false;
}
