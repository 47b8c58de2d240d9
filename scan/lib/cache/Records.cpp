//===- Records.cpp - Compilations recorded and queried under keys ---------===//
//
// The action cache maps a key to a compilation object: its data names the
// outputs in order, its references are their contents. What the compilation
// printed is kept as one more output, "diagnostics", present only when it
// printed something.
//
//===----------------------------------------------------------------------===//

#include "Operations.h"
#include "remote/Remote.h"

#include "llvm/ADT/StringSet.h"
#include "llvm/Support/LEB128.h"
#include "llvm/Support/raw_ostream.h"

using namespace llvm;
using namespace tovikscan;

/// Bump when the layout changes.
static constexpr StringLiteral CompilationSchema = "tovikscan-compilation-v1";

// Used where stored bytes exist but cannot be decoded, as opposed to a cache miss, which
// queryCompilation reports as a null result.
static Error malformed(const Twine &What) {
  return createStringError(inconvertibleErrorCode(),
                           "malformed cached compilation: " + What);
}

namespace {
/// Reads the length-prefixed fields written by appendText/appendNumber.
class FieldReader {
public:
  explicit FieldReader(StringRef Data) : Data(Data) {}
  bool number(uint64_t &N) {
    unsigned Len = 0;
    const char *Err = nullptr;
    // Decoding stops at the end of the data: a number that is cut off or does not fit 64 bits sets
    // Err, and nothing is consumed.
    N = decodeULEB128(Data.bytes_begin(), &Len, Data.bytes_end(), &Err);
    if (Err)
      return false;
    Data = Data.drop_front(Len);
    return true;
  }
  // The text is a view into the reader's input, not a copy, so that input must outlive it. The
  // length is checked against what remains after the prefix, because take_front would quietly
  // return a shorter text. After a failure the prefix may already be consumed, so callers give up
  // rather than read on.
  bool text(StringRef &S) {
    uint64_t N;
    if (!number(N) || N > Data.size())
      return false;
    S = Data.take_front(N);
    Data = Data.drop_front(N);
    return true;
  }
  StringRef rest() const { return Data; }

private:
  StringRef Data;
};
} // namespace

// Small numbers take one byte: 5 is stored as 05, while 300 takes two, AC 02.
static void appendNumber(std::string &Out, uint64_t N) {
  raw_string_ostream OS(Out);
  encodeULEB128(N, OS);
}

static void appendText(std::string &Out, StringRef S) {
  appendNumber(Out, S.size());
  Out += S;
}

// Stderr needs no length because it is whatever follows Stdout: "ab" and "err" give the byte 2,
// then "ab", then "err".
std::string tovikscan::encodeDiagnostics(StringRef Stdout, StringRef Stderr) {
  std::string Data;
  appendText(Data, Stdout);
  Data += Stderr;
  return Data;
}

Error tovikscan::decodeDiagnostics(StringRef Data, std::string &Stdout,
                                   std::string &Stderr) {
  FieldReader R(Data);
  StringRef Out;
  if (!R.text(Out))
    return malformed("unreadable diagnostics output");
  // Assigned only once the prefix has decoded, so a failure leaves both of the caller's strings as
  // they were.
  Stdout = Out.str();
  Stderr = R.rest().str();
  return Error::success();
}

static Expected<cas::CASID> parseKey(tovikscan_cas_s &CAS, StringRef Key) {
  auto ID = CAS.CAS->parseID(Key);
  if (!ID)
    return createStringError(inconvertibleErrorCode(),
                             "invalid cache key '" + Key +
                                 "': " + toString(ID.takeError()));
  return *ID;
}

// The diagnostics name is not accepted here, so a caller's output can never collide with the one
// recordCompilation adds itself.
static bool isRecordableKind(StringRef Name) {
  return Name == "object" || Name == "tovikmodule" || Name == "dependencies";
}

Error tovikscan::recordCompilation(
    tovikscan_cas_s &CAS, StringRef Key,
    ArrayRef<tovikscan_cache_output_content_t> Outs, StringRef Stdout,
    StringRef Stderr) {
  auto KeyID = parseKey(CAS, Key);
  if (!KeyID)
    return KeyID.takeError();

  // Adds up the payload alone, before anything is stored; names, length prefixes and the
  // compilation object are not counted.
  uint64_t Size = Stdout.size() + Stderr.size();
  for (const tovikscan_cache_output_content_t &O : Outs)
    Size += O.length;
  if (Error E = checkStoreSpace(CAS, Size))
    return E;

  std::string Data;
  appendText(Data, CompilationSchema);
  SmallVector<cas::ObjectRef> Refs;
  StringSet<> Seen;
  // Appends the name and the reference together, and only after the content is stored, so that the
  // Nth name always belongs to the Nth reference. queryCompilation pairs them by that position.
  auto Add = [&](StringRef Name, StringRef Content) -> Error {
    auto Ref = CAS.CAS->storeFromString({}, Content);
    if (!Ref)
      return storeFailure(CAS, "the " + Name + " output", Ref.takeError());
    appendText(Data, Name);
    Refs.push_back(*Ref);
    return Error::success();
  };

  // Must equal the number of Add calls below, or the query rejects the record: two outputs with
  // some Stderr text give 3, and with both texts empty 2.
  appendNumber(Data, Outs.size() + (Stdout.empty() && Stderr.empty() ? 0 : 1));
  for (const tovikscan_cache_output_content_t &O : Outs) {
    StringRef Name = O.name ? O.name : "";
    // A rejection here may come after earlier outputs were stored, but the key is still untouched,
    // since it is written last.
    if (!isRecordableKind(Name))
      return createStringError(inconvertibleErrorCode(),
                               "unknown output kind '" + Name +
                                   "' (expected object, tovikmodule or "
                                   "dependencies)");
    if (!Seen.insert(Name).second)
      return createStringError(inconvertibleErrorCode(),
                               "output kind '" + Name + "' given twice");
    // A null data pointer is recorded as empty content.
    StringRef Content =
        O.data ? StringRef(static_cast<const char *>(O.data), O.length) : "";
    if (Error E = Add(Name, Content))
      return E;
  }
  if (!Stdout.empty() || !Stderr.empty())
    if (Error E = Add(DiagnosticsOutputName, encodeDiagnostics(Stdout, Stderr)))
      return E;

  auto Compilation = CAS.CAS->storeFromString(Refs, Data);
  if (!Compilation)
    return storeFailure(CAS, "the compilation", Compilation.takeError());
  // Written only after the outputs and the compilation object are in the store, so the key never
  // names an object that was not stored first.
  if (Error E = CAS.Cache->put(*KeyID, CAS.CAS->getID(*Compilation)))
    return E;
  // The push comes after the local record is complete, and its outcome does not change the result
  // returned here.
  if (RemoteCache *Remote = cacheHandle(CAS).Remote.get())
    Remote->push(CAS, *KeyID, *Compilation);
  return Error::success();
}

Expected<std::unique_ptr<tovikscan_cached_compilation_s>>
tovikscan::queryCompilation(tovikscan_cas_s &CAS, StringRef Key,
                            bool Globally) {
  auto KeyID = parseKey(CAS, Key);
  if (!KeyID)
    return KeyID.takeError();
  auto Result = CAS.Cache->get(*KeyID, Globally);
  if (!Result)
    return Result.takeError();
  // The remote tier is asked only after a local miss; a local lookup error has already returned.
  if (!*Result)
    if (RemoteCache *Remote = cacheHandle(CAS).Remote.get())
      *Result = Remote->fetch(CAS, *KeyID);
  // A null pointer means a miss, which callers must tell apart from an error.
  if (!*Result)
    return nullptr;
  // The compilation's hash covers its outputs' IDs, so once it checks out
  // every ID it names is the one recorded.
  std::optional<cas::ObjectRef> Ref = CAS.CAS->getReference(**Result);
  // The key has an entry but its object is gone, which is an error and not a miss.
  if (!Ref)
    return createStringError(inconvertibleErrorCode(),
                             "the compilation cached for key '" + Key +
                                 "' is missing from the CAS: '" +
                                 (*Result)->toString() + "'");
  if (Error E = verifyObject(*CAS.CAS, *Ref, &CAS))
    return E;
  auto Proxy = CAS.CAS->getProxy(*Ref);
  if (!Proxy)
    return Proxy.takeError();

  FieldReader R(Proxy->getData());
  StringRef Schema;
  uint64_t Count;
  // The schema is compared before the count is read, so another layout is never interpreted.
  // Matching the count to the references keeps getReference(I) below in range.
  if (!R.text(Schema) || Schema != CompilationSchema || !R.number(Count) ||
      Count != Proxy->getNumReferences())
    return malformed("unexpected layout for key '" + Key + "'");
  auto Compilation = std::make_unique<tovikscan_cached_compilation_s>();
  Compilation->CAS = &CAS;
  for (uint64_t I = 0; I < Count; ++I) {
    StringRef Name;
    if (!R.text(Name))
      return malformed("unreadable output name for key '" + Key + "'");
    // The name is copied because it points into the proxy's data. The CAS handle is only borrowed
    // and must outlive the output.
    Compilation->Outputs.push_back({&CAS, Name.str(), Proxy->getReference(I)});
  }
  return Compilation;
}
