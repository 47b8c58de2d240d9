//===- ModuleMap.cpp - Reading module.modulemap files ---------------------===//

#include "ModuleMap.h"

#include "llvm/ADT/StringExtras.h"
#include "llvm/ADT/Twine.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/VirtualFileSystem.h"
#include "llvm/TargetParser/Triple.h"

#include <algorithm>

using namespace llvm;
using namespace tovikscan;

// Reads module map text into module trees, joins several maps into one, and works out which
// headers, uses and links a module contributes for a target. Parser makes a single pass with one
// token of lookahead; placeExtensions then hangs declarations such as `module A.B` under A and
// rebuilds ByName, the index that lookup by name relies on. ModuleMapFeatures derives from the
// target triple which `requires` entries hold. Collector walks the finished tree twice, first for
// exclusions and then for contents, and does all the file system access. Lookups return pointers
// into the file's vectors, so a later merge can invalidate them.
const ModuleMapModule *ModuleMapFile::find(StringRef Name) const {
  auto It = ByName.find(Name);
  return It == ByName.end() ? nullptr : &Modules[It->second];
}

// A linear search in which the first declaration of a name wins. Names are compared in their
// joined form, so `extern module A.B "p"` is found as "A.B", not through A.
const ModuleMapExtern *ModuleMapFile::findExtern(StringRef Name) const {
  for (const ModuleMapExtern &E : Externs)
    if (E.Name == Name)
      return &E;
  return nullptr;
}

namespace {

/// Places an extension under its parent; false when the parent is unknown.
bool placeExtension(ModuleMapFile &File, ModuleMapExtension &Ext) {
  // Parent holds the path without the module's own name: `module A.B.C` arrives as {A, B} with a
  // module named C. A is looked up among the top-level modules and B among A's submodules. Parent
  // has at least one element, because run() makes an extension only from two or more components.
  auto It = File.ByName.find(Ext.Parent.front());
  if (It == File.ByName.end())
    return false;
  ModuleMapModule *Parent = &File.Modules[It->second];
  for (size_t I = 1; I < Ext.Parent.size(); ++I) {
    auto Sub = find_if(Parent->Submodules, [&](const ModuleMapModule &S) {
      return S.Name == Ext.Parent[I];
    });
    if (Sub == Parent->Submodules.end())
      return false;
    Parent = &*Sub;
  }
  // The module is moved out only once the whole path has been found. On the false returns Ext is
  // still intact, which lets the caller keep it for a later try.
  Parent->Submodules.push_back(std::move(Ext.Module));
  return true;
}

/// Merges what can be merged of File's waiting extensions, in order: an
/// extension may extend an earlier one.
void placeExtensions(ModuleMapFile &File) {
  // The index is rebuilt from scratch since a merge may have added modules. It stores positions
  // rather than pointers, and try_emplace keeps the first of two modules with the same name.
  File.ByName.clear();
  for (size_t I = 0; I < File.Modules.size(); ++I)
    File.ByName.try_emplace(File.Modules[I].Name, I);
  // One pass in order: with `module A.B` before `module A.B.C` both are placed, while in the
  // opposite order A.B.C stays waiting until the next merge runs this again.
  std::vector<ModuleMapExtension> Waiting;
  for (ModuleMapExtension &Ext : File.Extensions)
    if (!placeExtension(File, Ext))
      Waiting.push_back(std::move(Ext));
  File.Extensions = std::move(Waiting);
}

enum class TokKind {
  Ident,
  String,
  LBrace,
  RBrace,
  LSquare,
  RSquare,
  Star,
  Comma,
  Period,
  Exclaim,
  // Any other single byte. The lexer does not reject it; the parser does, with a message saying
  // what it expected at that place.
  Unknown,
  Eof
};

struct Token {
  TokKind Kind = TokKind::Eof;
  StringRef Text; // String tokens: the contents between the quotes.
  unsigned Line = 1, Column = 1;
};

class Parser {
public:
  // Reads the first token at once, as the parse methods all expect Tok to be the token they start
  // on. An unterminated comment at the top of the text therefore sets Failed before run() is
  // entered.
  Parser(StringRef Text, StringRef Path) : Text(Text), Path(Path) { lex(); }

  ModuleMapFile run() {
    ModuleMapFile File;
    while (Tok.Kind != TokKind::Eof && !Failed) {
      if (isIdent("extern")) {
        ModuleMapExtern E;
        if (!parseExtern(E))
          break;
        File.Externs.push_back(std::move(E));
        continue;
      }
      ModuleMapModule M;
      std::vector<std::string> Id;
      if (!parseModule(M, Id, /*TopLevel=*/true))
        break;
      if (Id.size() == 1) {
        File.Modules.push_back(std::move(M));
      } else {
        // Id ends with the module's own name, which parseModule has already put in M.Name; what
        // remains is the path of the parent.
        Id.pop_back();
        File.Extensions.push_back({std::move(Id), std::move(M)});
      }
    }
    if (Failed) {
      ModuleMapFile Broken;
      Broken.Error = std::move(Error);
      return Broken;
    }
    placeExtensions(File);
    return File;
  }

private:
  StringRef Text;
  StringRef Path;
  size_t Pos = 0;
  unsigned Line = 1, Column = 1;
  Token Tok;
  bool Failed = false;
  std::string Error;
  /// Modules open around the token; nesting recurses, and a worker's stack
  /// is small.
  unsigned Depth = 0;
  static constexpr unsigned MaxDepth = 256;

  char peekChar(size_t Ahead = 0) const {
    return Pos + Ahead < Text.size() ? Text[Pos + Ahead] : '\0';
  }
  // Needs Pos < Text.size(). Every step forward in the text goes through here, which keeps Line
  // and Column in step with Pos; columns count bytes.
  void advanceChar() {
    if (Text[Pos] == '\n') {
      ++Line;
      Column = 1;
    } else {
      ++Column;
    }
    ++Pos;
  }

  void skipTrivia() {
    while (Pos < Text.size()) {
      char C = Text[Pos];
      if (C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\f' ||
          C == '\v') {
        advanceChar();
      } else if (C == '/' && peekChar(1) == '/') {
        while (Pos < Text.size() && Text[Pos] != '\n')
          advanceChar();
      } else if (C == '/' && peekChar(1) == '*') {
        // The start is saved so that the error points at the opening of the comment; by the time
        // it is noticed, Line and Column are at the end of the text.
        unsigned StartLine = Line, StartColumn = Column;
        advanceChar();
        advanceChar();
        while (Pos < Text.size() && !(Text[Pos] == '*' && peekChar(1) == '/'))
          advanceChar();
        if (Pos >= Text.size()) {
          failAt(StartLine, StartColumn, "unterminated comment");
          return;
        }
        advanceChar();
        advanceChar();
      } else {
        return;
      }
    }
  }

  // Token text is a slice of the source, not a copy, so it stays valid after the next token is
  // read. Identifiers may begin with a digit, which makes a number an Ident as well.
  void lex() {
    skipTrivia();
    Tok = Token();
    Tok.Line = Line;
    Tok.Column = Column;
    if (Failed || Pos >= Text.size())
      return;
    size_t Start = Pos;
    char C = Text[Pos];
    if (isAlnum(C) || C == '_') {
      while (Pos < Text.size() && (isAlnum(Text[Pos]) || Text[Pos] == '_'))
        advanceChar();
      Tok.Kind = TokKind::Ident;
      Tok.Text = Text.slice(Start, Pos);
      return;
    }
    if (C == '"') {
      advanceChar();
      size_t Begin = Pos;
      while (Pos < Text.size() && Text[Pos] != '"' && Text[Pos] != '\n') {
        // A backslash takes the next character with it, so `\"` does not end the string. Nothing
        // is unescaped: the token's text keeps the backslash as written.
        if (Text[Pos] == '\\' && Pos + 1 < Text.size())
          advanceChar();
        advanceChar();
      }
      if (Pos >= Text.size() || Text[Pos] != '"') {
        failAt(Tok.Line, Tok.Column, "unterminated string");
        return;
      }
      Tok.Kind = TokKind::String;
      Tok.Text = Text.slice(Begin, Pos);
      advanceChar();
      return;
    }
    advanceChar();
    Tok.Text = Text.slice(Start, Pos);
    switch (C) {
    case '{':
      Tok.Kind = TokKind::LBrace;
      break;
    case '}':
      Tok.Kind = TokKind::RBrace;
      break;
    case '[':
      Tok.Kind = TokKind::LSquare;
      break;
    case ']':
      Tok.Kind = TokKind::RSquare;
      break;
    case '*':
      Tok.Kind = TokKind::Star;
      break;
    case ',':
      Tok.Kind = TokKind::Comma;
      break;
    case '.':
      Tok.Kind = TokKind::Period;
      break;
    case '!':
      Tok.Kind = TokKind::Exclaim;
      break;
    default:
      Tok.Kind = TokKind::Unknown;
      break;
    }
  }

  // Only the first error is kept, since later ones merely follow from it. Moving Pos to the end
  // and making the token Eof stops the parse loops, whichever method is running. The message is
  // turned into a string right away because a Twine refers to temporaries.
  void failAt(unsigned L, unsigned C, const Twine &Message) {
    if (Failed)
      return;
    Failed = true;
    Error = (Twine(L) + ":" + Twine(C) + ": " + Message).str();
    Pos = Text.size();
    Tok.Kind = TokKind::Eof;
  }
  bool fail(const Twine &Message) {
    failAt(Tok.Line, Tok.Column, Message);
    return false;
  }

  // Keywords are not reserved; they count only where the grammar asks for them. `module header {
  // }` declares a module named header.
  bool isIdent(StringRef Word) const {
    return Tok.Kind == TokKind::Ident && Tok.Text == Word;
  }
  bool expect(TokKind Kind, StringRef What) {
    if (Tok.Kind != Kind)
      return fail("expected " + What);
    lex();
    return true;
  }
  bool expectIdent(std::string &Out, StringRef What) {
    if (Tok.Kind != TokKind::Ident)
      return fail("expected " + What);
    Out = Tok.Text.str();
    lex();
    return true;
  }
  bool expectString(std::string &Out, StringRef What) {
    if (Tok.Kind != TokKind::String)
      return fail("expected " + What);
    Out = Tok.Text.str();
    lex();
    return true;
  }
  /// A name component: an identifier, or any text in quotes.
  bool expectName(std::string &Out, StringRef What) {
    if (Tok.Kind == TokKind::String)
      return expectString(Out, What);
    return expectIdent(Out, What);
  }

  /// A dotted module name (`A.B`, `"A".B`), one element per component.
  bool parseModuleId(std::vector<std::string> &Out) {
    Out.emplace_back();
    if (!expectName(Out.back(), "a module name"))
      return false;
    while (Tok.Kind == TokKind::Period) {
      lex();
      Out.emplace_back();
      if (!expectName(Out.back(), "a module name after '.'"))
        return false;
    }
    return true;
  }
  // Joins the components with periods, after which a quoted `"A.B"` and the two components A.B can
  // no longer be told apart. Callers that need the separate components use the vector overload.
  bool parseModuleId(std::string &Out) {
    std::vector<std::string> Parts;
    if (!parseModuleId(Parts))
      return false;
    Out = join(Parts, ".");
    return true;
  }

  // Reads any number of `[name]` groups and discards the names; none of them changes the result.
  bool parseAttributes() {
    while (Tok.Kind == TokKind::LSquare) {
      lex();
      std::string Name;
      if (!expectIdent(Name, "an attribute name") ||
          !expect(TokKind::RSquare, "']'"))
        return false;
    }
    return true;
  }

  // Expects Tok to be `extern`. The position recorded is that of the module name, and the path is
  // kept as written in the quotes, without resolving it against this map's folder.
  bool parseExtern(ModuleMapExtern &E) {
    lex(); // extern
    if (!isIdent("module"))
      return fail("expected 'module' after 'extern'");
    lex();
    E.File = Path.str();
    E.Line = Tok.Line;
    E.Column = Tok.Column;
    return parseModuleId(E.Name) &&
           expectString(E.Path, "the path of the extern module map");
  }

  /// Parses `[explicit|framework]* module ID [attrs] { members }`; Id gets
  /// the name's components (more than one for an extension declaration).
  bool parseModule(ModuleMapModule &M, std::vector<std::string> &Id,
                   bool TopLevel) {
    while (isIdent("explicit") || isIdent("framework")) {
      M.IsExplicit |= Tok.Text == "explicit";
      M.IsFramework |= Tok.Text == "framework";
      lex();
    }
    if (!isIdent("module"))
      return fail("expected 'module'");
    lex();
    M.File = Path.str();
    M.Line = Tok.Line;
    M.Column = Tok.Column;
    // Such a module keeps an empty Name, by which parseMember recognizes and drops it. Its body is
    // still parsed, so syntax errors in it are reported.
    bool Inferred = !TopLevel && Tok.Kind == TokKind::Star;
    if (Inferred) {
      lex(); // `module * { ... }` names no module of its own
    } else if (TopLevel) {
      if (!parseModuleId(Id))
        return false;
      // For `module A.B` this is B, and run() uses the rest of Id as the parent. A nested
      // declaration instead keeps its dotted name whole, as one submodule.
      M.Name = Id.back();
    } else if (!parseModuleId(M.Name)) {
      return false;
    }
    if (!parseAttributes())
      return false;
    // Checked at the brace, before the recursion: 256 modules may be open, and the brace of a
    // 257th inside them fails. The failure returns below leave Depth raised, which does not matter
    // because a failure ends the whole parse.
    if (Tok.Kind == TokKind::LBrace && Depth == MaxDepth)
      return fail("nesting too deep: more than " + Twine(MaxDepth) +
                  " modules inside one another");
    if (!expect(TokKind::LBrace, "'{' after the module name"))
      return false;
    ++Depth;
    while (Tok.Kind != TokKind::RBrace) {
      if (Tok.Kind == TokKind::Eof)
        return fail("expected '}' to end module '" + M.Name + "'");
      if (!parseMember(M))
        return false;
    }
    --Depth;
    lex();
    return true;
  }

  bool parseHeader(ModuleMapModule &M) {
    ModuleMapHeader H;
    while (isIdent("private") || isIdent("textual") || isIdent("exclude") ||
           isIdent("umbrella")) {
      H.IsPrivate |= Tok.Text == "private";
      H.IsTextual |= Tok.Text == "textual";
      H.IsExcluded |= Tok.Text == "exclude";
      H.IsUmbrella |= Tok.Text == "umbrella";
      lex();
    }
    // `umbrella "Dir"` names a directory, while `umbrella header "X.h"` names a file. Only the
    // token after the qualifiers tells them apart.
    if (H.IsUmbrella && Tok.Kind == TokKind::String) {
      H.IsDirectory = true;
    } else {
      if (!isIdent("header"))
        return fail("expected 'header'");
      lex();
    }
    H.Line = Tok.Line;
    H.Column = Tok.Column;
    if (!expectString(H.Path,
                      H.IsDirectory ? "a directory path" : "a header path"))
      return false;
    M.Headers.push_back(std::move(H));
    if (Tok.Kind == TokKind::LBrace) { // header attributes: size, mtime
      lex();
      // In `{ size 10 mtime 5 }` all four words are Ident tokens, numbers included, so this loop
      // passes over them without reading their values.
      while (Tok.Kind == TokKind::Ident)
        lex();
      if (!expect(TokKind::RBrace, "'}' after the header attributes"))
        return false;
    }
    return true;
  }

  bool parseMember(ModuleMapModule &M) {
    std::string Value;
    if (Tok.Kind != TokKind::Ident)
      return fail("expected a module member");
    // Word stays usable after the lex() below, as it refers to the source text and not to Tok.
    // Submodules, externs and headers are handled before that call because their parse methods
    // need their first keyword still current.
    StringRef Word = Tok.Text;
    if (Word == "explicit" || Word == "framework" || Word == "module") {
      ModuleMapModule Sub;
      std::vector<std::string> Unused;
      if (!parseModule(Sub, Unused, /*TopLevel=*/false))
        return false;
      if (!Sub.Name.empty())
        M.Submodules.push_back(std::move(Sub));
      return true;
    }
    if (Word == "extern") {
      // An extern declaration inside a module is checked for syntax but not recorded; only run()
      // adds to Externs.
      ModuleMapExtern Ignored;
      return parseExtern(Ignored);
    }
    if (Word == "private" || Word == "textual" || Word == "exclude" ||
        Word == "umbrella" || Word == "header")
      return parseHeader(M);
    // Kept for the error at the end, which should point at the unknown word and not at the token
    // after it.
    Token WordTok = Tok;
    lex();
    if (Word == "use") {
      if (!parseModuleId(Value))
        return false;
      M.Uses.push_back(Value);
      return true;
    }
    if (Word == "link") {
      ModuleMapLink Link;
      if (isIdent("framework")) {
        Link.IsFramework = true;
        lex();
      }
      if (!expectString(Link.Name, "a library name in quotes"))
        return false;
      M.Links.push_back(std::move(Link));
      return true;
    }
    // Accepts `*`, `A.B` and `A.B.*`. The names are read only to get past them; nothing about
    // exports is stored.
    if (Word == "export") {
      if (Tok.Kind == TokKind::Star) {
        lex();
        return true;
      }
      if (!expectName(Value, "a module name or '*'"))
        return false;
      while (Tok.Kind == TokKind::Period) {
        lex();
        if (Tok.Kind == TokKind::Star) {
          lex();
          break;
        }
        if (!expectName(Value, "a module name after '.'"))
          return false;
      }
      return true;
    }
    if (Word == "export_as")
      return expectName(Value, "a module name");
    if (Word == "requires") {
      // `requires cplusplus, !objc` gives two entries, the second negated. The comma expression in
      // the loop condition consumes the comma and then yields true. Several `requires` lines add
      // to the same list, and all of it must hold.
      do {
        ModuleMapRequirement R;
        if (Tok.Kind == TokKind::Exclaim) {
          R.Negated = true;
          lex();
        }
        if (!expectIdent(R.Feature, "a feature name"))
          return false;
        M.Requires.push_back(std::move(R));
      } while (Tok.Kind == TokKind::Comma && (lex(), true));
      return true;
    }
    if (Word == "config_macros") {
      if (!parseAttributes())
        return false;
      if (Tok.Kind != TokKind::Ident)
        return true;
      do {
        if (!expectIdent(Value, "a macro name"))
          return false;
      } while (Tok.Kind == TokKind::Comma && (lex(), true));
      return true;
    }
    if (Word == "conflict")
      return parseModuleId(Value) && expect(TokKind::Comma, "','") &&
             expectString(Value, "a message in quotes");
    failAt(WordTok.Line, WordTok.Column,
           "unknown module member '" + Word + "'");
    return false;
  }
};

} // namespace

// Path is only recorded in the declarations, never opened. It is not part of Error either, which
// starts with line and column, so the caller has to say which file is meant.
ModuleMapFile tovikscan::parseModuleMap(StringRef Text, StringRef Path) {
  return Parser(Text, Path).run();
}

void tovikscan::mergeModuleMaps(ModuleMapFile &Into,
                                const ModuleMapFile &From) {
  // Into's modules stay in front, so on a shared name lookups find Into's. The two arguments must
  // be different objects, as a vector cannot insert a range of itself. From.Error is not carried
  // over.
  Into.Modules.insert(Into.Modules.end(), From.Modules.begin(),
                      From.Modules.end());
  Into.Externs.insert(Into.Externs.end(), From.Externs.begin(),
                      From.Externs.end());
  Into.Extensions.insert(Into.Extensions.end(), From.Extensions.begin(),
                         From.Extensions.end());
  placeExtensions(Into);
}

//===----------------------------------------------------------------------===//
// Features
//===----------------------------------------------------------------------===//

ModuleMapFeatures::ModuleMapFeatures(StringRef TripleText,
                                     bool CPlusPlusInterop) {
  // For example, `x86_64-unknown-linux-gnu` yields linux, gnu and tls; an Apple macOS triple
  // yields macos, macosx, objc, objc_arc, blocks and tls. Unknown parts of the triple add nothing.
  Triple T(TripleText);
  if (T.getOS() != Triple::UnknownOS)
    Available.insert(Triple::getOSTypeName(T.getOS()));
  // `macosx` is the triple's spelling; maps say `macos`.
  if (T.isMacOSX())
    for (StringRef F : {"macos", "macosx"})
      Available.insert(F);
  if (T.getEnvironment() != Triple::UnknownEnvironment)
    Available.insert(Triple::getEnvironmentTypeName(T.getEnvironment()));
  if (T.getVendor() == Triple::Apple)
    for (StringRef F : {"objc", "objc_arc", "blocks"})
      Available.insert(F);
  Available.insert("tls");
  if (CPlusPlusInterop)
    for (StringRef F : {"cplusplus", "cplusplus11", "cplusplus14",
                        "cplusplus17", "cplusplus20"})
      Available.insert(F);
}

// A requirement is unmet when the feature is present but negated, or absent and not negated; both
// cases make the two flags equal. Null means that all hold, also for an empty list. The result
// points into Requires.
const ModuleMapRequirement *ModuleMapFeatures::firstUnmet(
    const std::vector<ModuleMapRequirement> &Requires) const {
  for (const ModuleMapRequirement &R : Requires)
    if (has(R.Feature) == R.Negated)
      return &R;
  return nullptr;
}

//===----------------------------------------------------------------------===//
// Contents
//===----------------------------------------------------------------------===//

namespace {

// Applied only to files found in umbrella directories; a header declared by name may have any
// extension. The comparison is case-sensitive, and files without an extension are passed over.
bool isHeaderFile(StringRef Path) {
  StringRef Ext = sys::path::extension(Path);
  return Ext == ".h" || Ext == ".H" || Ext == ".hh" || Ext == ".hpp" ||
         Ext == ".hxx" || Ext == ".h++";
}

class Collector {
public:
  // Keeps references to all three arguments, so they must outlive the collector. It serves for one
  // run(), which moves the result out.
  Collector(const ModuleMapModule &Top, const ModuleMapFeatures &Features,
            vfs::FileSystem &FS)
      : Top(Top), Features(Features), FS(FS) {
    if (Top.IsFramework) {
      // In `X.framework/Modules/` the framework is the map's parent; a
      // framework module declared anywhere else has its Headers/ beside its
      // map, as Clang reads it.
      StringRef MapDir = sys::path::parent_path(Top.File);
      // For `X.framework/Modules/module.modulemap`, MapDir is `X.framework/Modules` and Parent is
      // `X.framework`, which becomes FrameworkDir. The top module alone decides this, and its
      // submodules share the folder.
      StringRef Parent = sys::path::parent_path(MapDir);
      if (sys::path::filename(MapDir) == "Modules" &&
          sys::path::extension(Parent) == ".framework")
        FrameworkDir = Parent.str();
      else
        FrameworkDir = MapDir.str();
    }
  }

  ModuleMapContents run() {
    // Exclusions hold module-wide: a submodule may exclude what an umbrella
    // directory of its parent covers.
    excluded(Top);
    visit(Top, Top.Name);
    return std::move(Out);
  }

private:
  const ModuleMapModule &Top;
  const ModuleMapFeatures &Features;
  vfs::FileSystem &FS;
  std::string FrameworkDir; // empty: not a framework module
  StringSet<> Excluded, Seen;
  ModuleMapContents Out;

  std::string resolve(const ModuleMapModule &M, const ModuleMapHeader &H) {
    // Excluded and Seen compare paths as plain strings, so `sub/../a.h` and `a.h` must come out
    // the same. The dots are removed from the text alone, without asking the file system.
    auto Clean = [](SmallString<256> P) {
      sys::path::remove_dots(P, /*remove_dot_dot=*/true);
      return std::string(P);
    };
    if (sys::path::is_absolute(H.Path))
      return Clean(SmallString<256>(H.Path));
    SmallString<256> P(FrameworkDir.empty() ? sys::path::parent_path(M.File)
                                            : StringRef(FrameworkDir));
    // In a framework, an umbrella directory is relative to the framework folder itself: `umbrella
    // "Headers"` means `X.framework/Headers`. Only header files get the Headers or PrivateHeaders
    // folder put in front.
    if (FrameworkDir.empty() || H.IsDirectory) {
      sys::path::append(P, H.Path);
      return Clean(P);
    }
    // Headers of a private map are private headers however declared; a
    // header found only in the other folder is taken from there, as vendors
    // do not always put them where the declaration says.
    StringRef MapName = sys::path::filename(M.File);
    bool Private = H.IsPrivate || MapName == "module.private.modulemap" ||
                   MapName == "module_private.map";
    SmallString<256> Other(P);
    sys::path::append(P, Private ? "PrivateHeaders" : "Headers", H.Path);
    sys::path::append(Other, Private ? "Headers" : "PrivateHeaders", H.Path);
    // If neither file exists, the path in the declared folder is returned, and visit() then
    // reports the header as missing.
    if (!FS.exists(P) && FS.exists(Other))
      return Clean(Other);
    return Clean(P);
  }

  void excluded(const ModuleMapModule &M) {
    // The same test as in visit(): an unmet requirement cuts off the submodules too, so their
    // exclusions have no effect.
    if (Features.firstUnmet(M.Requires))
      return;
    for (const ModuleMapHeader &H : M.Headers)
      if (H.IsExcluded)
        Excluded.insert(resolve(M, H));
    for (const ModuleMapModule &Sub : M.Submodules)
      excluded(Sub);
  }

  // The first occurrence of a path fixes its place in the list. A header covered by an umbrella
  // and declared again in a submodule appears once.
  void add(std::string Path) {
    if (!Excluded.contains(Path) && Seen.insert(Path).second)
      Out.Headers.push_back(std::move(Path));
  }

  void missing(const ModuleMapModule &M, const ModuleMapHeader &H,
               StringRef FullName) {
    // Only the first missing header is reported; the walk goes on and still collects the others.
    if (!Out.Missing.empty())
      return;
    Out.Missing = (M.File + ":" + Twine(H.Line) + ":" + Twine(H.Column) + ": " +
                   (H.IsDirectory ? "umbrella directory '" : "header '") +
                   H.Path + "' of module '" + FullName + "' not found")
                      .str();
  }

  void visit(const ModuleMapModule &M, const std::string &FullName) {
    if (Features.firstUnmet(M.Requires))
      return;
    for (const ModuleMapHeader &H : M.Headers) {
      // Skipped before the status check, so an excluded header need not exist.
      if (H.IsExcluded)
        continue;
      std::string Path = resolve(M, H);
      ErrorOr<vfs::Status> St = FS.status(Path);
      // A path of the wrong kind counts as missing as well: a `header` that names a directory, or
      // an umbrella directory that is a file.
      if (!St || St->isDirectory() != H.IsDirectory) {
        missing(M, H, FullName);
        continue;
      }
      if (!H.IsDirectory) {
        add(std::move(Path));
        continue;
      }
      std::vector<std::string> Found;
      std::error_code EC;
      for (vfs::recursive_directory_iterator It(FS, Path, EC), End;
           It != End && !EC; It.increment(EC)) {
        if (!isHeaderFile(It->path()))
          continue;
        // The name alone is not enough, since a directory may be called `x.h`.
        ErrorOr<vfs::Status> File = FS.status(It->path());
        if (File && File->isRegularFile())
          Found.push_back(It->path().str());
      }
      // Directory iteration promises no particular order; sorting makes the header list the same
      // from run to run.
      llvm::sort(Found);
      for (std::string &F : Found)
        add(std::move(F));
    }
    Out.Uses.insert(Out.Uses.end(), M.Uses.begin(), M.Uses.end());
    Out.Links.insert(Out.Links.end(), M.Links.begin(), M.Links.end());
    for (const ModuleMapModule &Sub : M.Submodules)
      visit(Sub, FullName + "." + Sub.Name);
  }
};

} // namespace

// When M's own requirements are unmet, the result is empty and Missing is empty too; firstUnmet
// tells the caller which requirement it was.
ModuleMapContents tovikscan::collectModule(const ModuleMapModule &M,
                                           const ModuleMapFeatures &Features,
                                           vfs::FileSystem &FS) {
  return Collector(M, Features, FS).run();
}
