//===- Predicates.h - Syntax predicates and token helpers -------*- C++ -*-===//
//
// Small stateless operations on syntax values: they decide how a wrapper is
// written (unsafe, inout, unavailable) and re-spell name tokens. Each builds
// new values instead of changing old ones and never fails.
//
//===----------------------------------------------------------------------===//

#ifndef CALLFORGE_PREDICATES_H
#define CALLFORGE_PREDICATES_H

#include "tovik/syntax/Syntax.h"

namespace callforge {

/// Byte-wise substring test with strstr's rules: both texts end at their
/// first NUL, and the empty needle is always found.
bool contains(llvm::StringRef Haystack, llvm::StringRef Needle);

/// The type's full text (trivia included) mentions "Unsafe" or
/// "OpaquePointer".
bool isUnsafe(const tovik::syntax::TypeSyntax &Type);

/// The return type or any parameter type of the declaration isUnsafe.
bool hasUnsafeType(const tovik::syntax::FunctionDeclSyntax &Decl);

/// The outermost type is an attributed type with an "inout" specifier.
bool isInout(const tovik::syntax::TypeSyntax &Type);

/// The attribute's name, without trivia, is "available".
bool isAvailabilityAttribute(const tovik::syntax::AttributeSyntax &Attribute);

/// The arguments of an "available" attribute, when they form an availability
/// argument list.
std::optional<tovik::syntax::AvailabilityArgumentListSyntax>
availabilityArguments(const tovik::syntax::AttributeSyntax &Attribute);

/// An "available" attribute with a bare "unavailable" argument.
bool isUnavailable(const tovik::syntax::AttributeSyntax &Attribute);

/// An identifier token without backticks and without trivia; any other
/// token unchanged.
tovik::syntax::TokenSyntax
withoutBackticks(const tovik::syntax::TokenSyntax &Token);

/// The text that withoutBackticks(Token) writes out, without making the
/// token.
std::string withoutBackticksText(const tovik::syntax::TokenSyntax &Token);

/// Whether the text is one identifier or reserved word as written, without
/// backticks. The bare text of a raw identifier need not be.
bool isIdentifierText(llvm::StringRef Text);

/// Text, a name made from Name's bare text, written as source: in backticks
/// when Name is a raw identifier whose bare text is no identifier.
std::string spelledLike(const tovik::syntax::TokenSyntax &Name,
                        std::string Text);

/// An identifier token with From's trivia and the text of To.
tovik::syntax::TokenSyntax copyTrivia(const tovik::syntax::TokenSyntax &From,
                                      const tovik::syntax::TokenSyntax &To);

/// The token's text in backticks, as an identifier with the token's trivia.
tovik::syntax::TokenSyntax escaped(const tovik::syntax::TokenSyntax &Token);

/// escaped(Token) when "let " followed by the token does not parse as a
/// declaration without error, else the token itself.
tovik::syntax::TokenSyntax
escapeIfNeeded(const tovik::syntax::TokenSyntax &Token);

/// The text that escapeIfNeeded(Token) writes out, without making the token.
std::string escapeIfNeededText(const tovik::syntax::TokenSyntax &Token);

/// The pieces without comments; each comment takes a newlines piece that
/// directly follows it along.
tovik::syntax::Trivia withoutComments(const tovik::syntax::Trivia &Pieces);

} // namespace callforge

#endif // CALLFORGE_PREDICATES_H
