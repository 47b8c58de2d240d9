//===- CallBuilding.h - Wrapper calls, bodies and receivers -----*- C++ -*-===//

#ifndef CALLFORGE_CALLBUILDING_H
#define CALLFORGE_CALLBUILDING_H

#include "tovik/syntax/Syntax.h"
#include <optional>

namespace callforge {

/// The name token of the nearest enclosing struct or class, or none.
std::optional<tovik::syntax::TokenSyntax>
getParentType(const tovik::syntax::Syntax &Node);

/// Whether "call_" and the declared name can follow the func keyword
/// without the name's leading trivia (it does not merge with the keyword or
/// end up in a line comment); when not, the wrapper's name keeps it.
bool nameJoinsFuncKeyword(const tovik::syntax::FunctionDeclSyntax &Decl);

/// The call of the declared function with the wrapper's parameters.
tovik::syntax::ExprSyntax
createCall(const tovik::syntax::FunctionDeclSyntax &Decl);

/// " {\n  return " + [unsafe ][self.]call + "\n}".
tovik::syntax::CodeBlockSyntax
createBody(const tovik::syntax::FunctionDeclSyntax &Decl,
           const std::optional<tovik::syntax::TokenSyntax> &SelfParam);

/// The list with "_ self: [inout ]Type" inserted in front.
tovik::syntax::FunctionParameterListSyntax
addSelfParam(const tovik::syntax::FunctionParameterListSyntax &Parameters,
             const tovik::syntax::TokenSyntax &TypeName,
             const tovik::syntax::TokenSyntax &SelfParam, bool IsMutating);

} // namespace callforge

#endif // CALLFORGE_CALLBUILDING_H
