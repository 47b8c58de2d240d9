//===- KeySchema.cpp - What a cache key covers ----------------------------===//
//
// A key is the ID of a CAS object whose data is the invocation in canonical
// form (every field length-prefixed, output paths left out, since where a
// compilation writes does not change what it produces) plus the chosen
// input's position, and whose one reference is the input's content.
//
//===----------------------------------------------------------------------===//

#include "frontend/Frontend.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/Support/LEB128.h"
#include "llvm/Support/raw_ostream.h"

using namespace llvm;
using namespace tovikscan;

namespace {

/// Bump when the layout below changes: old keys must stop matching.
constexpr StringLiteral KeySchema = "tovikscan-cache-key-v1";

class KeyWriter {
public:
  void number(uint64_t N) { encodeULEB128(N, OS); }
  void text(StringRef S) {
    number(S.size());
    OS << S;
  }
  void texts(ArrayRef<std::string> List) {
    number(List.size());
    for (const std::string &S : List)
      text(S);
  }
  std::string &data() { return Data; }

private:
  std::string Data;
  raw_string_ostream OS{Data};
};

} // namespace

Expected<cas::ObjectRef>
tovikscan::storeKeyObject(cas::ObjectStore &CAS, const FrontendInvocation &Inv,
                          size_t InputIndex, cas::ObjectRef Content) {
  KeyWriter W;
  W.text(KeySchema);
  W.text(Inv.ModuleName);
  W.texts(Inv.SearchPaths);
  W.text(Inv.BridgingHeader);
  W.texts(Inv.LinkLibraries);
  W.texts(Inv.Flags);
  W.texts(Inv.Inputs);
  W.number(InputIndex);
  return CAS.storeFromString({Content}, W.data());
}
