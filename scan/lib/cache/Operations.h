//===- Operations.h - What the cache's C entry points call ------*- C++ -*-===//

#ifndef TOVIKSCAN_CACHE_OPERATIONS_H
#define TOVIKSCAN_CACHE_OPERATIONS_H

#include "cache/Cache.h"
#include "frontend/Frontend.h"

#include <memory>

namespace tovikscan {

/// The key of the compilation of input InputIndex of Inv, read from Args.
/// Errors name the input, or the root the line names.
llvm::Expected<std::string> computeKey(tovikscan_cas_s &CAS,
                                       llvm::ArrayRef<const char *> Args,
                                       const FrontendInvocation &Inv,
                                       size_t InputIndex);

/// Records outputs and printed texts under Key, locally and remotely.
llvm::Error
recordCompilation(tovikscan_cas_s &CAS, llvm::StringRef Key,
                  llvm::ArrayRef<tovikscan_cache_output_content_t> Outs,
                  llvm::StringRef Stdout, llvm::StringRef Stderr);

/// The compilation cached under Key, checked against its ID; null (and no
/// error) when nothing is cached under it.
llvm::Expected<std::unique_ptr<tovikscan_cached_compilation_s>>
queryCompilation(tovikscan_cas_s &CAS, llvm::StringRef Key, bool Globally);

/// Writes every output whose kind Inv gives a path for, all of them or
/// none, and sets the texts the compilation printed.
llvm::Error replayCompilation(const FrontendInvocation &Inv,
                              tovikscan_cached_compilation_s &Compilation,
                              std::string &Stdout, std::string &Stderr);

} // namespace tovikscan

#endif // TOVIKSCAN_CACHE_OPERATIONS_H
