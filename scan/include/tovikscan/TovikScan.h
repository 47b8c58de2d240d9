/*===-- tovikscan/TovikScan.h - Dependency scanning and caching ---*- C -*-===*\
|*                                                                            *|
|* The C interface of libtovikscan: a content-addressed store (CAS), cache    *|
|* keys of front-end invocations, cached compilations and their replay,       *|
|* dependency scans and CAS file-system trees.                                *|
|*                                                                            *|
|* Records of the dependency graph are read by layout: plain structs, fields  *|
|* at their natural alignment, one-byte booleans, 64-bit counts. The library  *|
|* owns every record it hands out. Strings returned by value are released by  *|
|* the caller with tovikscan_string_dispose unless the operation says they    *|
|* belong to another object. Error out-parameters are left empty on success   *|
|* and hold a message (to be released) on failure.                           *|
|*                                                                            *|
|* Every operation may be called from several threads at once on one CAS and  *|
|* one scanner.                                                               *|
\*===----------------------------------------------------------------------===*/

#ifndef TOVIKSCAN_TOVIKSCAN_H
#define TOVIKSCAN_TOVIKSCAN_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*--- Strings ---------------------------------------------------------------*/

/// A text that the library ends with a NUL byte; data may be null.
typedef struct {
  const void *data;
  size_t length;
} tovikscan_string_ref_t;

typedef struct {
  tovikscan_string_ref_t *strings;
  uint64_t count;
} tovikscan_string_set_t;

void tovikscan_string_dispose(tovikscan_string_ref_t string);
void tovikscan_string_set_dispose(tovikscan_string_set_t *set);

/*--- Opaque handles --------------------------------------------------------*/

typedef struct tovikscan_cas_options_s *tovikscan_cas_options_t;
typedef struct tovikscan_cas_s *tovikscan_cas_t;
typedef struct tovikscan_cached_compilation_s *tovikscan_cached_compilation_t;
typedef struct tovikscan_cached_output_s *tovikscan_cached_output_t;
typedef struct tovikscan_cache_replay_instance_s
    *tovikscan_cache_replay_instance_t;
typedef struct tovikscan_cache_replay_result_s *tovikscan_cache_replay_result_t;
typedef struct tovikscan_scanner_s *tovikscan_scanner_t;
typedef struct tovikscan_scan_invocation_s *tovikscan_scan_invocation_t;
typedef struct tovikscan_diagnostic_info_s *tovikscan_diagnostic_info_t;
typedef struct tovikscan_cas_fs_builder_s *tovikscan_cas_fs_builder_t;

/*--- Dependency graph records ----------------------------------------------*/

typedef enum {
  TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL = 0,
  TOVIKSCAN_DEPENDENCY_INFO_TOVIK_BINARY = 1,
  TOVIKSCAN_DEPENDENCY_INFO_TOVIK_PLACEHOLDER = 2,
  TOVIKSCAN_DEPENDENCY_INFO_CLANG = 3
} tovikscan_dependency_info_kind_t;

typedef enum {
  TOVIKSCAN_ACCESS_LEVEL_PRIVATE = 0,
  TOVIKSCAN_ACCESS_LEVEL_FILEPRIVATE = 1,
  TOVIKSCAN_ACCESS_LEVEL_INTERNAL = 2,
  TOVIKSCAN_ACCESS_LEVEL_PACKAGE = 3,
  TOVIKSCAN_ACCESS_LEVEL_PUBLIC = 4
} tovikscan_access_level_t;

typedef enum {
  TOVIKSCAN_LIBRARY_LEVEL_OTHER = 0,
  TOVIKSCAN_LIBRARY_LEVEL_IPI = 1,
  TOVIKSCAN_LIBRARY_LEVEL_SPI = 2,
  TOVIKSCAN_LIBRARY_LEVEL_API = 3
} tovikscan_library_level_t;

typedef enum {
  TOVIKSCAN_DIAGNOSTIC_ERROR = 0,
  TOVIKSCAN_DIAGNOSTIC_WARNING = 1,
  TOVIKSCAN_DIAGNOSTIC_NOTE = 2,
  TOVIKSCAN_DIAGNOSTIC_REMARK = 3
} tovikscan_diagnostic_severity_t;

typedef struct tovikscan_source_location_s {
  tovikscan_string_ref_t buffer_identifier;
  uint32_t line_number;
  uint32_t column_number;
} tovikscan_source_location_s;

typedef struct {
  tovikscan_source_location_s **source_locations;
  uint64_t count;
} tovikscan_source_location_set_t;

typedef struct tovikscan_import_info_s {
  tovikscan_string_ref_t import_identifier;
  tovikscan_source_location_set_t *source_locations;
  uint32_t access_level;
} tovikscan_import_info_s;

typedef struct {
  tovikscan_import_info_s **imports;
  uint64_t count;
} tovikscan_import_info_set_t;

typedef struct tovikscan_macro_dependency_s {
  tovikscan_string_ref_t module_name;
  tovikscan_string_ref_t library_path;
  tovikscan_string_ref_t executable_path;
} tovikscan_macro_dependency_s;

typedef struct {
  tovikscan_macro_dependency_s **macro_dependencies;
  uint64_t count;
} tovikscan_macro_dependency_set_t;

typedef struct tovikscan_link_library_info_s {
  tovikscan_string_ref_t link_name;
  bool is_static;
  bool is_framework;
  bool should_force_load;
} tovikscan_link_library_info_s;

typedef struct {
  tovikscan_link_library_info_s **link_libraries;
  uint64_t count;
} tovikscan_link_library_set_t;

typedef struct {
  tovikscan_string_ref_t module_interface_path;
  tovikscan_string_set_t *compiled_module_candidates;
  tovikscan_string_ref_t bridging_header_path;
  tovikscan_string_set_t *bridging_source_files;
  tovikscan_string_set_t *bridging_module_dependencies;
  tovikscan_string_set_t *tovik_overlay_module_dependencies;
  tovikscan_string_set_t *source_imported_dependencies;
  tovikscan_string_set_t *command_line;
  tovikscan_string_set_t *bridging_header_command_line;
  tovikscan_string_ref_t context_hash;
  bool is_framework;
  tovikscan_string_ref_t cas_fs_root_id;
  tovikscan_string_ref_t bridging_header_include_tree;
  tovikscan_string_ref_t module_cache_key;
  tovikscan_macro_dependency_set_t *macro_dependencies;
  tovikscan_string_ref_t user_module_version;
  tovikscan_string_ref_t chained_bridging_header_path;
  /// Not read by layout: use the accessor below.
  tovikscan_string_ref_t chained_bridging_header_content;
} tovikscan_tovik_textual_detail_t;

typedef struct {
  tovikscan_string_ref_t compiled_module_path;
  tovikscan_string_ref_t module_doc_path;
  tovikscan_string_ref_t module_source_info_path;
  tovikscan_string_set_t *tovik_overlay_module_dependencies;
  tovikscan_string_ref_t header_dependency;
  tovikscan_string_set_t *header_dependency_module_dependencies;
  tovikscan_string_set_t *header_dependencies_source_files;
  bool is_framework;
  tovikscan_macro_dependency_set_t *macro_dependencies;
  tovikscan_string_ref_t module_cache_key;
  tovikscan_string_ref_t user_module_version;
} tovikscan_tovik_binary_detail_t;

typedef struct {
  tovikscan_string_ref_t module_map_path;
  tovikscan_string_ref_t context_hash;
  tovikscan_string_set_t *command_line;
  tovikscan_string_ref_t include_tree;
  tovikscan_string_ref_t module_cache_key;
} tovikscan_clang_detail_t;

typedef struct tovikscan_module_detail_s {
  int32_t kind; /* tovikscan_dependency_info_kind_t */
  union {
    tovikscan_tovik_textual_detail_t textual_detail;
    tovikscan_tovik_binary_detail_t binary_detail;
    tovikscan_clang_detail_t clang_detail;
  };
} tovikscan_module_detail_s;

typedef struct tovikscan_module_info_s {
  tovikscan_string_ref_t module_name;
  tovikscan_string_ref_t module_path;
  tovikscan_string_set_t *source_files;
  tovikscan_string_set_t *direct_dependencies;
  tovikscan_link_library_set_t *link_libraries;
  tovikscan_import_info_set_t *imports;
  tovikscan_import_info_set_t *optional_imports;
  tovikscan_module_detail_s *details;
  uint32_t library_level;
} tovikscan_module_info_s;

typedef struct {
  tovikscan_module_info_s **modules;
  uint64_t count;
} tovikscan_dependency_set_t;

typedef struct {
  tovikscan_diagnostic_info_t *diagnostics;
  uint64_t count;
} tovikscan_diagnostic_set_t;

typedef struct tovikscan_dependency_graph_s {
  tovikscan_string_ref_t main_module_name;
  tovikscan_dependency_set_t *dependencies;
  tovikscan_diagnostic_set_t *diagnostics;
} tovikscan_dependency_graph_s;

/// Names of the imported modules, as a prescan reports them.
typedef struct tovikscan_import_set_s {
  tovikscan_string_set_t *imports;
} tovikscan_import_set_s;

/*--- CAS -------------------------------------------------------------------*/

tovikscan_cas_options_t tovikscan_cas_options_create(void);
void tovikscan_cas_options_dispose(tovikscan_cas_options_t options);
/// An empty path selects an in-memory CAS.
void tovikscan_cas_options_set_ondisk_path(tovikscan_cas_options_t options,
                                           const char *path);
/// A remote tier for the compilation cache: redis://[[USER]:PASSWORD@]HOST
/// [:PORT][/DB] or unix:PATH, optionally followed by ?timeout=MILLISECONDS.
/// Null or empty: none. A remote that fails only ever costs a warning.
void tovikscan_cas_options_set_remote_cache(tovikscan_cas_options_t options,
                                            const char *url);
/// Returns null on failure, with the reason in *error.
tovikscan_cas_t
tovikscan_cas_create_from_options(tovikscan_cas_options_t options,
                                  tovikscan_string_ref_t *error);
void tovikscan_cas_dispose(tovikscan_cas_t cas);

/*--- Cache keys ------------------------------------------------------------*/

/// The cache key of the compilation of `input` by the front-end command line
/// `argv`; empty on failure, with the reason in *error.
tovikscan_string_ref_t
tovikscan_cache_compute_key(tovikscan_cas_t cas, int argc, const char **argv,
                            const char *input, tovikscan_string_ref_t *error);
tovikscan_string_ref_t tovikscan_cache_compute_key_from_input_index(
    tovikscan_cas_t cas, int argc, const char **argv, uint32_t input_index,
    tovikscan_string_ref_t *error);

/*--- Cached compilations ---------------------------------------------------*/

/// Null when the key is not cached; *error is set only when the query itself
/// failed (a malformed key, a damaged store).
tovikscan_cached_compilation_t
tovikscan_cache_query(tovikscan_cas_t cas, const char *key, bool globally,
                      tovikscan_string_ref_t *error);
uint32_t tovikscan_cached_compilation_get_num_outputs(
    tovikscan_cached_compilation_t compilation);
tovikscan_cached_output_t tovikscan_cached_compilation_get_output(
    tovikscan_cached_compilation_t compilation, uint32_t index);
void tovikscan_cached_compilation_dispose(
    tovikscan_cached_compilation_t compilation);

tovikscan_string_ref_t
tovikscan_cached_output_get_name(tovikscan_cached_output_t output);
tovikscan_string_ref_t
tovikscan_cached_output_get_casid(tovikscan_cached_output_t output);
bool tovikscan_cached_output_is_materialized(tovikscan_cached_output_t output);
/// True when the output's content is now available.
bool tovikscan_cached_output_load(tovikscan_cached_output_t output,
                                  tovikscan_string_ref_t *error);
void tovikscan_cached_output_dispose(tovikscan_cached_output_t output);

/// One output of a compilation to record: its kind ("object", "tovikmodule",
/// "dependencies") and its content.
typedef struct {
  const char *name;
  const void *data;
  size_t length;
} tovikscan_cache_output_content_t;

/// Records a compilation under `key` (as computed by the key operations): its
/// outputs and what it printed. Returns true on failure.
bool tovikscan_cache_record_compilation(
    tovikscan_cas_t cas, const char *key,
    const tovikscan_cache_output_content_t *outputs, size_t num_outputs,
    const char *stdout_text, const char *stderr_text,
    tovikscan_string_ref_t *error);
/// The same with counted texts, which may hold any byte, NUL included.
bool tovikscan_cache_record_compilation_texts(
    tovikscan_cas_t cas, const char *key,
    const tovikscan_cache_output_content_t *outputs, size_t num_outputs,
    tovikscan_string_ref_t stdout_text, tovikscan_string_ref_t stderr_text,
    tovikscan_string_ref_t *error);

/*--- Replay ----------------------------------------------------------------*/

tovikscan_cache_replay_instance_t
tovikscan_cache_replay_instance_create(int argc, const char **argv,
                                       tovikscan_string_ref_t *error);
void tovikscan_cache_replay_instance_dispose(
    tovikscan_cache_replay_instance_t instance);
tovikscan_cache_replay_result_t
tovikscan_cache_replay_compilation(tovikscan_cache_replay_instance_t instance,
                                   tovikscan_cached_compilation_t compilation,
                                   tovikscan_string_ref_t *error);
/// The texts belong to the result.
tovikscan_string_ref_t tovikscan_cache_replay_result_get_stdout(
    tovikscan_cache_replay_result_t result);
tovikscan_string_ref_t tovikscan_cache_replay_result_get_stderr(
    tovikscan_cache_replay_result_t result);
void tovikscan_cache_replay_result_dispose(
    tovikscan_cache_replay_result_t result);

/*--- Dependency scans ------------------------------------------------------*/

tovikscan_scanner_t tovikscan_scanner_create(void);
/// Frees the scanner and every graph it produced that is not disposed of.
void tovikscan_scanner_dispose(tovikscan_scanner_t scanner);

tovikscan_scan_invocation_t tovikscan_scan_invocation_create(void);
void tovikscan_scan_invocation_set_working_directory(
    tovikscan_scan_invocation_t invocation, const char *working_directory);
/// Each argument arrives wrapped in one pair of double quotes.
void tovikscan_scan_invocation_set_argv(tovikscan_scan_invocation_t invocation,
                                        int argc, const char **argv);
void tovikscan_scan_invocation_dispose(tovikscan_scan_invocation_t invocation);

/// The graph belongs to the scanner, which frees it when it is disposed of
/// unless tovikscan_dependency_graph_dispose did so before; null when no
/// graph could be made.
tovikscan_dependency_graph_s *
tovikscan_dependency_graph_create(tovikscan_scanner_t scanner,
                                  tovikscan_scan_invocation_t invocation);
/// Frees a graph and all its records before its scanner is disposed of: a
/// process that keeps one scanner for many scans stays within bounds this
/// way. At most once per graph, and never after its scanner's disposal.
/// Null is ignored. Other graphs of the scanner are not affected.
void tovikscan_dependency_graph_dispose(tovikscan_dependency_graph_s *graph);
tovikscan_diagnostic_set_t *
tovikscan_dependency_graph_get_diagnostics(tovikscan_dependency_graph_s *graph);
tovikscan_dependency_set_t *tovikscan_dependency_graph_get_dependencies(
    tovikscan_dependency_graph_s *graph);

/// The message belongs to the graph.
tovikscan_string_ref_t
tovikscan_diagnostic_get_message(tovikscan_diagnostic_info_t diagnostic);
uint32_t
tovikscan_diagnostic_get_severity(tovikscan_diagnostic_info_t diagnostic);

tovikscan_module_detail_s *
tovikscan_module_info_get_details(tovikscan_module_info_s *info);
int32_t tovikscan_module_detail_get_kind(tovikscan_module_detail_s *details);
/// The content belongs to the graph.
tovikscan_string_ref_t
tovikscan_tovik_textual_detail_get_chained_bridging_header_content(
    tovikscan_module_detail_s *details);

/*--- CAS file-system trees -------------------------------------------------*/

tovikscan_cas_fs_builder_t tovikscan_cas_fs_builder_create(tovikscan_cas_t cas);
void tovikscan_cas_fs_builder_dispose(tovikscan_cas_fs_builder_t builder);
/// Returns true on failure.
bool tovikscan_cas_fs_builder_ingest_path(tovikscan_cas_fs_builder_t builder,
                                          const char *path, bool recursive,
                                          tovikscan_string_ref_t *error);
/// Merges the tree `root_id` into the builder, under `prefix` when it is not
/// null. Returns true on failure.
bool tovikscan_cas_fs_builder_merge_root(tovikscan_cas_fs_builder_t builder,
                                         const char *root_id,
                                         const char *prefix,
                                         tovikscan_string_ref_t *error);
/// The root tree's ID (owned by the builder); empty on failure.
tovikscan_string_ref_t
tovikscan_cas_fs_builder_finish(tovikscan_cas_fs_builder_t builder,
                                tovikscan_string_ref_t *error);

#ifdef __cplusplus
}
#endif

#endif /* TOVIKSCAN_TOVIKSCAN_H */
