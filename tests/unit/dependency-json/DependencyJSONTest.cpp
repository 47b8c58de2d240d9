//===- DependencyJSONTest.cpp - The dependency graph JSON writer ----------===//
//
// Records are built by hand and every document is compared byte for byte,
// then parsed with a strict JSON reader.
//
//===----------------------------------------------------------------------===//

#include "DependencyJSON.h"

#include "llvm/Support/JSON.h"
#include "gtest/gtest.h"

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

using namespace llvm;

namespace {

/// Owns every record a test builds; pointers stay valid for its lifetime.
class Records {
  // A shared_ptr<void> made from a shared_ptr<T> keeps T's deleter, so records of unrelated types
  // can share this list and each is still destroyed as what it is.
  std::vector<std::shared_ptr<void>> Owned;

public:
  // Moves Value into its own heap object and returns a plain pointer to it. Growing Owned moves
  // only the shared pointers, not the objects, so records may point at each other. The caller must
  // not free the result.
  template <typename T> T *make(T Value) {
    auto P = std::make_shared<T>(std::move(Value));
    Owned.push_back(P);
    return P.get();
  }
  // Keeps the whole vector alive and returns its elements. For an empty vector the pointer may be
  // null, so the count stored next to it has to say how many elements there are.
  template <typename T> T *array(std::vector<T> Values) {
    return make(std::move(Values))->data();
  }

  /// A NUL-terminated copy of Text, with an explicit length when given.
  tovikscan_string_ref_t str(StringRef Text, int64_t Length = -1) {
    // The string is put in its final place before c_str() is taken. A short text can live inside
    // the std::string object itself, so a pointer taken before the move could dangle.
    std::string *Copy = make(Text.str());
    // Only a negative Length means the real size. Zero is passed on as given, and so is a length
    // that does not fit the text; the quoting and presence tests build such references on purpose.
    // The data pointer is never null here, not even for empty text.
    return {Copy->c_str(), Length < 0 ? Text.size() : size_t(Length)};
  }
  // An empty list gives a set with count 0, not a null pointer. The writer treats the two
  // differently for some fields, so a test that wants a null set leaves the field unset.
  tovikscan_string_set_t *set(std::vector<StringRef> Texts) {
    std::vector<tovikscan_string_ref_t> Refs;
    for (StringRef T : Texts)
      Refs.push_back(str(T));
    // Taken before the move. Braces are evaluated left to right, so a size() written after
    // array(std::move(Refs)) would ask a vector that has already given up its elements. The
    // builders below follow the same order.
    uint64_t N = Refs.size();
    return make(tovikscan_string_set_t{array(std::move(Refs)), N});
  }
  tovikscan_source_location_s *location(StringRef File, uint32_t Line,
                                        uint32_t Column) {
    return make(tovikscan_source_location_s{str(File), Line, Column});
  }
  // Without Locations the import gets a set with count 0, and the writer then prints no
  // "importLocations" at all. Access is a number the writer turns into a word: 0 private, 1
  // fileprivate, 2 internal, 3 package, 4 public; the tests expect 5 to give an empty string.
  tovikscan_import_info_s *
  import(StringRef Id, uint32_t Access,
         std::vector<tovikscan_source_location_s *> Locations = {}) {
    uint64_t N = Locations.size();
    auto *Set =
        make(tovikscan_source_location_set_t{array(std::move(Locations)), N});
    return make(tovikscan_import_info_s{str(Id), Set, Access});
  }
  // Called without arguments it gives a non-null set with count 0, which is printed as an empty
  // list.
  tovikscan_import_info_set_t *
  imports(std::vector<tovikscan_import_info_s *> Imports = {}) {
    uint64_t N = Imports.size();
    return make(tovikscan_import_info_set_t{array(std::move(Imports)), N});
  }
  // Each triple is the module name, the library path and the executable path, in that order. An
  // empty path is still printed, as an empty string.
  tovikscan_macro_dependency_set_t *
  macros(std::vector<std::array<StringRef, 3>> Macros) {
    std::vector<tovikscan_macro_dependency_s *> Ptrs;
    for (auto &M : Macros)
      Ptrs.push_back(
          make(tovikscan_macro_dependency_s{str(M[0]), str(M[1]), str(M[2])}));
    uint64_t N = Ptrs.size();
    return make(tovikscan_macro_dependency_set_t{array(std::move(Ptrs)), N});
  }
  // Copies each library record, so the caller may pass temporaries, but the name inside should
  // come from str() of the same Records to live long enough. The three flags are static, framework
  // and force load, in that order.
  tovikscan_link_library_set_t *
  links(std::vector<tovikscan_link_library_info_s> Libraries = {}) {
    std::vector<tovikscan_link_library_info_s *> Ptrs;
    for (auto &L : Libraries)
      Ptrs.push_back(make(L));
    uint64_t N = Ptrs.size();
    return make(tovikscan_link_library_set_t{array(std::move(Ptrs)), N});
  }

  /// A module of the given kind with empty lists and no optional details.
  tovikscan_module_info_s *module(int32_t Kind, StringRef Id,
                                  StringRef Path = "") {
    // Starts from empty braces, so an optional field that a test does not set counts as absent.
    // Tests call module() first and then fill in only what they want to see printed.
    auto *Details = make(tovikscan_module_detail_s{});
    Details->kind = Kind;
    // The command line is printed even when it is empty, so it needs a set. An empty bridging
    // command line, on the other hand, does not bring up the "bridgingHeader" block.
    if (Kind == TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL) {
      Details->textual_detail.command_line = set({});
      Details->textual_detail.bridging_header_command_line = set({});
    } else if (Kind == TOVIKSCAN_DEPENDENCY_INFO_TOVIK_BINARY) {
      Details->binary_detail.compiled_module_path = str(Path);
      // With count 0 these two sets leave no line in the output, in contrast to the command line
      // of the other kinds.
      Details->binary_detail.header_dependency_module_dependencies = set({});
      Details->binary_detail.header_dependencies_source_files = set({});
    } else if (Kind == TOVIKSCAN_DEPENDENCY_INFO_CLANG) {
      Details->clang_detail.command_line = set({});
    }
    // The library level starts at 0, which is printed as "other". Levels 1, 2 and 3 give "ipi",
    // "spi" and "api".
    auto *M = make(tovikscan_module_info_s{});
    M->module_name = str(Id);
    M->details = Details;
    // Kind 1 takes its path from the detail record, and kinds 1 and 2 must
    // not read what they do not have: leave those pointers null.
    if (Kind == TOVIKSCAN_DEPENDENCY_INFO_TOVIK_TEXTUAL ||
        Kind == TOVIKSCAN_DEPENDENCY_INFO_CLANG) {
      M->module_path = str(Path);
      M->source_files = set({});
    }
    // A placeholder gets none of these lists. Its entry has just a path made from its identifier,
    // the level and an empty "details".
    if (Kind != TOVIKSCAN_DEPENDENCY_INFO_TOVIK_PLACEHOLDER) {
      M->direct_dependencies = set({});
      M->link_libraries = links();
      M->imports = imports();
      M->optional_imports = imports();
    }
    return M;
  }

  // Takes the main name as a reference, not as text, so that a test can pass null data or a length
  // that does not match. The modules are printed in the order given, each as two entries: its
  // name, then its description.
  tovikscan_dependency_graph_s *
  graph(tovikscan_string_ref_t MainName,
        std::vector<tovikscan_module_info_s *> Modules) {
    uint64_t N = Modules.size();
    auto *Deps = make(tovikscan_dependency_set_t{array(std::move(Modules)), N});
    return make(tovikscan_dependency_graph_s{MainName, Deps, nullptr});
  }
};

// The text after << is evaluated only when the check fails. There takeError() moves the error out
// and toString() consumes it, as LLVM requires of every error before it is destroyed.
void expectStrictJSON(StringRef Doc) {
  Expected<json::Value> V = json::parse(Doc);
  EXPECT_TRUE(bool(V)) << toString(V.takeError()) << "\n" << Doc.str();
}

// Every document passes through the strict reader here, so an expected text that is not valid JSON
// cannot go unnoticed in a byte comparison. The check is not fatal: the document is returned
// either way and the caller still compares it.
std::string render(tovikscan_dependency_graph_s *Graph) {
  std::string Doc;
  raw_string_ostream OS(Doc);
  tovik::dependencies::writeJSON(OS, Graph);
  expectStrictJSON(Doc);
  return Doc;
}

// Guards the other tests: render() proves something about escaping only if the reader refuses a
// raw line feed, a raw tab and another raw control character inside a string.
TEST(DependencyJSON, StrictReaderRejectsRawControlCharacters) {
  for (StringRef Bad : {StringRef("\"a\nb\""), StringRef("\"a\tb\""),
                        StringRef("\"\x01\"", 3)}) {
    Expected<json::Value> V = json::parse(Bad);
    EXPECT_FALSE(bool(V)) << Bad.str();
    // The error has to be consumed although it is the expected result; LLVM's checked builds abort
    // when an unhandled one is destroyed.
    consumeError(V.takeError());
  }
}

// An empty list still takes two lines, one for each bracket, with nothing in between. The larger
// documents below follow the same rule for their inner lists.
TEST(DependencyJSON, EmptyGraphIsFiveLines) {
  Records R;
  EXPECT_EQ(render(R.graph(R.str("Main"), {})),
            "{\n"
            "  \"mainModuleName\": \"Main\",\n"
            "  \"modules\": [\n"
            "  ]\n"
            "}\n");
}

// Name, the bytes (null for null data), the reference's length (-1: the
// bytes' size), the quoted form. The parsed value must give back the text up
// to its first NUL.
struct QuoteCase {
  const char *Name;
  // The optional tells null data from an empty text, and the view carries its own size, so bytes
  // behind an embedded NUL are kept.
  std::optional<std::string_view> Bytes;
  // Zero is a length of its own, not a request for the real size; only -1 asks for that.
  int64_t Length;
  const char *Quoted;
};

TEST(DependencyJSON, QuotingTable) {
  using namespace std::literals;
  // The sv suffix matters for "ab\0cd": it makes a view of five bytes, where a plain char pointer
  // would end after two and the case would test nothing.
  const QuoteCase Cases[] = {
      {"plain", "Main"sv, -1, "\"Main\""},
      {"empty", ""sv, -1, "\"\""},
      {"null data", std::nullopt, 0, "\"\""},
      {"null data with length", std::nullopt, 7, "\"\""},
      {"quote", "a\"b"sv, -1, "\"a\\\"b\""},
      {"backslash", "a\\b"sv, -1, "\"a\\\\b\""},
      {"backslash then quote", "\\\""sv, -1, "\"\\\\\\\"\""},
      {"quote then backslash", "\"\\"sv, -1, "\"\\\"\\\\\""},
      {"named controls", "\b\f\n\r\t"sv, -1, "\"\\b\\f\\n\\r\\t\""},
      {"other controls", "\x01\x0b\x1f"sv, -1, "\"\\u0001\\u000b\\u001f\""},
      {"DEL unchanged", "a\x7f"sv, -1, "\"a\x7f\""},
      {"UTF-8 unchanged", "h\xc3\xa9 \xe2\x9c\x93"sv, -1,
       "\"h\xc3\xa9 \xe2\x9c\x93\""},
      {"length larger than text", "abc"sv, 40, "\"abc\""},
      {"length smaller than text", "abcdef"sv, 2, "\"abcdef\""},
      {"stops at first NUL", "ab\0cd"sv, -1, "\"ab\""},
  };
  for (const QuoteCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    Records R;
    // For a row with length -1 the cast gives a huge number, but such rows have bytes, and str()
    // then replaces the whole reference with the real size. Only the two null rows, with lengths 0
    // and 7, keep this one.
    tovikscan_string_ref_t Name{nullptr, size_t(C.Length)};
    if (C.Bytes)
      Name = R.str(*C.Bytes, C.Length);
    std::string Doc = render(R.graph(Name, {}));
    EXPECT_EQ(Doc, std::string("{\n  \"mainModuleName\": ") + C.Quoted +
                       ",\n  \"modules\": [\n  ]\n}\n");
    Expected<json::Value> V = json::parse(Doc);
    // render() has already reported a document that does not parse, so the error is only consumed
    // here and the loop goes on with the next row.
    if (!V) {
      consumeError(V.takeError());
      continue;
    }
    std::optional<StringRef> Parsed =
        V->getAsObject()->getString("mainModuleName");
    ASSERT_TRUE(Parsed);
    // Building the StringRef from a char pointer stops at the first NUL, which is the rule the
    // writer follows: the expected value for "ab\0cd" is "ab". This relies on the table's views
    // pointing at NUL-terminated literals.
    EXPECT_EQ(*Parsed, StringRef(C.Bytes ? C.Bytes->data() : ""));
  }
}

/// One module of each kind, every optional field present; two of every
/// list element so that each comma rule shows.
tovikscan_dependency_graph_s *fullGraph(Records &R) {
  // The part of the identifier before the colon picks the key of the name entry, and only the rest
  // is printed: this module appears as "tovik": "Main".
  auto *Main = R.module(0, "tovikTextual:Main", "/out/Main.tovikmodule");
  Main->library_level = 3;
  Main->source_files = R.set({"/src/a.tovik", "/src/b.tovik"});
  Main->direct_dependencies = R.set({"tovikBinary:Bin", "clang:C"});
  // The flags of the two libraries are opposites, so a writer that mixed up static with one of the
  // other two would show in the output.
  Main->link_libraries = R.links({{R.str("z"), true, false, false},
                                  {R.str("Foundation"), false, true, true}});
  // Bin has two locations, to show the comma between them. C has none, to show that its location
  // list is left out.
  Main->imports = R.imports({R.import("Bin", 4,
                                      {R.location("/src/a.tovik", 1, 1),
                                       R.location("/src/b.tovik", 3, 8)}),
                             R.import("C", 0)});
  Main->optional_imports =
      R.imports({R.import("Opt", 2, {R.location("/src/a.tovik", 2, 5)})});
  // The fields are set in an order that differs from the output. There the bridging fields are
  // gathered in one "bridgingHeader" object after "isFramework", and the overlay dependencies come
  // last.
  auto &T = Main->details->textual_detail;
  T.module_interface_path = R.str("/src/Main.tovikinterface");
  T.compiled_module_candidates = R.set({"/c/Main.tovikmodule"});
  T.bridging_header_path = R.str("/src/Bridge.h");
  T.bridging_source_files = R.set({"/src/Bridge.h"});
  T.bridging_module_dependencies = R.set({"C"});
  T.tovik_overlay_module_dependencies = R.set({"tovikTextual:Ov"});
  T.source_imported_dependencies = R.set({"tovikBinary:Bin"});
  // The two command lines end up in different places: this one directly under "tovik", the next
  // one inside "bridgingHeader".
  T.command_line = R.set({"-module-name", "Main"});
  T.bridging_header_command_line = R.set({"-I", "/inc"});
  T.context_hash = R.str("abc");
  T.is_framework = true;
  T.cas_fs_root_id = R.str("llvmcas://1");
  T.bridging_header_include_tree = R.str("llvmcas://2");
  T.module_cache_key = R.str("llvmcas://3");
  // N has empty paths to show that the keys stay and hold empty strings.
  T.macro_dependencies =
      R.macros({{"M", "/lib/libM.so", "/bin/M"}, {"N", "", ""}});
  T.user_module_version = R.str("1.2");
  T.chained_bridging_header_path = R.str("/tmp/chained.h");

  auto *Bin = R.module(1, "tovikBinary:Bin", "/p/Bin.tovikmodule");
  // A binary module prints the path from its detail record. If the writer used this one instead,
  // the text would turn up in the document and the byte comparison would fail.
  Bin->module_path = R.str("/not/read");
  Bin->library_level = 2;
  Bin->direct_dependencies = R.set({"clang:C"});
  auto &B = Bin->details->binary_detail;
  B.module_doc_path = R.str("/p/Bin.tovikdoc");
  B.module_source_info_path = R.str("/p/Bin.tovikSI");
  B.tovik_overlay_module_dependencies = R.set({"tovikTextual:Ov"});
  B.header_dependency = R.str("/p/Bin.h");
  B.header_dependency_module_dependencies = R.set({"C"});
  B.header_dependencies_source_files = R.set({"/p/Bin.h"});
  B.macro_dependencies = R.macros({{"X", "a", "b"}});
  B.module_cache_key = R.str("llvmcas://4");
  B.user_module_version = R.str("3");

  // Left as module() builds it. Its printed path, "Ph.tovikmodule", comes from the identifier.
  auto *Placeholder = R.module(2, "tovikTextual:Ph");

  auto *Clang = R.module(3, "clang:C", "/mc/C.pcm");
  Clang->library_level = 1;
  Clang->source_files = R.set({"/inc/c.h"});
  Clang->link_libraries = R.links({{R.str("c"), false, false, false}});
  auto &C = Clang->details->clang_detail;
  C.module_map_path = R.str("/inc/module.modulemap");
  C.context_hash = R.str("h");
  C.command_line = R.set({"-x", "c"});
  C.include_tree = R.str("llvmcas://5");
  C.module_cache_key = R.str("llvmcas://6");
  return R.graph(R.str("Main"), {Main, Bin, Placeholder, Clang});
}

// Reads values back through the parser and compares them with the records, not with a copied text.
// A value printed under the wrong key is found even if the expected document elsewhere had the
// same mistake.
TEST(DependencyJSON, ParsedValuesAreTheRecordsTexts) {
  Records R;
  tovikscan_dependency_graph_s *Graph = fullGraph(R);
  // The rendered text is a temporary that is gone after this statement. The parsed value keeps its
  // own copies of the strings, so the pointers taken from Doc below stay good.
  Expected<json::Value> Doc = json::parse(render(Graph));
  ASSERT_TRUE(bool(Doc)) << toString(Doc.takeError());
  const json::Array *Modules = Doc->getAsObject()->getArray("modules");
  ASSERT_TRUE(Modules);
  // Each module gives a name entry and a description, so the four modules of fullGraph() make
  // eight entries.
  ASSERT_EQ(Modules->size(), 2 * Graph->dependencies->count);
  const auto &Main = *Graph->dependencies->modules[0];
  // Entry 0 is Main's name and entry 1 its description; module N is described at 2 * N + 1.
  const json::Object *Info = (*Modules)[1].getAsObject();
  EXPECT_EQ(Info->getString("modulePath"),
            StringRef(static_cast<const char *>(Main.module_path.data)));
  const json::Array *Sources = Info->getArray("sourceFiles");
  ASSERT_TRUE(Sources);
  ASSERT_EQ(Sources->size(), Main.source_files->count);
  for (size_t I = 0; I < Sources->size(); ++I)
    EXPECT_EQ((*Sources)[I].getAsString(),
              StringRef(static_cast<const char *>(
                  Main.source_files->strings[I].data)));
  const json::Object *Location = (*Info->getArray("imports"))[0]
                                     .getAsObject()
                                     ->getArray("importLocations")
                                     ->back()
                                     .getAsObject();
  // Index 1 matches back() above because Bin has exactly two locations; a third one in fullGraph()
  // would make the two differ.
  const tovikscan_source_location_s &Loc =
      *Main.imports->imports[0]->source_locations->source_locations[1];
  EXPECT_EQ(Location->getInteger("linuNumber"), int64_t(Loc.line_number));
  EXPECT_EQ(Location->getInteger("columnNumber"), int64_t(Loc.column_number));
  const json::Object *Textual = Info->getObject("details")->getObject("tovik");
  EXPECT_EQ(Textual->getBoolean("isFramework"),
            Main.details->textual_detail.is_framework);
  EXPECT_EQ(Textual->getObject("bridgingHeader")->getString("path"),
            StringRef(static_cast<const char *>(
                Main.details->textual_detail.bridging_header_path.data)));
}

// Compares the whole document, so order, indentation and commas count as much as the values.
// Binary modules print no "sourceFiles". Direct, overlay and source-imported dependencies are
// objects keyed by kind, while the module lists for bridging and binary headers are plain strings.
TEST(DependencyJSON, EveryKindWithEveryOptionalField) {
  Records R;
  EXPECT_EQ(render(fullGraph(R)), R"({
  "mainModuleName": "Main",
  "modules": [
    {
      "tovik": "Main"
    },
    {
      "modulePath": "/out/Main.tovikmodule",
      "libraryLevel": "api",
      "sourceFiles": [
        "/src/a.tovik",
        "/src/b.tovik"
      ],
      "directDependencies": [
        {
          "tovikPrebuiltExternal": "Bin"
        },
        {
          "clang": "C"
        }
      ],
      "linkLibraries": [
        {
          "linkName": "z",
          "isStatic": true,
          "isFramework": false,
          "shouldForceLoad": false
        },
        {
          "linkName": "Foundation",
          "isStatic": false,
          "isFramework": true,
          "shouldForceLoad": true
        }
      ],
      "imports": [
        {
          "identifier": "Bin",
          "accessLevel": "public",
          "importLocations": [
            {
              "bufferIdentifier": "/src/a.tovik",
              "linuNumber": 1,
              "columnNumber": 1
            },
            {
              "bufferIdentifier": "/src/b.tovik",
              "linuNumber": 3,
              "columnNumber": 8
            }
          ]
        },
        {
          "identifier": "C",
          "accessLevel": "private"
        }
      ],
      "optionalImports": [
        {
          "identifier": "Opt",
          "accessLevel": "internal",
          "importLocations": [
            {
              "bufferIdentifier": "/src/a.tovik",
              "linuNumber": 2,
              "columnNumber": 5
            }
          ]
        }
      ],
      "details": {
        "tovik": {
          "moduleInterfacePath": "/src/Main.tovikinterface",
          "compiledModuleCandidates": [
            "/c/Main.tovikmodule"
          ],
          "commandLine": [
            "-module-name",
            "Main"
          ],
          "contextHash": "abc",
          "casFSRootID": "llvmcas://1",
          "moduleCacheKey": "llvmcas://3",
          "chainedBridgingHeaderPath": "/tmp/chained.h",
          "userModuleVersion": "1.2",
          "macroDependencies": [
            {
              "moduleName": "M",
              "libraryPath": "/lib/libM.so",
              "executablePath": "/bin/M"
            },
            {
              "moduleName": "N",
              "libraryPath": "",
              "executablePath": ""
            }
          ],
          "sourceImportedDependencies": [
            {
              "tovikPrebuiltExternal": "Bin"
            }
          ],
          "isFramework": true,
          "bridgingHeader": {
            "path": "/src/Bridge.h",
            "sourceFiles": [
              "/src/Bridge.h"
            ],
            "includeTree": "llvmcas://2",
            "moduleDependencies": [
              "C"
            ],
            "commandLine": [
              "-I",
              "/inc"
            ]
          },
          "tovikOverlayDependencies": [
            {
              "tovik": "Ov"
            }
          ]
        }
      }
    },
    {
      "tovikPrebuiltExternal": "Bin"
    },
    {
      "modulePath": "/p/Bin.tovikmodule",
      "libraryLevel": "spi",
      "directDependencies": [
        {
          "clang": "C"
        }
      ],
      "linkLibraries": [
      ],
      "imports": [
      ],
      "optionalImports": [
      ],
      "details": {
        "tovikPrebuiltExternal": {
          "compiledModulePath": "/p/Bin.tovikmodule",
          "userModuleVersion": "3",
          "moduleDocPath": "/p/Bin.tovikdoc",
          "moduleSourceInfoPath": "/p/Bin.tovikSI",
          "moduleCacheKey": "llvmcas://4",
          "headerDependency": "/p/Bin.h",
          "headerModuleDependencies": [
            "C"
          ],
          "headerDependenciesSourceFiles": [
            "/p/Bin.h"
          ],
          "tovikOverlayDependencies": [
            {
              "tovik": "Ov"
            }
          ],
          "macroDependencies": [
            {
              "moduleName": "X",
              "libraryPath": "a",
              "executablePath": "b"
            }
          ],
          "isFramework": false
        }
      }
    },
    {
      "tovik": "Ph"
    },
    {
      "modulePath": "Ph.tovikmodule",
      "libraryLevel": "other",
      "details": {
      }
    },
    {
      "clang": "C"
    },
    {
      "modulePath": "/mc/C.pcm",
      "libraryLevel": "ipi",
      "sourceFiles": [
        "/inc/c.h"
      ],
      "directDependencies": [
      ],
      "linkLibraries": [
        {
          "linkName": "c",
          "isStatic": false,
          "isFramework": false,
          "shouldForceLoad": false
        }
      ],
      "imports": [
      ],
      "optionalImports": [
      ],
      "details": {
        "clang": {
          "moduleMapPath": "/inc/module.modulemap",
          "contextHash": "h",
          "commandLine": [
            "-x",
            "c"
          ],
          "clangIncludeTree": "llvmcas://5",
          "moduleCacheKey": "llvmcas://6"
        }
      }
    }
  ]
}
)");
}

// Shows what remains when nothing optional is set. Main and clang modules keep their command line
// and context hash, and Main and Bin keep the version and framework flag, all with empty or false
// values unless set. "Lone" has no usable name after the cut and prints an empty one, yet its path
// still uses the whole identifier.
TEST(DependencyJSON, EveryKindWithNoOptionalField) {
  Records R;
  auto *Main = R.module(0, "tovikTextual:Main");
  // A null path is printed as an empty string here. A path made from the name belongs to
  // placeholders only.
  Main->module_path = {nullptr, 0};
  // A level outside the known ones gives an empty string, unlike 0, which gives "other".
  Main->library_level = 7;
  auto *Bin = R.module(1, "tovikBinary:Bin", "/p/Bin.tovikmodule");
  // Set to true with everything else absent, to show that the flag is printed from the record and
  // ends the object without a comma.
  Bin->details->binary_detail.is_framework = true;
  // An identifier shorter than its cut and without a colon.
  auto *Lone = R.module(2, "Lone");
  auto *Clang = R.module(3, "clang:C", "/mc/C.pcm");
  Clang->library_level = 1;
  EXPECT_EQ(render(R.graph({nullptr, 0}, {Main, Bin, Lone, Clang})), R"({
  "mainModuleName": "",
  "modules": [
    {
      "tovik": "Main"
    },
    {
      "modulePath": "",
      "libraryLevel": "",
      "sourceFiles": [
      ],
      "directDependencies": [
      ],
      "linkLibraries": [
      ],
      "imports": [
      ],
      "optionalImports": [
      ],
      "details": {
        "tovik": {
          "commandLine": [
          ],
          "contextHash": "",
          "userModuleVersion": "",
          "isFramework": false
        }
      }
    },
    {
      "tovikPrebuiltExternal": "Bin"
    },
    {
      "modulePath": "/p/Bin.tovikmodule",
      "libraryLevel": "other",
      "directDependencies": [
      ],
      "linkLibraries": [
      ],
      "imports": [
      ],
      "optionalImports": [
      ],
      "details": {
        "tovikPrebuiltExternal": {
          "compiledModulePath": "/p/Bin.tovikmodule",
          "userModuleVersion": "",
          "isFramework": true
        }
      }
    },
    {
      "clang": ""
    },
    {
      "modulePath": "Lone.tovikmodule",
      "libraryLevel": "other",
      "details": {
      }
    },
    {
      "clang": "C"
    },
    {
      "modulePath": "/mc/C.pcm",
      "libraryLevel": "ipi",
      "sourceFiles": [
      ],
      "directDependencies": [
      ],
      "linkLibraries": [
      ],
      "imports": [
      ],
      "optionalImports": [
      ],
      "details": {
        "clang": {
          "moduleMapPath": "",
          "contextHash": "",
          "commandLine": [
          ]
        }
      }
    }
  ]
}
)");
}

/// The part of a one-module document from its first line that starts with
/// From up to (excluding) the closing lines of "details".
std::string section(const std::string &Doc, StringRef From) {
  // From has to include the line's indentation, since this is a plain search and takes the first
  // match anywhere in the text.
  size_t Begin = Doc.find(From.str());
  // Looks from the back for the line that closes "details" followed by the one that closes the
  // module. The result therefore still ends with the brace of the inner "tovik" or "clang" object.
  // With more than one module it would run on to the last of them.
  size_t End = Doc.rfind("      }\n    }\n");
  // Without this a missing start would make substr() throw, and an end before the start would wrap
  // around to a huge count. The marker text simply fails the comparison and shows up in the
  // message.
  if (Begin == std::string::npos || End == std::string::npos || End < Begin)
    return "<not found>";
  return Doc.substr(Begin, End - Begin);
}

// "isFramework" may be followed by the bridging block, the overlay list, both or neither, and a
// comma may stand only where something follows. The four rows go through all combinations.
TEST(DependencyJSON, TextualTailCommas) {
  struct {
    bool Bridging, Overlay;
    const char *Tail;
  } Cases[] = {
      {false, false, R"(          "isFramework": false
        }
)"},
      {false, true, R"(          "isFramework": false,
          "tovikOverlayDependencies": [
            {
              "tovik": "A"
            },
            {
              "clang": "B"
            }
          ]
        }
)"},
      {true, false, R"(          "isFramework": false,
          "bridgingHeader": {
            "path": "/b.h",
            "sourceFiles": [
            ],
            "moduleDependencies": [
            ],
            "commandLine": [
            ]
          }
        }
)"},
      {true, true, R"(          "isFramework": false,
          "bridgingHeader": {
            "path": "/b.h",
            "sourceFiles": [
            ],
            "moduleDependencies": [
            ],
            "commandLine": [
            ]
          },
          "tovikOverlayDependencies": [
            {
              "tovik": "A"
            },
            {
              "clang": "B"
            }
          ]
        }
)"},
  };
  for (auto &C : Cases) {
    SCOPED_TRACE(testing::Message()
                 << "bridging " << C.Bridging << " overlay " << C.Overlay);
    Records R;
    auto *M = R.module(0, "tovikTextual:M", "/m");
    auto &T = M->details->textual_detail;
    if (C.Bridging) {
      T.bridging_header_path = R.str("/b.h");
      // module() does not create these two sets, and the block prints both lists even when they
      // are empty, so they are supplied together with the path.
      T.bridging_source_files = R.set({});
      T.bridging_module_dependencies = R.set({});
    }
    if (C.Overlay)
      T.tovik_overlay_module_dependencies =
          R.set({"tovikTextual:A", "clang:B"});
    // The search text starts with ten spaces, the indentation of the keys inside the "tovik"
    // object, so the result begins at the start of the line as Tail does.
    EXPECT_EQ(
        section(render(R.graph(R.str("M"), {M})), "          \"isFramework\""),
        C.Tail);
  }
}

// Each optional field keeps its own presence test.
struct PresenceCase {
  const char *Name;
  int32_t Kind;
  // Runs on the record that module() has already filled, so it can replace defaults. It gets the
  // Records as well, so that new strings and sets live as long as the module.
  std::function<void(Records &, tovikscan_module_detail_s &)> Set;
  // Searched for anywhere in the document. A row that expects absence gives just the key, so no
  // form of the line can slip through; a row that expects presence gives the full text with
  // indentation and commas.
  const char *Line;
  bool Present;
};

// The fields do not share one rule. The doc and interface paths go by their text, the binary cache
// key, the CAS root and the chained header path by their length. The macro set goes by its
// pointer, the overlay and imported sets by their count. A change that unifies these tests would
// alter the output.
TEST(DependencyJSON, PresenceTests) {
  using D = tovikscan_module_detail_s;
  const PresenceCase Cases[] = {
      {"doc path with length but empty text", 1,
       [](Records &R, D &M) { M.binary_detail.module_doc_path = R.str("", 9); },
       "\"moduleDocPath\"", false},
      {"doc path with text but length 0", 1,
       [](Records &R, D &M) {
         // The text decides here: "/d" is printed in full although its length says 0.
         M.binary_detail.module_doc_path = R.str("/d", 0);
       },
       "          \"moduleDocPath\": \"/d\",\n", true},
      {"binary cache key with text but length 0", 1,
       [](Records &R, D &M) {
         // The opposite rule from the doc path: here the length decides, and a key with text but
         // length 0 is left out.
         M.binary_detail.module_cache_key = R.str("k", 0);
       },
       "\"moduleCacheKey\"", false},
      {"binary cache key with length but empty text", 1,
       [](Records &R, D &M) {
         // Length 4 is enough to print the key, but quoting stops at the first NUL, so the value
         // comes out empty.
         M.binary_detail.module_cache_key = R.str("", 4);
       },
       "          \"moduleCacheKey\": \"\",\n", true},
      {"header dependency sets with count 0", 1, [](Records &, D &) {},
       "\"header", false},
      {"empty non-null macro set", 1,
       [](Records &R, D &M) {
         // Being non-null is enough for this set, so count 0 gives an empty list. The expected
         // text runs on to "isFramework" to check the comma between them.
         M.binary_detail.macro_dependencies = R.macros({});
       },
       "          \"macroDependencies\": [\n          ],\n"
       "          \"isFramework\": false\n",
       true},
      {"interface path with length but empty text", 0,
       [](Records &R, D &M) {
         M.textual_detail.module_interface_path = R.str("", 3);
       },
       "\"moduleInterfacePath\"", false},
      {"CAS root with text but length 0", 0,
       [](Records &R, D &M) {
         // Goes by the length, unlike the interface path in the row before.
         M.textual_detail.cas_fs_root_id = R.str("llvmcas://1", 0);
       },
       "\"casFSRootID\"", false},
      {"chained header path with text but length 0", 0,
       [](Records &R, D &M) {
         M.textual_detail.chained_bridging_header_path = R.str("/c.h", 0);
       },
       "\"chainedBridgingHeaderPath\"", false},
      {"empty non-null overlay set", 0,
       [](Records &R, D &M) {
         // A count of 0 hides this list although the set exists, where the macro set above would
         // print empty brackets.
         M.textual_detail.tovik_overlay_module_dependencies = R.set({});
       },
       "\"tovikOverlayDependencies\"", false},
      {"empty non-null imported set", 0,
       [](Records &R, D &M) {
         M.textual_detail.source_imported_dependencies = R.set({});
       },
       "\"sourceImportedDependencies\"", false},
      {"bridging command line without header path", 0,
       [](Records &R, D &M) {
         // One argument on the bridging command line is enough to bring up the whole block, and
         // the missing header path is then printed as an empty string.
         M.textual_detail.bridging_header_command_line = R.set({"-x"});
         M.textual_detail.bridging_source_files = R.set({});
         M.textual_detail.bridging_module_dependencies = R.set({});
         // An include tree of length 0 is left out. The expected text proves it by going straight
         // from "sourceFiles" to "moduleDependencies", the place where "includeTree" would stand.
         M.textual_detail.bridging_header_include_tree = R.str("t", 0);
       },
       "          \"isFramework\": false,\n"
       "          \"bridgingHeader\": {\n"
       "            \"path\": \"\",\n"
       "            \"sourceFiles\": [\n"
       "            ],\n"
       "            \"moduleDependencies\": [\n",
       true},
      {"clang include tree with text but length 0, key present", 3,
       [](Records &R, D &M) {
         // The tree is left out for its zero length while the key is printed. The expected text
         // has them adjacent to the command line, so a stray "clangIncludeTree" line would break
         // the match.
         M.clang_detail.include_tree = R.str("t", 0);
         M.clang_detail.module_cache_key = R.str("k");
       },
       "          \"commandLine\": [\n          ],\n"
       "          \"moduleCacheKey\": \"k\"\n        }\n",
       true},
  };
  for (const PresenceCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    Records R;
    auto *M = R.module(C.Kind, "tovikTextual:M", "/m");
    // Must come after module(), which would otherwise have no record to change, and before
    // render(), which reads it.
    C.Set(R, *M->details);
    std::string Doc = render(R.graph(R.str("M"), {M}));
    EXPECT_EQ(Doc.find(C.Line) != std::string::npos, C.Present) << Doc;
  }
}

// The key follows from how the identifier starts, and the name is what remains after cutting the
// prefix and one more character, whatever that is: "tovikTextualXD" loses 13 characters and leaves
// "D". Anything unknown counts as clang and loses 6, so "somethingElse" becomes "ingElse". An
// identifier no longer than its cut gives an empty name, as "tovikBinaryE" does with 12.
TEST(DependencyJSON, IdentifiersAndLevels) {
  Records R;
  auto *M = R.module(3, "clang:M", "/m");
  M->direct_dependencies =
      R.set({"tovikTextual:A", "tovikBinary:B", "clang:C", "tovikTextualXD",
             "somethingElse", "tovikTextual", "clang", "", "tovikBinaryE"});
  // Covers the access levels that fullGraph() does not use, and with 5 a number outside the known
  // ones, which gives an empty string.
  M->imports =
      R.imports({R.import("A", 1), R.import("B", 3), R.import("C", 5)});
  EXPECT_EQ(
      section(render(R.graph(R.str("M"), {M})), "      \"directDependencies\""),
      R"(      "directDependencies": [
        {
          "tovik": "A"
        },
        {
          "tovikPrebuiltExternal": "B"
        },
        {
          "clang": "C"
        },
        {
          "tovik": "D"
        },
        {
          "clang": "ingElse"
        },
        {
          "tovik": ""
        },
        {
          "clang": ""
        },
        {
          "clang": ""
        },
        {
          "tovikPrebuiltExternal": ""
        }
      ],
      "linkLibraries": [
      ],
      "imports": [
        {
          "identifier": "A",
          "accessLevel": "fileprivate"
        },
        {
          "identifier": "B",
          "accessLevel": "package"
        },
        {
          "identifier": "C",
          "accessLevel": ""
        }
      ],
      "optionalImports": [
      ],
      "details": {
        "clang": {
          "moduleMapPath": "",
          "contextHash": "",
          "commandLine": [
          ]
        }
)");
}

// The prescan document has a layout of its own: the keys are not indented and each name has two
// spaces. The names are still escaped, as B with a quote shows, and the empty list again keeps its
// two bracket lines.
TEST(DependencyJSON, Prescan) {
  Records R;
  // Inside the loop Expected is the text to compare with and hides llvm::Expected, so parsing is
  // left to expectStrictJSON().
  for (auto [Names, Expected] :
       {std::pair<std::vector<StringRef>, StringRef>{
            {}, "{\n\"imports\": [\n]\n}\n"},
        {{"A", "B\"", "C"},
         "{\n\"imports\": [\n  \"A\",\n  \"B\\\"\",\n  "
         "\"C\"\n]\n}\n"}}) {
    tovikscan_import_set_s Imports{R.set(Names)};
    std::string Doc;
    raw_string_ostream OS(Doc);
    tovik::dependencies::writePrescanJSON(OS, &Imports);
    EXPECT_EQ(Doc, Expected);
    expectStrictJSON(Doc);
  }
}

// The sets must be releasable by the library's own dispose function (the
// sanitizer build checks the allocation pairs).
TEST(CStringUtils, ConstructorsMatchLibraryDispose) {
  using namespace tovik::c_string_utils;
  tovikscan_string_ref_t Null = create_null();
  EXPECT_EQ(Null.data, nullptr);
  EXPECT_EQ(Null.length, 0u);
  // A null pointer and an empty text both give a reference with null data, so there is nothing to
  // release for either.
  EXPECT_EQ(create_clone(nullptr).data, nullptr);
  EXPECT_EQ(create_clone("").data, nullptr);

  tovikscan_string_ref_t Clone = create_clone("abc");
  EXPECT_STREQ(get_C_string(Clone), "abc");
  EXPECT_EQ(Clone.length, 3u);
  tovikscan_string_dispose(Clone);

  // The empty text keeps its place in the set as a null entry, so the count stays 3 and the later
  // indexes do not shift.
  tovikscan_string_set_t *FromVector = create_set({"x", "", "yz"});
  ASSERT_EQ(FromVector->count, 3u);
  EXPECT_STREQ(get_C_string(FromVector->strings[0]), "x");
  EXPECT_EQ(get_C_string(FromVector->strings[1]), nullptr);
  EXPECT_EQ(FromVector->strings[2].length, 2u);
  tovikscan_string_set_dispose(FromVector);

  const char *Argv[] = {"-I", "/inc"};
  tovikscan_string_set_t *FromArray = create_set(2, Argv);
  ASSERT_EQ(FromArray->count, 2u);
  EXPECT_STREQ(get_C_string(FromArray->strings[1]), "/inc");
  // The set holds copies: the pointers differ though the text is the same, so disposing of the set
  // leaves the caller's array alone.
  EXPECT_NE(get_C_string(FromArray->strings[1]), Argv[1]);
  tovikscan_string_set_dispose(FromArray);

  // An empty set is still a real object with count 0, not a null pointer, and is released like the
  // others.
  tovikscan_string_set_t *Empty = create_empty_set();
  EXPECT_EQ(Empty->count, 0u);
  tovikscan_string_set_dispose(Empty);
}

} // namespace
