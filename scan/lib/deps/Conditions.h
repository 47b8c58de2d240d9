//===- Conditions.h - Evaluating #if conditions -----------------*- C++ -*-===//
//
// Whether the imports inside #if clauses count for a scan. A condition has
// three values: true, false, or unknown where the scan cannot tell (a
// feature not enabled, an attribute, a check it does not know). A clause is
// active when it is certainly the one compiled, possibly active when it may
// be, inactive otherwise; imports in possibly active clauses are optional.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIKSCAN_CONDITIONS_H
#define TOVIKSCAN_CONDITIONS_H

#include "ImportReader.h"
#include "Target.h"

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/StringSet.h"
#include "llvm/Support/VersionTuple.h"
#include <functional>

#include <optional>
#include <string>
#include <vector>

namespace tovikscan {

enum class Truth : uint8_t { False, Unknown, True };

/// Ordered: the state of a nested clause is the lesser of its own and its
/// parent's.
enum class ClauseState : uint8_t { Inactive, Possible, Active };

/// What canImport asks of the search paths.
struct ModuleAvailability {
  bool Found = false;
  /// The module's -user-module-version; empty when it has none.
  std::string Version;
};

struct ConditionContext {
  TargetInfo Target;
  llvm::StringSet<> Defines;  // -D
  llvm::StringSet<> Features; // -enable-upcoming/experimental-feature
  llvm::VersionTuple Compiler{6, 2};
  llvm::VersionTuple LanguageMode{6};
  /// Looks a module (the top name) up; never null while evaluating.
  std::function<ModuleAvailability(llvm::StringRef)> CanImport;
};

/// The context a front-end command line gives; CanImport is left to the
/// caller.
ConditionContext makeConditionContext(llvm::StringRef Target,
                                      llvm::ArrayRef<std::string> Defines,
                                      llvm::ArrayRef<std::string> Features,
                                      llvm::StringRef LanguageMode);

Truth evaluateCondition(const ImportSummary &S, unsigned Condition,
                        const ConditionContext &Context);

/// The state of every clause of S, in the order of S.Clauses.
std::vector<ClauseState> classifyClauses(const ImportSummary &S,
                                         const ConditionContext &Context);

/// The state of an import, from the states classifyClauses gave.
inline ClauseState importState(const ImportDecl &D,
                               llvm::ArrayRef<ClauseState> Clauses) {
  return D.Clause < 0 ? ClauseState::Active : Clauses[D.Clause];
}

} // namespace tovikscan

#endif // TOVIKSCAN_CONDITIONS_H
