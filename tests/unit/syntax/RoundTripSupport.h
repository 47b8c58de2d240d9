//===- RoundTripSupport.h - Shared helpers of the syntax round-trip tests -===//
//
// Reading the project's inputs, comparing a tree's text with its input and
// listing the places where a tree holds missing or unexpected nodes.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIK_TESTS_UNIT_SYNTAX_ROUNDTRIPSUPPORT_H
#define TOVIK_TESTS_UNIT_SYNTAX_ROUNDTRIPSUPPORT_H

#include "tovik/syntax/Parser.h"
#include "tovik/syntax/Syntax.h"

#include "llvm/ADT/StringRef.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/Path.h"
#include "gtest/gtest.h"

#include <algorithm>
#include <string>
#include <vector>

namespace llvm {
// Lets GoogleTest print StringRef operands of failed comparisons.
inline void PrintTo(const StringRef &S, std::ostream *OS) {
  *OS << '"' << S.str() << '"';
}
} // namespace llvm

namespace tovik::syntax::testing {

inline std::string sourcePath(llvm::StringRef Relative) {
  return std::string(TOVIK_SOURCE_ROOT) + "/" + Relative.str();
}

/// The file's bytes; an empty optional when it cannot be read.
inline std::optional<std::string> readBytes(llvm::StringRef Path) {
  auto Buf = llvm::MemoryBuffer::getFile(Path, /*IsText=*/false,
                                         /*RequiresNullTerminator=*/false);
  if (!Buf)
    return std::nullopt;
  return (*Buf)->getBuffer().str();
}

/// Line and column (from 1) of a byte offset.
inline std::string lineColumn(llvm::StringRef Text, size_t Offset) {
  Offset = std::min(Offset, Text.size());
  llvm::StringRef Before = Text.take_front(Offset);
  size_t Line = 1 + Before.count('\n');
  size_t LineStart = Before.rfind('\n');
  size_t Column =
      LineStart == llvm::StringRef::npos ? Offset + 1 : Offset - LineStart;
  return std::to_string(Line) + ":" + std::to_string(Column);
}

/// A short printable excerpt of the text around an offset.
inline std::string excerpt(llvm::StringRef Text, size_t Offset,
                           size_t Radius = 24) {
  size_t Begin = Offset > Radius ? Offset - Radius : 0;
  std::string Out;
  for (char C : Text.substr(Begin, 2 * Radius)) {
    unsigned char U = C;
    if (U == '\n')
      Out += "\\n";
    else if (U == '\r')
      Out += "\\r";
    else if (U < 0x20 || U == 0x7f) {
      char Hex[8];
      snprintf(Hex, sizeof Hex, "\\x%02x", U);
      Out += Hex;
    } else
      Out += C;
  }
  return Out;
}

/// Success when Printed equals Input byte for byte; otherwise the first
/// differing offset with its line and column and both texts around it.
inline ::testing::AssertionResult sameBytes(llvm::StringRef Input,
                                            llvm::StringRef Printed,
                                            llvm::StringRef What) {
  if (Input == Printed)
    return ::testing::AssertionSuccess();
  size_t I = 0;
  while (I < Input.size() && I < Printed.size() && Input[I] == Printed[I])
    ++I;
  return ::testing::AssertionFailure()
         << What.str() << ": round trip differs at byte " << I << " ("
         << lineColumn(Input, I) << "), input " << Input.size()
         << " bytes, printed " << Printed.size() << " bytes\n  input:   \""
         << excerpt(Input, I) << "\"\n  printed: \"" << excerpt(Printed, I)
         << "\"";
}

/// Parses Input as a whole file and checks that the tree's full text, the
/// concatenation of its tokens and the positions of the tokens all give the
/// input back.
inline ::testing::AssertionResult roundTrips(llvm::StringRef Input,
                                             llvm::StringRef What) {
  SourceFileSyntax File = Parser::parse(Input);
  std::string Printed = File.description();
  if (auto R = sameBytes(Input, Printed, What); !R)
    return R;
  if (File.totalLength() != Input.size())
    return ::testing::AssertionFailure()
           << What.str() << ": totalLength " << File.totalLength() << " for "
           << Input.size() << " bytes";
  std::string Joined;
  Joined.reserve(Input.size());
  for (const TokenSyntax &T : File.tokens(SyntaxTreeViewMode::all)) {
    if (T.position() != Joined.size())
      return ::testing::AssertionFailure()
             << What.str() << ": token \"" << T.text().str()
             << "\" at position " << T.position() << " but " << Joined.size()
             << " bytes precede it";
    Joined += T.leadingTriviaText();
    Joined += T.text();
    Joined += T.trailingTriviaText();
  }
  return sameBytes(Input, Joined, (What + " (tokens)").str());
}

/// Calls F on every node under Root that is not a token, in source order.
/// A loop with its own stack: generated trees nest deeper than recursion
/// would safely go.
template <typename Fn> void forEachNode(const Syntax &Root, Fn F) {
  std::vector<Syntax> Stack{Root};
  while (!Stack.empty()) {
    Syntax N = Stack.back();
    Stack.pop_back();
    if (N.isToken())
      continue;
    F(N);
    std::vector<Syntax> C = N.children();
    Stack.insert(Stack.end(), C.rbegin(), C.rend());
  }
}

// Single-node entry points, named once here so that the tests read alike.
inline DeclSyntax parseDeclText(llvm::StringRef Text) {
  return Parser::parseDecl(Text);
}
inline ExprSyntax parseExprText(llvm::StringRef Text) {
  return Parser::parseExpr(Text);
}
inline CodeBlockSyntax parseCodeBlockText(llvm::StringRef Text) {
  return Parser::parseCodeBlock(Text);
}
inline FunctionParameterSyntax parseParameterText(llvm::StringRef Text) {
  return Parser::parseFunctionParameter(Text);
}
inline TypeSyntax parseTypeText(llvm::StringRef Text) {
  return Parser::parseType(Text);
}

/// One place where a tree holds an error.
struct ErrorSite {
  size_t Offset;
  std::string Description;
};

/// Missing tokens, non-empty unexpected slots and tokens with lexical errors
/// in source order, each with the node kind around it.
inline void collectErrors(const Syntax &Node, std::vector<ErrorSite> &Out) {
  if (Node.isToken()) {
    TokenSyntax T = Node.as<TokenSyntax>();
    std::string Parent =
        T.parent() ? syntaxKindName(T.parent()->kind()).str() : "<root>";
    if (T.isMissing()) {
      // The category of the enclosing node tells a missing type, pattern,
      // expression or declaration apart whatever node kind stands in for it.
      std::string Category;
      if (auto P = T.parent()) {
        if (P->is<TypeSyntax>())
          Category = " (type)";
        else if (P->is<PatternSyntax>())
          Category = " (pattern)";
        else if (P->is<ExprSyntax>())
          Category = " (expr)";
        else if (P->is<DeclSyntax>())
          Category = " (decl)";
      }
      Out.push_back({T.positionAfterSkippingLeadingTrivia(),
                     "missing " + tokenKindName(T.tokenKind()).str() + " in " +
                         Parent + Category});
    } else if (T.hasLexicalError())
      Out.push_back({T.positionAfterSkippingLeadingTrivia(),
                     "lexical error in token \"" + T.text().str() + "\""});
    return;
  }
  if (Node.kind() == SyntaxKind::UnexpectedNodes) {
    std::string Parent =
        Node.parent() ? syntaxKindName(Node.parent()->kind()).str() : "<root>";
    Out.push_back(
        {Node.positionAfterSkippingLeadingTrivia(),
         "unexpected \"" + Node.trimmedDescription() + "\" in " + Parent});
    return;
  }
  for (const Syntax &C : Node.children(SyntaxTreeViewMode::all))
    collectErrors(C, Out);
}

inline std::vector<ErrorSite> errorsOf(const Syntax &Node) {
  std::vector<ErrorSite> Out;
  collectErrors(Node, Out);
  return Out;
}

/// "line:col: description" lines for the first Limit errors.
inline std::string describeErrors(llvm::StringRef Text,
                                  const std::vector<ErrorSite> &Errors,
                                  size_t Limit = 40) {
  std::string Out;
  for (size_t I = 0; I < Errors.size() && I < Limit; ++I)
    Out += "  " + lineColumn(Text, Errors[I].Offset) + ": " +
           Errors[I].Description + "\n";
  if (Errors.size() > Limit)
    Out += "  ... and " + std::to_string(Errors.size() - Limit) + " more\n";
  return Out;
}

/// One input: where it comes from and its bytes.
struct ProjectInput {
  std::string Name;
  std::string Bytes;
};

/// The sections of a split-file test ("//--- NAME" or "#--- NAME" lines)
/// whose names end in .tovikinterface or .tovik.
inline void splitFileSections(llvm::StringRef Path, llvm::StringRef Text,
                              std::vector<ProjectInput> &Out) {
  std::optional<ProjectInput> Current;
  auto Flush = [&] {
    if (Current)
      Out.push_back(std::move(*Current));
    Current.reset();
  };
  while (!Text.empty()) {
    auto [Line, Rest] = Text.split('\n');
    bool HasNewline = Text.size() > Line.size();
    Text = Rest;
    llvm::StringRef Marker = Line.trim();
    if (Marker.consume_front("//--- ") || Marker.consume_front("#--- ")) {
      Flush();
      if (Marker.ends_with(".tovikinterface") || Marker.ends_with(".tovik"))
        Current = ProjectInput{(Path + ":" + Marker).str(), ""};
      continue;
    }
    if (Current) {
      Current->Bytes += Line;
      if (HasNewline)
        Current->Bytes += '\n';
    }
  }
  Flush();
}

/// Every test input of the project: *.tovikinterface and *.tovik files
/// anywhere under tests/ and examples/, every file in an Inputs folder, and
/// the Tovik sections of split-file tests.
inline std::vector<ProjectInput> projectInputs() {
  std::vector<ProjectInput> Inputs;
  std::vector<std::string> Files;
  for (const char *Dir : {"tests", "examples"}) {
    std::error_code EC;
    std::string Root = sourcePath(Dir);
    for (llvm::sys::fs::recursive_directory_iterator It(Root, EC), End;
         It != End && !EC; It.increment(EC)) {
      if (It->type() == llvm::sys::fs::file_type::directory_file)
        continue;
      Files.push_back(It->path());
    }
  }
  std::sort(Files.begin(), Files.end());
  for (const std::string &Path : Files) {
    llvm::StringRef P = Path;
    bool Whole = P.contains("/Inputs/") || P.ends_with(".tovikinterface") ||
                 P.ends_with(".tovik");
    if (!Whole && !P.ends_with(".test"))
      continue;
    std::optional<std::string> Bytes = readBytes(Path);
    if (!Bytes)
      continue;
    if (Whole)
      Inputs.push_back({Path, std::move(*Bytes)});
    else
      splitFileSections(Path, *Bytes, Inputs);
  }
  return Inputs;
}

} // namespace tovik::syntax::testing

#endif
