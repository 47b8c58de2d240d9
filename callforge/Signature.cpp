//===- Signature.cpp - Wrapper parameter lists ----------------------------===//
//
// A wrapper passes every parameter on by its internal name, so a parameter
// that has no usable one (only the wildcard, or the function's own name) gets
// a generated name; labels spelled var or let go in backticks; and the aliases
// collected so far are replaced in the parameter types.
//
//===----------------------------------------------------------------------===//

#include "Predicates.h"
#include "TovikMacroTestGen.h"

#include "llvm/ADT/Twine.h"

using namespace llvm;
using namespace tovik::syntax;

namespace callforge {

TypeAliasReplacer::TypeAliasReplacer(const TypeAliasTable &TypeAlias)
    : SyntaxRewriter(SyntaxTreeViewMode::sourceAccurate), TypeAlias(TypeAlias) {
}

TypeSyntax TypeAliasReplacer::visit(const IdentifierTypeSyntax &Node) {
  auto It = TypeAlias.find(Node.name().text());
  if (It == TypeAlias.end())
    return Node;
  return It->second;
}

namespace {
/// Whether rewriting a type with the replacer would change it: an identifier
/// type named in the table, reached the way the replacer descends.
class AliasFinder : public SyntaxVisitor {
public:
  explicit AliasFinder(const TypeAliasTable &TypeAlias)
      : SyntaxVisitor(SyntaxTreeViewMode::sourceAccurate),
        TypeAlias(TypeAlias) {}
  bool Found = false;

  SyntaxVisitorContinueKind visit(const IdentifierTypeSyntax &Node) override {
    Found |= TypeAlias.count(Node.name().text()) != 0;
    return SyntaxVisitorContinueKind::skipChildren;
  }

private:
  const TypeAliasTable &TypeAlias;
};
} // namespace

static FunctionParameterSyntax
rebuildParameter(FunctionParameterSyntax Parameter, unsigned Position,
                 StringRef FunctionName, const TypeAliasTable &TypeAlias) {
  // Both checks look at the names as declared.
  TokenSyntax FirstName = Parameter.firstName();
  std::optional<TokenSyntax> SecondName = Parameter.secondName();
  StringRef Name = SecondName ? SecondName->text() : FirstName.text();
  if (Name == "_" || Name == FunctionName ||
      (Twine("`") + Name + "`").str() == FunctionName) {
    std::string NewName =
        (Twine("_") + FunctionName + "_param" + Twine(Position)).str();
    Parameter = Parameter.withSecondName(
        TokenSyntax::makeIdentifier(NewName, Trivia{TriviaPiece::spaces(1)}));
  }
  if (FirstName.text() == "var" || FirstName.text() == "let")
    Parameter = Parameter.withFirstName(escaped(FirstName));

  if (TypeAlias.empty())
    return Parameter;
  TypeSyntax Type = Parameter.type();
  // Most types name no alias; finding that out makes no values. (The
  // replacer visits a missing root, which a walk would pass over.)
  if (!Type.isMissing()) {
    AliasFinder Finder(TypeAlias);
    Finder.walk(Type);
    if (!Finder.Found)
      return Parameter;
  }
  TypeAliasReplacer Replacer(TypeAlias);
  TypeSyntax Rewritten = Replacer.rewrite(Type);
  // An unchanged type set back would only copy the parameter; the same green
  // node is the same text.
  if (Rewritten.green() == Type.green())
    return Parameter;
  return Parameter.withType(Rewritten);
}

FunctionDeclSyntax TovikMacroTestGen::createFunctionSignature(
    const FunctionDeclSyntax &Decl) const {
  FunctionSignatureSyntax Signature = Decl.signature();
  FunctionParameterClauseSyntax Clause = Signature.parameterClause();
  // withoutBackticks, trimmed: the bare name of an identifier, else the
  // token's text.
  TokenSyntax Name = Decl.name();
  std::string FunctionName =
      Name.identifier() ? withoutBackticksText(Name) : Name.text().str();

  std::vector<FunctionParameterSyntax> Rebuilt;
  unsigned Position = 0;
  bool Changed = false;
  for (FunctionParameterSyntax Parameter : Clause.parameters()) {
    Rebuilt.push_back(
        rebuildParameter(Parameter, Position++, FunctionName, typeAlias));
    Changed |= Rebuilt.back().green() != Parameter.green();
  }
  // The same list set back would print the same text.
  if (!Changed)
    return Decl;
  return Decl.withSignature(Signature.withParameterClause(
      Clause.withParameters(FunctionParameterListSyntax::make(Rebuilt))));
}

} // namespace callforge
