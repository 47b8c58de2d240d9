//===- DependencyJSON.cpp - Dependency graph as JSON ----------------------===//
//
// Every line is streamed straight into the raw_ostream: texts are escaped run
// by run from the library's records, so writing a large graph allocates
// nothing per field.
//
//===----------------------------------------------------------------------===//

#include "DependencyJSON.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/StringRef.h"

#include <cstdlib>
#include <cstring>

using namespace llvm;

//===----------------------------------------------------------------------===//
// C-string utilities
//===----------------------------------------------------------------------===//

const char *tovik::c_string_utils::get_C_string(tovikscan_string_ref_t Str) {
  // The pointer is the library's own, not a copy: the text stays owned by the string ref, and a
  // null ref gives a null pointer, which callers have to check.
  return static_cast<const char *>(Str.data);
}

tovikscan_string_ref_t tovik::c_string_utils::create_null() {
  return {nullptr, 0};
}

// Null and empty input both become the null ref, so neither allocates. Other text is copied with
// strdup, because disposal calls free() on it, and the stored length leaves out the terminating
// NUL.
tovikscan_string_ref_t tovik::c_string_utils::create_clone(const char *String) {
  if (!String || !*String)
    return create_null();
  return {strdup(String), std::strlen(String)};
}

// Sets are released by tovikscan_string_set_dispose: delete[] on the array,
// delete on the set, free() on each text.
static tovikscan_string_set_t *newSet(uint64_t Count) {
  // The set must be allocated with new and its array with new[] to match that disposal. An empty
  // set has a null array, on which delete[] does nothing. The entries are not filled here: each
  // caller has to assign all Count of them before handing the set on.
  auto *Set = new tovikscan_string_set_t;
  Set->count = Count;
  Set->strings = Count ? new tovikscan_string_ref_t[Count] : nullptr;
  return Set;
}

tovikscan_string_set_t *
tovik::c_string_utils::create_set(const std::vector<std::string> &Strings) {
  // Each input string keeps its position, and an empty one becomes a null ref rather than being
  // dropped, so the count equals the vector's size. The copy goes through c_str(), so it ends at
  // the first NUL inside a string.
  tovikscan_string_set_t *Set = newSet(Strings.size());
  for (size_t I = 0; I < Strings.size(); ++I)
    Set->strings[I] = create_clone(Strings[I].c_str());
  return Set;
}

tovikscan_string_set_t *
tovik::c_string_utils::create_set(int Count, const char **Strings) {
  // A negative Count is taken as zero; converted directly to the unsigned count, it would turn
  // into a huge allocation. Null entries of Strings are allowed and become null refs.
  tovikscan_string_set_t *Set = newSet(Count > 0 ? Count : 0);
  for (uint64_t I = 0; I < Set->count; ++I)
    Set->strings[I] = create_clone(Strings[I]);
  return Set;
}

// Gives a real set whose count is 0, not a null pointer, so code that reads the count without a
// null check can take it.
tovikscan_string_set_t *tovik::c_string_utils::create_empty_set() {
  return newSet(0);
}

//===----------------------------------------------------------------------===//
// Primitives
//===----------------------------------------------------------------------===//

namespace {

using tovik::c_string_utils::get_C_string;

/// The escape sequence of a byte inside a JSON string, or null when the byte
/// stands for itself. Control bytes must be escaped to stay valid JSON.
const char *escapeOf(unsigned char C) {
  static const char *const Table[0x20] = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005",
      "\\u0006", "\\u0007", "\\b",     "\\t",     "\\n",     "\\u000b",
      "\\f",     "\\r",     "\\u000e", "\\u000f", "\\u0010", "\\u0011",
      "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d",
      "\\u001e", "\\u001f"};
  if (C < 0x20)
    return Table[C];
  if (C == '"')
    return "\\\"";
  if (C == '\\')
    return "\\\\";
  // Bytes of 0x80 and above land here too, so multi-byte UTF-8 sequences are copied unchanged.
  return nullptr;
}

/// Bytes that need an escape.
struct RunEnds {
  // Must mark exactly the bytes for which escapeOf returns a sequence, since writeEscaped writes
  // that result without a null check. A new escape has to be added here, in escapeOf and in
  // mayEndRun.
  bool Table[256] = {};
  constexpr RunEnds() {
    for (unsigned C = 0; C < 0x20; ++C)
      Table[C] = true;
    Table[unsigned('"')] = Table[unsigned('\\')] = true;
  }
};
// Being constexpr, the table is built at compile time and needs no initialization at run time.
constexpr RunEnds EndsRun;

/// Whether any of the eight bytes of W may end a run: below 0x20, a quote
/// or a backslash (bytes of 0x80 and above never match).
inline bool mayEndRun(uint64_t W) {
  // Each term sets the high bit of a byte that matches. For 0x0a, subtracting 0x20 gives 0xea,
  // whose high bit is set, and ~W keeps it; for 'A' (0x41) the difference is 0x21, so nothing is
  // set; for 0xc3, ~W clears the bit.
  constexpr uint64_t Ones = 0x0101010101010101, High = 0x8080808080808080;
  // The XOR turns a matching byte into zero, and the subtraction of one below then borrows and
  // sets its high bit. A borrow can spill into the next byte and mark it as well, so the result
  // tells whether the word holds a match, not where. Byte order does not matter for that reason.
  uint64_t Quote = W ^ (Ones * '"'), Backslash = W ^ (Ones * '\\');
  return ((W - Ones * 0x20) & ~W & High) | ((Quote - Ones) & ~Quote & High) |
         ((Backslash - Ones) & ~Backslash & High);
}

/// Writes the escaped text, copying unescaped runs in one write each.
void writeEscaped(raw_ostream &OS, StringRef Text) {
  // Run marks the first byte not yet written and P the byte under test; everything between them
  // needs no escape. For the text a"b the writes are a, then the escaped quote, then b.
  const char *Run = Text.data();
  const char *P = Run;
  const char *End = Text.data() + Text.size();
  while (P != End) {
    // Skip clean words eight bytes at a time.
    uint64_t W;
    // The length test comes first so that the load never reads past End, and memcpy makes an
    // unaligned load legal. A word with a match falls through to the byte test, which moves on one
    // byte at a time until it reaches the match; the last seven bytes or fewer also go that way.
    if (End - P >= 8 && (std::memcpy(&W, P, 8), !mayEndRun(W))) {
      P += 8;
      continue;
    }
    unsigned char C = static_cast<unsigned char>(*P);
    if (!EndsRun.Table[C]) {
      ++P;
      continue;
    }
    // The pending run must go out before the escape to keep the text in order. It is empty when
    // two escaped bytes are adjacent.
    OS << StringRef(Run, P - Run);
    OS << escapeOf(C);
    // The next run starts after the escaped byte, which has already been written in its escaped
    // form.
    Run = ++P;
  }
  // Writes what follows the last escape, or the whole text when nothing needed one.
  OS << StringRef(Run, End - Run);
}

/// Indentation through the stream's inline path: lines are short and many,
/// so the per-call cost of the out-of-line writes shows.
raw_ostream &indent(raw_ostream &OS, unsigned Spaces) {
  static constexpr char Blanks[] = "                                ";
  // sizeof counts the terminating NUL, so the array holds 32 blanks and sizeof is 33: 32 spaces
  // still take the inline path, and 33 go to the stream's own indent.
  if (Spaces >= sizeof(Blanks))
    return OS.indent(Spaces);
  return OS << StringRef(Blanks, Spaces);
}

/// The text of a library string: up to its first NUL, empty when null.
StringRef textOf(tovikscan_string_ref_t Str) {
  const char *Data = get_C_string(Str);
  return Data ? StringRef(Data) : StringRef();
}

void writeJSONValue(raw_ostream &OS, StringRef Text) {
  OS << '"';
  writeEscaped(OS, Text);
  OS << '"';
}

// A null string is written as an empty JSON string, not as null, so the field keeps its type for
// readers.
void writeJSONValue(raw_ostream &OS, tovikscan_string_ref_t Str) {
  OS << '"';
  // strlen is vectorized; the escape scan then goes a word at a time.
  if (const char *Data = get_C_string(Str))
    writeEscaped(OS, StringRef(Data));
  OS << '"';
}

/// Keys are this file's own constants, none of which needs an escape.
void writeKey(raw_ostream &OS, StringRef Key, unsigned Indent) {
  assert(none_of(Key, [](char C) { return escapeOf(C); }));
  // Indent counts levels of two spaces here and in the field writers, whereas writeOpen and
  // writeClose take a number of spaces. Level 5 is thus column 10.
  indent(OS, Indent * 2) << '"' << Key << "\": ";
}

// JSON allows no comma after the last member, so every caller has to know whether something
// follows on the same level.
void endLine(raw_ostream &OS, bool Comma) {
  if (Comma)
    OS << ',';
  OS << '\n';
}

/// An opening line: Spaces spaces, the key (if any) and the bracket.
void writeOpen(raw_ostream &OS, unsigned Spaces, StringRef Key, char Bracket) {
  // An empty key is meant for array elements and gives the bare bracket. With a key, Spaces has to
  // be even, since it is halved into levels and writeKey doubles it again.
  if (Key.empty())
    indent(OS, Spaces);
  else
    writeKey(OS, Key, Spaces / 2);
  OS << Bracket << '\n';
}

void writeClose(raw_ostream &OS, unsigned Spaces, char Bracket, bool Comma) {
  indent(OS, Spaces) << Bracket;
  endLine(OS, Comma);
}

// Only declared: the specializations below are the supported value types. T is deduced from the
// argument with no conversion, so a value of another type, such as uint32_t, finds no definition;
// numbers go through writeNumberField.
template <typename T>
void writeJSONSingleField(raw_ostream &OS, StringRef FieldName, const T &Value,
                          unsigned Indent, bool TrailingComma);

template <>
void writeJSONSingleField(raw_ostream &OS, StringRef FieldName,
                          const tovikscan_string_ref_t &Value, unsigned Indent,
                          bool TrailingComma) {
  writeKey(OS, FieldName, Indent);
  writeJSONValue(OS, Value);
  endLine(OS, TrailingComma);
}

template <>
void writeJSONSingleField(raw_ostream &OS, StringRef FieldName,
                          const StringRef &Value, unsigned Indent,
                          bool TrailingComma) {
  writeKey(OS, FieldName, Indent);
  writeJSONValue(OS, Value);
  endLine(OS, TrailingComma);
}

template <>
void writeJSONSingleField(raw_ostream &OS, StringRef FieldName,
                          tovikscan_string_set_t *const &Value, unsigned Indent,
                          bool TrailingComma) {
  writeKey(OS, FieldName, Indent);
  OS << "[\n";
  // The set must not be null. An empty one still gives an opening and a closing bracket on
  // separate lines. At Indent 5 the key and closing bracket stand at column 10 and the elements at
  // column 12.
  for (uint64_t I = 0; I < Value->count; ++I) {
    indent(OS, Indent * 2 + 2);
    writeJSONValue(OS, Value->strings[I]);
    endLine(OS, I + 1 != Value->count);
  }
  writeClose(OS, Indent * 2, ']', TrailingComma);
}

template <>
void writeJSONSingleField(raw_ostream &OS, StringRef FieldName,
                          const bool &Value, unsigned Indent,
                          bool TrailingComma) {
  writeKey(OS, FieldName, Indent);
  OS << (Value ? "true" : "false");
  endLine(OS, TrailingComma);
}

void writeNumberField(raw_ostream &OS, StringRef FieldName, uint32_t Value,
                      unsigned Indent, bool TrailingComma) {
  writeKey(OS, FieldName, Indent);
  OS << Value;
  endLine(OS, TrailingComma);
}

//===----------------------------------------------------------------------===//
// Identifiers, dependency lists, imports and macros
//===----------------------------------------------------------------------===//

void writeEncodedModuleIdJSONValue(raw_ostream &OS,
                                   tovikscan_string_ref_t EncodedId,
                                   unsigned Indent) {
  static constexpr StringRef TextualPrefix = "tovikTextual";
  static constexpr StringRef BinaryPrefix = "tovikBinary";
  static constexpr StringRef ClangPrefix = "clang";

  OS << "{\n";
  // The kind of module is read from the prefix and becomes the key, the rest becomes the name:
  // tovikTextual:Foo is written as an object with key tovik and value Foo. The prefix has 12
  // characters, and the one added to the cut removes the separator, so the name starts at offset
  // 13.
  StringRef Id = textOf(EncodedId);
  StringRef Key;
  size_t Cut;
  if (Id.starts_with(TextualPrefix)) {
    Key = "tovik";
    Cut = TextualPrefix.size() + 1;
  } else if (Id.starts_with(BinaryPrefix)) {
    Key = "tovikPrebuiltExternal";
    Cut = BinaryPrefix.size() + 1;
  } else {
    // This branch takes every identifier without one of the two prefixes above; it does not test
    // for the clang prefix, but cuts six characters regardless.
    Key = "clang";
    Cut = ClangPrefix.size() + 1;
  }
  // drop_front would assert on an identifier shorter than its cut.
  StringRef Name = Id.substr(Cut);
  writeJSONSingleField(OS, Key, Name, Indent + 1, false);
  // No line feed follows the brace: the caller decides whether a comma comes next.
  indent(OS, Indent * 2) << '}';
}

void writeDependencies(raw_ostream &OS, tovikscan_string_set_t *Dependencies,
                       StringRef DependenciesKind, unsigned Indent,
                       bool TrailingComma) {
  // Dependencies must not be null here; callers with an optional set test it with isNonEmpty
  // first. The elements are objects one level deeper, hence Indent + 1 for their contents.
  writeOpen(OS, Indent * 2, DependenciesKind, '[');
  for (uint64_t I = 0; I < Dependencies->count; ++I) {
    indent(OS, Indent * 2 + 2);
    writeEncodedModuleIdJSONValue(OS, Dependencies->strings[I], Indent + 1);
    endLine(OS, I + 1 != Dependencies->count);
  }
  writeClose(OS, Indent * 2, ']', TrailingComma);
}

StringRef accessLevelName(uint32_t Level) {
  static constexpr StringRef Names[] = {"private", "fileprivate", "internal",
                                        "package", "public"};
  // The numeric level is the index, so the order of the names is part of the mapping: 3 gives
  // package. A value past the table gives an empty name instead of reading out of bounds, and the
  // field is then written as an empty string.
  return Level < std::size(Names) ? Names[Level] : StringRef();
}

StringRef libraryLevelName(uint32_t Level) {
  static constexpr StringRef Names[] = {"other", "ipi", "spi", "api"};
  return Level < std::size(Names) ? Names[Level] : StringRef();
}

void writeImportInfos(raw_ostream &OS,
                      const tovikscan_import_info_set_t *Imports, bool Optional,
                      unsigned Indent, bool TrailingComma) {
  unsigned Spaces = Indent * 2;
  writeOpen(OS, Spaces, Optional ? "optionalImports" : "imports", '[');
  for (uint64_t I = 0; I < Imports->count; ++I) {
    const tovikscan_import_info_s *Import = Imports->imports[I];
    writeOpen(OS, Spaces + 2, "", '{');
    writeJSONSingleField(OS, "identifier", Import->import_identifier,
                         Indent + 2, true);
    writeKey(OS, "accessLevel", Indent + 2);
    // The line is left open after this value, because whether it needs a comma depends on the
    // locations. With none, the importLocations key is omitted and the line just ends.
    writeJSONValue(OS, accessLevelName(Import->access_level));
    const tovikscan_source_location_set_t *Locations = Import->source_locations;
    if (Locations->count > 0) {
      OS << ",\n";
      writeOpen(OS, Spaces + 4, "importLocations", '[');
      for (uint64_t J = 0; J < Locations->count; ++J) {
        const tovikscan_source_location_s *Loc = Locations->source_locations[J];
        writeOpen(OS, Spaces + 6, "", '{');
        writeJSONSingleField(OS, "bufferIdentifier", Loc->buffer_identifier,
                             Indent + 4, true);
        writeNumberField(OS, "linuNumber", Loc->line_number, Indent + 4, true);
        writeNumberField(OS, "columnNumber", Loc->column_number, Indent + 4,
                         false);
        writeClose(OS, Spaces + 6, '}', J + 1 != Locations->count);
      }
      writeClose(OS, Spaces + 4, ']', false);
    } else {
      OS << '\n';
    }
    writeClose(OS, Spaces + 2, '}', I + 1 != Imports->count);
  }
  writeClose(OS, Spaces, ']', TrailingComma);
}

void writeMacroDependencies(raw_ostream &OS,
                            const tovikscan_macro_dependency_set_t *Macros,
                            unsigned Indent, bool TrailingComma) {
  // A null set omits the key, while an empty set writes an empty array. Nothing is written for
  // null, not even a comma, so the field before it has already written one and some other field
  // must always follow; both callers end with or continue to isFramework.
  if (!Macros)
    return;
  unsigned Spaces = Indent * 2;
  writeOpen(OS, Spaces, "macroDependencies", '[');
  for (uint64_t I = 0; I < Macros->count; ++I) {
    const tovikscan_macro_dependency_s *Macro = Macros->macro_dependencies[I];
    writeOpen(OS, Spaces + 2, "", '{');
    writeJSONSingleField(OS, "moduleName", Macro->module_name, Indent + 2,
                         true);
    writeJSONSingleField(OS, "libraryPath", Macro->library_path, Indent + 2,
                         true);
    writeJSONSingleField(OS, "executablePath", Macro->executable_path,
                         Indent + 2, false);
    writeClose(OS, Spaces + 2, '}', I + 1 != Macros->count);
  }
  writeClose(OS, Spaces, ']', TrailingComma);
}

//===----------------------------------------------------------------------===//
// Details per kind
//===----------------------------------------------------------------------===//

bool hasLength(tovikscan_string_ref_t Str) { return Str.length != 0; }
bool hasText(tovikscan_string_ref_t Str) {
  const char *Data = get_C_string(Str);
  return Data && *Data;
}
bool isNonEmpty(const tovikscan_string_set_t *Set) {
  return Set && Set->count > 0;
}

void writeTextualDetails(raw_ostream &OS,
                         const tovikscan_tovik_textual_detail_t &D) {
  // These flags are computed up front because isFramework, the last unconditional field, needs to
  // know whether anything follows it. A header command line alone is enough to write the bridging
  // object, whose path is then an empty string.
  bool Bridging =
      hasText(D.bridging_header_path) || D.bridging_header_command_line->count;
  bool Overlay = isNonEmpty(D.tovik_overlay_module_dependencies);
  bool Imported = isNonEmpty(D.source_imported_dependencies);

  writeOpen(OS, 8, "tovik", '{');
  // The candidates belong to the interface: without an interface path neither field is written.
  if (hasText(D.module_interface_path)) {
    writeJSONSingleField(OS, "moduleInterfacePath", D.module_interface_path, 5,
                         true);
    writeJSONSingleField(OS, "compiledModuleCandidates",
                         D.compiled_module_candidates, 5, true);
  }
  writeJSONSingleField(OS, "commandLine", D.command_line, 5, true);
  writeJSONSingleField(OS, "contextHash", D.context_hash, 5, true);
  // The optional fields from here on can each end in a comma, because isFramework is written in
  // all cases after them.
  if (hasLength(D.cas_fs_root_id))
    writeJSONSingleField(OS, "casFSRootID", D.cas_fs_root_id, 5, true);
  if (hasLength(D.module_cache_key))
    writeJSONSingleField(OS, "moduleCacheKey", D.module_cache_key, 5, true);
  if (hasLength(D.chained_bridging_header_path))
    writeJSONSingleField(OS, "chainedBridgingHeaderPath",
                         D.chained_bridging_header_path, 5, true);
  writeJSONSingleField(OS, "userModuleVersion", D.user_module_version, 5, true);
  writeMacroDependencies(OS, D.macro_dependencies, 5, true);
  if (Imported)
    writeDependencies(OS, D.source_imported_dependencies,
                      "sourceImportedDependencies", 5, true);
  // With only an overlay, this line gets the comma and the overlay list ends the object. With
  // both, the bridging object's closing brace carries the comma between them; with neither,
  // isFramework is last.
  writeJSONSingleField(OS, "isFramework", D.is_framework, 5,
                       Bridging || Overlay);
  if (Bridging) {
    writeOpen(OS, 10, "bridgingHeader", '{');
    writeJSONSingleField(OS, "path", D.bridging_header_path, 6, true);
    writeJSONSingleField(OS, "sourceFiles", D.bridging_source_files, 6, true);
    if (hasLength(D.bridging_header_include_tree))
      writeJSONSingleField(OS, "includeTree", D.bridging_header_include_tree, 6,
                           true);
    writeJSONSingleField(OS, "moduleDependencies",
                         D.bridging_module_dependencies, 6, true);
    writeJSONSingleField(OS, "commandLine", D.bridging_header_command_line, 6,
                         false);
    writeClose(OS, 10, '}', Overlay);
  }
  if (Overlay)
    writeDependencies(OS, D.tovik_overlay_module_dependencies,
                      "tovikOverlayDependencies", 5, false);
  writeClose(OS, 8, '}', false);
}

void writeBinaryDetails(raw_ostream &OS,
                        const tovikscan_tovik_binary_detail_t &D) {
  writeOpen(OS, 8, "tovikPrebuiltExternal", '{');
  writeJSONSingleField(OS, "compiledModulePath", D.compiled_module_path, 5,
                       true);
  writeJSONSingleField(OS, "userModuleVersion", D.user_module_version, 5, true);
  if (hasText(D.module_doc_path))
    writeJSONSingleField(OS, "moduleDocPath", D.module_doc_path, 5, true);
  if (hasText(D.module_source_info_path))
    writeJSONSingleField(OS, "moduleSourceInfoPath", D.module_source_info_path,
                         5, true);
  if (hasLength(D.module_cache_key))
    writeJSONSingleField(OS, "moduleCacheKey", D.module_cache_key, 5, true);
  if (hasLength(D.header_dependency))
    writeJSONSingleField(OS, "headerDependency", D.header_dependency, 5, true);
  // Both header sets are read without a null check and so have to be present, even if empty; the
  // overlay set may be null.
  if (D.header_dependency_module_dependencies->count > 0)
    writeJSONSingleField(OS, "headerModuleDependencies",
                         D.header_dependency_module_dependencies, 5, true);
  if (D.header_dependencies_source_files->count > 0)
    writeJSONSingleField(OS, "headerDependenciesSourceFiles",
                         D.header_dependencies_source_files, 5, true);
  if (isNonEmpty(D.tovik_overlay_module_dependencies))
    writeDependencies(OS, D.tovik_overlay_module_dependencies,
                      "tovikOverlayDependencies", 5, true);
  writeMacroDependencies(OS, D.macro_dependencies, 5, true);
  // Kept last and unconditional so that all optional fields above can end in a comma.
  writeJSONSingleField(OS, "isFramework", D.is_framework, 5, false);
  writeClose(OS, 8, '}', false);
}

void writeClangDetails(raw_ostream &OS, const tovikscan_clang_detail_t &D) {
  bool IncludeTree = hasLength(D.include_tree);
  bool CacheKey = hasLength(D.module_cache_key);
  writeOpen(OS, 8, "clang", '{');
  writeJSONSingleField(OS, "moduleMapPath", D.module_map_path, 5, true);
  writeJSONSingleField(OS, "contextHash", D.context_hash, 5, true);
  // The comma depends on the two optional fields below. With only a cache key, this line gets the
  // comma, the include tree is skipped and moduleCacheKey closes the object without one.
  writeJSONSingleField(OS, "commandLine", D.command_line, 5,
                       IncludeTree || CacheKey);
  if (IncludeTree)
    writeJSONSingleField(OS, "clangIncludeTree", D.include_tree, 5, CacheKey);
  if (CacheKey)
    writeJSONSingleField(OS, "moduleCacheKey", D.module_cache_key, 5, false);
  writeClose(OS, 8, '}', false);
}

//===----------------------------------------------------------------------===//
// The graph document
//===----------------------------------------------------------------------===//

/// Gathers a document's many short writes and hands them on in large blocks:
/// a null stream has no buffer at all, so every short write would go through
/// the stream's slow path, and a file stream's buffer is one page. Only this
/// buffer is flushed, never the caller's stream.
class BlockWriter : public raw_ostream {
  raw_ostream &Target;
  void write_impl(const char *Ptr, size_t Size) override {
    Target.write(Ptr, Size);
  }
  // tell() adds the bytes still in this buffer to this position, so the target's own position is
  // the right base.
  uint64_t current_pos() const override { return Target.tell(); }

public:
  explicit BlockWriter(raw_ostream &Target) : Target(Target) {
    SetBufferSize(1 << 16);
  }
  // The flush has to happen in this destructor: by the time the base class destructor runs,
  // write_impl can no longer be reached, and the buffered end of the document would be lost.
  ~BlockWriter() override { flush(); }
};

void writeModulePath(raw_ostream &OS, const tovikscan_module_info_s &M,
                     int32_t Kind) {
  // Kind must be the kind stored in M.details, since it selects the detail that is read. The path
  // of a binary module comes from its details, not from module_path.
  writeKey(OS, "modulePath", 3);
  if (Kind == TOVIKSCAN_DEPENDENCY_INFO_TOVIK_BINARY) {
    writeJSONValue(OS, M.details->binary_detail.compiled_module_path);
  } else if (Kind == TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL ||
             Kind == TOVIKSCAN_DEPENDENCY_INFO_CLANG) {
    writeJSONValue(OS, M.module_path);
  } else {
    // Other kinds have their path made from the name after the first colon: an identifier ending
    // in :Foo gives Foo.tovikmodule. Without a colon the whole name is used.
    StringRef Name = textOf(M.module_name);
    size_t Colon = Name.find(':');
    if (Colon != StringRef::npos)
      Name = Name.substr(Colon + 1);
    OS << '"';
    // Written in pieces between hand-written quotes, so that the suffix can be added without
    // building a temporary string.
    writeEscaped(OS, Name);
    OS << ".tovikmodule\"";
  }
  endLine(OS, true);
}

void writeLinkLibraries(raw_ostream &OS,
                        const tovikscan_link_library_set_t *Libraries) {
  writeOpen(OS, 6, "linkLibraries", '[');
  for (uint64_t I = 0; I < Libraries->count; ++I) {
    const tovikscan_link_library_info_s *L = Libraries->link_libraries[I];
    writeOpen(OS, 8, "", '{');
    writeJSONSingleField(OS, "linkName", L->link_name, 5, true);
    writeJSONSingleField(OS, "isStatic", L->is_static, 5, true);
    writeJSONSingleField(OS, "isFramework", L->is_framework, 5, true);
    writeJSONSingleField(OS, "shouldForceLoad", L->should_force_load, 5, false);
    writeClose(OS, 8, '}', I + 1 != Libraries->count);
  }
  // The comma is fixed because writeModule always writes the imports after this list.
  writeClose(OS, 6, ']', true);
}

void writeModule(raw_ostream &OS, const tovikscan_module_info_s &M, bool Last) {
  int32_t Kind = M.details->kind;
  bool Textual = Kind == TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL;
  bool Binary = Kind == TOVIKSCAN_DEPENDENCY_INFO_TOVIK_BINARY;
  bool Clang = Kind == TOVIKSCAN_DEPENDENCY_INFO_CLANG;

  // Each module adds two neighbouring elements to the modules array, first the identifier object
  // and then the object describing it, so readers have to take the elements in pairs. The comma
  // between the two is unconditional; only the one after the second depends on Last.
  indent(OS, 4);
  writeEncodedModuleIdJSONValue(OS, M.module_name, 2);
  OS << ",\n";
  writeOpen(OS, 4, "", '{');
  writeModulePath(OS, M, Kind);
  writeJSONSingleField(OS, "libraryLevel", libraryLevelName(M.library_level), 3,
                       true);
  if (Textual || Clang)
    writeJSONSingleField(OS, "sourceFiles", M.source_files, 3, true);
  // A module of another kind gets just its path, its library level and an empty details object;
  // its dependency, library and import sets are not touched.
  if (Textual || Binary || Clang) {
    writeDependencies(OS, M.direct_dependencies, "directDependencies", 3, true);
    writeLinkLibraries(OS, M.link_libraries);
    writeImportInfos(OS, M.imports, false, 3, true);
    writeImportInfos(OS, M.optional_imports, true, 3, true);
  }
  writeOpen(OS, 6, "details", '{');
  if (Textual)
    writeTextualDetails(OS, M.details->textual_detail);
  else if (Binary)
    writeBinaryDetails(OS, M.details->binary_detail);
  else if (Clang)
    writeClangDetails(OS, M.details->clang_detail);
  writeClose(OS, 6, '}', false);
  writeClose(OS, 4, '}', !Last);
}

} // namespace

void tovik::dependencies::writeJSON(raw_ostream &Target,
                                    tovikscan_dependency_graph_s *Graph) {
  // Declared first so that it outlives all writes: its destructor passes the remaining text to
  // Target on return. Writing to Target directly in between would put text ahead of what is still
  // buffered here.
  BlockWriter OS(Target);
  OS << "{\n";
  writeJSONSingleField(OS, "mainModuleName", Graph->main_module_name, 1, true);
  writeOpen(OS, 2, "modules", '[');
  const tovikscan_dependency_set_t *Modules = Graph->dependencies;
  for (uint64_t I = 0; I < Modules->count; ++I)
    writeModule(OS, *Modules->modules[I], I + 1 == Modules->count);
  writeClose(OS, 2, ']', false);
  OS << "}\n";
}

void tovik::dependencies::writePrescanJSON(raw_ostream &Target,
                                           tovikscan_import_set_s *Imports) {
  BlockWriter OS(Target);
  OS << "{\n";
  // Indent 0 puts the key at column 0 and the names at column 2, unlike the graph document, whose
  // top-level keys start at column 2.
  writeJSONSingleField(OS, "imports", Imports->imports, 0, false);
  OS << "}\n";
}
