//===- Parser.h - Parsing Tovik source --------------------------*- C++ -*-===//

#ifndef TOVIK_SYNTAX_PARSER_H
#define TOVIK_SYNTAX_PARSER_H

#include "tovik/syntax/Syntax.h"
#include "llvm/ADT/STLFunctionalExtras.h"
#include <memory>

namespace llvm {
class MemoryBuffer;
} // namespace llvm

namespace tovik::syntax {

struct ParserOptions {
  /// Nesting beyond this depth is kept as unexpected tokens; 0 means the
  /// default (256).
  unsigned MaxNestingDepth = 0;
  /// parseItems: bytes of text lexed and parsed at a time (grown when an
  /// item does not fit); 0 means the default (4 MiB).
  size_t ItemWindowBytes = 0;
};

/// Parses Tovik source. Parsing never fails: malformed text becomes missing
/// tokens and unexpected nodes, and the tree's text equals the input byte for
/// byte. Entry points taking text copy it into the tree's arena.
class Parser {
public:
  static SourceFileSyntax parse(llvm::StringRef Source,
                                const ParserOptions &Opts = {});
  /// Parses a buffer handed over by the caller: the tree keeps it alive and
  /// views its text in place instead of copying it.
  static SourceFileSyntax parse(std::unique_ptr<llvm::MemoryBuffer> Buffer,
                                const ParserOptions &Opts = {});
  /// Parses Source one top-level item at a time, for readers that look at
  /// each item once: memory follows the largest item, not the file. Each
  /// item is the one parse(Source) gives, as the root of a tree of its own
  /// (positions count from the start of Source), handed to Visit and freed
  /// when Visit returns unless Visit keeps a node of it. Source is viewed
  /// in place and must outlive the items. Text after the last item (stray
  /// tokens, the end of input's trivia) is not handed over.
  static void
  parseItems(llvm::StringRef Source,
             llvm::function_ref<void(const CodeBlockItemSyntax &)> Visit,
             const ParserOptions &Opts = {});

  /// Single-node entry points: the whole text is lexed, one node of the
  /// wanted kind parsed, and any tokens left over go into the node's final
  /// unexpected slot; trivia before the end of input stays on the node's
  /// last token.
  static DeclSyntax parseDecl(llvm::StringRef Source,
                              const ParserOptions &Opts = {});
  static ExprSyntax parseExpr(llvm::StringRef Source,
                              const ParserOptions &Opts = {});
  static TypeSyntax parseType(llvm::StringRef Source,
                              const ParserOptions &Opts = {});
  static CodeBlockSyntax parseCodeBlock(llvm::StringRef Source,
                                        const ParserOptions &Opts = {});
  static FunctionParameterSyntax
  parseFunctionParameter(llvm::StringRef Source,
                         const ParserOptions &Opts = {});
  static StmtSyntax parseStmt(llvm::StringRef Source,
                              const ParserOptions &Opts = {});
  /// Lexes the text as one token; text beyond the first token lands in its
  /// trailing trivia only when it is trivia, otherwise the token is marked
  /// with a lexical error and keeps all the text.
  static TokenSyntax makeToken(llvm::StringRef Source);
};

} // namespace tovik::syntax

#endif
