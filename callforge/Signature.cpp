//===- Signature.cpp - Wrapper parameter lists ----------------------------===//
//
// A wrapper passes every parameter on by its internal name, so a parameter
// that has no usable one (only the wildcard, or the function's own name) gets
// a generated name; labels spelled var or let go in backticks; and the aliases
// collected so far are replaced in the parameter types.
//
//===----------------------------------------------------------------------===//

#include "NameComparison.h"
#include "Predicates.h"
#include "SyntaxSupport.h"
#include "TovikMacroTestGen.h"

#include "llvm/ADT/StringExtras.h"
#include "llvm/ADT/Twine.h"

using namespace llvm;
using namespace tovik::syntax;

namespace callforge {

TypeAliasReplacer::TypeAliasReplacer(const TypeAliasTable &TypeAlias,
                                     const GenericParameterNames &Shadowed)
    : SyntaxRewriter(SyntaxTreeViewMode::sourceAccurate), TypeAlias(TypeAlias),
      Shadowed(Shadowed) {}

/// The key under which a generic parameter named Name is in scope.
static std::string parameterKey(const TokenSyntax &Name) {
  return nameKey(Name.identifier() ? withoutBackticksText(Name)
                                   : Name.text().str());
}

static void
addParameters(GenericParameterNames &Names,
              const std::optional<GenericParameterClauseSyntax> &C) {
  if (C)
    for (GenericParameterSyntax Parameter : C->parameters())
      Names.insert(parameterKey(Parameter.name()));
}

GenericParameterNames genericParametersInScope(const FunctionDeclSyntax &Decl) {
  GenericParameterNames Names;
  addParameters(Names, Decl.genericParameterClause());
  // A protocol's primary associated types shadow outer aliases as
  // generic parameters do.
  for (std::optional<Syntax> Node = Decl.parent(); Node;
       Node = Node->parent()) {
    if (auto D = Node->asOpt<StructDeclSyntax>())
      addParameters(Names, D->genericParameterClause());
    else if (auto D = Node->asOpt<ClassDeclSyntax>())
      addParameters(Names, D->genericParameterClause());
    else if (auto D = Node->asOpt<EnumDeclSyntax>())
      addParameters(Names, D->genericParameterClause());
    else if (auto D = Node->asOpt<ActorDeclSyntax>())
      addParameters(Names, D->genericParameterClause());
    else if (auto D = Node->asOpt<ProtocolDeclSyntax>())
      addParameters(Names, D->primaryAssociatedTypeClause());
  }
  return Names;
}

/// The aliased type that replaces Node, or none: a generic parameter in
/// scope shadows every alias of its name, and an alias with generic
/// parameters is kept as written, with or without arguments, since its body
/// names them.
static const TypeSyntax *aliasFor(const IdentifierTypeSyntax &Node,
                                  const TypeAliasTable &TypeAlias,
                                  const GenericParameterNames &Shadowed) {
  TokenSyntax Name = Node.name();
  const TypeAliasEntry *Entry = findAlias(TypeAlias, Name.text());
  if (!Entry || Entry->IsGeneric)
    return nullptr;
  if (!Shadowed.empty() && Shadowed.contains(parameterKey(Name)))
    return nullptr;
  return &Entry->Type;
}

/// The pieces of A followed by those of B.
static Trivia joined(const Trivia &A, const Trivia &B) {
  std::vector<TriviaPiece> Pieces = A.pieces();
  Pieces.insert(Pieces.end(), B.begin(), B.end());
  return Trivia(std::move(Pieces));
}

/// The aliased type as written, in place of Node. Where its own trivia
/// would join it to a neighbour differently from Node's (the tokens merge,
/// an operator binds otherwise, or its trailing line comment takes in what
/// follows), Node's trivia on that side is kept as well.
static TypeSyntax replacement(const IdentifierTypeSyntax &Node,
                              const TypeSyntax &Value) {
  std::optional<TokenSyntax> First = Value.firstToken(),
                             Last = Value.lastToken();
  std::optional<TokenSyntax> NodeLast = Node.lastToken();
  if (!First || !NodeLast)
    return Value;
  TokenSyntax NodeFirst = Node.name();
  TypeSyntax Result = Value;
  if (std::optional<TokenSyntax> Prev = previousToken(Node)) {
    StringRef Before = Prev->trailingTriviaText();
    if (!joinsLike(Prev->text(), (Before + First->leadingTriviaText()).str(),
                   First->text(), Prev->text(),
                   (Before + NodeFirst.leadingTriviaText()).str(),
                   NodeFirst.text()))
      Result = Result.withLeadingTrivia(
          joined(NodeFirst.leadingTrivia(), First->leadingTrivia()));
  }
  if (std::optional<TokenSyntax> Next = nextToken(Node)) {
    StringRef After = Next->leadingTriviaText();
    if (!joinsLike(Last->text(), (Last->trailingTriviaText() + After).str(),
                   Next->text(), NodeLast->text(),
                   (NodeLast->trailingTriviaText() + After).str(),
                   Next->text())) {
      Trivia Trailing = Last->trailingTrivia();
      if (endsInLineComment(Trailing))
        Trailing = Trailing.appending(TriviaPiece::newlines(1));
      Result = Result.withTrailingTrivia(
          joined(Trailing, NodeLast->trailingTrivia()));
    }
  }
  return Result;
}

TypeSyntax TypeAliasReplacer::visit(const IdentifierTypeSyntax &Node) {
  const TypeSyntax *Value = aliasFor(Node, TypeAlias, Shadowed);
  if (!Value)
    return Node;
  return replacement(Node, *Value);
}

namespace {
/// Whether rewriting a type with the replacer would change it: an identifier
/// type named in the table, reached the way the replacer descends.
class AliasFinder : public SyntaxVisitor {
public:
  AliasFinder(const TypeAliasTable &TypeAlias,
              const GenericParameterNames &Shadowed)
      : SyntaxVisitor(SyntaxTreeViewMode::sourceAccurate), TypeAlias(TypeAlias),
        Shadowed(Shadowed) {}
  bool Found = false;

  SyntaxVisitorContinueKind visit(const IdentifierTypeSyntax &Node) override {
    Found |= aliasFor(Node, TypeAlias, Shadowed) != nullptr;
    return SyntaxVisitorContinueKind::skipChildren;
  }

private:
  const TypeAliasTable &TypeAlias;
  const GenericParameterNames &Shadowed;
};
} // namespace

/// Name equals F, or does in backticks.
static bool namesFunction(StringRef Name, StringRef F) {
  if (isASCII(Name) && isASCII(F))
    return Name == F || (F.size() == Name.size() + 2 && F.front() == '`' &&
                         F.back() == '`' && F.drop_front().drop_back() == Name);
  return sameName(Name, F) || sameName((Twine("`") + Name + "`").str(), F);
}

static FunctionParameterSyntax
rebuildParameter(FunctionParameterSyntax Parameter, unsigned Position,
                 StringRef FunctionName, const TokenSyntax &FunctionToken,
                 const TypeAliasTable &TypeAlias,
                 const GenericParameterNames &Shadowed) {
  // The type is taken from the parameter in the tree, where the replacer
  // sees its neighbours.
  const FunctionParameterSyntax Declared = Parameter;
  // Both checks look at the names as declared.
  TokenSyntax FirstName = Parameter.firstName();
  std::optional<TokenSyntax> SecondName = Parameter.secondName();
  StringRef Name = SecondName ? SecondName->text() : FirstName.text();
  if (Name == "_" || namesFunction(Name, FunctionName)) {
    std::string NewName = spelledLike(
        FunctionToken,
        (Twine("_") + FunctionName + "_param" + Twine(Position)).str());
    // After a line comment the new name starts a line of its own.
    TriviaPiece Separator = endsInLineComment(FirstName.trailingTriviaText())
                                ? TriviaPiece::newlines(1)
                                : TriviaPiece::spaces(1);
    Parameter = Parameter.withSecondName(
        TokenSyntax::makeIdentifier(NewName, Trivia{Separator}));
  }
  if (FirstName.text() == "var" || FirstName.text() == "let")
    Parameter = Parameter.withFirstName(escaped(FirstName));

  if (TypeAlias.empty())
    return Parameter;
  TypeSyntax Type = Declared.type();
  // Most types name no alias; finding that out makes no values. (The
  // replacer visits a missing root, which a walk would pass over.)
  if (!Type.isMissing()) {
    AliasFinder Finder(TypeAlias, Shadowed);
    Finder.walk(Type);
    if (!Finder.Found)
      return Parameter;
  }
  TypeAliasReplacer Replacer(TypeAlias, Shadowed);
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

  GenericParameterNames Shadowed;
  if (!typeAlias.empty())
    Shadowed = genericParametersInScope(Decl);
  std::vector<FunctionParameterSyntax> Rebuilt;
  unsigned Position = 0;
  bool Changed = false;
  for (FunctionParameterSyntax Parameter : Clause.parameters()) {
    Rebuilt.push_back(rebuildParameter(Parameter, Position++, FunctionName,
                                       Name, typeAlias, Shadowed));
    Changed |= Rebuilt.back().green() != Parameter.green();
  }
  // The same list set back would print the same text.
  if (!Changed)
    return Decl;
  return Decl.withSignature(Signature.withParameterClause(
      Clause.withParameters(FunctionParameterListSyntax::make(Rebuilt))));
}

} // namespace callforge
