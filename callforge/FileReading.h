//===- FileReading.h - Reading the interface and reporting errors -*- C++ -*-=//
//
// The generator's only failure path: one "error: " line on standard error and
// exit status 1, before anything reaches standard output.
//
//===----------------------------------------------------------------------===//

#ifndef CALLFORGE_FILEREADING_H
#define CALLFORGE_FILEREADING_H

#include "llvm/ADT/StringRef.h"
#include "llvm/Support/MemoryBuffer.h"
#include <cstdint>
#include <memory>
#include <string>

namespace callforge {

/// Writes "error: " + Message + "\n" to standard error with one fputs.
/// Neither flushes nor exits.
void printError(llvm::StringRef Message);

/// Interfaces larger than this are refused: the tree's offsets are 32-bit,
/// and peak memory stays a small multiple of what is accepted.
constexpr uint64_t MaxInputBytes = uint64_t(1) << 30;

/// Returns the whole content of \p Path, ill-formed UTF-8 replaced by U+FFFD.
/// Only regular files up to MaxInputBytes are read.
/// Never returns on failure: reports through printError and exits with 1.
std::unique_ptr<llvm::MemoryBuffer> readFile(llvm::StringRef Path);

/// Replaces each maximal ill-formed subsequence of \p Bytes by U+FFFD, in
/// place. Well-formed input is left untouched without a copy.
void repairUTF8(std::string &Bytes);

} // namespace callforge

#endif // CALLFORGE_FILEREADING_H
