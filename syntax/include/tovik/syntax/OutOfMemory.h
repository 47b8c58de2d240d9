//===- OutOfMemory.h - Running out of memory as an error --------*- C++ -*-===//
//
// A tool that parses one input ends on a failed allocation with a message
// that names the input, and exit status 1, instead of an abort.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIK_SYNTAX_OUTOFMEMORY_H
#define TOVIK_SYNTAX_OUTOFMEMORY_H

#include "llvm/ADT/StringRef.h"
#include <cstdint>

namespace tovik::syntax {

/// From now on, a failed allocation anywhere in the process (operator new,
/// LLVM's allocation helpers, the syntax library's arenas) writes
/// "error: PATH: not enough memory to parse BYTES bytes" to standard error
/// and ends the process with status 1. Calling it again changes the input
/// named.
void exitOnOutOfMemory(llvm::StringRef Path, uint64_t Bytes);

} // namespace tovik::syntax

#endif // TOVIK_SYNTAX_OUTOFMEMORY_H
