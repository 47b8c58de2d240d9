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

/// Lays a graph's records out in one arena. Their texts are the plan's own
/// strings, which the graph keeps alive: a graph costs no copy of a text and
/// no lookup of one, so writing it stays linear in the records however many
/// texts a large graph holds.
class RecordWriter {
public:
  explicit RecordWriter(BumpPtrAllocator &A) : A(A) {}

  /// Every text a plan holds ends with a NUL byte (std::string, a literal or
  /// the key of a string set), as the interface promises.
  tovikscan_string_ref_t text(StringRef S) {
    // A default StringRef has a null data pointer, so an empty text points at a literal instead:
    // readers get a NUL-terminated string of length 0.
    if (S.empty())
      return {"", 0};
    // Reads one byte past the view, so the view must reach the end of its owner's string; a slice
    // cut from the middle of a longer one fails here.
    assert(S.data()[S.size()] == '\0' && "a record's text must end in NUL");
    return {S.data(), S.size()};
  }
  /// A text made for this graph alone.
  tovikscan_string_ref_t copy(StringRef S) {
    if (S.empty())
      return {"", 0};
    // One byte more than the length, for the NUL: "abc" takes four bytes and is recorded with
    // length 3.
    char *Data = A.Allocate<char>(S.size() + 1);
    memcpy(Data, S.data(), S.size());
    Data[S.size()] = '\0';
    return {Data, S.size()};
  }

  // Copies only pointers and lengths into the arena. The array passed in may be a local, but the
  // characters its elements view must live as long as the records.
  template <typename String>
  tovikscan_string_set_t *set(ArrayRef<String> Strings) {
    auto *S = A.Allocate<tovikscan_string_set_t>();
    S->count = Strings.size();
    S->strings = A.Allocate<tovikscan_string_ref_t>(Strings.size());
    for (size_t I = 0; I < Strings.size(); ++I)
      S->strings[I] = text(Strings[I]);
    return S;
  }
  // Template deduction does not convert a vector to an ArrayRef, so the two vector types a node
  // holds get overloads of their own.
  tovikscan_string_set_t *set(const std::vector<std::string> &Strings) {
    return set(ArrayRef<std::string>(Strings));
  }
  tovikscan_string_set_t *set(const std::vector<StringRef> &Strings) {
    return set(ArrayRef<StringRef>(Strings));
  }
  // A set with count 0, for fields that hand out an empty list rather than a null pointer.
  tovikscan_string_set_t *empty() { return set(ArrayRef<StringRef>()); }

  /// The required imports in the order of their first active location, or
  /// the optional ones in the order they were met.
  tovikscan_import_info_set_t *imports(const ModuleNode &N, bool Optional);
  tovikscan_link_library_set_t *links(ArrayRef<ModuleMapLink> List);
  tovikscan_module_info_s *module(const std::deque<ModuleNode> &Nodes,
                                  const ModuleNode &N, bool IsMain,
                                  tovikscan_string_ref_t Chained,
                                  StringRef ChainedPath);
  tovikscan_diagnostic_set_t *diagnostics(ArrayRef<Diagnostic> Diags);

private:
  // Not owned: the records live exactly as long as this allocator, not as long as the writer.
  BumpPtrAllocator &A;
};

} // namespace

tovikscan_import_info_set_t *RecordWriter::imports(const ModuleNode &N,
                                                   bool Optional) {
  // RequiredOrder holds each required import once, so the rest are optional. With five imports and
  // RequiredOrder {3, 0}, the required set is entries 3 and 0 in that order, and the optional set
  // has 5 - 2 = 3 entries: 1, 2 and 4.
  size_t Count = Optional ? N.Imports.size() - N.RequiredOrder.size()
                          : N.RequiredOrder.size();
  auto *S = A.Allocate<tovikscan_import_info_set_t>();
  S->count = Count;
  S->imports = A.Allocate<tovikscan_import_info_s *>(Count);
  for (size_t I = 0, Next = 0; I < Count; ++I) {
    const std::pair<std::string, ImportUse> *Kept;
    if (Optional) {
      // Stops without testing for the end of Imports: Count promises another optional entry as
      // long as the Required flags and RequiredOrder agree. Keep the two in step.
      while (N.Imports[Next].second.Required)
        ++Next;
      Kept = &N.Imports[Next++];
    } else {
      Kept = &N.Imports[N.RequiredOrder[I]];
    }
    auto *Info = A.Allocate<tovikscan_import_info_s>();
    Info->import_identifier = text(Kept->first);
    Info->access_level = Kept->second.Access;
    const auto &Locs = Kept->second.Locations;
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
    // This flag and should_force_load are the same for each library; only the name and the
    // framework flag come from the plan.
    L->is_static = false;
    L->is_framework = List[I].IsFramework;
    L->should_force_load = false;
    S->link_libraries[I] = L;
  }
  return S;
}

tovikscan_module_info_s *
RecordWriter::module(const std::deque<ModuleNode> &Nodes, const ModuleNode &N,
                     bool IsMain, tovikscan_string_ref_t Chained,
                     StringRef ChainedPath) {
  // Allocate returns raw memory. These two records are value-initialized, so a field not assigned
  // below is zero or null; the records allocated without this need each field set by hand.
  auto *Info =
      new (A.Allocate<tovikscan_module_info_s>()) tovikscan_module_info_s();
  auto *Detail =
      new (A.Allocate<tovikscan_module_detail_s>()) tovikscan_module_detail_s();
  Detail->kind = N.Kind;
  // Deps holds node indices, which are turned into the encoded identifiers of those nodes: {2, 1}
  // gives the Ids of Nodes[2] and Nodes[1].
  auto *DepIds = A.Allocate<tovikscan_string_set_t>();
  DepIds->count = N.Deps.size();
  DepIds->strings = A.Allocate<tovikscan_string_ref_t>(N.Deps.size());
  for (size_t I = 0; I < N.Deps.size(); ++I)
    DepIds->strings[I] = text(Nodes[N.Deps[I]].Id);
  // The encoded Id, not the plain Name, so that it matches the entries of other modules'
  // direct_dependencies.
  Info->module_name = text(N.Id);
  Info->module_path = text(N.ModulePath);
  Info->source_files = set(N.Sources);
  Info->direct_dependencies = DepIds;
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
    // One array serves two fields. With a header "/a/B.h", dropping the flag and taking one word
    // gives the source files {"/a/B.h"}, and taking two words gives the whole command line;
    // without a header both sets are empty.
    StringRef BridgingArgs[] = {"-import-bridging-header", N.BridgingHeader};
    bool Bridging = !N.BridgingHeader.empty();
    T.bridging_source_files = set(
        ArrayRef<StringRef>(BridgingArgs).drop_front().take_front(Bridging));
    T.bridging_module_dependencies = empty();
    T.tovik_overlay_module_dependencies = nullptr;
    // What the sources import, as opposed to what a bridging header would.
    T.source_imported_dependencies = IsMain ? DepIds : nullptr;
    T.command_line = set(N.CommandLine);
    T.bridging_header_command_line =
        set(ArrayRef<StringRef>(BridgingArgs).take_front(Bridging ? 2 : 0));
    T.context_hash = text(N.ContextHash);
    T.is_framework = N.IsFramework;
    T.cas_fs_root_id = text(N.RootID);
    T.bridging_header_include_tree = text(N.IncludeTreeID);
    T.module_cache_key = text(N.CacheKey);
    T.macro_dependencies = nullptr;
    T.user_module_version = text(N.UserModuleVersion);
    // Only the main module's record carries the chained header; the others get empty texts for
    // both its path and its content.
    T.chained_bridging_header_path = text(IsMain ? ChainedPath : "");
    T.chained_bridging_header_content = IsMain ? Chained : text("");
    break;
  }
  case TOVIKSCAN_DEPENDENCY_INFO_TOVIK_BINARY: {
    tovikscan_tovik_binary_detail_t &B = Detail->binary_detail;
    B.compiled_module_path = text(N.ModulePath);
    B.module_doc_path = text("");
    B.module_source_info_path = text("");
    B.tovik_overlay_module_dependencies = nullptr;
    B.header_dependency = text("");
    B.header_dependency_module_dependencies = empty();
    B.header_dependencies_source_files = empty();
    B.is_framework = N.IsFramework;
    B.macro_dependencies = nullptr;
    B.module_cache_key = text(N.CacheKey);
    B.user_module_version = text("");
    break;
  }
  // Any kind that is neither textual nor binary is laid out as a Clang module. Its RootID goes out
  // as the include tree, where a textual module gives it as cas_fs_root_id.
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

/// The records of a plan, laid out once: every graph emitted from the plan
/// hands out the same records, which nobody writes to.
struct GraphBuilder::Records {
  // Frees its memory without running destructors, so what is placed in it must not own anything.
  BumpPtrAllocator Alloc;
  tovikscan_string_ref_t MainModuleName;
  tovikscan_dependency_set_t *Dependencies = nullptr;
  tovikscan_diagnostic_set_t *Diagnostics = nullptr;
};

GraphBuilder::~GraphBuilder() = default;

// Must run only through the once flag in emit(): a second run would replace Written and free the
// arena that earlier graphs point into. Nodes and Diags must not change afterwards, since the
// records view their strings.
void GraphBuilder::writeRecords() const {
  auto R = std::make_shared<Records>();
  RecordWriter W(R->Alloc);
  // The header's text is a temporary that dies with this statement, so it is copied, once, before
  // the modules are written.
  tovikscan_string_ref_t Chained = W.copy(chainedBridgingHeader());
  auto *Deps = R->Alloc.Allocate<tovikscan_dependency_set_t>();
  Deps->count = Nodes.size();
  Deps->modules = R->Alloc.Allocate<tovikscan_module_info_s *>(Nodes.size());
  // Node 0 is the main module, so there must be at least one node.
  for (size_t I = 0; I < Nodes.size(); ++I)
    Deps->modules[I] = W.module(Nodes, Nodes[I], I == 0, Chained, ChainedPath);
  R->MainModuleName = W.text(Nodes[0].Name);
  R->Dependencies = Deps;
  R->Diagnostics = W.diagnostics(Diags);
  Written = std::move(R);
}

tovikscan_dependency_graph_s *GraphBuilder::emit() const {
  // Threads that arrive during the first call wait for it to finish, after which Written can be
  // read without a lock.
  std::call_once(RecordsWritten, [this] { writeRecords(); });
  auto Arena = std::make_unique<GraphArena>(Scanner);
  // Keeps alive both the strings and the shared records, which the builder owns. It needs the
  // builder to be held by a shared_ptr already.
  Arena->Plan = shared_from_this();
  Arena->main_module_name = Written->MainModuleName;
  Arena->dependencies = Written->Dependencies;
  Arena->diagnostics = Written->Diagnostics;

  // Taken before the move below, which leaves Arena null; the same pointer is the map's key and
  // the caller's handle.
  GraphArena *Result = Arena.get();
  // Locked only once the graph is filled in, so threads emitting at the same time contend just for
  // the insertion. The scanner's map then owns the graph, and the caller gets a pointer it does
  // not own.
  std::lock_guard<std::mutex> Guard(Scanner.GraphsLock);
  Scanner.Graphs[Result] = std::move(Arena);
  return Result;
}
