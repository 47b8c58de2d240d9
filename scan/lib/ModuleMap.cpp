//===- ModuleMap.cpp - Reading module.modulemap files ---------------------===//

#include "ModuleMap.h"

#include "llvm/ADT/StringExtras.h"
#include "llvm/ADT/Twine.h"

using namespace llvm;
using namespace tovikscan;

// Turns module map text into a tree of modules, and one such module into the concrete headers,
// uses and links it stands for on a target. Parsing is recursive descent over a single token of
// lookahead; the first error empties the input, so every pending parse step unwinds. Once the text
// is read, dotted declarations such as `module X.Sub` are moved under their parents and the name
// index that lookups rely on is built; a merge of two maps repeats that step. Collection then
// walks the finished tree twice, first for exclusions and then for content, and touches the file
// system only through the one passed in.
const ModuleMapModule *ModuleMapFile::find(StringRef Name) const {
  auto It = ByName.find(Name);
  return It == ByName.end() ? nullptr : &Modules[It->second];
}

namespace {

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
  // A character the grammar has no use for. The lexer does not reject it; the parser does, with a
  // message about what it expected at that place.
  Unknown,
  Eof
};

// Text is a view into the parser's input, so a saved token or word stays valid while later tokens
// are read.
struct Token {
  TokKind Kind = TokKind::Eof;
  StringRef Text; // String tokens: the contents between the quotes.
  unsigned Line = 1, Column = 1;
};

class Parser {
public:
  explicit Parser(StringRef Text) : Text(Text) { lex(); }

  ModuleMapFile run() {
    ModuleMapFile File;
    while (Tok.Kind != TokKind::Eof && !Failed) {
      if (Tok.Kind == TokKind::Ident && Tok.Text == "extern") {
        parseExtern();
        continue;
      }
      ModuleMapModule M;
      if (!parseModule(M, /*TopLevel=*/true))
        break;
      File.Modules.push_back(std::move(M));
    }
    if (Failed) {
      File.Modules.clear();
      File.Error = std::move(Error);
    }
    for (size_t I = 0; I < File.Modules.size(); ++I)
      File.ByName.try_emplace(File.Modules[I].Name, I);
    return File;
  }

private:
  StringRef Text;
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
  // Requires Pos to be inside Text. Every step over input goes through here so that Line and
  // Column stay right; columns count bytes, a tab being one.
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
        unsigned StartLine = Line, StartColumn = Column;
        advanceChar();
        advanceChar();
        while (Pos < Text.size() && !(Text[Pos] == '*' && peekChar(1) == '/'))
          advanceChar();
        if (Pos >= Text.size()) {
          // Reported at the opener, whose position was saved, as the scan itself has run to the
          // end of the text.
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

  void lex() {
    skipTrivia();
    // The fresh token is Eof by default, so the early return below gives Eof both at the end of
    // the text and after a failure.
    Tok = Token();
    Tok.Line = Line;
    Tok.Column = Column;
    if (Failed || Pos >= Text.size())
      return;
    size_t Start = Pos;
    char C = Text[Pos];
    // A digit may start an identifier, so plain numbers are Ident tokens too. parseHeader depends
    // on this for the values of header attributes.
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
        // A backslash takes the next character with it, so `\"` does not end the string. The
        // bounds test covers a backslash that is the last character of the text.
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
    // What is left is one character long. It is consumed before the switch, so even an unknown one
    // makes progress.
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

  // Only the first error is kept, since later ones tend to follow from it. With an unterminated
  // comment inside a module, the lexer reports the comment; parseModule then meets Eof and
  // complains about a missing '}', and that second message is dropped.
  void failAt(unsigned L, unsigned C, const Twine &Message) {
    if (Failed)
      return;
    Failed = true;
    Error = (Twine(L) + ":" + Twine(C) + ": " + Message).str();
    // Moving to the end makes each later lex() return Eof, so loops over members or tokens stop
    // without testing Failed.
    Pos = Text.size();
    Tok.Kind = TokKind::Eof;
  }
  // Returns false so that a parse method can report and give up in one statement.
  bool fail(const Twine &Message) {
    failAt(Tok.Line, Tok.Column, Message);
    return false;
  }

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

  /// A dotted module name (`A.B`); used for `use`, `export` and `conflict`.
  bool parseModuleId(std::string &Out) {
    if (!expectIdent(Out, "a module name"))
      return false;
    while (Tok.Kind == TokKind::Period) {
      lex();
      std::string Part;
      if (!expectIdent(Part, "a module name after '.'"))
        return false;
      Out += "." + Part;
    }
    return true;
  }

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

  bool parseExtern() {
    lex(); // extern
    std::string Ignored;
    if (!isIdent("module"))
      return fail("expected 'module' after 'extern'");
    lex();
    return parseModuleId(Ignored) &&
           expectString(Ignored, "the path of the extern module map");
  }

  /// Parses `[explicit|framework]* module NAME [attrs] { members }`. Nested
  /// modules contribute their headers, uses and links to the top one.
  bool parseModule(ModuleMapModule &M, bool TopLevel) {
    while (isIdent("explicit") || isIdent("framework"))
      lex();
    if (!isIdent("module"))
      return fail("expected 'module'");
    lex();
    std::string Name;
    if (!TopLevel && Tok.Kind == TokKind::Star) {
      lex(); // an inferred submodule: `module * { ... }`
    } else if (!parseModuleId(Name)) {
      return false;
    }
    if (TopLevel)
      M.Name = Name;
    if (!parseAttributes())
      return false;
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

  bool parseMember(ModuleMapModule &M) {
    std::string Value;
    if (Tok.Kind != TokKind::Ident)
      return fail("expected a module member");
    StringRef Word = Tok.Text;
    if (Word == "explicit" || Word == "framework" || Word == "module")
      return parseModule(M, /*TopLevel=*/false);
    if (Word == "extern")
      return parseExtern();
    if (Word == "private" || Word == "textual" || Word == "exclude" ||
        Word == "umbrella" || Word == "header") {
      bool Excluded = false, Umbrella = false;
      while (isIdent("private") || isIdent("textual") || isIdent("exclude") ||
             isIdent("umbrella")) {
        Excluded |= Tok.Text == "exclude";
        Umbrella |= Tok.Text == "umbrella";
        lex();
      }
      if (Umbrella && Tok.Kind == TokKind::String) {
        lex(); // an umbrella directory: nothing a scan reads
        return true;
      }
      if (!isIdent("header"))
        return fail("expected 'header'");
      lex();
      if (!expectString(Value, "a header path"))
        return false;
      if (!Excluded)
        M.Headers.push_back(Value);
      if (Tok.Kind == TokKind::LBrace) { // header attributes: size, mtime
        lex();
        while (Tok.Kind == TokKind::Ident)
          lex();
        if (!expect(TokKind::RBrace, "'}' after the header attributes"))
          return false;
      }
      return true;
    }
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
    if (Word == "export") {
      if (Tok.Kind == TokKind::Star) {
        lex();
        return true;
      }
      if (!expectIdent(Value, "a module name or '*'"))
        return false;
      while (Tok.Kind == TokKind::Period) {
        lex();
        if (Tok.Kind == TokKind::Star) {
          lex();
          break;
        }
        if (!expectIdent(Value, "a module name after '.'"))
          return false;
      }
      return true;
    }
    if (Word == "export_as")
      return expectIdent(Value, "a module name");
    if (Word == "requires") {
      do {
        if (Tok.Kind == TokKind::Exclaim)
          lex();
        if (!expectIdent(Value, "a feature name"))
          return false;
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

ModuleMapFile tovikscan::parseModuleMap(StringRef Text) {
  return Parser(Text).run();
}
