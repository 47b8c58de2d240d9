//===- RemoteCache.cpp - The compilation cache's remote tier --------------===//
//
// Layout on the server (hashes in lower-case hex):
//   tovik:v2:ac:<key hash>   the record: the key it was stored under, the
//                            compilation object's ID, the IDs and sizes of
//                            the objects it references, and its data
//   tovik:v1:obj:<id hash>   one referenced object's bytes (a leaf)
// Records name their key so that a server answering with another key's
// record is caught; records of the first layout named none and are never
// read (their prefix is v1). Objects are only their bytes, so their keys did
// not change and stay shared with clients of the first layout.
// Objects are keyed by their own hash, so they are shared between records
// and spread over a cluster's nodes; requests are grouped per node and
// pipelined, so a record costs two round trips per node whatever its size.
//
// Each thread borrows a session (one connection per node) from a pool;
// hiredis contexts are never shared between threads at once.
//
// Nothing a server sends is trusted: each request (a batch with its
// redirections and the connections it opens) has one deadline, whatever the
// pace of the bytes; every reply is framed and bounded before hiredis reads
// it (see RemoteReply.h), and checked for its type before it is used.
//
//===----------------------------------------------------------------------===//

#include "RemoteReply.h"
#include "remote/Remote.h"
#include "store/Store.h"

#include "llvm/ADT/DenseSet.h"
#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringExtras.h"
#include "llvm/CAS/BuiltinCASContext.h"
#include "llvm/CAS/BuiltinObjectHasher.h"
#include "llvm/Support/LEB128.h"
#include "llvm/Support/raw_ostream.h"

#include <hiredis/hiredis.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <vector>

using namespace llvm;
using namespace tovikscan;

static constexpr StringLiteral RecordSchema = "tovik-remote-record-v2";
static constexpr StringLiteral RecordPrefix = "tovik:v2:ac:";
static constexpr StringLiteral ObjectPrefix = "tovik:v1:obj:";
static constexpr unsigned NumSlots = 16384;
static constexpr unsigned MaxRedirections = 5;

/// A record holds output names and hashes: far below this.
static constexpr uint64_t MaxRecordBytes = 1 << 20;
/// A compilation whose outputs add up to more stays local: this is what a
/// fetch may hold in memory at once.
static constexpr uint64_t MaxCompilationBytes = uint64_t(1) << 30;
/// Status, error, integer replies and a slot map's host names.
static constexpr ReplyLimits SmallReply = {4096, 64 << 10};
/// A slot map lists at most one range per slot.
static constexpr ReplyLimits SlotMapReply = {4096, 16 << 20};
/// A bulk string's header and CRLF around a payload.
static constexpr uint64_t BulkFraming = 32;

//===----------------------------------------------------------------------===//
// Addresses, slots and keys
//===----------------------------------------------------------------------===//

std::string RemoteAddress::display() const {
  if (!SocketPath.empty())
    return "unix:" + SocketPath;
  if (StringRef(Host).contains(':'))
    return "[" + Host + "]:" + std::to_string(Port);
  return Host + ":" + std::to_string(Port);
}

static Error badAddress(const Twine &Why) {
  return createStringError(inconvertibleErrorCode(),
                           "invalid remote cache address: " + Why);
}

static bool parseNumber(StringRef Text, unsigned Max, unsigned &Out) {
  unsigned long long N;
  if (Text.empty() || getAsUnsignedInteger(Text, 10, N) || N > Max)
    return false;
  Out = N;
  return true;
}

Expected<RemoteAddress> tovikscan::parseRemoteAddress(StringRef URL) {
  RemoteAddress A;
  auto [Rest, Query] = URL.split('?');
  if (!Query.empty()) {
    for (StringRef Param : split(Query, '&')) {
      auto [Name, Value] = Param.split('=');
      if (Name != "timeout")
        return badAddress("unknown parameter '" + Name + "'");
      if (!parseNumber(Value, 600000, A.TimeoutMs) || A.TimeoutMs == 0)
        return badAddress("the timeout is not a number of milliseconds");
    }
  }
  if (Rest.consume_front("unix:")) {
    if (Rest.empty())
      return badAddress("unix: needs a socket path");
    A.SocketPath = Rest.str();
    return A;
  }
  if (!Rest.consume_front("redis://"))
    return badAddress("expected redis://HOST:PORT or unix:PATH");
  auto [Authority, Path] = Rest.split('/');
  if (size_t At = Authority.rfind('@'); At != StringRef::npos) {
    StringRef Credentials = Authority.take_front(At);
    Authority = Authority.drop_front(At + 1);
    if (!Credentials.contains(':'))
      return badAddress("credentials must read [USER]:PASSWORD@");
    auto [User, Password] = Credentials.split(':');
    A.User = User.str();
    A.Password = Password.str();
  }
  StringRef Host = Authority, Port;
  if (Authority.consume_front("[")) {
    size_t Close = Authority.find(']');
    if (Close == StringRef::npos)
      return badAddress("unterminated '[' in the host");
    Host = Authority.take_front(Close);
    Port = Authority.drop_front(Close + 1);
    if (!Port.empty() && !Port.consume_front(":"))
      return badAddress("expected ':' after the host");
  } else if (size_t Colon = Authority.find(':'); Colon != StringRef::npos) {
    Host = Authority.take_front(Colon);
    Port = Authority.drop_front(Colon + 1);
  }
  if (Host.empty())
    return badAddress("no host");
  A.Host = Host.str();
  if (!Port.empty() && (!parseNumber(Port, 65535, A.Port) || A.Port == 0))
    return badAddress("the port is not a number from 1 to 65535");
  if (!Path.empty() && !parseNumber(Path, 1u << 20, A.DB))
    return badAddress("the database is not a number");
  return A;
}

unsigned tovikscan::clusterSlot(StringRef Key) {
  if (size_t Open = Key.find('{'); Open != StringRef::npos) {
    size_t Close = Key.find('}', Open + 1);
    if (Close != StringRef::npos && Close > Open + 1)
      Key = Key.slice(Open + 1, Close);
  }
  uint16_t CRC = 0;
  for (unsigned char C : Key) {
    CRC ^= uint16_t(C) << 8;
    for (int Bit = 0; Bit < 8; ++Bit)
      CRC = (CRC & 0x8000) ? uint16_t((CRC << 1) ^ 0x1021) : uint16_t(CRC << 1);
  }
  return CRC % NumSlots;
}

std::string tovikscan::remoteRecordKey(const cas::CASID &Key) {
  return (RecordPrefix + toHex(Key.getHash(), /*LowerCase=*/true)).str();
}

std::string tovikscan::remoteObjectKey(const cas::CASID &ID) {
  return (ObjectPrefix + toHex(ID.getHash(), /*LowerCase=*/true)).str();
}

//===----------------------------------------------------------------------===//
// Records
//===----------------------------------------------------------------------===//

using Hasher = cas::BuiltinObjectHasher<cas::builtin::HasherT>;
static constexpr size_t HashSize = sizeof(cas::builtin::HashType);

namespace {
/// A record as it travels: hashes as raw bytes, the data as stored.
struct Record {
  StringRef Key;
  StringRef ID;
  SmallVector<StringRef> Refs;
  SmallVector<uint64_t> Sizes; ///< Of each referenced object.
  StringRef Data;
};
} // namespace

static std::string encodeRecord(const cas::CASID &Key, const cas::CASID &ID,
                                ArrayRef<cas::CASID> Refs,
                                ArrayRef<uint64_t> Sizes, StringRef Data) {
  std::string Out;
  raw_string_ostream OS(Out);
  encodeULEB128(RecordSchema.size(), OS);
  OS << RecordSchema << toStringRef(Key.getHash()) << toStringRef(ID.getHash());
  encodeULEB128(Refs.size(), OS);
  for (size_t I = 0; I < Refs.size(); ++I) {
    OS << toStringRef(Refs[I].getHash());
    encodeULEB128(Sizes[I], OS);
  }
  OS << Data;
  return Out;
}

static bool decodeRecord(StringRef In, Record &R) {
  auto Number = [&](uint64_t &N) {
    unsigned Len = 0;
    const char *Err = nullptr;
    N = decodeULEB128(In.bytes_begin(), &Len, In.bytes_end(), &Err);
    In = In.drop_front(Len);
    return !Err;
  };
  uint64_t N;
  if (!Number(N) || N != RecordSchema.size() || !In.consume_front(RecordSchema))
    return false;
  if (In.size() < 2 * HashSize)
    return false;
  R.Key = In.take_front(HashSize);
  R.ID = In.drop_front(HashSize).take_front(HashSize);
  In = In.drop_front(2 * HashSize);
  uint64_t Total = 0;
  if (!Number(N) || N > In.size() / (HashSize + 1))
    return false;
  for (uint64_t I = 0; I < N; ++I) {
    R.Refs.push_back(In.take_front(HashSize));
    In = In.drop_front(HashSize);
    uint64_t Size;
    if (!Number(Size) || Size > MaxCompilationBytes - Total)
      return false;
    Total += Size;
    R.Sizes.push_back(Size);
  }
  R.Data = In;
  return true;
}

static ArrayRef<uint8_t> bytes(StringRef S) { return arrayRefFromStringRef(S); }

static bool hashMatches(ArrayRef<ArrayRef<uint8_t>> Refs, StringRef Data,
                        StringRef Expected) {
  auto Hash = Hasher::hashObject(Refs, ArrayRef(Data.data(), Data.size()));
  return toStringRef(ArrayRef<uint8_t>(Hash)) == Expected;
}

//===----------------------------------------------------------------------===//
// Connections
//===----------------------------------------------------------------------===//

namespace {
struct ContextDeleter {
  void operator()(redisContext *C) const { redisFree(C); }
};
using ContextPtr = std::unique_ptr<redisContext, ContextDeleter>;
struct ReplyDeleter {
  void operator()(redisReply *R) const { freeReplyObject(R); }
};
using ReplyPtr = std::unique_ptr<redisReply, ReplyDeleter>;

struct Node {
  std::string Host;
  unsigned Port;
};

using Clock = std::chrono::steady_clock;

/// A connection to one node, and what was read past the reply being
/// framed: it belongs to the next replies and is checked against theirs.
struct Connection {
  ContextPtr C;
  std::vector<char> Buffer;
  size_t Begin = 0, End = 0;
  /// The first byte of the last reply: tells a nil array from a nil.
  char LastType = 0;
};

/// One thread's connections, indexed by node.
struct Session {
  std::vector<std::unique_ptr<Connection>> Conns;
};

static constexpr unsigned accepting(std::initializer_list<int> Types) {
  unsigned Mask = 0;
  for (int T : Types)
    Mask |= 1u << T;
  return Mask;
}

struct Command {
  SmallVector<StringRef, 4> Args;
  unsigned Slot = 0;
  ReplyLimits Limits = SmallReply;
  /// The reply types that may answer it, besides an error.
  unsigned Accept = accepting({REDIS_REPLY_STATUS});
  ReplyPtr Reply;
  int AskNode = -1;
  /// Set for a GET of a large object: a bulk string reply is read from the
  /// socket straight into Data, once, instead of through hiredis's buffer
  /// and then a reply object of its own. Reply stays null then.
  bool Direct = false;
  std::unique_ptr<char, decltype(&std::free)> Data{nullptr, &std::free};
  size_t DataSize = 0;
  /// The bulk string that answered, if any.
  std::optional<StringRef> bulk() const {
    if (Data || (Direct && !Reply))
      return StringRef(Data.get(), DataSize);
    if (Reply && Reply->type == REDIS_REPLY_STRING)
      return StringRef(Reply->str, Reply->len);
    return std::nullopt;
  }
};

/// hiredis writes with write(2): a peer that went away must not end the
/// process with SIGPIPE. The signal is blocked on this thread and any that
/// the writes raised is taken before unblocking.
class PipeSignalGuard {
public:
  PipeSignalGuard() {
    sigemptyset(&Pipe);
    sigaddset(&Pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &Pipe, &Old);
  }
  ~PipeSignalGuard() {
    sigset_t Pending;
    sigpending(&Pending);
    if (sigismember(&Pending, SIGPIPE) && !sigismember(&Old, SIGPIPE)) {
      timespec Zero = {0, 0};
      sigtimedwait(&Pipe, nullptr, &Zero);
    }
    pthread_sigmask(SIG_SETMASK, &Old, nullptr);
  }

private:
  sigset_t Pipe, Old;
};
} // namespace

static StringRef describe(const redisReply &R) {
  switch (R.type) {
  case REDIS_REPLY_STRING:
    return "a string";
  case REDIS_REPLY_ARRAY:
    return "an array";
  case REDIS_REPLY_INTEGER:
    return "an integer";
  case REDIS_REPLY_NIL:
    return "nil";
  case REDIS_REPLY_STATUS:
    return "a status";
  case REDIS_REPLY_ERROR:
    return "an error";
  }
  return "a reply of an unknown type";
}

/// Milliseconds left before Deadline, rounded up; zero once it passed.
static int millisecondsLeft(Clock::time_point Deadline) {
  auto Left =
      std::chrono::ceil<std::chrono::milliseconds>(Deadline - Clock::now());
  return Left.count() > 0 ? int(Left.count()) : 0;
}

static timeval toTimeval(int Milliseconds) {
  return {time_t(Milliseconds / 1000), suseconds_t(Milliseconds % 1000 * 1000)};
}

/// Warnings are printed once per process, each kind on its own.
static void warnOnce(std::atomic<bool> &Done, const Twine &Message) {
  if (Done.exchange(true))
    return;
  errs() << ("warning: " + Message + "\n").str();
}
static std::atomic<bool> WarnedUnavailable, WarnedDamaged, WarnedAddress;

struct RemoteCache::Impl {
  RemoteAddress Address;
  std::atomic<bool> Disabled{false};
  std::atomic<bool> Pipelining{true};

  std::mutex PoolMutex;
  std::vector<std::unique_ptr<Session>> Idle;

  std::mutex TopologyMutex;
  bool Discovered = false;
  bool Cluster = false;
  std::vector<Node> Nodes; ///< Nodes[0] is the address given.
  std::vector<int> SlotNode;

  explicit Impl(RemoteAddress A) : Address(std::move(A)) {
    Nodes.push_back({Address.Host, Address.Port});
  }

  /// The end of a request (or of connecting) that starts now.
  Clock::time_point deadline() const {
    return Clock::now() + std::chrono::milliseconds(Address.TimeoutMs);
  }

  Error failure(StringRef Where, const Twine &Why) {
    std::string Text = Why.str();
    // A server may echo what it was sent; the password never leaves here.
    if (!Address.Password.empty())
      for (size_t P; (P = Text.find(Address.Password)) != std::string::npos;)
        Text.replace(P, Address.Password.size(), "***");
    return createStringError(inconvertibleErrorCode(),
                             "remote cache " + Where + ": " + Text);
  }
  Error timedOut(StringRef Where) {
    return failure(Where,
                   "no answer within " + Twine(Address.TimeoutMs) + " ms");
  }

  /// Any failure of the remote switches it off for the rest of the process.
  void disable(Error E) {
    Disabled = true;
    warnOnce(WarnedUnavailable,
             toString(std::move(E)) + "; using the local cache only");
  }

  std::string nodeName(unsigned Index) {
    std::lock_guard<std::mutex> Lock(TopologyMutex);
    if (!Address.SocketPath.empty())
      return Address.display();
    RemoteAddress A;
    A.Host = Nodes[Index].Host;
    A.Port = Nodes[Index].Port;
    return A.display();
  }

  Error ioFailure(StringRef Where, redisContext *C) {
    StringRef Why = C->errstr;
    if (C->err == REDIS_ERR_IO &&
        (Why.contains("temporarily unavailable") || Why.contains("timed out")))
      return timedOut(Where);
    if (C->err == REDIS_ERR_EOF)
      return failure(Where, "the server closed the connection");
    return failure(Where, Why);
  }

  /// Connects to a node and logs in, all within Deadline.
  Expected<Connection *> connection(Session &S, unsigned Index,
                                    Clock::time_point Deadline) {
    if (S.Conns.size() <= Index)
      S.Conns.resize(Index + 1);
    if (S.Conns[Index])
      return S.Conns[Index].get();
    std::string Name = nodeName(Index);
    Node N;
    {
      std::lock_guard<std::mutex> Lock(TopologyMutex);
      N = Nodes[Index];
    }
    int Left = millisecondsLeft(Deadline);
    if (!Left)
      return timedOut(Name);
    timeval Timeout = toTimeval(Left);
    auto Conn = std::make_unique<Connection>();
    Conn->C.reset(
        Address.SocketPath.empty()
            ? redisConnectWithTimeout(N.Host.c_str(), N.Port, Timeout)
            : redisConnectUnixWithTimeout(Address.SocketPath.c_str(), Timeout));
    redisContext *C = Conn->C.get();
    if (!C)
      return failure(Name, "cannot make a connection");
    if (C->err)
      return C->err == REDIS_ERR_IO &&
                     StringRef(C->errstr).contains("timed out")
                 ? timedOut(Name)
                 : failure(Name, "cannot connect: " + Twine(C->errstr));
    PipeSignalGuard Guard;
    auto Login = [&](ArrayRef<StringRef> Args) -> Expected<ReplyPtr> {
      if (!append(C, Args))
        return ioFailure(Name, C);
      auto R = receive(*Conn, SmallReply, Deadline, Name);
      if (R && (*R)->type != REDIS_REPLY_STATUS &&
          (*R)->type != REDIS_REPLY_ERROR)
        return failure(Name, "unexpected reply to " + Args[0] + " (" +
                                 describe(**R) + ")");
      return R;
    };
    if (!Address.Password.empty()) {
      SmallVector<StringRef, 3> Args = {"AUTH"};
      if (!Address.User.empty())
        Args.push_back(Address.User);
      Args.push_back(Address.Password);
      auto R = Login(Args);
      if (!R)
        return R.takeError();
      if ((*R)->type == REDIS_REPLY_ERROR)
        return failure(Name, "the password was refused (" +
                                 StringRef((*R)->str, (*R)->len) + ")");
    }
    if (Address.DB != 0) {
      std::string DB = std::to_string(Address.DB);
      auto R = Login({"SELECT", DB});
      if (!R)
        return R.takeError();
      if ((*R)->type == REDIS_REPLY_ERROR)
        return failure(Name, "cannot select database " + DB + " (" +
                                 StringRef((*R)->str, (*R)->len) + ")");
    }
    S.Conns[Index] = std::move(Conn);
    return S.Conns[Index].get();
  }

  static bool append(redisContext *C, ArrayRef<StringRef> Args) {
    SmallVector<const char *, 4> Argv;
    SmallVector<size_t, 4> Lens;
    for (StringRef A : Args) {
      Argv.push_back(A.data());
      Lens.push_back(A.size());
    }
    return redisAppendCommandArgv(C, Argv.size(), Argv.data(), Lens.data()) ==
           REDIS_OK;
  }

  /// Waits until FD has something to read, failing once Deadline passed.
  Error awaitReadable(int FD, Clock::time_point Deadline, StringRef Name) {
    for (;;) {
      int Left = millisecondsLeft(Deadline);
      if (!Left)
        return timedOut(Name);
      pollfd Wait = {FD, POLLIN, 0};
      int Ready = poll(&Wait, 1, Left);
      if (Ready < 0 && errno == EINTR)
        continue;
      if (Ready < 0)
        return failure(Name, strerror(errno));
      if (Ready == 0)
        return timedOut(Name);
      return Error::success();
    }
  }

  /// Writes what is queued on C before Deadline.
  Error sendQueued(redisContext *C, Clock::time_point Deadline,
                   StringRef Name) {
    for (int Done = 0; !Done;) {
      int Left = millisecondsLeft(Deadline);
      if (!Left)
        return timedOut(Name);
      redisSetTimeout(C, toTimeval(Left));
      if (redisBufferWrite(C, &Done) != REDIS_OK)
        return ioFailure(Name, C);
    }
    return Error::success();
  }

  /// Sends what is queued, then reads one reply, all before Deadline: a
  /// server that sends a byte now and then is no longer waited for once it
  /// passed. Reads up to 1 MB at a time instead of hiredis's 16 KB: on a
  /// busy machine each read may cost a wait for the scheduler, and large
  /// objects would take thousands of them.
  Expected<ReplyPtr> receive(Connection &Conn, ReplyLimits Limits,
                             Clock::time_point Deadline, StringRef Name) {
    redisContext *C = Conn.C.get();
    if (Error E = sendQueued(C, Deadline, Name))
      return std::move(E);
    ReplyFramer Framer(Limits);
    for (;;) {
      if (Conn.Begin < Conn.End) {
        size_t Used;
        Expected<bool> Complete = Framer.scan(
            StringRef(Conn.Buffer.data() + Conn.Begin, Conn.End - Conn.Begin),
            Used);
        if (!Complete)
          return failure(Name, toString(Complete.takeError()));
        if (redisReaderFeed(C->reader, Conn.Buffer.data() + Conn.Begin, Used) !=
            REDIS_OK)
          return failure(Name, "cannot buffer a reply");
        Conn.Begin += Used;
        if (*Complete) {
          void *R = nullptr;
          if (redisGetReplyFromReader(C, &R) != REDIS_OK || !R)
            return failure(Name, "a reply that is not of the protocol");
          Conn.LastType = Framer.type();
          return ReplyPtr(static_cast<redisReply *>(R));
        }
        continue;
      }
      if (Conn.Buffer.empty())
        Conn.Buffer.resize(1 << 20);
      Expected<size_t> N = readSome(C->fd, Conn.Buffer.data(),
                                    Conn.Buffer.size(), Deadline, Name);
      if (!N)
        return N.takeError();
      Conn.Begin = 0;
      Conn.End = *N;
    }
  }

  /// Reads more of the reply stream into Conn's buffer, keeping what is
  /// there and not yet used, all before Deadline.
  Error readMore(Connection &Conn, Clock::time_point Deadline, StringRef Name) {
    redisContext *C = Conn.C.get();
    if (Conn.Buffer.empty())
      Conn.Buffer.resize(1 << 20);
    if (Conn.Begin > 0) {
      std::memmove(Conn.Buffer.data(), Conn.Buffer.data() + Conn.Begin,
                   Conn.End - Conn.Begin);
      Conn.End -= Conn.Begin;
      Conn.Begin = 0;
    }
    Expected<size_t> N =
        readSome(C->fd, Conn.Buffer.data() + Conn.End,
                 Conn.Buffer.size() - Conn.End, Deadline, Name);
    if (!N)
      return N.takeError();
    Conn.End += *N;
    return Error::success();
  }

  /// One read of at most Size bytes into Into, waiting for them until
  /// Deadline; never 0.
  Expected<size_t> readSome(int FD, char *Into, size_t Size,
                            Clock::time_point Deadline, StringRef Name) {
    for (;;) {
      if (Error E = awaitReadable(FD, Deadline, Name))
        return std::move(E);
      ssize_t N = read(FD, Into, Size);
      if (N < 0 && (errno == EINTR || errno == EAGAIN))
        continue;
      if (N == 0)
        return failure(Name, "the server closed the connection");
      if (N < 0)
        return failure(Name, strerror(errno));
      return size_t(N);
    }
  }

  /// Receives Cmd's reply. A bulk string within Cmd's limits goes into
  /// Cmd.Data: what the connection had buffered, then the rest read from
  /// the socket into place. Anything else (an error, a nil, a redirection,
  /// a string over the limits) takes the framed path into Cmd.Reply.
  Error receiveDirect(Connection &Conn, Command &Cmd,
                      Clock::time_point Deadline, StringRef Name) {
    redisContext *C = Conn.C.get();
    if (Error E = sendQueued(C, Deadline, Name))
      return std::move(E);
    // The header: "$<length>\r\n", at most 22 bytes.
    size_t LineEnd;
    for (;;) {
      StringRef Buffered(Conn.Buffer.data() + Conn.Begin,
                         Conn.End - Conn.Begin);
      LineEnd = Buffered.find("\r\n");
      if (LineEnd != StringRef::npos || Buffered.size() > 22 ||
          (!Buffered.empty() && Buffered[0] != '$'))
        break;
      if (Error E = readMore(Conn, Deadline, Name))
        return E;
    }
    StringRef Buffered(Conn.Buffer.data() + Conn.Begin, Conn.End - Conn.Begin);
    uint64_t Size;
    if (LineEnd == StringRef::npos || Buffered[0] != '$' ||
        Buffered.slice(1, LineEnd).getAsInteger(10, Size) ||
        Size > Cmd.Limits.MaxBulk || Size + LineEnd + 4 > Cmd.Limits.MaxTotal) {
      auto R = receive(Conn, Cmd.Limits, Deadline, Name);
      if (!R)
        return R.takeError();
      Cmd.Reply = std::move(*R);
      return Error::success();
    }
    // Not operator new: its out-of-memory handler ends the process.
    Cmd.Data.reset(static_cast<char *>(std::malloc(std::max<size_t>(Size, 1))));
    if (!Cmd.Data)
      return failure(Name, "not enough memory for a reply of " + Twine(Size) +
                               " bytes");
    Cmd.DataSize = Size;
    Conn.Begin += LineEnd + 2;
    size_t Have = std::min<size_t>(Size, Conn.End - Conn.Begin);
    std::memcpy(Cmd.Data.get(), Conn.Buffer.data() + Conn.Begin, Have);
    Conn.Begin += Have;
    while (Have < Size) {
      Expected<size_t> N =
          readSome(C->fd, Cmd.Data.get() + Have, Size - Have, Deadline, Name);
      if (!N)
        return N.takeError();
      Have += *N;
    }
    while (Conn.End - Conn.Begin < 2)
      if (Error E = readMore(Conn, Deadline, Name))
        return E;
    if (StringRef(Conn.Buffer.data() + Conn.Begin, 2) != "\r\n")
      return failure(Name, "a reply that is not of the protocol");
    Conn.Begin += 2;
    Conn.LastType = '$';
    return Error::success();
  }

  /// Learns whether the server is a cluster node and, if so, which node
  /// holds which slot. Done once, on the first session.
  Error discover(Session &S) {
    std::lock_guard<std::mutex> Once(DiscoverMutex);
    if (Discovered)
      return Error::success();
    Clock::time_point Deadline = deadline();
    auto Conn = connection(S, 0, Deadline);
    if (!Conn)
      return Conn.takeError();
    std::string Name = nodeName(0);
    PipeSignalGuard Guard;
    if (!append((*Conn)->C.get(), {"CLUSTER", "SLOTS"}))
      return ioFailure(Name, (*Conn)->C.get());
    auto R = receive(**Conn, SlotMapReply, Deadline, Name);
    if (!R)
      return R.takeError();
    redisReply &Map = **R;
    if (Map.type == REDIS_REPLY_ERROR) {
      StringRef Why(Map.str, Map.len);
      if (Why.starts_with("NOAUTH"))
        return failure(Name, "the server requires a password");
      // Any other refusal: a server without cluster support.
    } else if (Map.type == REDIS_REPLY_ARRAY) {
      if (!validSlotMap(Map))
        return failure(Name, "an invalid cluster slot map");
      std::lock_guard<std::mutex> Lock(TopologyMutex);
      Cluster = true;
      SlotNode.assign(NumSlots, 0);
      for (size_t I = 0; I < Map.elements; ++I) {
        redisReply *Range = Map.element[I];
        redisReply *Master = Range->element[2];
        StringRef Host(Master->element[0]->str, Master->element[0]->len);
        int Index = nodeIndexLocked(Host, Master->element[1]->integer);
        for (long long Slot = Range->element[0]->integer;
             Slot <= Range->element[1]->integer; ++Slot)
          SlotNode[Slot] = Index;
      }
    } else {
      return failure(Name, "unexpected reply to CLUSTER SLOTS (" +
                               describe(Map) + ")");
    }
    Discovered = true;
    return Error::success();
  }
  std::mutex DiscoverMutex;

  /// Ranges of slots within 0-16383, each with a master that has a host
  /// and a port from 1 to 65535; replicas are not used.
  static bool validSlotMap(const redisReply &Map) {
    for (size_t I = 0; I < Map.elements; ++I) {
      const redisReply *Range = Map.element[I];
      if (Range->type != REDIS_REPLY_ARRAY || Range->elements < 3)
        return false;
      const redisReply *From = Range->element[0], *To = Range->element[1],
                       *Master = Range->element[2];
      if (From->type != REDIS_REPLY_INTEGER ||
          To->type != REDIS_REPLY_INTEGER || From->integer < 0 ||
          From->integer > To->integer || To->integer >= NumSlots)
        return false;
      if (Master->type != REDIS_REPLY_ARRAY || Master->elements < 2 ||
          Master->element[0]->type != REDIS_REPLY_STRING ||
          Master->element[1]->type != REDIS_REPLY_INTEGER ||
          Master->element[1]->integer < 1 ||
          Master->element[1]->integer > 65535)
        return false;
    }
    return true;
  }

  /// The index of a node, added when new. An empty host is the host given.
  int nodeIndexLocked(StringRef Host, unsigned Port) {
    if (Host.empty())
      Host = Address.Host;
    for (size_t I = 0; I < Nodes.size(); ++I)
      if (Nodes[I].Host == Host && Nodes[I].Port == Port)
        return I;
    Nodes.push_back({Host.str(), Port});
    return Nodes.size() - 1;
  }

  unsigned nodeFor(const Command &C) {
    if (C.AskNode >= 0)
      return C.AskNode;
    std::lock_guard<std::mutex> Lock(TopologyMutex);
    return Cluster ? SlotNode[C.Slot] : 0;
  }

  /// Follows MOVED (the slot has a new owner) and ASK (this one request goes
  /// elsewhere). False when the reply is not a redirection.
  bool redirect(Command &C) {
    if (C.Reply->type != REDIS_REPLY_ERROR)
      return false;
    StringRef Text(C.Reply->str, C.Reply->len);
    bool Moved = Text.consume_front("MOVED ");
    if (!Moved && !Text.consume_front("ASK "))
      return false;
    auto [SlotText, Target] = Text.split(' ');
    size_t Colon = Target.rfind(':');
    unsigned Slot, Port;
    if (Colon == StringRef::npos ||
        !parseNumber(SlotText, NumSlots - 1, Slot) ||
        !parseNumber(Target.drop_front(Colon + 1), 65535, Port) || Port == 0)
      return false;
    StringRef Host = Target.take_front(Colon);
    std::lock_guard<std::mutex> Lock(TopologyMutex);
    int Index = nodeIndexLocked(Host, Port);
    if (Moved) {
      if (!Cluster) {
        Cluster = true;
        SlotNode.assign(NumSlots, 0);
      }
      SlotNode[Slot] = Index;
      C.AskNode = -1;
    } else {
      C.AskNode = Index;
    }
    C.Reply.reset();
    return true;
  }

  /// Sends every command to the node that holds its key and collects the
  /// replies, pipelined per node, all before one deadline. An error reply
  /// other than a redirection, a reply of a type the command does not
  /// accept, or any failure of a connection, fails the whole batch.
  Error run(Session &S, MutableArrayRef<Command> Cmds) {
    PipeSignalGuard Guard;
    Clock::time_point Deadline = deadline();
    std::vector<Command *> Pending;
    for (Command &C : Cmds)
      Pending.push_back(&C);
    for (unsigned Round = 0; !Pending.empty(); ++Round) {
      if (Round > MaxRedirections)
        return failure(nodeName(0), "too many cluster redirections");
      std::map<unsigned, std::vector<Command *>> ByNode;
      for (Command *C : Pending)
        ByNode[nodeFor(*C)].push_back(C);
      Pending.clear();
      bool Pipelined = Pipelining;
      for (auto &[Index, List] : ByNode) {
        auto Conn = connection(S, Index, Deadline);
        if (!Conn)
          return Conn.takeError();
        if (Pipelined)
          for (Command *C : List)
            if ((C->AskNode >= 0 && !append((*Conn)->C.get(), {"ASKING"})) ||
                !append((*Conn)->C.get(), C->Args))
              return ioFailure(nodeName(Index), (*Conn)->C.get());
      }
      for (auto &[Index, List] : ByNode) {
        Connection &Conn = *S.Conns[Index];
        std::string Name = nodeName(Index);
        for (Command *C : List) {
          bool Asking = C->AskNode >= 0;
          if (!Pipelined && ((Asking && !append(Conn.C.get(), {"ASKING"})) ||
                             !append(Conn.C.get(), C->Args)))
            return ioFailure(Name, Conn.C.get());
          if (Asking) {
            auto R = receive(Conn, SmallReply, Deadline, Name);
            if (!R)
              return R.takeError();
            if ((*R)->type != REDIS_REPLY_STATUS)
              return failure(Name, "unexpected reply to ASKING (" +
                                       describe(**R) + ")");
          }
          if (C->Direct) {
            C->Reply.reset();
            C->Data.reset();
            if (Error E = receiveDirect(Conn, *C, Deadline, Name))
              return E;
            if (!C->Reply)
              continue;
          } else {
            auto R = receive(Conn, C->Limits, Deadline, Name);
            if (!R)
              return R.takeError();
            C->Reply = std::move(*R);
          }
          if (C->Reply->type == REDIS_REPLY_NIL && Conn.LastType == '*')
            return failure(Name, "unexpected reply to " + C->Args[0] +
                                     " (a nil array)");
        }
      }
      for (auto &[Index, List] : ByNode)
        for (Command *C : List) {
          if (!C->Reply) // a bulk string read directly
            continue;
          if (redirect(*C)) {
            Pending.push_back(C);
            continue;
          }
          const redisReply &R = *C->Reply;
          if (R.type == REDIS_REPLY_ERROR)
            return failure(nodeName(Index), StringRef(R.str, R.len));
          if (!(C->Accept & (1u << R.type)))
            return failure(nodeName(Index), "unexpected reply to " +
                                                C->Args[0] + " (" +
                                                describe(R) + ")");
        }
    }
    return Error::success();
  }

  /// A session for this thread; back to the pool when done unless it failed.
  std::unique_ptr<Session> borrow() {
    std::lock_guard<std::mutex> Lock(PoolMutex);
    if (Idle.empty())
      return std::make_unique<Session>();
    auto S = std::move(Idle.back());
    Idle.pop_back();
    return S;
  }
  void giveBack(std::unique_ptr<Session> S) {
    std::lock_guard<std::mutex> Lock(PoolMutex);
    Idle.push_back(std::move(S));
  }
};

static Command makeCommand(std::initializer_list<StringRef> Args, StringRef Key,
                           unsigned Accept, ReplyLimits Limits = SmallReply) {
  Command C;
  C.Args.assign(Args.begin(), Args.end());
  C.Slot = clusterSlot(Key);
  C.Accept = Accept;
  C.Limits = Limits;
  return C;
}

//===----------------------------------------------------------------------===//
// The tier
//===----------------------------------------------------------------------===//

RemoteCache::RemoteCache(std::unique_ptr<Impl> I) : I(std::move(I)) {}
RemoteCache::~RemoteCache() = default;

std::unique_ptr<RemoteCache> RemoteCache::create(StringRef URL) {
  auto Address = parseRemoteAddress(URL);
  if (!Address) {
    warnOnce(WarnedAddress,
             toString(Address.takeError()) + "; using the local cache only");
    return nullptr;
  }
  return std::unique_ptr<RemoteCache>(
      new RemoteCache(std::make_unique<Impl>(std::move(*Address))));
}

void RemoteCache::setPipelining(bool On) { I->Pipelining = On; }

std::optional<cas::CASID> RemoteCache::fetch(tovikscan_cas_s &Local,
                                             const cas::CASID &Key) {
  if (I->Disabled)
    return std::nullopt;
  cas::ObjectStore &CAS = *Local.CAS;
  std::unique_ptr<Session> S = I->borrow();
  auto Fail = [&](Error E) -> std::optional<cas::CASID> {
    I->disable(std::move(E));
    return std::nullopt;
  };
  if (Error E = I->discover(*S))
    return Fail(std::move(E));

  std::string RecordKey = remoteRecordKey(Key);
  Command Get = makeCommand({"GET", RecordKey}, RecordKey,
                            accepting({REDIS_REPLY_STRING, REDIS_REPLY_NIL}),
                            {MaxRecordBytes, MaxRecordBytes + BulkFraming});
  if (Error E = I->run(*S, Get))
    return Fail(std::move(E));
  if (Get.Reply->type != REDIS_REPLY_STRING) {
    I->giveBack(std::move(S));
    return std::nullopt;
  }

  auto Damaged = [&](const Twine &What) -> std::optional<cas::CASID> {
    warnOnce(WarnedDamaged, "remote cache " + I->Address.display() + ": " +
                                What + " for key " + Key.toString() +
                                "; the remote entry is ignored");
    I->giveBack(std::move(S));
    return std::nullopt;
  };
  Record R;
  if (!decodeRecord(StringRef(Get.Reply->str, Get.Reply->len), R))
    return Damaged("an unreadable record");
  // A server that mixes up keys would otherwise have another key's outputs
  // stored locally under this one, for good.
  if (R.Key != toStringRef(Key.getHash()))
    return Damaged("the record of key " +
                   cas::CASID::create(&CAS.getContext(), R.Key).toString());

  // Every referenced object the local CAS lacks, fetched in one batch.
  std::vector<cas::CASID> RefIDs;
  std::vector<std::string> Keys;
  std::vector<size_t> Missing;
  for (StringRef Hash : R.Refs) {
    RefIDs.push_back(cas::CASID::create(&CAS.getContext(), Hash));
    std::optional<cas::ObjectRef> Ref = CAS.getReference(RefIDs.back());
    Expected<bool> Present = Ref ? CAS.isMaterialized(*Ref) : false;
    if (!Present)
      consumeError(Present.takeError());
    else if (*Present)
      continue;
    Missing.push_back(RefIDs.size() - 1);
    Keys.push_back(remoteObjectKey(RefIDs.back()));
  }
  std::vector<Command> Gets;
  for (size_t J = 0; J < Keys.size(); ++J) {
    uint64_t Size = R.Sizes[Missing[J]];
    Gets.push_back(makeCommand({"GET", Keys[J]}, Keys[J],
                               accepting({REDIS_REPLY_STRING, REDIS_REPLY_NIL}),
                               {Size, Size + BulkFraming}));
    Gets.back().Direct = true;
  }
  if (Error E = I->run(*S, Gets))
    return Fail(std::move(E));

  // Everything is checked before anything is stored.
  SmallVector<ArrayRef<uint8_t>> RefHashes;
  for (StringRef Hash : R.Refs)
    RefHashes.push_back(bytes(Hash));
  for (size_t J = 0; J < Gets.size(); ++J) {
    std::optional<StringRef> Bulk = Gets[J].bulk();
    if (!Bulk) {
      // Evicted or never sent: a plain miss.
      I->giveBack(std::move(S));
      return std::nullopt;
    }
    if (!hashMatches({}, *Bulk, R.Refs[Missing[J]]))
      return Damaged("object " + RefIDs[Missing[J]].toString() +
                     " does not match its ID");
  }
  if (!hashMatches(RefHashes, R.Data, R.ID))
    return Damaged("the compilation record does not match its ID");

  for (size_t J = 0; J < Gets.size(); ++J) {
    auto Stored = CAS.storeFromString({}, *Gets[J].bulk());
    // Each object's buffer goes once it is stored.
    Gets[J].Data.reset();
    Gets[J].Reply.reset();
    if (!Stored) {
      consumeError(Stored.takeError());
      I->giveBack(std::move(S));
      return std::nullopt;
    }
  }
  I->giveBack(std::move(S));
  SmallVector<cas::ObjectRef> Refs;
  for (const cas::CASID &ID : RefIDs) {
    std::optional<cas::ObjectRef> Ref = CAS.getReference(ID);
    if (!Ref)
      return std::nullopt;
    Refs.push_back(*Ref);
  }
  auto Compilation = CAS.storeFromString(Refs, R.Data);
  if (!Compilation) {
    consumeError(Compilation.takeError());
    return std::nullopt;
  }
  cas::CASID ID = CAS.getID(*Compilation);
  // A local entry that appeared meanwhile wins: put leaves it as it is.
  if (Error E = Local.Cache->put(Key, ID)) {
    consumeError(std::move(E));
    auto Existing = Local.Cache->get(Key);
    if (!Existing) {
      consumeError(Existing.takeError());
      return std::nullopt;
    }
    return *Existing;
  }
  return ID;
}

void RemoteCache::push(tovikscan_cas_s &Local, const cas::CASID &Key,
                       cas::ObjectRef CompilationRef) {
  if (I->Disabled)
    return;
  cas::ObjectStore &CAS = *Local.CAS;
  auto Compilation = CAS.getProxy(CompilationRef);
  if (!Compilation) {
    consumeError(Compilation.takeError());
    return;
  }
  std::vector<cas::ObjectProxy> Objects;
  std::vector<cas::CASID> IDs;
  std::vector<uint64_t> Sizes;
  std::vector<std::string> Keys;
  uint64_t Total = 0;
  for (size_t J = 0; J < Compilation->getNumReferences(); ++J) {
    auto Object = CAS.getProxy(Compilation->getReference(J));
    if (!Object) {
      consumeError(Object.takeError());
      return;
    }
    // The layout holds leaves only; anything deeper stays local.
    if (Object->getNumReferences() != 0)
      return;
    Objects.push_back(*Object);
    IDs.push_back(Object->getID());
    Sizes.push_back(Object->getData().size());
    Keys.push_back(remoteObjectKey(IDs.back()));
    // More than a fetch may hold: nobody could read it back.
    Total += Sizes.back();
    if (Total > MaxCompilationBytes)
      return;
  }

  std::unique_ptr<Session> S = I->borrow();
  auto Fail = [&](Error E) { I->disable(std::move(E)); };
  if (Error E = I->discover(*S))
    return Fail(std::move(E));

  // Objects never change: those the remote has are not sent again, and NX
  // keeps a concurrent writer's copy.
  std::vector<Command> Exists;
  for (const std::string &K : Keys)
    Exists.push_back(
        makeCommand({"EXISTS", K}, K, accepting({REDIS_REPLY_INTEGER})));
  if (Error E = I->run(*S, Exists))
    return Fail(std::move(E));
  std::vector<Command> Sets;
  for (size_t J = 0; J < Keys.size(); ++J) {
    long long Count = Exists[J].Reply->integer;
    if (Count != 0 && Count != 1)
      return Fail(I->failure(I->nodeName(0), "unexpected reply to EXISTS (" +
                                                 Twine(Count) + ")"));
    if (Count == 0)
      Sets.push_back(
          makeCommand({"SET", Keys[J], Objects[J].getData(), "NX"}, Keys[J],
                      accepting({REDIS_REPLY_STATUS, REDIS_REPLY_NIL})));
  }
  if (Error E = I->run(*S, Sets))
    return Fail(std::move(E));

  // The record goes last, so that whoever sees it finds its objects.
  std::string RecordKey = remoteRecordKey(Key);
  std::string Value = encodeRecord(Key, Compilation->getID(), IDs, Sizes,
                                   Compilation->getData());
  Command Set = makeCommand({"SET", RecordKey, Value}, RecordKey,
                            accepting({REDIS_REPLY_STATUS}));
  if (Error E = I->run(*S, Set))
    return Fail(std::move(E));
  I->giveBack(std::move(S));
}
