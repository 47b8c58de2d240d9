//===- Strings.cpp - Strings handed out by libtovikscan -------------------===//

#include "store/Store.h"

#include <cstdlib>
#include <cstring>

using namespace llvm;

// The length leaves out the terminator: "abc" takes 4 bytes and reports 3.
tovikscan_string_ref_t tovikscan::createString(StringRef Text) {
  char *Data = static_cast<char *>(std::malloc(Text.size() + 1));
  if (!Data)
    return emptyString();
  // An empty StringRef may hold a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (!Text.empty())
    std::memcpy(Data, Text.data(), Text.size());
  Data[Text.size()] = '\0';
  return {Data, Text.size()};
}

void tovikscan::reportError(Error E, tovikscan_string_ref_t *Out) {
  // Runs even when Out is null, because an Error destroyed unhandled aborts in checked LLVM
  // builds.
  std::string Message = toString(std::move(E));
  reportError(StringRef(Message), Out);
}

void tovikscan::reportError(StringRef Message, tovikscan_string_ref_t *Out) {
  // The old value is overwritten unfreed, since it may be uninitialised.
  if (Out)
    *Out = createString(Message);
}

Error tovikscan::storeFailure(const tovikscan_cas_s &CAS, const Twine &What,
                              Error Cause) {
  std::string Where = CAS.Path.empty() ? std::string("the in-memory CAS")
                                       : "the CAS at '" + CAS.Path + "'";
  return createStringError(inconvertibleErrorCode(),
                           "cannot store " + What + " in " + Where + ": " +
                               toString(std::move(Cause)));
}

void tovikscan_string_dispose(tovikscan_string_ref_t String) {
  std::free(const_cast<void *>(String.data));
}

void tovikscan_string_set_dispose(tovikscan_string_set_t *Set) {
  if (!Set)
    return;
  for (uint64_t I = 0; I < Set->count; ++I)
    tovikscan_string_dispose(Set->strings[I]);
  // The array and the set must come from new[] and new, unlike their strings, which are released
  // with free.
  delete[] Set->strings;
  delete Set;
}
