//===- FrontendOptions.td - The front end's command-line options ----------===//
//
// Every option the front end takes with a value, and the Clang options that
// the command line of a Clang module carries, read through LLVM's Option
// library: of the spellings an argument starts with the longest wins, so a
// flag listed here is never read as a joined option that it starts like
// (-lto=llvm-thin is not -l with to=llvm-thin). An option not listed is a
// flag; an argument that is no option's value and starts without '-' is an
// input.
//
// Each option is in one group: what the value is to keys and plans.
//
//===----------------------------------------------------------------------===//

include "llvm/Option/OptParser.td"

// A setting of the compilation: kept in keys.
def setting : OptionGroup<"<setting>">;
// Where the compilation writes: left out of keys and of the build context.
def output : OptionGroup<"<output>">;
// A flag listed only so that no shorter spelling takes it.
def flag : OptionGroup<"<flag>">;

// -NAME VALUE and -NAME=VALUE.
multiclass Sep<string name, OptionGroup group = setting> {
  def NAME : Separate<["-"], name>, Group<group>;
  def NAME#_EQ : Joined<["-"], name#"=">, Group<group>,
                 Alias<!cast<Separate>(NAME)>;
}

// -X VALUE and -XVALUE.
class JoinedSep<string name, OptionGroup group = setting>
    : JoinedOrSeparate<["-"], name>, Group<group>;

//===----------------------------------------------------------------------===//
// The front end's options
//===----------------------------------------------------------------------===//

defm module_name : Sep<"module-name">;
def I : JoinedSep<"I">;
def Isystem : Separate<["-"], "Isystem">, Group<setting>;
def F : JoinedSep<"F">;
def Fsystem : Separate<["-"], "Fsystem">, Group<setting>;
def L : JoinedSep<"L">;
def l : JoinedSep<"l">;
def D : JoinedSep<"D">;
def j : JoinedSep<"j">;
def o : Separate<["-"], "o">, Group<output>;

defm emit_module_path : Sep<"emit-module-path", output>;
defm emit_module_interface_path : Sep<"emit-module-interface-path", output>;
defm emit_private_module_interface_path
    : Sep<"emit-private-module-interface-path", output>;
defm emit_dependencies_path : Sep<"emit-dependencies-path", output>;
defm emit_objc_header_path : Sep<"emit-objc-header-path", output>;
defm emit_module_doc_path : Sep<"emit-module-doc-path", output>;
defm emit_module_source_info_path : Sep<"emit-module-source-info-path", output>;
defm emit_abi_descriptor_path : Sep<"emit-abi-descriptor-path", output>;
defm emit_reference_dependencies_path
    : Sep<"emit-reference-dependencies-path", output>;
defm emit_module_summary_path : Sep<"emit-module-summary-path", output>;
defm serialize_diagnostics_path : Sep<"serialize-diagnostics-path", output>;
defm index_store_path : Sep<"index-store-path", output>;
defm pch_output_dir : Sep<"pch-output-dir", output>;
defm save_optimization_record_path
    : Sep<"save-optimization-record-path", output>;

defm import_bridging_header : Sep<"import-bridging-header">;
defm target : Sep<"target">;
defm target_variant : Sep<"target-variant">;
defm target_sdk_version : Sep<"target-sdk-version">;
defm target_sdk_name : Sep<"target-sdk-name">;
defm sdk : Sep<"sdk">;
defm resource_dir : Sep<"resource-dir">;
defm tovik_version : Sep<"tovik-version">;
defm language_mode : Sep<"language-mode">;
defm module_cache_path : Sep<"module-cache-path">;
defm enable_upcoming_feature : Sep<"enable-upcoming-feature">;
defm enable_experimental_feature : Sep<"enable-experimental-feature">;
def Xcc : Separate<["-"], "Xcc">, Group<setting>;
def Xlinker : Separate<["-"], "Xlinker">, Group<setting>;
def Xfrontend : Separate<["-"], "Xfrontend">, Group<setting>;
def Xllvm : Separate<["-"], "Xllvm">, Group<setting>;
def Xclang : Separate<["-"], "Xclang">, Group<setting>;
defm module_alias : Sep<"module-alias">;
defm package_name : Sep<"package-name">;
defm plugin_path : Sep<"plugin-path">;
defm external_plugin_path : Sep<"external-plugin-path">;
defm load_plugin_library : Sep<"load-plugin-library">;
defm load_plugin_executable : Sep<"load-plugin-executable">;
defm load_resolved_plugin : Sep<"load-resolved-plugin">;
defm output_file_map : Sep<"output-file-map">;
defm supplementary_output_file_map : Sep<"supplementary-output-file-map">;
defm working_directory : Sep<"working-directory">;
defm file_compilation_dir : Sep<"file-compilation-dir">;
defm vfsoverlay : Sep<"vfsoverlay">;
defm num_threads : Sep<"num-threads">;
defm module_abi_name : Sep<"module-abi-name">;
defm module_link_name : Sep<"module-link-name">;
defm export_as : Sep<"export-as">;
defm debug_prefix_map : Sep<"debug-prefix-map">;
defm file_prefix_map : Sep<"file-prefix-map">;
defm coverage_prefix_map : Sep<"coverage-prefix-map">;
defm library_level : Sep<"library-level">;
defm const_gather_protocols_file : Sep<"const-gather-protocols-file">;
defm clang_build_session_file : Sep<"clang-build-session-file">;
defm blocklist_file : Sep<"blocklist-file">;
defm access_notes_path : Sep<"access-notes-path">;
// Its value is an input of the compilation: the one it compiles.
defm primary_file : Sep<"primary-file">;
defm module_file : Sep<"module-file">;
defm cas_fs_root : Sep<"cas-fs-root">;
defm cache_prefix_map : Sep<"cache-prefix-map">;
defm module_cache_key : Sep<"module-cache-key">;
defm cas_path : Sep<"cas-path">;
defm user_module_version : Sep<"user-module-version">;
defm interface_compiler_version : Sep<"interface-compiler-version">;
defm target_min_inlining_version : Sep<"target-min-inlining-version">;
defm runtime_compatibility_version : Sep<"runtime-compatibility-version">;
defm define_availability : Sep<"define-availability">;
defm diagnostic_style : Sep<"diagnostic-style">;
defm locale : Sep<"locale">;
defm localization_path : Sep<"localization-path">;

def compile_module_from_interface
    : Flag<["-"], "compile-module-from-interface">, Group<flag>;
def enable_experimental_cxx_interop
    : Flag<["-"], "enable-experimental-cxx-interop">, Group<flag>;
def cxx_interoperability_mode_EQ
    : Joined<["-"], "cxx-interoperability-mode=">, Group<flag>;
// Flags that start like -l, -I, -F or -D.
def lto_EQ : Joined<["-"], "lto=">, Group<flag>;
def link_objc_runtime : Flag<["-"], "link-objc-runtime">, Group<flag>;

//===----------------------------------------------------------------------===//
// Clang's options, as a Clang module's command line and -Xcc carry them
//===----------------------------------------------------------------------===//

def emit_pcm : Flag<["-"], "emit-pcm">, Group<flag>;
def isysroot : JoinedSep<"isysroot">;
def isystem : JoinedSep<"isystem">;
def iquote : JoinedSep<"iquote">;
def idirafter : JoinedSep<"idirafter">;
def iframework : JoinedSep<"iframework">;
def ivfsoverlay : JoinedSep<"ivfsoverlay">;
def include_ : Separate<["-"], "include">, Group<setting>;
def x : JoinedSep<"x">;
def U : JoinedSep<"U">;
defm triple : Sep<"triple">;
def fmodule_file_EQ : Joined<["-"], "fmodule-file=">, Group<setting>;
def fmodule_map_file_EQ : Joined<["-"], "fmodule-map-file=">, Group<setting>;
def fmodule_name_EQ : Joined<["-"], "fmodule-name=">, Group<setting>;
def fmodule_name : Separate<["-"], "fmodule-name">, Group<setting>,
                   Alias<fmodule_name_EQ>;
