//===- CallBuilding.cpp - Wrapper calls, bodies and receivers -------------===//
//
// Nodes are made the builder's way: a text is assembled from literal parts
// and the full text of nodes, then parsed as the wanted kind and used as it
// comes out.
//
//===----------------------------------------------------------------------===//

#include "CallBuilding.h"
#include "Predicates.h"
#include "SyntaxSupport.h"

using namespace llvm;
using namespace tovik::syntax;

namespace callforge {

std::optional<TokenSyntax> getParentType(const Syntax &Node) {
  for (std::optional<Syntax> Parent = Node.parent(); Parent;
       Parent = Parent->parent()) {
    if (auto Struct = Parent->asOpt<StructDeclSyntax>())
      return Struct->name();
    if (auto Class = Parent->asOpt<ClassDeclSyntax>())
      return Class->name();
  }
  return std::nullopt;
}

/// The source text of the call: the declared name, then one labelled
/// argument per parameter.
static std::string callText(const FunctionDeclSyntax &Decl) {
  FunctionParameterListSyntax Parameters =
      Decl.signature().parameterClause().parameters();
  // The name keeps its trivia, except what would break the call: a line
  // comment after it would take in the arguments, and the line break
  // before it goes with the one the wrapper's name takes over.
  TokenSyntax Name = Decl.name();
  std::string Text;
  if (StringRef Leading = Name.leadingTriviaText();
      !Leading.empty() && nameJoinsFuncKeyword(Decl))
    Text += Leading;
  Text += Name.text();
  if (!endsInLineComment(Name.trailingTriviaText()))
    Text += Name.trailingTriviaText();
  Text += '(';
  size_t Count = Parameters.size(), Index = 0;
  for (FunctionParameterSyntax Parameter : Parameters) {
    TokenSyntax FirstName = Parameter.firstName();
    // The label is the first name trimmed: the bare name of an identifier
    // (a raw one in backticks when it is no identifier), else the token's
    // text.
    if (FirstName.text() != "_") {
      if (std::optional<Identifier> Id = FirstName.identifier())
        Text += spelledLike(FirstName, Id->name().str());
      else
        Text += FirstName.text();
      Text += ": ";
    }
    std::optional<TokenSyntax> SecondName = Parameter.secondName();
    std::string Argument =
        escapeIfNeededText(SecondName ? *SecondName : FirstName);
    if (isInout(Parameter.type())) {
      // The ampersand binds to the name only when it touches it: it goes
      // after a line break that stands before the name.
      TokenSyntax Name = SecondName ? *SecondName : FirstName;
      size_t Leading = Name.leadingTriviaText().size();
      if (Leading && !joinsLike("&", Name.leadingTriviaText(), Name.text(), "&",
                                "", Name.text()))
        Argument.insert(Leading, "&");
      else
        Argument.insert(0, "&");
    }
    Text += Argument;
    if (++Index < Count)
      Text += ", ";
  }
  Text += ')';
  return Text;
}

bool nameJoinsFuncKeyword(const FunctionDeclSyntax &Decl) {
  TokenSyntax Name = Decl.name();
  if (Name.leadingTriviaText().empty() || !Name.identifier())
    return true;
  TokenSyntax Func = Decl.funcKeyword();
  std::string Joint = Func.trailingTriviaText().str();
  return joinsLike(Func.text(), Joint,
                   spelledLike(Name, "call_" + withoutBackticksText(Name)),
                   Func.text(), Joint + Name.leadingTriviaText().str(),
                   Name.text());
}

ExprSyntax createCall(const FunctionDeclSyntax &Decl) {
  return parseExpr(callText(Decl));
}

CodeBlockSyntax createBody(const FunctionDeclSyntax &Decl,
                           const std::optional<TokenSyntax> &SelfParam) {
  // The call's text is spliced in directly: parsing it on its own first and
  // printing it back would give the same text.
  // The body starts on a line of its own after a line comment. (Without a
  // body, the declaration's last token is the one before it.)
  StringRef Before;
  if (Decl.body()) {
    std::optional<TokenSyntax> Last;
    if (std::optional<GenericWhereClauseSyntax> Where =
            Decl.genericWhereClause())
      Last = lastPresentToken(*Where);
    if (!Last)
      Last = lastPresentToken(Decl.signature());
    if (Last)
      Before = Last->trailingTriviaText();
  } else {
    Before = Decl.lastTokenTrailingTriviaText();
  }
  std::string Text =
      endsInLineComment(Before) ? "\n{\n  return " : " {\n  return ";
  if (hasUnsafeType(Decl))
    Text += "unsafe ";
  if (SelfParam) {
    Text += SelfParam->description();
    Text += '.';
  }
  Text += callText(Decl);
  Text += "\n}";
  return parseCodeBlock(Text);
}

FunctionParameterListSyntax
addSelfParam(const FunctionParameterListSyntax &Parameters,
             const TokenSyntax &TypeName, const TokenSyntax &SelfParam,
             bool IsMutating) {
  std::string Text = "_ ";
  Text += SelfParam.description();
  Text += ": ";
  if (IsMutating)
    Text += "inout ";
  Text += TypeName.text();
  if (!Parameters.empty())
    Text += ", ";
  return Parameters.prepending(parseParameter(Text));
}

} // namespace callforge
