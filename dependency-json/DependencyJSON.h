//===- DependencyJSON.h - Dependency graph as JSON ---------------*- C++ -*-===//
//
// Writes the scanning library's dependency graph (and an import prescan) as
// JSON text, line by line, straight from the library's records.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIK_DEPENDENCYJSON_H
#define TOVIK_DEPENDENCYJSON_H

#include "tovikscan/TovikScan.h"
#include "llvm/Support/raw_ostream.h"

#include <string>
#include <vector>

namespace tovik {
namespace c_string_utils {
/// The reference's characters as a NUL-terminated string; may be null.
const char *get_C_string(tovikscan_string_ref_t str);
tovikscan_string_ref_t create_null();
tovikscan_string_ref_t create_clone(const char *string);
tovikscan_string_set_t *create_set(const std::vector<std::string> &strings);
tovikscan_string_set_t *create_set(int count, const char **strings);
tovikscan_string_set_t *create_empty_set();
} // namespace c_string_utils

namespace dependencies {
void writeJSON(llvm::raw_ostream &OS, tovikscan_dependency_graph_s *Graph);
void writePrescanJSON(llvm::raw_ostream &OS, tovikscan_import_set_s *Imports);
} // namespace dependencies
} // namespace tovik

#endif // TOVIK_DEPENDENCYJSON_H
