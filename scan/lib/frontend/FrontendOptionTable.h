//===- FrontendOptionTable.h - The option table's identifiers ---*- C++ -*-===//

#ifndef TOVIKSCAN_FRONTEND_FRONTENDOPTIONTABLE_H
#define TOVIKSCAN_FRONTEND_FRONTENDOPTIONTABLE_H

#include "llvm/Option/OptTable.h"

namespace tovikscan {

enum FrontendOptionID : unsigned {
  OPT_INVALID = 0,
#define OPTION(...) LLVM_MAKE_OPT_ID(__VA_ARGS__),
#include "FrontendOptions.inc"
#undef OPTION
};

/// The table of FrontendOptions.td.
const llvm::opt::OptTable &frontendOptionTable();

} // namespace tovikscan

#endif // TOVIKSCAN_FRONTEND_FRONTENDOPTIONTABLE_H
