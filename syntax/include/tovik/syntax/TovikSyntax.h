//===- TovikSyntax.h - The whole syntax library -----------------*- C++ -*-===//

#ifndef TOVIK_SYNTAX_TOVIKSYNTAX_H
#define TOVIK_SYNTAX_TOVIKSYNTAX_H

#include "tovik/syntax/Lexer.h"
#include "tovik/syntax/Parser.h"
#include "tovik/syntax/Syntax.h"
#include "tovik/syntax/SyntaxRewriter.h"
#include "tovik/syntax/SyntaxVisitor.h"
#include "tovik/syntax/Tokens.h"

#endif
