//===- ImportReader.h - The imports of one Tovik source ---------*- C++ -*-===//
//
// What a dependency scan needs from a source file or textual interface: its
// import declarations and the #if clauses around them, with their conditions
// read but not evaluated: that depends on the scan (Conditions.h).
//
//===----------------------------------------------------------------------===//

#ifndef TOVIKSCAN_IMPORTREADER_H
#define TOVIKSCAN_IMPORTREADER_H

#include "tovikscan/TovikScan.h"
#include "llvm/ADT/StringRef.h"

#include <string>
#include <vector>

namespace tovikscan {

struct ImportDecl {
  /// The imported module: the first component of the import path (`Mod` for
  /// `import struct Mod.Point` and for `import Mod.Sub`).
  std::string Module;
  /// `import struct ...`, `import func ...`: the kind word; empty otherwise.
  std::string Kind;
  tovikscan_access_level_t Access = TOVIKSCAN_ACCESS_LEVEL_PUBLIC;
  /// The access level is written (`public import`, `@_implementationOnly`):
  /// without one, InternalImportsByDefault makes an import internal.
  bool HasAccessModifier = false;
  /// Of the `import` keyword, both from 1; columns count bytes.
  unsigned Line = 0, Column = 0;
  /// The innermost #if clause around it, an index in ImportSummary::Clauses;
  /// -1 outside any.
  int Clause = -1;
};

/// A node of a condition's expression tree.
struct ConditionNode {
  enum Kind : uint8_t {
    Name,     // a bare identifier: Text
    Literal,  // true or false: Value
    Not,      // !LHS
    And,      // LHS && RHS
    Or,       // LHS || RHS
    Call,     // Text(Args...), or $Text as Call "$" with Args {Text}
    Unparsed, // text that is no condition this reader understands
  };
  Kind K = Unparsed;
  bool Value = false;
  unsigned LHS = 0, RHS = 0; // indices in ImportSummary::Conditions
  /// Nodes on the longest path down from this one, itself included.
  unsigned Height = 1;
  std::string Text;
  /// A call's arguments as written between the parentheses, split at the
  /// commas, each trimmed.
  std::vector<std::string> Args;
};

/// One clause of an #if block: `#if C`, `#elseif C` or `#else`.
struct IfClause {
  int Parent = -1;    // the clause the block stands in; -1 at top level
  int Previous = -1;  // the block's clause before this one; -1 for #if
  int Condition = -1; // root in ImportSummary::Conditions; -1 for #else
};

struct ImportSummary {
  std::vector<ImportDecl> Imports;
  /// In order of appearance: a clause comes after its parent and after the
  /// earlier clauses of its block.
  std::vector<IfClause> Clauses;
  std::vector<ConditionNode> Conditions;
  /// Modules named by canImport(...) conditions, in order of appearance.
  std::vector<std::string> CanImportModules;
};

/// Reads every import declaration of Source, also those inside #if blocks,
/// and the clauses and conditions around them.
ImportSummary readImports(llvm::StringRef Source);

} // namespace tovikscan

#endif // TOVIKSCAN_IMPORTREADER_H
