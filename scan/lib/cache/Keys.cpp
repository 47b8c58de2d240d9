//===- Keys.cpp - Cache keys of front-end invocations ---------------------===//
//
// The input's content is stored, and the key object made from it by the key
// schema.
//
//===----------------------------------------------------------------------===//

#include "Operations.h"

using namespace llvm;
using namespace tovikscan;

Expected<std::string> tovikscan::computeKey(tovikscan_cas_s &CAS,
                                            const FrontendInvocation &Inv,
                                            size_t InputIndex) {
  StringRef Input = Inv.Inputs[InputIndex];
  auto Buffer = readRegularFile(Input);
  if (!Buffer)
    return createStringError(inconvertibleErrorCode(),
                             "cannot read input '" + Input +
                                 "': " + toString(Buffer.takeError()));
  if (Error E = checkStoreSpace(CAS, (*Buffer)->getBufferSize()))
    return E;
  auto Content = CAS.CAS->storeFromString({}, (*Buffer)->getBuffer());
  if (!Content)
    return storeFailure(CAS, "input '" + Input + "'", Content.takeError());

  auto Key = storeKeyObject(*CAS.CAS, Inv, InputIndex, *Content);
  if (!Key)
    return storeFailure(CAS, "the key of input '" + Input + "'",
                        Key.takeError());
  return CAS.CAS->getID(*Key).toString();
}
