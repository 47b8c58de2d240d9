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
#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/SmallVector.h"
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
///
/// Paths that begin with the module's name are found without it, as the
/// file's own types are named with or without it, unless a type of that
/// name is declared at file scope. Items may be collected in any order and
/// at any time: what find and canonical say for a path depends only on the
/// items collected that declare a type of one of its names or of the
/// module's.
class DeclaredTypes {
public:
  explicit DeclaredTypes(llvm::StringRef ModuleName);

  /// Adds the declarations in Tree (a file, or one top-level item).
  void collect(const tovik::syntax::Syntax &Tree);

  /// A path as the file names it: without a leading module name, unless a
  /// type of that name is declared at file scope.
  std::string canonical(llvm::StringRef Path) const;

  /// The generic parameter names of the type at a canonical path, or none
  /// when the file declares no type there. Valid until the next collect.
  const GenericParameterNames *find(llvm::StringRef Path) const;

private:
  bool moduleIsAType() const { return Types.count(ModulePrefix); }

  /// As collected, module names kept.
  llvm::StringMap<GenericParameterNames> Types;
  std::string ModulePrefix;
  /// Paths declared both with and without the module's name, pooled.
  mutable llvm::StringMap<GenericParameterNames> Pooled;
};

/// Where a file's type declarations may stand and what names they may
/// have, found by a skim of its text at byte level instead of a parse: a
/// declaration that DeclaredTypes collects under a path whose last name is
/// N (or an associated type collected under a path with a name N) has the
/// keyword of a position listed for N, or of one where the skim cannot
/// tell the name. The lists may hold more (words in comments and strings,
/// modifiers).
class DeclaredNames {
public:
  static DeclaredNames skim(llvm::StringRef Source);

  /// Offsets of the keywords of declarations that may bear Name, rising.
  llvm::ArrayRef<uint32_t> positions(llvm::StringRef Name) const {
    auto It = Names.find(Name);
    return It == Names.end() ? llvm::ArrayRef<uint32_t>() : It->second;
  }
  /// Offsets where any name may be declared, rising.
  llvm::ArrayRef<uint32_t> anyName() const { return Unknown; }

private:
  llvm::StringMap<llvm::SmallVector<uint32_t, 1>> Names;
  llvm::SmallVector<uint32_t, 0> Unknown;
};

} // namespace callforge

#endif // CALLFORGE_DECLAREDTYPES_H
