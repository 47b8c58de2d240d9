//===- SyntaxSupport.h - Builder entry points the generator uses -*- C++ -*-=//
//
// New nodes are made by parsing assembled source text; these are the few
// entry points of the syntax library that the generator calls for that.
//
//===----------------------------------------------------------------------===//

#ifndef CALLFORGE_SYNTAXSUPPORT_H
#define CALLFORGE_SYNTAXSUPPORT_H

#include "tovik/syntax/Syntax.h"
#include "llvm/Support/MemoryBuffer.h"
#include <memory>

namespace callforge {

/// The whole interface, parsed; syntax errors stay in the tree.
tovik::syntax::SourceFileSyntax parseSourceFile(llvm::StringRef Source);
tovik::syntax::SourceFileSyntax
parseSourceFile(std::unique_ptr<llvm::MemoryBuffer> Source);

/// Text parsed as one expression, code block or function parameter, used as
/// it comes out.
tovik::syntax::ExprSyntax parseExpr(llvm::StringRef Text);
tovik::syntax::CodeBlockSyntax parseCodeBlock(llvm::StringRef Text);
tovik::syntax::FunctionParameterSyntax parseParameter(llvm::StringRef Text);

/// Text lexed as one token.
tovik::syntax::TokenSyntax makeToken(llvm::StringRef Text);

/// True when "let " followed by the token's full text does not parse as one
/// declaration without error.
bool needsBackticksAsVariableName(const tovik::syntax::TokenSyntax &Token);

/// The node's last present token, found without listing children.
std::optional<tovik::syntax::TokenSyntax>
lastPresentToken(const tovik::syntax::Syntax &Node);

/// The present tokens just before and just after a node within its
/// top-level item.
std::optional<tovik::syntax::TokenSyntax>
previousToken(const tovik::syntax::Syntax &Node);
std::optional<tovik::syntax::TokenSyntax>
nextToken(const tovik::syntax::Syntax &Node);

/// A line comment with no line break after it: text that follows on the
/// same line becomes part of the comment.
bool endsInLineComment(const tovik::syntax::Trivia &Pieces);
/// The same on trivia text, without splitting it when it holds no "//".
bool endsInLineComment(llvm::StringRef TriviaText);

/// Whether Left, Joint and Right, written one after the other, lex as the
/// two tokens Left and Right, of the kinds that the reference joint gives
/// its tokens: a joint the generator makes must neither merge the tokens,
/// nor hide one in a comment, nor change how an operator binds.
bool joinsLike(llvm::StringRef Left, llvm::StringRef Joint,
               llvm::StringRef Right, llvm::StringRef RefLeft,
               llvm::StringRef RefJoint, llvm::StringRef RefRight);

} // namespace callforge

#endif // CALLFORGE_SYNTAXSUPPORT_H
