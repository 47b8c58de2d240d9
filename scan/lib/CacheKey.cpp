//===- CacheKey.cpp - Cache keys of front-end invocations -----------------===//
//
// A key is the ID of a CAS object whose data is the invocation in canonical
// form (every field length-prefixed, output paths left out, since where a
// compilation writes does not change what it produces) plus the chosen
// input's position, and whose one reference is the input's content.
//
//===----------------------------------------------------------------------===//

#include "FrontendArgs.h"
#include "Internal.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/Support/LEB128.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/raw_ostream.h"

using namespace llvm;
using namespace tovikscan;

namespace {

/// Bump when the layout below changes: old keys must stop matching.
constexpr StringLiteral KeySchema = "tovikscan-cache-key-v1";

// Builds the data of a key object. Lengths and counts go before the bytes, so different field
// lists cannot run together into the same data: "ab", "c" is written 02 ab 01 c, while "a", "bc"
// is 01 a 02 bc.
class KeyWriter {
public:
  void number(uint64_t N) { encodeULEB128(N, OS); }
  void text(StringRef S) {
    number(S.size());
    OS << S;
  }
  // The count marks where a list ends. Without it, the last item of one list could be read as the
  // first field that follows it, and two different invocations could share a key.
  void texts(ArrayRef<std::string> List) {
    number(List.size());
    for (const std::string &S : List)
      text(S);
  }
  std::string &data() { return Data; }

private:
  std::string Data;
  // Must stay below Data: members are initialised in declaration order, and this stream writes
  // into that string.
  raw_string_ostream OS{Data};
};

} // namespace

// InputIndex must be below the number of inputs; it is not checked here, and both callers ensure
// it. Computing a key also writes to the CAS, since the input's content and the key object are
// both stored.
static Expected<std::string> computeKey(tovikscan_cas_s &CAS,
                                        const FrontendInvocation &Inv,
                                        size_t InputIndex) {
  StringRef Input = Inv.Inputs[InputIndex];
  auto Buffer = readRegularFile(Input);
  if (!Buffer)
    return createStringError(inconvertibleErrorCode(),
                             "cannot read input '" + Input +
                                 "': " + toString(Buffer.takeError()));
  // Checked against the input's size before the content is stored, so a lack of space is reported
  // first.
  if (Error E = checkStoreSpace(CAS, (*Buffer)->getBufferSize()))
    return E;
  auto Content = CAS.CAS->storeFromString({}, (*Buffer)->getBuffer());
  if (!Content)
    return storeFailure(CAS, "input '" + Input + "'", Content.takeError());

  KeyWriter W;
  // The order of these writes is part of the key. Moving, adding or dropping one changes the data
  // for every invocation and calls for a new KeySchema.
  W.text(KeySchema);
  W.text(Inv.ModuleName);
  W.texts(Inv.SearchPaths);
  W.text(Inv.BridgingHeader);
  W.texts(Inv.LinkLibraries);
  W.texts(Inv.Flags);
  W.texts(Inv.Inputs);
  // Separates inputs of the same command line. With a and b holding equal bytes, the lists and the
  // content reference are the same, and only position 0 or 1 makes their keys differ.
  W.number(InputIndex);
  // The content enters as a reference, so an edit to the input changes the content's ID and with
  // it the key. The other inputs enter by path only.
  auto Key = CAS.CAS->storeFromString({*Content}, W.data());
  if (!Key)
    return storeFailure(CAS, "the key of input '" + Input + "'",
                        Key.takeError());
  // This printed form is what parseKey in the cache functions turns back into an ID.
  return CAS.CAS->getID(*Key).toString();
}

// The shared ending of both key functions. An error converts to a failed Expected, so failures
// from parsing and lookup take the same way out as those from computeKey: reported through Error,
// with an empty string returned.
static tovikscan_string_ref_t finishKey(Expected<std::string> Key,
                                        tovikscan_string_ref_t *Error) {
  if (!Key) {
    reportError(Key.takeError(), Error);
    return emptyString();
  }
  return createString(*Key);
}

tovikscan_string_ref_t
tovikscan_cache_compute_key(tovikscan_cas_t CAS, int Argc, const char **Argv,
                            const char *Input, tovikscan_string_ref_t *Error) {
  clearError(Error);
  // A negative Argc is treated as 0, because converted to a size it would become a huge count.
  auto Inv = parseFrontendArgs(ArrayRef(Argv, Argc > 0 ? Argc : 0), false);
  if (!Inv)
    return finishKey(Inv.takeError(), Error);
  StringRef Name = Input ? Input : "";
  // Compares the exact text and takes the first match. For inputs a, b, a the name "a" gives
  // position 0; position 2 can be reached only through the function that takes an index.
  auto It = find(Inv->Inputs, Name);
  if (It == Inv->Inputs.end())
    return finishKey(createStringError(inconvertibleErrorCode(),
                                       "input '" + Name +
                                           "' is not an input of the "
                                           "command line"),
                     Error);
  return finishKey(computeKey(*CAS, *Inv, It - Inv->Inputs.begin()), Error);
}

tovikscan_string_ref_t tovikscan_cache_compute_key_from_input_index(
    tovikscan_cas_t CAS, int Argc, const char **Argv, uint32_t InputIndex,
    tovikscan_string_ref_t *Error) {
  clearError(Error);
  auto Inv = parseFrontendArgs(ArrayRef(Argv, Argc > 0 ? Argc : 0), false);
  if (!Inv)
    return finishKey(Inv.takeError(), Error);
  // Guards the unchecked access in computeKey. With 2 inputs the valid positions are 0 and 1, so 2
  // is already refused.
  if (InputIndex >= Inv->Inputs.size())
    return finishKey(createStringError(inconvertibleErrorCode(),
                                       "input index " + Twine(InputIndex) +
                                           " is out of range: the command "
                                           "line has " +
                                           Twine(Inv->Inputs.size()) +
                                           " inputs"),
                     Error);
  return finishKey(computeKey(*CAS, *Inv, InputIndex), Error);
}
