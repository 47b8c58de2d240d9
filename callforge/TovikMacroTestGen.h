//===- TovikMacroTestGen.h - The declaration visitor ------------*- C++ -*-===//
//
// One walk over a parsed module interface prints, in source order, a
// call_NAME wrapper for every selected function and echoes the conditional
// blocks around them, collecting type aliases as it goes.
//
//===----------------------------------------------------------------------===//

#ifndef CALLFORGE_TOVIKMACROTESTGEN_H
#define CALLFORGE_TOVIKMACROTESTGEN_H

#include "tovik/syntax/Parser.h"
#include "tovik/syntax/Syntax.h"
#include "tovik/syntax/SyntaxRewriter.h"
#include "tovik/syntax/SyntaxVisitor.h"
#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/StringMap.h"
#include "llvm/ADT/StringSet.h"
#include "llvm/Support/raw_ostream.h"

namespace callforge {

class SyntaxWarnings;

/// One alias: the aliased type as written, and whether the alias has
/// generic parameters of its own.
struct TypeAliasEntry {
  tovik::syntax::TypeSyntax Type;
  bool IsGeneric = false;
};

/// Alias name as text without trivia, mapped to its entry.
/// Keys are nameKey()s, so canonically equivalent names find one entry.
using TypeAliasTable = llvm::StringMap<TypeAliasEntry>;

/// The entry for a name written in the source, or none.
const TypeAliasEntry *findAlias(const TypeAliasTable &Table,
                                llvm::StringRef Name);

/// nameKey()s of the generic parameter names, without backticks, in scope at
/// a function: its own and those of the types around it.
using GenericParameterNames = llvm::StringSet<>;

/// The generic parameters in scope at Decl, which no outer alias reaches.
GenericParameterNames
genericParametersInScope(const tovik::syntax::FunctionDeclSyntax &Decl);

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

private:
  llvm::raw_ostream &OS;
  /// Whether what was printed last ended a line: clause headers and #endif
  /// lines are printed without their line feed.
  bool AtLineStart = true;
};

/// Replaces every identifier type named in the table by the aliased type, as
/// written, without descending into what it replaces (one level only). A
/// name in Shadowed is a generic parameter, which no alias replaces; nor is
/// an alias with generic parameters replaced, since its body would name
/// them unbound.
/// It is made for the rewrite of one parameter type, during which the table
/// cannot change, so it reads the visitor's table in place instead of
/// copying it for every parameter.
class TypeAliasReplacer : public tovik::syntax::SyntaxRewriter {
public:
  TypeAliasReplacer(const TypeAliasTable &TypeAlias,
                    const GenericParameterNames &Shadowed);

  using SyntaxRewriter::visit;
  tovik::syntax::TypeSyntax
  visit(const tovik::syntax::IdentifierTypeSyntax &Node) override;

private:
  const TypeAliasTable &TypeAlias;
  const GenericParameterNames &Shadowed;
};

} // namespace callforge

#endif // CALLFORGE_TOVIKMACROTESTGEN_H
