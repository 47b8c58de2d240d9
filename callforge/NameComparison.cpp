//===- NameComparison.cpp - Names compared as the language compares them --===//

#include "NameComparison.h"
#include "llvm/ADT/StringExtras.h"
#include <cstdlib>
#include <utf8proc.h>

using namespace llvm;

namespace callforge {

std::string nameKey(StringRef Name) {
  // ASCII is already in every normalisation form.
  if (isASCII(Name))
    return Name.str();
  utf8proc_uint8_t *Normalised = nullptr;
  // The explicit size bounds the read, so Name needs no terminating NUL. On success the library
  // hands over a malloc'd buffer.
  utf8proc_ssize_t Length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t *>(Name.data()),
                   static_cast<utf8proc_ssize_t>(Name.size()), &Normalised,
                   utf8proc_option_t(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  // A negative length is an error code and leaves no buffer to free.
  if (Length < 0)
    return Name.str();
  std::string Key(reinterpret_cast<const char *>(Normalised),
                  static_cast<size_t>(Length));
  std::free(Normalised);
  return Key;
}

bool sameName(StringRef A, StringRef B) {
  if (A == B)
    return true;
  // Differing ASCII names can't be equivalent, but a mixed pair can: the Kelvin sign U+212A
  // normalises to plain K.
  if (isASCII(A) && isASCII(B))
    return false;
  return nameKey(A) == nameKey(B);
}

} // namespace callforge
