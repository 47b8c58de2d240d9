//===- Predicates.cpp - Syntax predicates and token helpers ---------------===//

#include "Predicates.h"
#include "SyntaxSupport.h"

#include "tovik/syntax/Lexer.h"
#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/StringExtras.h"

#include "llvm/ADT/SmallString.h"
#include "llvm/ADT/Twine.h"
#include "llvm/Support/raw_ostream.h"

using namespace llvm;
using namespace tovik::syntax;

namespace callforge {

bool contains(StringRef Haystack, StringRef Needle) {
  // strstr stops at the first NUL of either string.
  Haystack = Haystack.take_until([](char C) { return C == '\0'; });
  Needle = Needle.take_until([](char C) { return C == '\0'; });
  return Haystack.contains(Needle);
}

// Matching the rendered text finds the words at any depth, so an array or optional of
// UnsafeRawPointer counts, and so does a longer name or a comment containing one of them.
bool isUnsafe(const TypeSyntax &Type) {
  SmallString<128> Text;
  // The stream is unbuffered and appends straight to Text, so no flush is needed before reading
  // it.
  raw_svector_ostream OS(Text);
  Type.write(OS);
  return contains(Text, "Unsafe") || contains(Text, "OpaquePointer");
}

bool hasUnsafeType(const FunctionDeclSyntax &Decl) {
  FunctionSignatureSyntax Signature = Decl.signature();
  if (std::optional<ReturnClauseSyntax> Return = Signature.returnClause())
    if (isUnsafe(Return->type()))
      return true;
  for (FunctionParameterSyntax Parameter :
       Signature.parameterClause().parameters())
    if (isUnsafe(Parameter.type()))
      return true;
  return false;
}

bool isInout(const TypeSyntax &Type) {
  // An inout deeper inside, as in the function type (inout Int) -> Void, does not count.
  std::optional<AttributedTypeSyntax> Attributed =
      Type.asOpt<AttributedTypeSyntax>();
  if (!Attributed)
    return false;
  for (Syntax Specifier : Attributed->specifiers())
    if (auto Simple = Specifier.asOpt<SimpleTypeSpecifierSyntax>())
      if (Simple->specifier().text() == "inout")
        return true;
  return false;
}

bool isAvailabilityAttribute(const AttributeSyntax &Attribute) {
  TypeSyntax Name = Attribute.attributeName();
  // The common shape, a bare name, is read without rendering it.
  if (auto Identifier = Name.asOpt<IdentifierTypeSyntax>())
    if (!Identifier->genericArgumentClause())
      return Identifier->name().text() == "available";
  return Name.trimmedDescription() == "available";
}

std::optional<AvailabilityArgumentListSyntax>
availabilityArguments(const AttributeSyntax &Attribute) {
  if (!isAvailabilityAttribute(Attribute))
    return std::nullopt;
  std::optional<Syntax> Arguments = Attribute.arguments();
  if (!Arguments)
    return std::nullopt;
  // Arguments of another kind give none here, which isUnavailable then treats as not unavailable.
  return Arguments->asOpt<AvailabilityArgumentListSyntax>();
}

bool isUnavailable(const AttributeSyntax &Attribute) {
  auto List = availabilityArguments(Attribute);
  if (!List)
    return false;
  // The platform is not consulted: "iOS, unavailable" counts as much as "*, unavailable". An
  // argument that is not a single token is passed over, whatever words it contains.
  for (AvailabilityArgumentSyntax Argument : *List)
    if (auto Token = Argument.argument().asOpt<TokenSyntax>())
      if (Token->text() == "unavailable")
        return true;
  return false;
}

TokenSyntax withoutBackticks(const TokenSyntax &Token) {
  std::optional<Identifier> Id = Token.identifier();
  if (!Id)
    return Token;
  return TokenSyntax::makeIdentifier(Id->name());
}

// Must stay in step with withoutBackticks. A token that is not an identifier keeps its trivia
// here, so callers that need bare text check identifier() first.
std::string withoutBackticksText(const TokenSyntax &Token) {
  if (std::optional<Identifier> Id = Token.identifier())
    return Id->name().str();
  return Token.description();
}

bool isIdentifierText(StringRef Text) {
  auto IsWordChar = [](char C) { return isAlnum(C) || C == '_' || C == '$'; };
  // Plain ASCII words settle without the lexer ("_" is the wildcard, "$0"
  // a dollar identifier).
  if (!Text.empty() && (isAlpha(Text.front()) || Text.front() == '_') &&
      Text != "_" && all_of(Text, IsWordChar))
    return true;
  if (Text.empty() || Text.front() == '`')
    return false;
  LexedTokens Tokens = lex(Text);
  return Tokens.size() == 2 && Tokens[0].LeadLen == 0 &&
         Tokens[0].TextLen == Text.size() && !Tokens[0].hasError() &&
         (Tokens[0].Kind == TokenKind::identifier ||
          Tokens[0].Kind == TokenKind::keyword);
}

std::string spelledLike(const TokenSyntax &Name, std::string Text) {
  std::optional<Identifier> Id = Name.identifier();
  if (!Id || !Name.text().starts_with("`") || isIdentifierText(Id->name()))
    return Text;
  return "`" + Text + "`";
}

// The result is an identifier whatever kind To had, and To's own trivia is dropped.
TokenSyntax copyTrivia(const TokenSyntax &From, const TokenSyntax &To) {
  return TokenSyntax::makeIdentifier(To.text(), From.leadingTrivia(),
                                     From.trailingTrivia());
}

TokenSyntax escaped(const TokenSyntax &Token) {
  // The text is taken whole as the new token's text rather than lexed: a
  // token already in backticks must come back in double backticks, which no
  // lexer reads as one token.
  std::string Text = (Twine("`") + Token.text() + "`").str();
  return copyTrivia(Token, TokenSyntax::makeIdentifier(Text));
}

// The test and the escaping are shared with escapeIfNeededText in effect only, so a change to one
// must be made in both or the token and its text drift apart.
TokenSyntax escapeIfNeeded(const TokenSyntax &Token) {
  if (needsBackticksAsVariableName(Token))
    return escaped(Token);
  return Token;
}

std::string escapeIfNeededText(const TokenSyntax &Token) {
  if (!needsBackticksAsVariableName(Token))
    return Token.description();
  // escaped() keeps the token's trivia, which splits into pieces and joins
  // back to the same text.
  return (Token.leadingTriviaText() + "`" + Token.text() + "`" +
          Token.trailingTriviaText())
      .str();
}

// For the pieces newline, line comment, newline, two spaces, the result is newline, two spaces:
// the comment leaves no blank line behind and the indentation survives.
Trivia withoutComments(const Trivia &Pieces) {
  std::vector<TriviaPiece> Kept;
  bool AfterComment = false;
  for (const TriviaPiece &Piece : Pieces) {
    // In a run of comments the flag stays set until the first other piece.
    if (Piece.isComment()) {
      AfterComment = true;
      continue;
    }
    // Cleared by whatever piece comes next, so after a comment and a space a following newline is
    // kept.
    if (AfterComment) {
      AfterComment = false;
      // The piece is dropped whole, even when it stands for several line breaks.
      if (Piece.kind() == TriviaKind::newlines)
        continue;
    }
    Kept.push_back(Piece);
  }
  return Trivia(std::move(Kept));
}

} // namespace callforge
