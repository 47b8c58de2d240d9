//===- KeySchema.cpp - What a cache key covers ----------------------------===//
//
// A key is the ID of a CAS object whose data is the invocation in canonical
// form (every field length-prefixed; output paths left out, since where a
// compilation writes does not change what it produces; paths remapped by
// -cache-prefix-map) plus the chosen input's position, and whose one
// reference is the root: the tree of every file the compilation reads
// itself. What its imports read enters through their keys, which the line
// names (-module-cache-key), so a change anywhere below a module changes
// its key.
//
//===----------------------------------------------------------------------===//

#include "frontend/Frontend.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/Support/LEB128.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/raw_ostream.h"

using namespace llvm;
using namespace tovikscan;

namespace {

/// Bump when the layout below changes: old keys must stop matching.
constexpr StringLiteral KeySchema = "tovikscan-cache-key-v2";
constexpr StringLiteral BinaryKeySchema = "tovikscan-binary-module-key-v1";

class KeyWriter {
public:
  explicit KeyWriter(const PrefixMap &Map) : Map(Map) {}
  void number(uint64_t N) { encodeULEB128(N, OS); }
  void text(StringRef S) {
    number(S.size());
    OS << S;
  }
  void argument(StringRef S) {
    if (Map.empty())
      return text(S);
    text(Map.remapArgument(S));
  }
  void arguments(ArrayRef<std::string> List) {
    number(List.size());
    for (const std::string &S : List)
      argument(S);
  }
  std::string &data() { return Data; }

private:
  const PrefixMap &Map;
  std::string Data;
  raw_string_ostream OS{Data};
};

} // namespace

PrefixMap::PrefixMap(ArrayRef<std::pair<std::string, std::string>> Pairs) {
  for (auto [Old, New] : Pairs) {
    // A trailing separator is no part of the prefix: /a/ maps as /a.
    while (Old.size() > 1 && sys::path::is_separator(Old.back()))
      Old.pop_back();
    while (New.size() > 1 && sys::path::is_separator(New.back()))
      New.pop_back();
    Entries.emplace_back(std::move(Old), std::move(New));
  }
  // Longest first; among equals, the first given.
  llvm::stable_sort(Entries, [](const auto &A, const auto &B) {
    return A.first.size() > B.first.size();
  });
}

Expected<PrefixMap> PrefixMap::of(const FrontendInvocation &Inv) {
  for (StringRef Arg : Inv.Malformed)
    if (Arg.consume_front("-cache-prefix-map "))
      return createStringError(inconvertibleErrorCode(),
                               "invalid -cache-prefix-map '" + Arg +
                                   "': expected OLD=NEW");
  return PrefixMap(Inv.CachePrefixMap);
}

bool PrefixMap::remapInto(StringRef Path, std::string &Out) const {
  for (const auto &[Old, New] : Entries) {
    if (!Path.starts_with(Old))
      continue;
    StringRef Rest = Path.drop_front(Old.size());
    if (!Rest.empty() && !sys::path::is_separator(Rest.front()) &&
        !sys::path::is_separator(Old.back()))
      continue;
    Out = New;
    if (!Rest.empty() && sys::path::is_separator(Rest.front()) &&
        !New.empty() && sys::path::is_separator(New.back()))
      Rest = Rest.drop_front();
    Out += Rest;
    return true;
  }
  return false;
}

std::string PrefixMap::remap(StringRef Path) const {
  std::string Out;
  if (remapInto(Path, Out))
    return Out;
  return Path.str();
}

std::string PrefixMap::remapArgument(StringRef Arg) const {
  std::string Out;
  if (remapInto(Arg, Out))
    return Out;
  // After any '=': -fmodule-file=NAME=PATH holds its path after the second.
  for (size_t Eq = Arg.find('='); Eq != StringRef::npos;
       Eq = Arg.find('=', Eq + 1))
    if (remapInto(Arg.drop_front(Eq + 1), Out))
      return (Arg.take_front(Eq + 1) + Out).str();
  if (Arg.size() > 2 && Arg[0] == '-' && Arg[1] != '-' &&
      remapInto(Arg.drop_front(2), Out))
    return (Arg.take_front(2) + Out).str();
  return Arg.str();
}

Expected<cas::ObjectRef>
tovikscan::storeKeyObject(cas::ObjectStore &CAS, const FrontendInvocation &Inv,
                          const PrefixMap &Map, size_t InputIndex,
                          cas::ObjectRef Root) {
  KeyWriter W(Map);
  W.text(KeySchema);
  W.text(Inv.ModuleName);
  W.arguments(Inv.SearchPaths);
  W.argument(Inv.BridgingHeader);
  W.arguments(Inv.LinkLibraries);
  W.arguments(Inv.Flags);
  W.arguments(Inv.ModuleCacheKeys);
  W.arguments(Inv.Inputs);
  W.number(InputIndex);
  return CAS.storeFromString({Root}, W.data());
}

Expected<cas::ObjectRef> tovikscan::storeBinaryModuleKey(cas::ObjectStore &CAS,
                                                         StringRef Name,
                                                         cas::ObjectRef Root) {
  PrefixMap None;
  KeyWriter W(None);
  W.text(BinaryKeySchema);
  W.text(Name);
  return CAS.storeFromString({Root}, W.data());
}
