//===- ScanInvocation.h - One scan of a command line, for the tests ------===//

#ifndef TOVIK_TESTS_SCAN_SCANINVOCATION_H
#define TOVIK_TESTS_SCAN_SCANINVOCATION_H

#include "tovikscan/TovikScan.h"

#include <string>
#include <vector>

namespace tovik::testing {

/// Scans Args (each given its pair of quotes, as the driver does) run in
/// CWD; the scanner's graph, or null.
inline tovikscan_dependency_graph_s *
scanArgs(tovikscan_scanner_t Scanner, const std::string &CWD,
         const std::vector<std::string> &Args) {
  std::vector<std::string> Quoted;
  for (const std::string &A : Args)
    Quoted.push_back("\"" + A + "\"");
  std::vector<const char *> Argv;
  for (const std::string &A : Quoted)
    Argv.push_back(A.c_str());
  tovikscan_scan_invocation_t Inv = tovikscan_scan_invocation_create();
  if (!CWD.empty())
    tovikscan_scan_invocation_set_working_directory(Inv, CWD.c_str());
  tovikscan_scan_invocation_set_argv(Inv, Argv.size(), Argv.data());
  tovikscan_dependency_graph_s *G =
      tovikscan_dependency_graph_create(Scanner, Inv);
  tovikscan_scan_invocation_dispose(Inv);
  return G;
}

} // namespace tovik::testing

#endif // TOVIK_TESTS_SCAN_SCANINVOCATION_H
