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

} // namespace callforge

#endif // CALLFORGE_SYNTAXSUPPORT_H
