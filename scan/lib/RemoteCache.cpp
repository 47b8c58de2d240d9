//===- RemoteCache.cpp - The compilation cache's remote tier --------------===//
//
// Layout on the server (hashes in lower-case hex):
//   tovik:v1:ac:<key hash>   the record: the compilation object's ID, the IDs
//                            of the objects it references, and its data
//   tovik:v1:obj:<id hash>   one referenced object's bytes (a leaf)
// Objects are keyed by their own hash, so they are shared between records
// and spread over a cluster's nodes; requests are grouped per node and
// pipelined, so a record costs two round trips per node whatever its size.
//
// Each thread borrows a session (one connection per node) from a pool;
// hiredis contexts are never shared between threads at once.
//
//===----------------------------------------------------------------------===//

#include "RemoteCache.h"
#include "Internal.h"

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
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <pthread.h>
#include <unistd.h>
#include <vector>

using namespace llvm;
using namespace tovikscan;

static constexpr StringLiteral RecordSchema = "tovik-remote-record-v1";
static constexpr StringLiteral KeyPrefix = "tovik:v1:";
static constexpr unsigned NumSlots = 16384;
static constexpr unsigned MaxRedirections = 5;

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
  return (KeyPrefix + "ac:" + toHex(Key.getHash(), /*LowerCase=*/true)).str();
}

std::string tovikscan::remoteObjectKey(const cas::CASID &ID) {
  return (KeyPrefix + "obj:" + toHex(ID.getHash(), /*LowerCase=*/true)).str();
}

//===----------------------------------------------------------------------===//
// Records
//===----------------------------------------------------------------------===//

using Hasher = cas::BuiltinObjectHasher<cas::builtin::HasherT>;
static constexpr size_t HashSize = sizeof(cas::builtin::HashType);

namespace {
/// A record as it travels: hashes as raw bytes, the data as stored.
struct Record {
  StringRef ID;
  SmallVector<StringRef> Refs;
  StringRef Data;
};
} // namespace

static std::string encodeRecord(const cas::CASID &ID, ArrayRef<cas::CASID> Refs,
                                StringRef Data) {
  std::string Out;
  raw_string_ostream OS(Out);
  encodeULEB128(RecordSchema.size(), OS);
  OS << RecordSchema << toStringRef(ID.getHash());
  encodeULEB128(Refs.size(), OS);
  for (const cas::CASID &Ref : Refs)
    OS << toStringRef(Ref.getHash());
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
  if (In.size() < HashSize)
    return false;
  R.ID = In.take_front(HashSize);
  In = In.drop_front(HashSize);
  if (!Number(N) || N > In.size() / HashSize)
    return false;
  for (uint64_t I = 0; I < N; ++I) {
    R.Refs.push_back(In.take_front(HashSize));
    In = In.drop_front(HashSize);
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

/// One thread's connections, indexed by node.
struct Session {
  std::vector<ContextPtr> Conns;
};

struct Command {
  SmallVector<StringRef, 4> Args;
  unsigned Slot = 0;
  ReplyPtr Reply;
  int AskNode = -1;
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

/// Warnings are printed once per process, each kind on its own.
static void warnOnce(std::atomic<bool> &Done, const Twine &Message) {
  if (Done.exchange(true))
    return;
  errs() << ("warning: " + Message + "\n").str();
}
static std::atomic<bool> WarnedUnavailable, WarnedDamaged, WarnedAddress;

struct RemoteCache::Impl {
  RemoteAddress Address;
  timeval Timeout;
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
    Timeout = {time_t(Address.TimeoutMs / 1000),
               suseconds_t(Address.TimeoutMs % 1000 * 1000)};
    Nodes.push_back({Address.Host, Address.Port});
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
      return failure(Where,
                     "no answer within " + Twine(Address.TimeoutMs) + " ms");
    if (C->err == REDIS_ERR_EOF)
      return failure(Where, "the server closed the connection");
    return failure(Where, Why);
  }

  Expected<redisContext *> connection(Session &S, unsigned Index) {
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
    ContextPtr C(
        Address.SocketPath.empty()
            ? redisConnectWithTimeout(N.Host.c_str(), N.Port, Timeout)
            : redisConnectUnixWithTimeout(Address.SocketPath.c_str(), Timeout));
    if (!C)
      return failure(Name, "cannot make a connection");
    if (C->err)
      return failure(Name, "cannot connect: " + Twine(C->errstr));
    redisSetTimeout(C.get(), Timeout);
    PipeSignalGuard Guard;
    if (!Address.Password.empty()) {
      SmallVector<StringRef, 3> Args = {"AUTH"};
      if (!Address.User.empty())
        Args.push_back(Address.User);
      Args.push_back(Address.Password);
      auto R = command(C.get(), Args);
      if (!R)
        return ioFailure(Name, C.get());
      if (R->type == REDIS_REPLY_ERROR)
        return failure(Name, "the password was refused (" +
                                 StringRef(R->str, R->len) + ")");
    }
    if (Address.DB != 0) {
      std::string DB = std::to_string(Address.DB);
      auto R = command(C.get(), {"SELECT", DB});
      if (!R)
        return ioFailure(Name, C.get());
      if (R->type == REDIS_REPLY_ERROR)
        return failure(Name, "cannot select database " + DB + " (" +
                                 StringRef(R->str, R->len) + ")");
    }
    S.Conns[Index] = std::move(C);
    return S.Conns[Index].get();
  }

  static ReplyPtr command(redisContext *C, ArrayRef<StringRef> Args) {
    if (!append(C, Args))
      return nullptr;
    return receive(C);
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
  /// redisGetReply, but reading up to 1 MB at a time instead of 16 KB: on
  /// a busy machine each read may cost a wait for the scheduler, and large
  /// objects would take thousands of them.
  static ReplyPtr receive(redisContext *C) {
    void *R = nullptr;
    if (redisGetReplyFromReader(C, &R) != REDIS_OK)
      return nullptr;
    if (!R) {
      int Done = 0;
      do
        if (redisBufferWrite(C, &Done) != REDIS_OK)
          return nullptr;
      while (!Done);
    }
    static thread_local std::vector<char> Buffer(1 << 20);
    while (!R) {
      ssize_t N = read(C->fd, Buffer.data(), Buffer.size());
      if (N < 0 && errno == EINTR)
        continue;
      if (N <= 0) {
        // The same errors as hiredis's own reads.
        C->err = N == 0 ? REDIS_ERR_EOF : REDIS_ERR_IO;
        snprintf(C->errstr, sizeof(C->errstr), "%s",
                 N == 0 ? "Server closed the connection" : strerror(errno));
        return nullptr;
      }
      if (redisReaderFeed(C->reader, Buffer.data(), N) != REDIS_OK ||
          redisGetReplyFromReader(C, &R) != REDIS_OK)
        return nullptr;
    }
    return ReplyPtr(static_cast<redisReply *>(R));
  }

  /// Learns whether the server is a cluster node and, if so, which node
  /// holds which slot. Done once, on the first session.
  Error discover(Session &S) {
    std::lock_guard<std::mutex> Once(DiscoverMutex);
    if (Discovered)
      return Error::success();
    auto C = connection(S, 0);
    if (!C)
      return C.takeError();
    PipeSignalGuard Guard;
    auto R = command(*C, {"CLUSTER", "SLOTS"});
    if (!R)
      return ioFailure(nodeName(0), *C);
    if (R->type == REDIS_REPLY_ERROR) {
      StringRef Why(R->str, R->len);
      if (Why.starts_with("NOAUTH"))
        return failure(nodeName(0), "the server requires a password");
      // Any other refusal: a server without cluster support.
    } else if (R->type == REDIS_REPLY_ARRAY) {
      std::lock_guard<std::mutex> Lock(TopologyMutex);
      Cluster = true;
      SlotNode.assign(NumSlots, 0);
      for (size_t I = 0; I < R->elements; ++I) {
        redisReply *Range = R->element[I];
        if (Range->type != REDIS_REPLY_ARRAY || Range->elements < 3 ||
            Range->element[2]->type != REDIS_REPLY_ARRAY ||
            Range->element[2]->elements < 2)
          continue;
        redisReply *Master = Range->element[2];
        StringRef Host(Master->element[0]->str, Master->element[0]->len);
        int Index = nodeIndexLocked(Host, Master->element[1]->integer);
        for (long long Slot = Range->element[0]->integer;
             Slot <= Range->element[1]->integer && Slot < NumSlots; ++Slot)
          if (Slot >= 0)
            SlotNode[Slot] = Index;
      }
    }
    Discovered = true;
    return Error::success();
  }
  std::mutex DiscoverMutex;

  /// The index of a node, added when new. An empty host is the host given.
  int nodeIndexLocked(StringRef Host, long long Port) {
    if (Host.empty())
      Host = Address.Host;
    for (size_t I = 0; I < Nodes.size(); ++I)
      if (Nodes[I].Host == Host && Nodes[I].Port == Port)
        return I;
    Nodes.push_back({Host.str(), unsigned(Port)});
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
        !parseNumber(Target.drop_front(Colon + 1), 65535, Port))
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
  /// replies, pipelined per node. An error reply other than a redirection,
  /// or any failure of a connection, fails the whole batch.
  Error run(Session &S, MutableArrayRef<Command> Cmds) {
    PipeSignalGuard Guard;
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
        auto Conn = connection(S, Index);
        if (!Conn)
          return Conn.takeError();
        if (Pipelined)
          for (Command *C : List)
            if ((C->AskNode >= 0 && !append(*Conn, {"ASKING"})) ||
                !append(*Conn, C->Args))
              return ioFailure(nodeName(Index), *Conn);
      }
      for (auto &[Index, List] : ByNode) {
        redisContext *Conn = S.Conns[Index].get();
        for (Command *C : List) {
          bool Asking = C->AskNode >= 0;
          if (!Pipelined &&
              ((Asking && !append(Conn, {"ASKING"})) || !append(Conn, C->Args)))
            return ioFailure(nodeName(Index), Conn);
          if (Asking && !receive(Conn))
            return ioFailure(nodeName(Index), Conn);
          C->Reply = receive(Conn);
          if (!C->Reply)
            return ioFailure(nodeName(Index), Conn);
        }
      }
      for (auto &[Index, List] : ByNode)
        for (Command *C : List) {
          if (redirect(*C)) {
            Pending.push_back(C);
            continue;
          }
          if (C->Reply->type == REDIS_REPLY_ERROR)
            return failure(nodeName(Index),
                           StringRef(C->Reply->str, C->Reply->len));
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

static Command makeCommand(std::initializer_list<StringRef> Args,
                           StringRef Key) {
  Command C;
  C.Args.assign(Args.begin(), Args.end());
  C.Slot = clusterSlot(Key);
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
  Command Get = makeCommand({"GET", RecordKey}, RecordKey);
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
  for (const std::string &K : Keys)
    Gets.push_back(makeCommand({"GET", K}, K));
  if (Error E = I->run(*S, Gets))
    return Fail(std::move(E));

  // Everything is checked before anything is stored.
  SmallVector<ArrayRef<uint8_t>> RefHashes;
  for (StringRef Hash : R.Refs)
    RefHashes.push_back(bytes(Hash));
  for (size_t J = 0; J < Gets.size(); ++J) {
    redisReply *Reply = Gets[J].Reply.get();
    if (Reply->type != REDIS_REPLY_STRING) {
      // Evicted or never sent: a plain miss.
      I->giveBack(std::move(S));
      return std::nullopt;
    }
    if (!hashMatches({}, StringRef(Reply->str, Reply->len), R.Refs[Missing[J]]))
      return Damaged("object " + RefIDs[Missing[J]].toString() +
                     " does not match its ID");
  }
  if (!hashMatches(RefHashes, R.Data, R.ID))
    return Damaged("the compilation record does not match its ID");

  for (size_t J = 0; J < Gets.size(); ++J) {
    redisReply *Reply = Gets[J].Reply.get();
    auto Stored = CAS.storeFromString({}, StringRef(Reply->str, Reply->len));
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
  std::vector<std::string> Keys;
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
    Keys.push_back(remoteObjectKey(IDs.back()));
  }

  std::unique_ptr<Session> S = I->borrow();
  auto Fail = [&](Error E) { I->disable(std::move(E)); };
  if (Error E = I->discover(*S))
    return Fail(std::move(E));

  // Objects never change: those the remote has are not sent again, and NX
  // keeps a concurrent writer's copy.
  std::vector<Command> Exists;
  for (const std::string &K : Keys)
    Exists.push_back(makeCommand({"EXISTS", K}, K));
  if (Error E = I->run(*S, Exists))
    return Fail(std::move(E));
  std::vector<Command> Sets;
  for (size_t J = 0; J < Keys.size(); ++J)
    if (Exists[J].Reply->type != REDIS_REPLY_INTEGER ||
        Exists[J].Reply->integer == 0)
      Sets.push_back(
          makeCommand({"SET", Keys[J], Objects[J].getData(), "NX"}, Keys[J]));
  if (Error E = I->run(*S, Sets))
    return Fail(std::move(E));

  // The record goes last, so that whoever sees it finds its objects.
  std::string RecordKey = remoteRecordKey(Key);
  std::string Value =
      encodeRecord(Compilation->getID(), IDs, Compilation->getData());
  Command Set = makeCommand({"SET", RecordKey, Value}, RecordKey);
  if (Error E = I->run(*S, Set))
    return Fail(std::move(E));
  I->giveBack(std::move(S));
}
