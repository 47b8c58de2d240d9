//===- DeclaredTypes.h - The file's types and their generic parameters -*- C++
//-*-===//
//
// An extension names its type (`extension Box.Inner`); inside it, the
// generic parameters of that type and of the types around it are in scope
// and shadow every outer alias. They are found by name among the file's
// type declarations, which may also come after the extension.
//
//===----------------------------------------------------------------------===//

#ifndef CALLFORGE_DECLAREDTYPES_H
#define CALLFORGE_DECLAREDTYPES_H

#include "tovik/syntax/Syntax.h"
#include "llvm/ADT/StringMap.h"
#include "llvm/ADT/StringSet.h"
#include <optional>
#include <string>

namespace callforge {

/// nameKey()s of generic parameter names, without backticks.
using GenericParameterNames = llvm::StringSet<>;

/// The key under which a generic parameter or type named Name is found.
std::string parameterKey(const tovik::syntax::TokenSyntax &Name);

/// Adds the names of a generic parameter clause.
void addParameters(
    GenericParameterNames &Names,
    const std::optional<tovik::syntax::GenericParameterClauseSyntax> &Clause);

/// Adds the associated types declared among a protocol's members, also in
/// conditional blocks.
void addAssociatedTypes(GenericParameterNames &Names,
                        const tovik::syntax::ProtocolDeclSyntax &Protocol);

/// A type's path: the keys of the types from the outermost to it, each
/// followed by '.'; an extension stands for the type it extends. Empty for
/// file scope.
///
/// The path of a type written as a name (Box, Box<T>, Kit.Box.Inner); for
/// any other type ([T], T?) a path that names no declaration.
std::string namedTypePath(const tovik::syntax::TypeSyntax &Type);

/// The path of the type declarations and extension around Node, as
/// written.
std::string enclosingTypePath(const tovik::syntax::Syntax &Node);

/// The type declarations of one file outside bodies (struct, class, enum,
/// actor, protocol), by path, with their generic parameter names (for a
/// protocol, its primary and other associated types). Declarations of one
/// path in several conditional clauses pool their names.
class DeclaredTypes {
public:
  /// Adds the declarations in Tree (a file, or one top-level item).
  void collect(const tovik::syntax::Syntax &Tree);
  /// Once every item is collected: paths that begin with the module's name
  /// lose it, as the file's own types are named with or without it.
  void finish(llvm::StringRef ModuleName);

  /// A path as the file names it: without a leading module name, unless a
  /// type of that name is declared at file scope.
  std::string canonical(llvm::StringRef Path) const;

  /// The generic parameter names of the type at a canonical path, or none
  /// when the file declares no type there.
  const GenericParameterNames *find(llvm::StringRef Path) const;

private:
  llvm::StringMap<GenericParameterNames> Types;
  std::string ModulePrefix;
};

/// The names a file's type declarations may have, found by a skim of its
/// text at byte level instead of a parse, for files in which no extension
/// needs the declarations of its type: a name outside the set is no
/// component of any path that DeclaredTypes collects from the file. The
/// set may hold more (words in comments and strings, modifiers); where the
/// skim cannot tell, it holds every name.
class DeclaredNames {
public:
  static DeclaredNames skim(llvm::StringRef Source);

  void assumeEverything() { Everything = true; }

  bool mayDeclare(llvm::StringRef Name) const {
    return Everything || Names.count(Name);
  }
  /// Whether any component of a path (as namedTypePath gives it) may be
  /// declared.
  bool mayDeclareIn(llvm::StringRef Path) const;

private:
  llvm::StringSet<> Names;
  bool Everything = false;
};

} // namespace callforge

#endif // CALLFORGE_DECLAREDTYPES_H
