//===- Scanner.cpp - Dependency scans -------------------------------------===//
//
// Entry points only, until the scanner lands: every scan reports that no
// graph could be made.
//
//===----------------------------------------------------------------------===//

#include "Internal.h"

struct tovikscan_scanner_s {};
struct tovikscan_scan_invocation_s {};

tovikscan_scanner_t tovikscan_scanner_create(void) {
  return new tovikscan_scanner_s();
}
void tovikscan_scanner_dispose(tovikscan_scanner_t Scanner) { delete Scanner; }
tovikscan_scan_invocation_t tovikscan_scan_invocation_create(void) {
  return new tovikscan_scan_invocation_s();
}
void tovikscan_scan_invocation_set_working_directory(
    tovikscan_scan_invocation_t, const char *) {}
void tovikscan_scan_invocation_set_argv(tovikscan_scan_invocation_t, int,
                                        const char **) {}
void tovikscan_scan_invocation_dispose(tovikscan_scan_invocation_t Inv) {
  delete Inv;
}
tovikscan_dependency_graph_s *
tovikscan_dependency_graph_create(tovikscan_scanner_t,
                                  tovikscan_scan_invocation_t) {
  return nullptr;
}
tovikscan_diagnostic_set_t *
tovikscan_dependency_graph_get_diagnostics(tovikscan_dependency_graph_s *G) {
  return G->diagnostics;
}
tovikscan_dependency_set_t *
tovikscan_dependency_graph_get_dependencies(tovikscan_dependency_graph_s *G) {
  return G->dependencies;
}
tovikscan_string_ref_t tovikscan_diagnostic_get_message(tovikscan_diagnostic_info_t) {
  return tovikscan::emptyString();
}
uint32_t tovikscan_diagnostic_get_severity(tovikscan_diagnostic_info_t) {
  return TOVIKSCAN_DIAGNOSTIC_ERROR;
}
tovikscan_module_detail_s *
tovikscan_module_info_get_details(tovikscan_module_info_s *Info) {
  return Info->details;
}
int32_t tovikscan_module_detail_get_kind(tovikscan_module_detail_s *D) {
  return D->kind;
}
tovikscan_string_ref_t
tovikscan_tovik_textual_detail_get_chained_bridging_header_content(
    tovikscan_module_detail_s *D) {
  return D->textual_detail.chained_bridging_header_content;
}
