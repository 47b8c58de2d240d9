/* Uses the installed C library: an in-memory CAS, a cache key, and a scan of
 * a two-module project (argv[1]) whose modules and dependencies it prints. */
#include <tovikscan/TovikScan.h>

#include <stdio.h>
#include <stdlib.h>

/* Ends the program with status 1 on the first failed step, so the code after each call can use its
   result without testing again. A null error.data prints as an empty string, since %s must not be
   given a null pointer. */
static void check(int ok, const char *what, tovikscan_string_ref_t error) {
  if (ok)
    return;
  fprintf(stderr, "%s failed: %s\n", what,
          error.data ? (const char *)error.data : "");
  exit(1);
}

/* A null set prints nothing, because the loop condition tests the pointer before it reads count. */
static void print_set(const char *label, tovikscan_string_set_t *set) {
  for (uint64_t i = 0; set && i < set->count; ++i)
    printf("  %s %s\n", label, (const char *)set->strings[i].data);
}

int main(int argc, char **argv) {
  /* Wrong usage returns 2, which a caller can tell from the 1 that check exits with. */
  if (argc != 2) {
    fprintf(stderr, "usage: %s PROJECT_DIR\n", argv[0]);
    return 2;
  }
  tovikscan_string_ref_t error = {NULL, 0};
  tovikscan_cas_options_t options = tovikscan_cas_options_create();
  tovikscan_cas_options_set_ondisk_path(options, "");
  tovikscan_cas_t cas = tovikscan_cas_create_from_options(options, &error);
  /* Disposed before the check, so the options are released whether or not the CAS was made. */
  tovikscan_cas_options_dispose(options);
  check(cas != NULL, "in-memory CAS", error);

  const char *frontend[] = {"-module-name", "App", "App/main.tovik"};
  /* The 3 must match the number of entries in frontend, whose last entry is also the input path
     passed here. */
  tovikscan_string_ref_t key =
      tovikscan_cache_compute_key(cas, 3, frontend, "App/main.tovik", &error);
  check(key.length != 0, "cache key", error);
  printf("key %s\n", (const char *)key.data);
  tovikscan_string_dispose(key);

  /* Unlike frontend above, each argument carries its own double quotes: the second is the five
     characters "App", quotes included. */
  const char *scan_args[] = {"\"-module-name\"", "\"App\"", "\"-I\"",
                             "\"Interfaces\"", "\"App/main.tovik\""};
  tovikscan_scanner_t scanner = tovikscan_scanner_create();
  tovikscan_scan_invocation_t invocation = tovikscan_scan_invocation_create();
  tovikscan_scan_invocation_set_working_directory(invocation, argv[1]);
  tovikscan_scan_invocation_set_argv(invocation, 5, scan_args);
  tovikscan_dependency_graph_s *graph =
      tovikscan_dependency_graph_create(scanner, invocation);
  tovikscan_scan_invocation_dispose(invocation);
  check(graph != NULL, "scan", error);

  tovikscan_diagnostic_set_t *diagnostics =
      tovikscan_dependency_graph_get_diagnostics(graph);
  for (uint64_t i = 0; diagnostics && i < diagnostics->count; ++i)
    printf("diagnostic %s\n", (const char *)tovikscan_diagnostic_get_message(
                                  diagnostics->diagnostics[i])
                                  .data);
  printf("main %s\n", (const char *)graph->main_module_name.data);
  tovikscan_dependency_set_t *modules =
      tovikscan_dependency_graph_get_dependencies(graph);
  for (uint64_t i = 0; i < modules->count; ++i) {
    tovikscan_module_info_s *module = modules->modules[i];
    printf("module %s kind %d\n", (const char *)module->module_name.data,
           (int)tovikscan_module_detail_get_kind(
               tovikscan_module_info_get_details(module)));
    print_set("depends", module->direct_dependencies);
  }

  /* A graph may go before its scanner. */
  tovikscan_dependency_graph_dispose(graph);
  tovikscan_scanner_dispose(scanner);
  /* Only the cache key used the CAS; neither the scanner nor the invocation was given it. */
  tovikscan_cas_dispose(cas);
  return 0;
}
