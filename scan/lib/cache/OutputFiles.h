//===- OutputFiles.h - Writing a replay's outputs ---------------*- C++ -*-===//

#ifndef TOVIKSCAN_OUTPUTFILES_H
#define TOVIKSCAN_OUTPUTFILES_H

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/Error.h"

#include <string>

namespace tovikscan {

struct OutputRequest {
  llvm::StringRef Kind; // as named in messages: object, tovikmodule, ...
  llvm::StringRef Path; // as the command line gives it
  llvm::StringRef Content;
};

/// Writes every output, or none. Refused before anything is written: two
/// outputs onto one file, an output onto an input (Inputs), a directory, a
/// FIFO without a reader. A symbolic link is followed and its target
/// written. A regular file, or an absent one, is replaced whole by a rename,
/// from a temporary file that has no name until it is complete where the
/// file system allows that; anything else (a device, a FIFO) is written in
/// place.
llvm::Error writeOutputs(llvm::ArrayRef<OutputRequest> Outputs,
                         llvm::ArrayRef<std::string> Inputs);

} // namespace tovikscan

#endif // TOVIKSCAN_OUTPUTFILES_H
