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

TypeAliasReplacer::TypeAliasReplacer(AliasScope &Scope)
    : SyntaxRewriter(SyntaxTreeViewMode::sourceAccurate), Scope(Scope) {}

void AliasScope::compute() {
  Computed = true;
  addParameters(Shadowed, Decl.genericParameterClause());
  // A protocol's associated types shadow outer aliases as generic
  // parameters do.
  std::string Inner;
  for (std::optional<Syntax> Node = Decl.parent(); Node;
       Node = Node->parent()) {
    if (auto D = Node->asOpt<StructDeclSyntax>()) {
      addParameters(Shadowed, D->genericParameterClause());
      Inner.insert(0, parameterKey(D->name()) + ".");
    } else if (auto D = Node->asOpt<ClassDeclSyntax>()) {
      addParameters(Shadowed, D->genericParameterClause());
      Inner.insert(0, parameterKey(D->name()) + ".");
    } else if (auto D = Node->asOpt<EnumDeclSyntax>()) {
      addParameters(Shadowed, D->genericParameterClause());
      Inner.insert(0, parameterKey(D->name()) + ".");
    } else if (auto D = Node->asOpt<ActorDeclSyntax>()) {
      addParameters(Shadowed, D->genericParameterClause());
      Inner.insert(0, parameterKey(D->name()) + ".");
    } else if (auto D = Node->asOpt<ProtocolDeclSyntax>()) {
      addParameters(Shadowed, D->primaryAssociatedTypeClause());
      addAssociatedTypes(Shadowed, *D);
      Inner.insert(0, parameterKey(D->name()) + ".");
    } else if (auto D = Node->asOpt<ExtensionDeclSyntax>()) {
      // The extended type and each type around it, as the file declares
      // them (Box.Inner: Box, then Box.Inner).
      std::string Written = namedTypePath(D->extendedType());
      const DeclaredTypes &Types = Generator.declaredTypes(Written);
      std::string Path = Types.canonical(Written);
      for (size_t Dot = Path.find('.'); Dot != std::string::npos;
           Dot = Path.find('.', Dot + 1))
        if (const GenericParameterNames *Names =
                Types.find(StringRef(Path).take_front(Dot + 1)))
          for (const auto &Name : *Names)
            Shadowed.insert(Name.getKey());
      Restricted = !Types.find(Path);
      ContextPath = Path + Inner;
      break;
    }
  }
}

bool AliasScope::applies(const TypeAliasEntry &Entry) const {
  if (!Restricted || Entry.Owner.empty())
    return true;
  return StringRef(ContextPath)
      // Only whether the module's name is a type's decides the owner's
      // canonical path.
      .starts_with(Generator.declaredTypes("").canonical(Entry.Owner));
}

/// A generic parameter in scope shadows every alias of its name, and an
/// alias with generic parameters is kept as written, with or without
/// arguments, since its body names them.
const TypeSyntax *AliasScope::aliasFor(const IdentifierTypeSyntax &Node) {
  TokenSyntax Name = Node.name();
  const TypeAliasTable &Table = Generator.typeAlias;
  // ASCII names are their own key: no copy on the common path.
  StringRef Text = Name.text();
  auto It = isASCII(Text) ? Table.find(Text) : Table.find(nameKey(Text));
  if (It == Table.end())
    return nullptr;
  if (!Computed)
    compute();
  if (!Shadowed.empty() && Shadowed.contains(parameterKey(Name)))
    return nullptr;
  const SmallVector<TypeAliasEntry, 1> &Entries = It->second;
  for (auto E = Entries.rbegin(); E != Entries.rend(); ++E)
    if (applies(*E))
      return E->IsGeneric ? nullptr : &E->Type;
  return nullptr;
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
  const TypeSyntax *Value = Scope.aliasFor(Node);
  if (!Value)
    return Node;
  return replacement(Node, *Value);
}

namespace {
/// Whether rewriting a type with the replacer would change it: an identifier
/// type named in the table, reached the way the replacer descends.
class AliasFinder : public SyntaxVisitor {
public:
  explicit AliasFinder(AliasScope &Scope)
      : SyntaxVisitor(SyntaxTreeViewMode::sourceAccurate), Scope(Scope) {}
  bool Found = false;

  SyntaxVisitorContinueKind visit(const IdentifierTypeSyntax &Node) override {
    Found |= Scope.aliasFor(Node) != nullptr;
    return SyntaxVisitorContinueKind::skipChildren;
  }

private:
  AliasScope &Scope;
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
                 const TypeAliasTable &TypeAlias, AliasScope &Scope) {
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
    AliasFinder Finder(Scope);
    Finder.walk(Type);
    if (!Finder.Found)
      return Parameter;
  }
  TypeAliasReplacer Replacer(Scope);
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

  AliasScope Scope(*this, Decl);
  std::vector<FunctionParameterSyntax> Rebuilt;
  unsigned Position = 0;
  bool Changed = false;
  for (FunctionParameterSyntax Parameter : Clause.parameters()) {
    Rebuilt.push_back(rebuildParameter(Parameter, Position++, FunctionName,
                                       Name, typeAlias, Scope));
    Changed |= Rebuilt.back().green() != Parameter.green();
  }
  // The same list set back would print the same text.
  if (!Changed)
    return Decl;
  return Decl.withSignature(Signature.withParameterClause(
      Clause.withParameters(FunctionParameterListSyntax::make(Rebuilt))));
}

} // namespace callforge
