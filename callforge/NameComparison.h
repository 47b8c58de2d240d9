//===- NameComparison.h - Names compared as the language compares them -*- C++
//-*-===//
//
// Names are equal when they are canonically equivalent Unicode strings: a
// precomposed letter matches the base letter followed by its combining mark.
// Only the comparison is normalised; names are always written as they stand.
//
//===----------------------------------------------------------------------===//

#ifndef CALLFORGE_NAMECOMPARISON_H
#define CALLFORGE_NAMECOMPARISON_H

#include "llvm/ADT/StringRef.h"
#include <string>

namespace callforge {

/// The name in Unicode normalisation form C: a key under which canonically
/// equivalent names meet. ASCII text and text that is not well-formed UTF-8
/// are their own key.
std::string nameKey(llvm::StringRef Name);

/// Whether two names are canonically equivalent; ASCII names compare by
/// bytes.
bool sameName(llvm::StringRef A, llvm::StringRef B);

} // namespace callforge

#endif // CALLFORGE_NAMECOMPARISON_H
