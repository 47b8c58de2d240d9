//===- ConditionsTest.cpp - Which imports of #if clauses count ------------===//
//
// Random nestings of #if blocks with random conditions and imports, read and
// classified by the library, against an evaluator written here from the
// rules alone.
//
//===----------------------------------------------------------------------===//

#include "deps/Conditions.h"
#include "deps/ImportReader.h"

#include "gtest/gtest.h"

#include <map>
#include <random>
#include <string>
#include <vector>

using namespace tovikscan;

namespace {

// Truth values of a condition: false, unknown and true. U marks a check the context can't decide.
enum class T3 { F, U, T };

T3 kleeneNot(T3 A) { return A == T3::U ? A : (A == T3::T ? T3::F : T3::T); }
// One false side decides the result even if the other is unknown: F and U give F, while T and U
// stay U.
T3 kleeneAnd(T3 A, T3 B) {
  if (A == T3::F || B == T3::F)
    return T3::F;
  return A == T3::T && B == T3::T ? T3::T : T3::U;
}
// The mirror image: one true side decides, so T or U gives T, while F or U stays U.
T3 kleeneOr(T3 A, T3 B) {
  if (A == T3::T || B == T3::T)
    return T3::T;
  return A == T3::F && B == T3::F ? T3::F : T3::U;
}

/// Checks whose value the context below fixes.
struct Atom {
  const char *Text;
  T3 Value;
};
// These values hold only for the context built in the test below; a change to either needs the
// matching change in the other. For example, Present has version 2.0 there, so asking for 1.5 is
// true and for 3 is false.
const Atom Atoms[] = {
    {"A", T3::T},
    {"C", T3::F},
    {"true", T3::T},
    {"false", T3::F},
    {"os(Linux)", T3::T},
    {"os(iOS)", T3::F},
    {"arch(x86_64)", T3::T},
    {"arch(arm64)", T3::F},
    {"_pointerBitWidth(_64)", T3::T},
    {"_endian(big)", T3::F},
    {"targetEnvironment(simulator)", T3::F},
    {"canImport(Present)", T3::T},
    {"canImport(Present.Sub)", T3::T},
    {"canImport(Absent)", T3::F},
    {"canImport(Present, _version: 1.5)", T3::T},
    {"canImport(Present, _version: 3)", T3::F},
    {"canImport(Other, _version: 1)", T3::U},
    {"hasFeature(F1)", T3::T},
    {"hasFeature(F2)", T3::U},
    {"$F1", T3::T},
    {"$F2", T3::U},
    {"hasAttribute(retroactive)", T3::U},
    {"compiler(>=6.0)", T3::T},
    {"compiler(<6)", T3::F},
    {"tovik(>=6)", T3::T},
    {"somethingElse(1)", T3::U},
};

// Writes random source and works out the expected states in the same walk, so the two can't drift
// apart. block writes an #if chain, body fills a clause and may nest another block, and line keeps
// the line count. All choices come from the seed.
class Generator {
public:
  explicit Generator(unsigned Seed) : Rng(Seed) {}

  /// A source, and per imported module (one module per import) the state
  /// the rules give it.
  std::string Source;
  std::map<std::string, ClauseState> Expected;
  std::map<std::string, unsigned> ExpectedLine;

  void generate() { block(0, ClauseState::Active, /*Top=*/true); }

private:
  std::mt19937 Rng;
  // Line is the 1-based number of the line written next. NextModule gives each import a name of
  // its own, so a module identifies one import.
  unsigned Line = 1, NextModule = 0;

  // A number from 0 to N - 1; N must be at least 1.
  unsigned pick(unsigned N) {
    return std::uniform_int_distribution<>(0, N - 1)(Rng);
  }
  bool chance(unsigned Percent) { return pick(100) < Percent; }

  void line(const std::string &Text) {
    Source += Text + "\n";
    // Text may itself hold line breaks when a condition continues. "#if A &&", a break and "C"
    // advance Line by two.
    for (char C : Text)
      Line += C == '\n';
    ++Line;
  }

  /// A condition's text and value. Binary children are parenthesized unless
  /// precedence and associativity keep the meaning.
  std::pair<std::string, T3> condition(unsigned Depth) {
    // Depth 0 forces a single check, which ends the recursion.
    if (Depth == 0 || chance(35)) {
      const Atom &A = Atoms[pick(std::size(Atoms))];
      return {A.Text, A.Value};
    }
    switch (pick(4)) {
    case 0: {
      auto [Text, Value] = condition(Depth - 1);
      // Joined conditions contain a space, so text without one can take "!" directly. A check with
      // a space in its arguments gets parentheses too, which does not change its value.
      bool Simple = Text.find_first_of(" ") == std::string::npos;
      return {Simple ? "!" + Text : "!(" + Text + ")", kleeneNot(Value)};
    }
    case 1: {
      auto [Text, Value] = condition(Depth - 1);
      return {"(" + Text + ")", Value};
    }
    default: {
      bool IsAnd = pick(2);
      auto [L, LV] = condition(Depth - 1);
      auto [R, RV] = condition(Depth - 1);
      // An || inside && needs parentheses; anything else may go without.
      auto Wrap = [&](const std::string &S) {
        bool HasOr = S.find("||") != std::string::npos;
        return (IsAnd && HasOr) || chance(30) ? "(" + S + ")" : S;
      };
      // An operator at a line's end continues the condition.
      std::string Op = IsAnd ? " &&" : " ||";
      Op += chance(15) ? "\n   " : " ";
      return {Wrap(L) + Op + Wrap(R),
              IsAnd ? kleeneAnd(LV, RV) : kleeneOr(LV, RV)};
    }
    }
  }

  void imports(ClauseState State) {
    for (unsigned I = pick(3); I > 0; --I) {
      std::string Name = "M" + std::to_string(NextModule++);
      Expected[Name] = State;
      // Noted before line() moves the counter on.
      ExpectedLine[Name] = Line;
      line((chance(20) ? "@_exported public import " : "import ") + Name);
    }
  }

  void body(unsigned Depth, ClauseState State) {
    imports(State);
    // Blocks nest at most four deep. The imports after the nested block check that the enclosing
    // clause's state applies again after its #endif.
    if (Depth < 4 && chance(50)) {
      block(Depth + 1, State, false);
      imports(State);
    }
  }

  void block(unsigned Depth, ClauseState Parent, bool Top) {
    if (Top) {
      imports(ClauseState::Active);
      for (unsigned I = 1 + pick(3); I > 0; --I) {
        block(1, ClauseState::Active, false);
        imports(ClauseState::Active);
      }
      return;
    }
    // Both describe the clauses before the current one, so they are updated only after its body is
    // written.
    bool SomeTrue = false, AllFalse = true;
    unsigned Clauses = 1 + pick(3);
    bool Else = chance(50);
    for (unsigned C = 0; C < Clauses + Else; ++C) {
      // #else counts as a condition that is true.
      T3 Value = T3::T;
      if (C < Clauses) {
        auto [Text, V] = condition(3);
        Value = V;
        line((C == 0 ? "#if " : "#elseif ") + Text);
      } else {
        line("#else");
      }
      ClauseState Own = ClauseState::Inactive;
      // Active needs a true condition after only false ones; Possible needs that no earlier one is
      // true. With U, T and #else, the first two are Possible and the #else is Inactive.
      if (AllFalse && Value == T3::T)
        Own = ClauseState::Active;
      else if (!SomeTrue && Value != T3::F)
        Own = ClauseState::Possible;
      // A clause can't be more active than the one around it. The minimum needs the states ordered
      // Inactive, Possible, Active.
      body(Depth, std::min(Own, Parent));
      SomeTrue |= Value == T3::T;
      AllFalse &= Value == T3::F;
    }
    line("#endif");
  }
};

TEST(Conditions, RandomNestingsAgreeWithTheRules) {
  ConditionContext Context =
      makeConditionContext("x86_64-unknown-linux-gnu", {"A", "B"}, {"F1"}, "");
  // Other is available but has no version, which is why a check for its version is unknown while
  // one for Present can be decided.
  Context.CanImport = [](llvm::StringRef Module) {
    if (Module == "Present")
      return ModuleAvailability{true, "2.0"};
    return ModuleAvailability{Module == "Other", ""};
  };
  // Fixed seeds make a failure repeatable from the number it prints.
  for (unsigned Seed = 1; Seed <= 300; ++Seed) {
    Generator G(Seed);
    G.generate();
    ImportSummary S = readImports(G.Source);
    std::vector<ClauseState> States = classifyClauses(S, Context);
    std::map<std::string, ClauseState> Actual;
    for (const ImportDecl &D : S.Imports) {
      Actual[D.Module] = importState(D, States);
      // A module that was never generated looks up as 0, which is no valid line.
      EXPECT_EQ(D.Line, G.ExpectedLine[D.Module])
          << "seed " << Seed << ", " << D.Module;
    }
    // Comparing whole maps also catches imports that were missed or made up.
    ASSERT_EQ(Actual, G.Expected) << "seed " << Seed << "\n" << G.Source;
  }
}

} // namespace
