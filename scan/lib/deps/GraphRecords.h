//===- GraphRecords.h - The records' own handle types -----------*- C++ -*-===//

#ifndef TOVIKSCAN_DEPS_GRAPHRECORDS_H
#define TOVIKSCAN_DEPS_GRAPHRECORDS_H

#include "tovikscan/TovikScan.h"

struct tovikscan_diagnostic_info_s {
  tovikscan_string_ref_t Message;
  uint32_t Severity;
};

#endif // TOVIKSCAN_DEPS_GRAPHRECORDS_H
