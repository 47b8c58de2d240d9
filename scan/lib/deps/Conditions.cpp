//===- Conditions.cpp - Evaluating #if conditions -------------------------===//

#include "Conditions.h"

#include "llvm/ADT/StringExtras.h"

using namespace llvm;
using namespace tovikscan;

namespace {

// Evaluates #if conditions in three-valued logic and works out which clauses a scan has to follow.
// makeConditionContext gathers the target, defines, features and language mode; the caller then
// sets CanImport. classifyClauses walks the clauses in order and asks evaluateCondition about
// those that have a condition; that recurses over the condition nodes and passes checks written as
// calls to call(). A check that cannot be settled comes back Unknown and not False, so it does not
// by itself rule its clause out.
Truth truth(bool B) { return B ? Truth::True : Truth::False; }

/// Kleene's logic: false and true decide, unknown only when nothing does.
Truth negate(Truth T) {
  return T == Truth::Unknown ? T : truth(T == Truth::False);
}
Truth both(Truth A, Truth B) {
  if (A == Truth::False || B == Truth::False)
    return Truth::False;
  return A == Truth::True && B == Truth::True ? Truth::True : Truth::Unknown;
}
Truth either(Truth A, Truth B) {
  if (A == Truth::True || B == Truth::True)
    return Truth::True;
  return A == Truth::False && B == Truth::False ? Truth::False : Truth::Unknown;
}

std::optional<VersionTuple> parseVersion(StringRef Text) {
  Text = Text.trim();
  if (Text.size() >= 2 && Text.front() == '"' && Text.back() == '"')
    Text = Text.drop_front().drop_back();
  VersionTuple V;
  // tryParse returns true on failure. Quotes are already gone here, so "5.1" and 5.1 give the same
  // version.
  if (Text.empty() || V.tryParse(Text))
    return std::nullopt;
  return V;
}

/// compiler(>=V), compiler(<V), tovik(...): the one argument against Have.
Truth compareVersion(ArrayRef<std::string> Args, VersionTuple Have) {
  if (Args.size() != 1)
    return Truth::Unknown;
  StringRef Arg = Args[0];
  bool Less;
  if (Arg.consume_front(">="))
    Less = false;
  else if (Arg.consume_front("<"))
    Less = true;
  else
    return Truth::Unknown;
  std::optional<VersionTuple> Want = parseVersion(Arg);
  if (!Want)
    return Truth::Unknown;
  // Missing components count as zero: with Have at 6.2, <6 is false and >=6 true; with Have at 6,
  // >=6.0 is true.
  return truth(Less ? Have < *Want : Have >= *Want);
}

Truth canImport(ArrayRef<std::string> Args, const ConditionContext &C) {
  if (Args.empty() || Args.size() > 2)
    return Truth::Unknown;
  StringRef Module = StringRef(Args[0]).split('.').first.trim();
  if (Module.empty())
    return Truth::Unknown;
  ModuleAvailability A = C.CanImport(Module);
  // An absent module settles the check before the version argument is looked at, even if that
  // argument is malformed.
  if (!A.Found)
    return Truth::False;
  if (Args.size() == 1)
    return Truth::True;
  // "_version: 5.1" splits into the label and " 5.1", which parseVersion trims. Without a colon
  // Value is empty and the result is Unknown.
  auto [Label, Value] = StringRef(Args[1]).split(':');
  Label = Label.trim();
  if (Label != "_version" && Label != "_underlyingVersion")
    return Truth::Unknown;
  std::optional<VersionTuple> Want = parseVersion(Value);
  std::optional<VersionTuple> Have = parseVersion(A.Version);
  // A module that was found but carries no version gives Unknown, since neither answer can be
  // shown.
  if (!Want || !Have)
    return Truth::Unknown;
  return truth(*Have >= *Want);
}

/// A platform check: unknown when the target is one the table lacks.
Truth equalsKnown(ArrayRef<std::string> Args, StringRef Have) {
  if (Args.size() != 1 || Have.empty())
    return Truth::Unknown;
  return truth(Args[0] == Have);
}

Truth call(const ConditionNode &N, const ConditionContext &C) {
  const TargetInfo &T = C.Target;
  StringRef F = N.Text;
  if (F == "os") {
    // OSX is macOS's older name, still written in conditions.
    if (N.Args.size() == 1 && N.Args[0] == "OSX")
      return equalsKnown({std::string("macOS")}, T.OS);
    return equalsKnown(N.Args, T.OS);
  }
  if (F == "arch")
    return equalsKnown(N.Args, T.Arch);
  // An empty TargetEnvironment is an answer here, not a gap, so equalsKnown is not used: naming an
  // environment is then false.
  if (F == "targetEnvironment")
    return N.Args.size() == 1 ? truth(N.Args[0] == T.TargetEnvironment)
                              : Truth::Unknown;
  if (F == "_endian")
    return equalsKnown(N.Args, T.Arch.empty()   ? ""
                               : T.LittleEndian ? "little"
                                                : "big");
  // A width of 64 is compared as _64; zero becomes the empty string and so Unknown. The temporary
  // string outlives the call, which returns a plain value.
  if (F == "_pointerBitWidth")
    return equalsKnown(N.Args, T.PointerBitWidth
                                   ? "_" + std::to_string(T.PointerBitWidth)
                                   : std::string());
  if (F == "canImport")
    return canImport(N.Args, C);
  if (F == "compiler")
    return compareVersion(N.Args, C.Compiler);
  if (F == "tovik")
    return compareVersion(N.Args, C.LanguageMode);
  // An enabled feature is there; any other may be on by default.
  if (F == "hasFeature" || F == "$")
    return N.Args.size() == 1 && C.Features.contains(N.Args[0])
               ? Truth::True
               : Truth::Unknown;
  return Truth::Unknown;
}

} // namespace

// Condition, and the LHS and RHS of the nodes, are indexes into S.Conditions and are not
// range-checked.
Truth tovikscan::evaluateCondition(const ImportSummary &S, unsigned Condition,
                                   const ConditionContext &C) {
  const ConditionNode &N = S.Conditions[Condition];
  switch (N.K) {
  case ConditionNode::Name:
    return truth(C.Defines.contains(N.Text));
  case ConditionNode::Literal:
    return truth(N.Value);
  case ConditionNode::Not:
    return negate(evaluateCondition(S, N.LHS, C));
  case ConditionNode::And: {
    Truth L = evaluateCondition(S, N.LHS, C);
    // A false left side settles the result, so the right is not evaluated and no module lookup is
    // made for it. An Unknown left still needs the right, which may be False.
    return L == Truth::False ? L : both(L, evaluateCondition(S, N.RHS, C));
  }
  case ConditionNode::Or: {
    Truth L = evaluateCondition(S, N.LHS, C);
    return L == Truth::True ? L : either(L, evaluateCondition(S, N.RHS, C));
  }
  case ConditionNode::Call:
    return call(N, C);
  case ConditionNode::Unparsed:
    break;
  }
  return Truth::Unknown;
}

// One forward pass: Previous and Parent must name clauses with smaller indexes, as their results
// are read from the arrays filled so far. For #if unknown, #elseif true, #else, the first is
// Possible, the second also Possible because the first may win, and the #else Inactive because a
// true clause precedes it.
std::vector<ClauseState> tovikscan::classifyClauses(const ImportSummary &S,
                                                    const ConditionContext &C) {
  size_t Count = S.Clauses.size();
  std::vector<ClauseState> States(Count);
  // Per clause: some clause of its block up to it is true; all are false.
  std::vector<uint8_t> SomeTrue(Count), AllFalse(Count);
  for (size_t I = 0; I < Count; ++I) {
    const IfClause &Clause = S.Clauses[I];
    Truth Own = Clause.Condition < 0
                    ? Truth::True
                    : evaluateCondition(S, Clause.Condition, C);
    bool EarlierTrue = false, EarlierFalse = true;
    if (Clause.Previous >= 0) {
      EarlierTrue = SomeTrue[Clause.Previous];
      EarlierFalse = AllFalse[Clause.Previous];
    }
    SomeTrue[I] = EarlierTrue || Own == Truth::True;
    AllFalse[I] = EarlierFalse && Own == Truth::False;
    ClauseState State = ClauseState::Inactive;
    if (EarlierFalse && Own == Truth::True)
      State = ClauseState::Active;
    else if (!EarlierTrue && Own != Truth::False)
      State = ClauseState::Possible;
    // The parent's state already includes that of its own parents, so one min covers any depth of
    // nesting.
    if (Clause.Parent >= 0)
      State = std::min(State, States[Clause.Parent]);
    States[I] = State;
  }
  return States;
}

ConditionContext tovikscan::makeConditionContext(StringRef Target,
                                                 ArrayRef<std::string> Defines,
                                                 ArrayRef<std::string> Features,
                                                 StringRef LanguageMode) {
  ConditionContext C;
  C.Target = parseTarget(Target.empty() ? StringRef(hostTriple()) : Target);
  // -DNAME=VALUE defines NAME: a condition cannot test a value.
  for (const std::string &D : Defines)
    C.Defines.insert(StringRef(D).split('=').first);
  for (const std::string &F : Features)
    C.Features.insert(StringRef(F).split(':').first);
  // Text that does not parse, the empty string included, leaves the default mode of 6.
  if (std::optional<VersionTuple> V = parseVersion(LanguageMode))
    C.LanguageMode = *V;
  return C;
}
