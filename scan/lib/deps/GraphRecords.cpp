//===- GraphRecords.cpp - A graph's records for the C interface -----------===//
//
// The records laid out as the C interface declares them, in an arena of
// their own that the scanner keeps.
//
//===----------------------------------------------------------------------===//

#include "GraphRecords.h"
#include "GraphBuilder.h"

#include "llvm/ADT/StringMap.h"

using namespace llvm;
using namespace tovikscan;

tovikscan_dependency_graph_s *GraphBuilder::emit() const {
  auto Arena = std::make_unique<GraphArena>();
  BumpPtrAllocator &A = Arena->Alloc;

  // Each distinct text is stored once (paths recur in every import
  // location), NUL-terminated. The copy is made here rather than by
  // StringSaver so that all of the arena's allocations come from one
  // compilation unit: sanitizers then see them consistently.
  StringMap<tovikscan_string_ref_t> Saved;
  auto Ref = [&](StringRef S) -> tovikscan_string_ref_t {
    auto [It, Inserted] = Saved.try_emplace(S);
    if (Inserted) {
      char *Copy = A.Allocate<char>(S.size() + 1);
      std::copy(S.begin(), S.end(), Copy);
      Copy[S.size()] = '\0';
      It->second = {Copy, S.size()};
    }
    return It->second;
  };
  auto Set = [&](ArrayRef<std::string> Strings) {
    auto *S = A.Allocate<tovikscan_string_set_t>();
    S->count = Strings.size();
    S->strings = A.Allocate<tovikscan_string_ref_t>(Strings.size());
    for (size_t I = 0; I < Strings.size(); ++I)
      S->strings[I] = Ref(Strings[I]);
    return S;
  };
  auto Imports = [&](const ModuleNode &N, bool Optional) {
    std::vector<const std::pair<std::string, ImportUse> *> Kept;
    if (Optional) {
      for (const auto &E : N.Imports)
        if (!E.second.Required)
          Kept.push_back(&E);
    } else {
      for (unsigned Use : N.RequiredOrder)
        Kept.push_back(&N.Imports[Use]);
    }
    auto *S = A.Allocate<tovikscan_import_info_set_t>();
    S->count = Kept.size();
    S->imports = A.Allocate<tovikscan_import_info_s *>(Kept.size());
    for (size_t I = 0; I < Kept.size(); ++I) {
      auto *Info = A.Allocate<tovikscan_import_info_s>();
      Info->import_identifier = Ref(Kept[I]->first);
      Info->access_level = Kept[I]->second.Access;
      const auto &Locs = Kept[I]->second.Locations;
      auto *LocSet = A.Allocate<tovikscan_source_location_set_t>();
      LocSet->count = Locs.size();
      LocSet->source_locations =
          A.Allocate<tovikscan_source_location_s *>(Locs.size());
      for (size_t L = 0; L < Locs.size(); ++L) {
        auto *Loc = A.Allocate<tovikscan_source_location_s>();
        Loc->buffer_identifier = Ref(Locs[L].File);
        Loc->line_number = Locs[L].Line;
        Loc->column_number = Locs[L].Column;
        LocSet->source_locations[L] = Loc;
      }
      Info->source_locations = LocSet;
      S->imports[I] = Info;
    }
    return S;
  };
  auto Links = [&](ArrayRef<ModuleMapLink> List) {
    auto *S = A.Allocate<tovikscan_link_library_set_t>();
    S->count = List.size();
    S->link_libraries =
        A.Allocate<tovikscan_link_library_info_s *>(List.size());
    for (size_t I = 0; I < List.size(); ++I) {
      auto *L = A.Allocate<tovikscan_link_library_info_s>();
      L->link_name = Ref(List[I].Name);
      L->is_static = false;
      L->is_framework = List[I].IsFramework;
      L->should_force_load = false;
      S->link_libraries[I] = L;
    }
    return S;
  };

  std::string Chained = chainedBridgingHeader();
  auto *Deps = A.Allocate<tovikscan_dependency_set_t>();
  Deps->count = Nodes.size();
  Deps->modules = A.Allocate<tovikscan_module_info_s *>(Nodes.size());
  for (size_t I = 0; I < Nodes.size(); ++I) {
    const ModuleNode &N = Nodes[I];
    auto *Info =
        new (A.Allocate<tovikscan_module_info_s>()) tovikscan_module_info_s();
    auto *Detail = new (A.Allocate<tovikscan_module_detail_s>())
        tovikscan_module_detail_s();
    Detail->kind = N.Kind;
    std::vector<std::string> DepIds;
    for (unsigned D : N.Deps)
      DepIds.push_back(Nodes[D].Id);
    Info->module_name = Ref(N.Id);
    Info->module_path = Ref(N.ModulePath);
    Info->source_files = Set(N.Sources);
    Info->direct_dependencies = Set(DepIds);
    Info->link_libraries = Links(N.Links);
    Info->imports = Imports(N, false);
    Info->optional_imports = Imports(N, true);
    Info->details = Detail;
    Info->library_level = TOVIKSCAN_LIBRARY_LEVEL_OTHER;

    switch (N.Kind) {
    case TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL: {
      tovikscan_tovik_textual_detail_t &T = Detail->textual_detail;
      T.module_interface_path = Ref(N.InterfacePath);
      T.compiled_module_candidates = Set(N.CompiledCandidates);
      T.bridging_header_path = Ref(N.BridgingHeader);
      std::vector<std::string> BridgingSources, BridgingArgs;
      if (!N.BridgingHeader.empty()) {
        BridgingSources.push_back(N.BridgingHeader);
        BridgingArgs = {"-import-bridging-header", N.BridgingHeader};
      }
      T.bridging_source_files = Set(BridgingSources);
      T.bridging_module_dependencies = Set({});
      T.tovik_overlay_module_dependencies = nullptr;
      // What the sources import, as opposed to what a bridging header would.
      T.source_imported_dependencies = I == 0 ? Set(DepIds) : nullptr;
      T.command_line = Set(N.CommandLine);
      T.bridging_header_command_line = Set(BridgingArgs);
      T.context_hash = Ref(ContextHash);
      T.is_framework = N.IsFramework;
      T.cas_fs_root_id = Ref("");
      T.bridging_header_include_tree = Ref("");
      T.module_cache_key = Ref("");
      T.macro_dependencies = nullptr;
      T.user_module_version = Ref(N.UserModuleVersion);
      T.chained_bridging_header_path = Ref("");
      T.chained_bridging_header_content = Ref(I == 0 ? Chained : "");
      break;
    }
    case TOVIKSCAN_DEPENDENCY_INFO_TOVIK_BINARY: {
      tovikscan_tovik_binary_detail_t &B = Detail->binary_detail;
      B.compiled_module_path = Ref(N.ModulePath);
      B.module_doc_path = Ref("");
      B.module_source_info_path = Ref("");
      B.tovik_overlay_module_dependencies = nullptr;
      B.header_dependency = Ref("");
      B.header_dependency_module_dependencies = Set({});
      B.header_dependencies_source_files = Set({});
      B.is_framework = N.IsFramework;
      B.macro_dependencies = nullptr;
      B.module_cache_key = Ref("");
      B.user_module_version = Ref("");
      break;
    }
    default: {
      tovikscan_clang_detail_t &C = Detail->clang_detail;
      C.module_map_path = Ref(N.ModuleMapPath);
      C.context_hash = Ref(ContextHash);
      C.command_line = Set(N.CommandLine);
      C.include_tree = Ref("");
      C.module_cache_key = Ref("");
      break;
    }
    }
    Deps->modules[I] = Info;
  }

  auto *DiagSet = A.Allocate<tovikscan_diagnostic_set_t>();
  DiagSet->count = Diags.size();
  DiagSet->diagnostics = A.Allocate<tovikscan_diagnostic_info_t>(Diags.size());
  for (size_t I = 0; I < Diags.size(); ++I) {
    auto *D = A.Allocate<tovikscan_diagnostic_info_s>();
    D->Message = Ref(Diags[I].Message);
    D->Severity = Diags[I].Severity;
    DiagSet->diagnostics[I] = D;
  }

  tovikscan_dependency_graph_s &G = Arena->Graph;
  G.main_module_name = Ref(Nodes[0].Name);
  G.dependencies = Deps;
  G.diagnostics = DiagSet;

  tovikscan_dependency_graph_s *Result = &G;
  std::lock_guard<std::mutex> Guard(Scanner.GraphsLock);
  Scanner.Graphs.push_back(std::move(Arena));
  return Result;
}
