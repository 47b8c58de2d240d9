//===- DeclaredTypes.cpp - The file's types and their generic parameters --===//

#include "DeclaredTypes.h"
#include "NameComparison.h"
#include "Predicates.h"

#include "tovik/syntax/SyntaxVisitor.h"

using namespace llvm;
using namespace tovik::syntax;

namespace callforge {

std::string parameterKey(const TokenSyntax &Name) {
  return nameKey(Name.identifier() ? withoutBackticksText(Name)
                                   : Name.text().str());
}

void addParameters(GenericParameterNames &Names,
                   const std::optional<GenericParameterClauseSyntax> &Clause) {
  if (Clause)
    for (GenericParameterSyntax Parameter : Clause->parameters())
      Names.insert(parameterKey(Parameter.name()));
}

namespace {
/// An associated type stands only among a protocol's members, also in their
/// conditional blocks: the walk may enter everything.
class AssociatedTypes : public SyntaxVisitor {
public:
  explicit AssociatedTypes(GenericParameterNames &Names)
      : SyntaxVisitor(SyntaxTreeViewMode::sourceAccurate), Names(Names) {}

  SyntaxVisitorContinueKind visit(const AssociatedTypeDeclSyntax &D) override {
    Names.insert(parameterKey(D.name()));
    return SyntaxVisitorContinueKind::skipChildren;
  }

private:
  GenericParameterNames &Names;
};
} // namespace

void addAssociatedTypes(GenericParameterNames &Names,
                        const ProtocolDeclSyntax &Protocol) {
  AssociatedTypes(Names).walk(Protocol.memberBlock());
}

static void appendComponent(std::string &Path, const TokenSyntax &Name) {
  Path += parameterKey(Name);
  Path += '.';
}

std::string namedTypePath(const TypeSyntax &Type) {
  if (auto Id = Type.asOpt<IdentifierTypeSyntax>()) {
    std::string Path;
    appendComponent(Path, Id->name());
    return Path;
  }
  if (auto Member = Type.asOpt<MemberTypeSyntax>()) {
    std::string Path = namedTypePath(Member->baseType());
    appendComponent(Path, Member->name());
    return Path;
  }
  // No name has a backtick in it.
  return "`.";
}

/// The name of a type declaration, or none for other nodes.
static std::optional<TokenSyntax> typeName(const Syntax &Node) {
  switch (Node.kind()) {
  case SyntaxKind::StructDecl:
    return StructDeclSyntax(Node).name();
  case SyntaxKind::ClassDecl:
    return ClassDeclSyntax(Node).name();
  case SyntaxKind::EnumDecl:
    return EnumDeclSyntax(Node).name();
  case SyntaxKind::ActorDecl:
    return ActorDeclSyntax(Node).name();
  case SyntaxKind::ProtocolDecl:
    return ProtocolDeclSyntax(Node).name();
  default:
    return std::nullopt;
  }
}

std::string enclosingTypePath(const Syntax &Node) {
  std::string Path;
  for (std::optional<Syntax> Parent = Node.parent(); Parent;
       Parent = Parent->parent()) {
    if (std::optional<TokenSyntax> Name = typeName(*Parent)) {
      Path.insert(0, parameterKey(*Name) + ".");
    } else if (auto Extension = Parent->asOpt<ExtensionDeclSyntax>()) {
      Path.insert(0, namedTypePath(Extension->extendedType()));
      break;
    }
  }
  return Path;
}

namespace {
/// Records each type declaration under its path, keeping a stack of the
/// paths around the walk.
class Collector : public SyntaxVisitor {
public:
  explicit Collector(StringMap<GenericParameterNames> &Types)
      : SyntaxVisitor(SyntaxTreeViewMode::sourceAccurate), Types(Types) {}

#define TYPE_DECL(Kind, Clause)                                                \
  SyntaxVisitorContinueKind visit(const Kind##Syntax &D) override {            \
    GenericParameterNames &Names = enter(D.name());                            \
    addParameters(Names, D.Clause());                                          \
    return SyntaxVisitorContinueKind::visitChildren;                           \
  }                                                                            \
  void visitPost(const Kind##Syntax &) override { Paths.pop_back(); }
  TYPE_DECL(StructDecl, genericParameterClause)
  TYPE_DECL(ClassDecl, genericParameterClause)
  TYPE_DECL(EnumDecl, genericParameterClause)
  TYPE_DECL(ActorDecl, genericParameterClause)
  TYPE_DECL(ProtocolDecl, primaryAssociatedTypeClause)
#undef TYPE_DECL

  SyntaxVisitorContinueKind visit(const AssociatedTypeDeclSyntax &D) override {
    if (!Paths.empty())
      Types[Paths.back()].insert(parameterKey(D.name()));
    return SyntaxVisitorContinueKind::skipChildren;
  }
  SyntaxVisitorContinueKind visit(const ExtensionDeclSyntax &D) override {
    Paths.push_back(namedTypePath(D.extendedType()));
    return SyntaxVisitorContinueKind::visitChildren;
  }
  void visitPost(const ExtensionDeclSyntax &) override { Paths.pop_back(); }

  // What is declared in a body is local, and signatures declare no types.
#define SKIP(Kind)                                                             \
  SyntaxVisitorContinueKind visit(const Kind##Syntax &) override {             \
    return SyntaxVisitorContinueKind::skipChildren;                            \
  }
  SKIP(CodeBlock)
  SKIP(AccessorBlock)
  SKIP(ClosureExpr)
  SKIP(FunctionDecl)
  SKIP(TypeAliasDecl)
#undef SKIP

private:
  GenericParameterNames &enter(const TokenSyntax &Name) {
    std::string Path = Paths.empty() ? std::string() : Paths.back();
    appendComponent(Path, Name);
    Paths.push_back(std::move(Path));
    return Types[Paths.back()];
  }
  StringMap<GenericParameterNames> &Types;
  std::vector<std::string> Paths;
};
} // namespace

void DeclaredTypes::collect(const Syntax &Tree) { Collector(Types).walk(Tree); }

void DeclaredTypes::finish(StringRef ModuleName) {
  ModulePrefix = nameKey(ModuleName) + ".";
  if (Types.count(ModulePrefix))
    return;
  std::vector<std::string> Qualified;
  for (const auto &Entry : Types)
    if (Entry.getKey().starts_with(ModulePrefix))
      Qualified.push_back(Entry.getKey().str());
  for (const std::string &Path : Qualified) {
    GenericParameterNames Names = std::move(Types[Path]);
    Types.erase(Path);
    GenericParameterNames &Into =
        Types[StringRef(Path).drop_front(ModulePrefix.size())];
    for (const auto &Name : Names)
      Into.insert(Name.getKey());
  }
}

std::string DeclaredTypes::canonical(StringRef Path) const {
  if (!ModulePrefix.empty() && Path.size() > ModulePrefix.size() &&
      Path.starts_with(ModulePrefix) && !Types.count(ModulePrefix))
    return Path.drop_front(ModulePrefix.size()).str();
  return Path.str();
}

const GenericParameterNames *DeclaredTypes::find(StringRef Path) const {
  auto It = Types.find(Path);
  return It == Types.end() ? nullptr : &It->second;
}

} // namespace callforge
