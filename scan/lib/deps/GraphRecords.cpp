//===- GraphRecords.cpp - A graph's records for the C interface -----------===//
//
// The records laid out as the C interface declares them, in an arena of
// their own that the scanner keeps.
//
//===----------------------------------------------------------------------===//

#include "GraphRecords.h"
#include "GraphBuilder.h"

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/StringMap.h"

using namespace llvm;
using namespace tovikscan;

namespace {

/// Lays a graph's records out in one arena.
class RecordWriter {
public:
  /// Texts is about how many distinct texts there will be.
  RecordWriter(BumpPtrAllocator &A, unsigned Texts) : A(A), Saved(Texts, A) {}

  /// Each distinct text is stored once (paths recur in every import
  /// location), NUL-terminated: the key of its entry in Saved, which lives
  /// in the arena too, so that a graph costs one copy of each text and no
  /// allocation of its own to make or free.
  tovikscan_string_ref_t text(StringRef S) {
    auto It = Saved.try_emplace(S).first;
    return {It->getKeyData(), It->getKeyLength()};
  }

  tovikscan_string_set_t *set(ArrayRef<std::string> Strings) {
    return setOf(Strings);
  }
  /// A command line's words view strings that outlive the writer, most of
  /// them shared by many lines: they are looked up by address first.
  tovikscan_string_set_t *set(const std::vector<StringRef> &Words) {
    auto *S = A.Allocate<tovikscan_string_set_t>();
    S->count = Words.size();
    S->strings = A.Allocate<tovikscan_string_ref_t>(Words.size());
    for (size_t I = 0; I < Words.size(); ++I) {
      auto [It, Inserted] =
          ByAddress.try_emplace({Words[I].data(), Words[I].size()});
      if (Inserted)
        It->second = text(Words[I]);
      S->strings[I] = It->second;
    }
    return S;
  }

  template <typename String>
  tovikscan_string_set_t *setOf(ArrayRef<String> Strings) {
    auto *S = A.Allocate<tovikscan_string_set_t>();
    S->count = Strings.size();
    S->strings = A.Allocate<tovikscan_string_ref_t>(Strings.size());
    for (size_t I = 0; I < Strings.size(); ++I)
      S->strings[I] = text(Strings[I]);
    return S;
  }

  /// The required imports in the order of their first active location, or
  /// the optional ones in the order they were met.
  tovikscan_import_info_set_t *imports(const ModuleNode &N, bool Optional);
  tovikscan_link_library_set_t *links(ArrayRef<ModuleMapLink> List);
  tovikscan_module_info_s *module(const std::deque<ModuleNode> &Nodes,
                                  const ModuleNode &N, bool IsMain,
                                  StringRef Chained, StringRef ChainedPath);
  tovikscan_diagnostic_set_t *diagnostics(ArrayRef<Diagnostic> Diags);

private:
  BumpPtrAllocator &A;
  StringMap<char, BumpPtrAllocator &> Saved;
  DenseMap<std::pair<const char *, size_t>, tovikscan_string_ref_t> ByAddress;
};

} // namespace

tovikscan_import_info_set_t *RecordWriter::imports(const ModuleNode &N,
                                                   bool Optional) {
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
    Info->import_identifier = text(Kept[I]->first);
    Info->access_level = Kept[I]->second.Access;
    const auto &Locs = Kept[I]->second.Locations;
    auto *LocSet = A.Allocate<tovikscan_source_location_set_t>();
    LocSet->count = Locs.size();
    LocSet->source_locations =
        A.Allocate<tovikscan_source_location_s *>(Locs.size());
    for (size_t L = 0; L < Locs.size(); ++L) {
      auto *Loc = A.Allocate<tovikscan_source_location_s>();
      Loc->buffer_identifier = text(Locs[L].File);
      Loc->line_number = Locs[L].Line;
      Loc->column_number = Locs[L].Column;
      LocSet->source_locations[L] = Loc;
    }
    Info->source_locations = LocSet;
    S->imports[I] = Info;
  }
  return S;
}

tovikscan_link_library_set_t *
RecordWriter::links(ArrayRef<ModuleMapLink> List) {
  auto *S = A.Allocate<tovikscan_link_library_set_t>();
  S->count = List.size();
  S->link_libraries = A.Allocate<tovikscan_link_library_info_s *>(List.size());
  for (size_t I = 0; I < List.size(); ++I) {
    auto *L = A.Allocate<tovikscan_link_library_info_s>();
    L->link_name = text(List[I].Name);
    L->is_static = false;
    L->is_framework = List[I].IsFramework;
    L->should_force_load = false;
    S->link_libraries[I] = L;
  }
  return S;
}

tovikscan_module_info_s *
RecordWriter::module(const std::deque<ModuleNode> &Nodes, const ModuleNode &N,
                     bool IsMain, StringRef Chained, StringRef ChainedPath) {
  auto *Info =
      new (A.Allocate<tovikscan_module_info_s>()) tovikscan_module_info_s();
  auto *Detail =
      new (A.Allocate<tovikscan_module_detail_s>()) tovikscan_module_detail_s();
  Detail->kind = N.Kind;
  std::vector<std::string> DepIds;
  for (unsigned D : N.Deps)
    DepIds.push_back(Nodes[D].Id);
  Info->module_name = text(N.Id);
  Info->module_path = text(N.ModulePath);
  Info->source_files = set(N.Sources);
  Info->direct_dependencies = set(DepIds);
  Info->link_libraries = links(N.Links);
  Info->imports = imports(N, false);
  Info->optional_imports = imports(N, true);
  Info->details = Detail;
  Info->library_level = N.LibraryLevel;

  switch (N.Kind) {
  case TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL: {
    tovikscan_tovik_textual_detail_t &T = Detail->textual_detail;
    T.module_interface_path = text(N.InterfacePath);
    T.compiled_module_candidates = set(N.CompiledCandidates);
    T.bridging_header_path = text(N.BridgingHeader);
    std::vector<std::string> BridgingSources, BridgingArgs;
    if (!N.BridgingHeader.empty()) {
      BridgingSources.push_back(N.BridgingHeader);
      BridgingArgs = {"-import-bridging-header", N.BridgingHeader};
    }
    T.bridging_source_files = set(BridgingSources);
    T.bridging_module_dependencies = set(ArrayRef<std::string>());
    T.tovik_overlay_module_dependencies = nullptr;
    // What the sources import, as opposed to what a bridging header would.
    T.source_imported_dependencies = IsMain ? set(DepIds) : nullptr;
    T.command_line = set(N.CommandLine);
    T.bridging_header_command_line = set(BridgingArgs);
    T.context_hash = text(N.ContextHash);
    T.is_framework = N.IsFramework;
    T.cas_fs_root_id = text(N.RootID);
    T.bridging_header_include_tree = text(N.IncludeTreeID);
    T.module_cache_key = text(N.CacheKey);
    T.macro_dependencies = nullptr;
    T.user_module_version = text(N.UserModuleVersion);
    T.chained_bridging_header_path = text(IsMain ? ChainedPath : "");
    T.chained_bridging_header_content = text(IsMain ? Chained : "");
    break;
  }
  case TOVIKSCAN_DEPENDENCY_INFO_TOVIK_BINARY: {
    tovikscan_tovik_binary_detail_t &B = Detail->binary_detail;
    B.compiled_module_path = text(N.ModulePath);
    B.module_doc_path = text("");
    B.module_source_info_path = text("");
    B.tovik_overlay_module_dependencies = nullptr;
    B.header_dependency = text("");
    B.header_dependency_module_dependencies = set(ArrayRef<std::string>());
    B.header_dependencies_source_files = set(ArrayRef<std::string>());
    B.is_framework = N.IsFramework;
    B.macro_dependencies = nullptr;
    B.module_cache_key = text(N.CacheKey);
    B.user_module_version = text("");
    break;
  }
  default: {
    tovikscan_clang_detail_t &C = Detail->clang_detail;
    C.module_map_path = text(N.ModuleMapPath);
    C.context_hash = text(N.ContextHash);
    C.command_line = set(N.CommandLine);
    C.include_tree = text(N.RootID);
    C.module_cache_key = text(N.CacheKey);
    break;
  }
  }
  return Info;
}

tovikscan_diagnostic_set_t *
RecordWriter::diagnostics(ArrayRef<Diagnostic> Diags) {
  auto *DiagSet = A.Allocate<tovikscan_diagnostic_set_t>();
  DiagSet->count = Diags.size();
  DiagSet->diagnostics = A.Allocate<tovikscan_diagnostic_info_t>(Diags.size());
  for (size_t I = 0; I < Diags.size(); ++I) {
    auto *D = A.Allocate<tovikscan_diagnostic_info_s>();
    D->Message = text(Diags[I].Message);
    D->Severity = Diags[I].Severity;
    DiagSet->diagnostics[I] = D;
  }

  return DiagSet;
}

tovikscan_dependency_graph_s *GraphBuilder::emit() const {
  auto Arena = std::make_unique<GraphArena>(Scanner);
  // Most modules bring a few texts of their own: name, paths, command line.
  RecordWriter W(Arena->Alloc, Nodes.size() * 4);
  std::string Chained = chainedBridgingHeader();
  auto *Deps = Arena->Alloc.Allocate<tovikscan_dependency_set_t>();
  Deps->count = Nodes.size();
  Deps->modules =
      Arena->Alloc.Allocate<tovikscan_module_info_s *>(Nodes.size());
  for (size_t I = 0; I < Nodes.size(); ++I)
    Deps->modules[I] = W.module(Nodes, Nodes[I], I == 0, Chained, ChainedPath);

  Arena->main_module_name = W.text(Nodes[0].Name);
  Arena->dependencies = Deps;
  Arena->diagnostics = W.diagnostics(Diags);

  GraphArena *Result = Arena.get();
  std::lock_guard<std::mutex> Guard(Scanner.GraphsLock);
  Scanner.Graphs[Result] = std::move(Arena);
  return Result;
}
