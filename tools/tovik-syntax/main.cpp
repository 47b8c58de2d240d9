//===- tovik-syntax - Print the syntax tree of a Tovik file ---------------===//
//
// Prints a file's tree (nodes, tokens with kinds, texts and trivia, missing
// and unexpected markers); with --round-trip checks that the tree's text
// equals the input; with --diagnose prints its syntax errors.
//
//===----------------------------------------------------------------------===//

#include "tovik/TovikVersion.h"
#include "tovik/syntax/Diagnostics.h"
#include "tovik/syntax/OutOfMemory.h"
#include "tovik/syntax/Parser.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Support/Errc.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Format.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/raw_ostream.h"

#include <algorithm>

using namespace tovik::syntax;

// Reads one whole input, builds one tree from it and gives one of three outputs. main picks the
// Parser call from --entry, then reports syntax errors, compares the tree's text with the source
// through ComparingStream, or passes the tree to dump. dump recurses over the children and uses
// writeEscaped and writeTrivia for token text. --diagnose is tested before --round-trip, so with
// both given no comparison runs. The input buffer must stay alive until the output is done, since
// a tree parsed as a file reads its text from there.
static llvm::cl::opt<std::string> InputFile(llvm::cl::Positional,
                                            llvm::cl::desc("<file>"),
                                            llvm::cl::init("-"));
static llvm::cl::opt<bool>
    RoundTrip("round-trip",
              llvm::cl::desc("Check that the tree's text equals the input"));
static llvm::cl::opt<bool>
    Diagnose("diagnose",
             llvm::cl::desc("Print the syntax errors with their positions; "
                            "exit status 1 when there is any"));
static llvm::cl::opt<std::string>
    Entry("entry",
          llvm::cl::desc("Parse as: file (default), decl, expr, type, stmt, "
                         "code-block, parameter, token"),
          llvm::cl::init("file"));

// Keeps each text on one output line, so a newline inside a token can't break the indented layout.
// Bytes from 0x80 up are written as they are, which leaves UTF-8 readable. The loop variable has
// to be unsigned: as a signed char, 0xC3 would be negative, pass the `< 0x20` test and be escaped.
static void writeEscaped(llvm::raw_ostream &OS, llvm::StringRef S) {
  OS << '"';
  for (unsigned char C : S) {
    switch (C) {
    case '\n':
      OS << "\\n";
      break;
    case '\r':
      OS << "\\r";
      break;
    case '\t':
      OS << "\\t";
      break;
    case '"':
      OS << "\\\"";
      break;
    case '\\':
      OS << "\\\\";
      break;
    default:
      if (C < 0x20 || C == 0x7F)
        OS << llvm::format("\\x%02X", C);
      else
        OS << C;
    }
  }
  OS << '"';
}

// Whitespace runs are shown by their count, so three spaces end in `(3)`; other kinds show their
// escaped text, because a count would not tell what they contain.
static void writeTrivia(llvm::raw_ostream &OS, const Trivia &T) {
  OS << '[';
  bool First = true;
  for (const TriviaPiece &P : T) {
    if (!First)
      OS << ", ";
    First = false;
    OS << triviaKindName(P.kind());
    switch (P.kind()) {
    case TriviaKind::spaces:
    case TriviaKind::tabs:
    case TriviaKind::verticalTabs:
    case TriviaKind::formfeeds:
    case TriviaKind::newlines:
    case TriviaKind::carriageReturns:
    case TriviaKind::carriageReturnLineFeeds:
      OS << '(' << P.count() << ')';
      break;
    default:
      OS << '(';
      writeEscaped(OS, P.text());
      OS << ')';
    }
  }
  OS << ']';
}

namespace {
/// Compares what is written with a text as it arrives, so that checking a
/// round trip needs no copy of the printed text.
class ComparingStream : public llvm::raw_ostream {
public:
  // Unbuffered, so each write reaches write_impl at once and the results can be read without a
  // flush.
  explicit ComparingStream(llvm::StringRef Expected) : Expected(Expected) {
    SetUnbuffered();
  }
  /// Offset of the first byte that differs, or of the end of the shorter.
  uint64_t firstDifference() const {
    // With no differing byte, one text is a prefix of the other: "abc" printed for "abcd" leaves
    // Pos at 3, and 3 is returned.
    return Differs ? Mismatch : std::min<uint64_t>(Pos, Expected.size());
  }
  // The length test catches output that stops early, which never sets Differs because only bytes
  // that arrive are compared.
  bool matches() const { return !Differs && Pos == Expected.size(); }

private:
  void write_impl(const char *Ptr, size_t Size) override {
    if (!Differs) {
      llvm::StringRef Got(Ptr, Size);
      llvm::StringRef Want =
          Expected.substr(std::min<uint64_t>(Pos, Expected.size()))
              .take_front(Size);
      // Want may be shorter than the chunk, and running past it counts as a difference. With
      // "abcd" expected and Pos at 2, a write of "cde" has Want "cd", fails at I = 2 and records
      // offset 4.
      for (size_t I = 0; I != Size; ++I)
        if (I == Want.size() || Got[I] != Want[I]) {
          Differs = true;
          Mismatch = Pos + I;
          break;
        }
    }
    // Advances even after a mismatch, so that tell() gives the full printed length for the error
    // message.
    Pos += Size;
  }
  uint64_t current_pos() const override { return Pos; }

  // Not owned; the text compared against must outlive the stream.
  llvm::StringRef Expected;
  // Mismatch has a meaning only once Differs is set.
  uint64_t Pos = 0, Mismatch = 0;
  bool Differs = false;
};
} // namespace

/// Indentation stops growing here, so that deeply nested input (the
/// parser's nesting limit is larger) prints a tree linear in its size;
/// deeper lines name their depth instead.
static constexpr unsigned MaxIndentDepth = 64;

static void dump(llvm::raw_ostream &OS, const Syntax &S, unsigned Depth) {
  OS.indent(2 * std::min(Depth, MaxIndentDepth));
  if (Depth > MaxIndentDepth)
    OS << "[depth " << Depth << "] ";
  if (S.isToken()) {
    TokenSyntax T(S);
    OS << tokenKindName(T.tokenKind());
    if (auto K = T.keyword())
      OS << '(' << keywordText(*K) << ')';
    OS << ' ';
    writeEscaped(OS, T.text());
    if (T.isMissing())
      OS << " missing";
    if (T.hasLexicalError())
      OS << " lexical-error";
    if (!T.leadingTriviaText().empty()) {
      OS << " leading=";
      writeTrivia(OS, T.leadingTrivia());
    }
    if (!T.trailingTriviaText().empty()) {
      OS << " trailing=";
      writeTrivia(OS, T.trailingTrivia());
    }
    OS << '\n';
    return;
  }
  OS << syntaxKindName(S.kind());
  if (S.kind() == SyntaxKind::UnexpectedNodes)
    OS << " unexpected";
  else if (S.isMissing())
    OS << " missing";
  OS << '\n';
  for (const Syntax &C : S.children(SyntaxTreeViewMode::all))
    dump(OS, C, Depth + 1);
}

int main(int Argc, char **Argv) {
  // Has to come before option parsing, which handles --version itself and exits.
  tovik::setToolVersionPrinter("tovik-syntax");
  llvm::cl::ParseCommandLineOptions(Argc, Argv, "Tovik syntax tree printer\n");
  // Out of memory is an error about the input; its size is that of the
  // file until it has been read.
  uint64_t Size = 0;
  // Standard input has no size to ask for, so Size stays 0 until the buffer is read.
  if (InputFile != "-")
    llvm::sys::fs::file_size(InputFile, Size);
  tovik::syntax::exitOnOutOfMemory(InputFile, Size);
  // Binary mode keeps line endings such as \r\n untouched, so offsets and the round trip refer to
  // the file's real bytes.
  auto Buf = llvm::MemoryBuffer::getFileOrSTDIN(InputFile, /*IsText=*/false);
  if (!Buf && Buf.getError() == llvm::errc::not_enough_memory) {
    llvm::errs() << "error: " << InputFile << ": not enough memory to parse "
                 << Size << " bytes\n";
    return 1;
  }
  if (!Buf) {
    llvm::errs() << "error: cannot read '" << InputFile
                 << "': " << Buf.getError().message() << '\n';
    return 1;
  }
  llvm::StringRef Source = (*Buf)->getBuffer();
  // Repeated with the real byte count, which for standard input is known only now.
  tovik::syntax::exitOnOutOfMemory(InputFile, Source.size());
  Syntax Tree;
  if (Entry == "file")
    // A view of the buffer, which outlives the tree: the tree reads the
    // text in place rather than from a copy of its own.
    Tree = Parser::parse(llvm::MemoryBuffer::getMemBuffer(
        Source, InputFile, /*RequiresNullTerminator=*/false));
  else if (Entry == "decl")
    Tree = Parser::parseDecl(Source);
  else if (Entry == "expr")
    Tree = Parser::parseExpr(Source);
  else if (Entry == "type")
    Tree = Parser::parseType(Source);
  else if (Entry == "stmt")
    Tree = Parser::parseStmt(Source);
  else if (Entry == "code-block")
    Tree = Parser::parseCodeBlock(Source);
  else if (Entry == "parameter")
    Tree = Parser::parseFunctionParameter(Source);
  else if (Entry == "token")
    Tree = Parser::makeToken(Source);
  else {
    // Reached only after the input was read, so an unreadable file is reported ahead of a bad
    // entry name.
    llvm::errs() << "error: unknown entry '" << Entry << "'\n";
    return 1;
  }
  if (Diagnose) {
    std::vector<SyntaxDiagnostic> Diagnostics = diagnose(Tree);
    if (Diagnostics.empty())
      return 0;
    SourceLocationConverter Converter(Source);
    llvm::raw_ostream &OS = llvm::errs();
    for (const SyntaxDiagnostic &D : Diagnostics)
      printDiagnostic(OS, InputFile, Converter, D, "error", OS.has_colors());
    return 1;
  }
  if (RoundTrip) {
    ComparingStream Printed(Source);
    Tree.write(Printed);
    if (!Printed.matches()) {
      llvm::errs() << "error: round trip differs at byte "
                   << Printed.firstDifference() << " (" << Printed.tell()
                   << " bytes printed, " << Source.size() << " read)\n";
      return 1;
    }
    // Syntax errors don't fail this check: a tree with errors whose text matches still exits with
    // 0.
    llvm::outs() << "round trip ok (" << Source.size() << " bytes"
                 << (Tree.hasError() ? ", with errors" : "") << ")\n";
    return 0;
  }
  dump(llvm::outs(), Tree, 0);
  return 0;
}
