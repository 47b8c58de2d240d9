//===- TovikMacroTestGen.h - The declaration visitor ------------*- C++ -*-===//
//
// One walk over a parsed module interface prints, in source order, a
// call_NAME wrapper for every selected function and echoes the conditional
// blocks around them, collecting type aliases as it goes.
//
//===----------------------------------------------------------------------===//

#ifndef CALLFORGE_TOVIKMACROTESTGEN_H
#define CALLFORGE_TOVIKMACROTESTGEN_H

#include "DeclaredTypes.h"

#include "tovik/syntax/Parser.h"
#include "tovik/syntax/Syntax.h"
#include "tovik/syntax/SyntaxRewriter.h"
#include "tovik/syntax/SyntaxVisitor.h"
#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringMap.h"
#include "llvm/ADT/StringSet.h"
#include "llvm/Support/raw_ostream.h"

#include <functional>
#include <optional>

namespace callforge {

class SyntaxWarnings;

/// One alias: the aliased type as written, whether the alias has generic
/// parameters of its own, and the path of the types around it (empty at
/// file scope).
struct TypeAliasEntry {
  tovik::syntax::TypeSyntax Type;
  bool IsGeneric = false;
  std::string Owner;
};

/// Alias name as text without trivia, mapped to its entries: one per owner,
/// the latest last. Keys are nameKey()s, so canonically equivalent names
/// find one entry.
using TypeAliasTable = llvm::StringMap<llvm::SmallVector<TypeAliasEntry, 1>>;

class TovikMacroTestGen;

/// What of the alias table reaches one function's parameter types. A name
/// that is a generic parameter of the function, of a type around it, of the
/// type an extension around it extends (and the types around that one), or
/// an associated type of such a protocol, is never replaced. In an
/// extension of a type the file does not declare, an alias declared in
/// another type does not apply. Worked out when the first parameter type
/// names an alias, as most name none.
class AliasScope {
public:
  AliasScope(const TovikMacroTestGen &Generator,
             const tovik::syntax::FunctionDeclSyntax &Decl)
      : Generator(Generator), Decl(Decl) {}

  /// The aliased type that replaces an identifier type, or none.
  const tovik::syntax::TypeSyntax *
  aliasFor(const tovik::syntax::IdentifierTypeSyntax &Node);

private:
  void compute();
  bool applies(const TypeAliasEntry &Entry) const;

  const TovikMacroTestGen &Generator;
  const tovik::syntax::FunctionDeclSyntax &Decl;
  bool Computed = false;
  GenericParameterNames Shadowed;
  /// Set in an extension of a type the file does not declare: only aliases
  /// of file scope, or of a type whose path ContextPath (the function's
  /// types, outermost first) begins with, apply.
  bool Restricted = false;
  std::string ContextPath;
};

class TovikMacroTestGen : public tovik::syntax::SyntaxVisitor {
public:
  explicit TovikMacroTestGen(tovik::syntax::SyntaxTreeViewMode ViewMode,
                             llvm::raw_ostream &OS = llvm::outs());

  /// The whole run: checks the arguments (program name first), reads and
  /// parses the interface, prints the import line and walks. Exits with
  /// status 1 on a failure, before anything reaches standard output.
  static void main(llvm::ArrayRef<char *> Args);

  /// The generated source for a parsed interface: the import line, then
  /// what the walk prints.
  static void generate(llvm::StringRef ModuleName,
                       const tovik::syntax::SourceFileSyntax &File,
                       llvm::raw_ostream &OS);
  /// The same text, from the interface parsed and walked one top-level item
  /// at a time: memory follows the largest item rather than the file.
  static void generateByItem(llvm::StringRef ModuleName, llvm::StringRef Source,
                             llvm::raw_ostream &OS,
                             const tovik::syntax::ParserOptions &Opts = {},
                             SyntaxWarnings *Warnings = nullptr);

  /// The aliases met so far in the walk; a later one replaces an earlier one
  /// of the same name.
  TypeAliasTable typeAlias;

  /// A copy of the declaration whose parameter list is rebuilt: generated
  /// internal names, escaped var/let labels, aliases replaced in the types.
  tovik::syntax::FunctionDeclSyntax
  createFunctionSignature(const tovik::syntax::FunctionDeclSyntax &Decl) const;

  using SyntaxVisitor::visit;
  tovik::syntax::SyntaxVisitorContinueKind
  visit(const tovik::syntax::TypeAliasDeclSyntax &Node) override;
  tovik::syntax::SyntaxVisitorContinueKind
  visit(const tovik::syntax::FunctionDeclSyntax &Node) override;
  tovik::syntax::SyntaxVisitorContinueKind
  visit(const tovik::syntax::IfConfigDeclSyntax &Node) override;
  tovik::syntax::SyntaxVisitorContinueKind
  visit(const tovik::syntax::IfConfigClauseSyntax &Node) override;
  tovik::syntax::SyntaxVisitorContinueKind
  visit(const tovik::syntax::ClassDeclSyntax &Node) override;
  tovik::syntax::SyntaxVisitorContinueKind
  visit(const tovik::syntax::StructDeclSyntax &Node) override;

  /// The file's type declarations, as far as they bear on the types of
  /// Path (one namedTypePath gives) and on canonical paths: collected the
  /// first time a function in an extension names an alias. By item, only
  /// the items that a skim of the text shows may declare one of Path's
  /// names or the module's are collected: those already walked are parsed
  /// again one by one (the current one is at hand), those after the
  /// current one by one parse of the rest of the text.
  const DeclaredTypes &declaredTypes(llvm::StringRef Path) const;

private:
  /// By item: notes the item about to be walked.
  void beginItem(const tovik::syntax::CodeBlockItemSyntax &Item);
  /// Collects what the items at Positions (an ascending list, of which the
  /// first Done are collected) declare. False where a part of the text
  /// parsed apart may not give the items the whole parse gives.
  bool collectAt(llvm::ArrayRef<uint32_t> Positions, size_t &Done) const;
  bool collectItem(size_t Index) const;
  bool collectRest() const;
  /// Collects every declaration of the file, once.
  void collectAll() const;

  llvm::raw_ostream &OS;
  /// The module's name, which the file's own types may be qualified with.
  std::string ModuleName;
  /// Collects every type declaration of the file being walked.
  std::function<void(DeclaredTypes &)> CollectTypes;
  /// By item: the text, how it is parsed, and what of it has been walked.
  std::optional<llvm::StringRef> SkimSource;
  tovik::syntax::ParserOptions Opts;
  std::vector<uint32_t> ItemStarts;
  const tovik::syntax::CodeBlockItemSyntax *Current = nullptr;
  uint32_t CurrentEnd = 0;
  bool WalkedAnError = false;
  mutable std::vector<bool> ItemCollected;
  /// Every item from here on is collected.
  mutable uint32_t RestFrom = UINT32_MAX;
  /// How many of each name's positions (of the skim's unknown ones) have
  /// been collected.
  mutable llvm::StringMap<size_t> NameDone;
  mutable size_t UnknownDone = 0;
  mutable std::optional<DeclaredNames> Names;
  mutable std::string ModuleKey;
  mutable std::optional<DeclaredTypes> Types;
  /// Whether Types holds every declaration.
  mutable bool Collected = false;
  /// Whether what was printed last ended a line: clause headers and #endif
  /// lines are printed without their line feed.
  bool AtLineStart = true;
};

/// Replaces every identifier type named in the table by the aliased type, as
/// written, without descending into what it replaces (one level only). The
/// scope decides which names an alias reaches; an alias with generic
/// parameters is never replaced, since its body would name them unbound.
/// It is made for the rewrite of one parameter type, during which the table
/// cannot change, so it reads the visitor's table in place instead of
/// copying it for every parameter.
class TypeAliasReplacer : public tovik::syntax::SyntaxRewriter {
public:
  explicit TypeAliasReplacer(AliasScope &Scope);

  using SyntaxRewriter::visit;
  tovik::syntax::TypeSyntax
  visit(const tovik::syntax::IdentifierTypeSyntax &Node) override;

private:
  AliasScope &Scope;
};

} // namespace callforge

#endif // CALLFORGE_TOVIKMACROTESTGEN_H
