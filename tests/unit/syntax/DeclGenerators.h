//===- DeclGenerators.h - Generated declarations and interfaces -----------===//
//
// Two generators of valid Tovik, shared by the parser tests and callforge's
// output test:
// - combinations: one probe declaration per text, as a cross product of
//   declaration forms, attribute prefixes, modifiers, places and what follows
//   the place, each with the container the probe must end up in;
// - interfaces: whole files composed from tables of the constructs real
//   interfaces contain, nested in types and '#if' chains, each declaration
//   written with the path of containers and clauses it must end up in.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIK_TESTS_UNIT_SYNTAX_DECLGENERATORS_H
#define TOVIK_TESTS_UNIT_SYNTAX_DECLGENERATORS_H

#include "tovik/syntax/Syntax.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovik::syntax::testing::gen {

//===----------------------------------------------------------------------===//
// Combinations
//===----------------------------------------------------------------------===//

/// Where a form may stand.
enum PlaceKind : unsigned {
  // Each value is its own bit, so Form::Where can name several places at once while Place::Kind
  // holds just one. AtFile | InBody | InType | InProtocol is 1 + 16 + 2 + 4 = 23, and
  // combinations() tests the two with a bitwise and. A new place kind needs the next free power of
  // two.
  AtFile = 1,     // file scope
  InType = 2,     // struct, class, actor, extension and enum bodies
  InProtocol = 4, // protocol bodies
  // A form marked InType needs no InEnum bit of its own to be tried in an enum, because
  // combinations() widens the enum places to accept both bits.
  InEnum = 8,     // enum bodies only (cases)
  InBody = 16,    // function, closure and accessor bodies
};

// One declaration to probe with. The tests find it again in the parsed tree by Kind and Marker, so
// the two must agree with Text: Kind is the node the parser should build and Marker must occur in
// the text.
struct Form {
  const char *Text;   // after the attributes and modifiers
  // Nodes around the probe may hold the marker too: with a probe function inside "func outer() {
  // ... }" both are FunctionDecl nodes whose text contains "probe". The search keeps the node with
  // the shortest text, which is the inner one.
  const char *Marker; // text only the probe holds
  SyntaxKind Kind;
  // A bitwise or of PlaceKind values. Leaving out a bit drops the form from those places without
  // any failure, so a missing bit shows only in a lower case count.
  unsigned Where;
  // When false, the form is written without modifiers and does not advance the modifier rotation
  // in combinations(). The macro expansion "#probe(1)" is the one form that sets it.
  bool TakesModifiers = true;
};

// clang-format off
inline const Form Forms[] = {
    {"func probe(level: Int)", "probe", SyntaxKind::FunctionDecl, AtFile | InBody | InType | InProtocol},
    {"func probe() -> Int", "probe", SyntaxKind::FunctionDecl, AtFile | InBody | InType | InProtocol},
    {"func probe<T>(_ t: T) async throws -> T where T: P", "probe", SyntaxKind::FunctionDecl, AtFile | InBody | InType | InProtocol},
    {"func probe(_ f: @escaping (() -> Int))", "probe", SyntaxKind::FunctionDecl, AtFile | InBody | InType | InProtocol},
    {"func probe() throws(ProbeError) -> sending Int", "probe", SyntaxKind::FunctionDecl, AtFile | InBody | InType | InProtocol},
    {"func probe<each T>(_ v: repeat each T, _ f: () throws -> Void) rethrows", "probe", SyntaxKind::FunctionDecl, AtFile | InBody | InType | InProtocol},
    {"func probe(_ x: Int = .max, y: [Int] = [1, 2].map { $0 * 2 })", "probe", SyntaxKind::FunctionDecl, AtFile | InBody | InType},
    {"func probe() -> some Sequence<Int> { [1].lazy.map { x in x + 1 } }", "probe", SyntaxKind::FunctionDecl, AtFile | InBody | InType},
    {"mutating func probe(_ x: inout Int) -> Self", "probe", SyntaxKind::FunctionDecl, InType | InProtocol},
    {"static func probe() -> Self", "probe", SyntaxKind::FunctionDecl, InType | InProtocol},
    {"static func <=> (lhs: Self, rhs: Self) -> Bool", "<=>", SyntaxKind::FunctionDecl, InType | InProtocol},
    {"prefix static func -(x: Self) -> Self", "-(x", SyntaxKind::FunctionDecl, InType | InProtocol},
    {"static func ==<T>(a: T, b: T) -> Bool", "==<", SyntaxKind::FunctionDecl, InType},
    {"init(level: Int)", "init(level", SyntaxKind::InitializerDecl, InType | InProtocol},
    {"init?()", "init?(", SyntaxKind::InitializerDecl, InType | InProtocol},
    {"init!(raw: Int) throws", "init!(", SyntaxKind::InitializerDecl, InType | InProtocol},
    {"init<T>(_ t: T) where T: Sendable { self.init() }", "init<T>", SyntaxKind::InitializerDecl, InType},
    {"deinit", "deinit", SyntaxKind::DeinitializerDecl, InType},
    {"deinit {}", "deinit", SyntaxKind::DeinitializerDecl, InType},
    {"subscript(i: Int) -> Int { get set }", "subscript(i", SyntaxKind::SubscriptDecl, InType | InProtocol},
    {"subscript<K>(key k: K) -> Int? { get }", "subscript<K>", SyntaxKind::SubscriptDecl, InType | InProtocol},
    {"subscript(i: Int) -> Int { _read { yield x } _modify { yield &x } }", "subscript(i", SyntaxKind::SubscriptDecl, InType},
    {"var probe: Int", "probe", SyntaxKind::VariableDecl, AtFile | InBody | InType},
    {"var probe: Int { get }", "probe", SyntaxKind::VariableDecl, AtFile | InBody | InType | InProtocol},
    {"var probe: Int { get set }", "probe", SyntaxKind::VariableDecl, InType | InProtocol},
    {"var probe: Int { get async throws }", "probe", SyntaxKind::VariableDecl, InType | InProtocol},
    {"var probe: Int { get throws(ProbeError) }", "probe", SyntaxKind::VariableDecl, InType | InProtocol},
    {"var probe: Int { mutating get nonmutating set }", "probe", SyntaxKind::VariableDecl, InType | InProtocol},
    {"var probe: Int { _read _modify }", "probe", SyntaxKind::VariableDecl, InType},
    {"var probe: Int { get { 1 } set { } }", "probe", SyntaxKind::VariableDecl, AtFile | InBody | InType},
    {"var probe: [Int] = [] { didSet { } }", "probe", SyntaxKind::VariableDecl, AtFile | InBody | InType},
    {"let probe = 1", "probe", SyntaxKind::VariableDecl, AtFile | InBody | InType},
    {"let probe: (Int) -> Int = { $0 }", "probe", SyntaxKind::VariableDecl, AtFile | InBody | InType},
    {"typealias Probe = Int", "Probe", SyntaxKind::TypeAliasDecl, AtFile | InBody | InType | InProtocol},
    {"typealias Probe<T> = (T) async throws -> T", "Probe", SyntaxKind::TypeAliasDecl, AtFile | InBody | InType},
    {"associatedtype Probe", "Probe", SyntaxKind::AssociatedTypeDecl, InProtocol},
    {"associatedtype Probe: Comparable = Int where Probe: Hashable", "Probe", SyntaxKind::AssociatedTypeDecl, InProtocol},
    {"struct Probe {}", "Probe", SyntaxKind::StructDecl, AtFile | InBody | InType},
    {"struct Probe<let N: Int>: ~Copyable { var x: Int }", "Probe", SyntaxKind::StructDecl, AtFile | InBody | InType},
    {"class Probe: Base {}", "Probe", SyntaxKind::ClassDecl, AtFile | InBody | InType},
    {"enum Probe { case a }", "Probe", SyntaxKind::EnumDecl, AtFile | InBody | InType},
    {"indirect enum Probe { case leaf, node(Probe, Probe) }", "Probe", SyntaxKind::EnumDecl, AtFile | InBody | InType},
    {"actor Probe {}", "Probe", SyntaxKind::ActorDecl, AtFile | InBody | InType},
    {"protocol Probe<E>: AnyObject { func f() }", "Probe", SyntaxKind::ProtocolDecl, AtFile},
    {"extension Probe: P where T == Int {}", "Probe", SyntaxKind::ExtensionDecl, AtFile},
    {"case probe", "probe", SyntaxKind::EnumCaseDecl, InEnum},
    {"case probe(Int, label: String = \"\")", "probe", SyntaxKind::EnumCaseDecl, InEnum},
    {"indirect case probe(C, C)", "probe", SyntaxKind::EnumCaseDecl, InEnum},
    {"case probe = -3, other", "probe", SyntaxKind::EnumCaseDecl, InEnum},
    {"macro probe() = #externalMacro(module: \"M\", type: \"T\")", "probe", SyntaxKind::MacroDecl, AtFile},
    {"infix operator <=> : ComparisonPrecedence", "<=>", SyntaxKind::OperatorDecl, AtFile},
    {"prefix operator √√", "√√", SyntaxKind::OperatorDecl, AtFile},
    {"postfix operator +++", "+++", SyntaxKind::OperatorDecl, AtFile},
    {"precedencegroup ProbePrecedence {\n  higherThan: AdditionPrecedence, P2\n  lowerThan: MultiplicationPrecedence\n  associativity: left\n  assignment: true\n}", "Probe", SyntaxKind::PrecedenceGroupDecl, AtFile},
    {"precedencegroup ProbePrecedence { associativity: none }", "Probe", SyntaxKind::PrecedenceGroupDecl, AtFile},
    {"import struct Mod.Probe", "Probe", SyntaxKind::ImportDecl, AtFile},
    {"#probe(1)", "probe", SyntaxKind::MacroExpansionDecl, AtFile | InBody | InType, false},
};

// The pieces are joined with nothing between them, so each entry but the empty one must end in a
// space or a newline. An entry that closes an '#if' ends in a newline to keep "#endif" on its own
// line. Those '#if' blocks wrap attributes only: they belong inside the declaration and are not
// counted in Place::Clauses.
inline const char *const Attributes[] = {
    "",
    "@discardableResult ",
    "@inlinable @usableFromInline ",
    "@available(*, deprecated)\n",
    "@inlinable\n@available(FreeBSD 14, *)\n",
    "@Mod.Wrapper ",
    "@_spi(Internal) ",
    "@available(*, deprecated, message: \"x\") @objc(probe:) ",
    "@Box<Int>\n",
    "@backDeployed(before: FreeBSD 14.0)\n@_specialize(exported: true, where T == Int)\n",
    "@attached(extension, conformances: P) ",
    "@_spi(X)\n#if compiler(>=5.3)\n@preconcurrency\n#endif\n",
    "#if A\n@objc\n#elseif B\n@available(*, deprecated)\n#else\n#endif\n",
    "/// Doc.\n@MainActor /* why */ ",
    "@_Concurrency.MainActor(unsafe) @Mod.Wrapper<Int>(x: 1, .y) ",
};

// Each entry but the empty one ends in a space, because the form's text follows directly. The
// number of entries sets the step of the rotation in combinations(): with 8 entries, the 90 cases
// of one form in one place go through the whole list 11 times and 2 entries further.
inline const char *const Modifiers[] = {
    "",
    "public ",
    "public static ",
    "nonisolated ",
    "open override ",
    "public private(set) ",
    "package ",
    "nonisolated(unsafe) public ",
};

// The source around a probe, cut where the generator inserts text. A case reads Before,
// attributes, modifiers, form, After, follower, Close. No place uses "probe", "Probe" or "next("
// in its own text, since the tests search for the probe and the follower by such markers.
struct Place {
  const char *Before; // up to the probe's attributes
  // Kept apart from Close so that the follower lands outside the probe's '#if' block but still
  // inside the container.
  const char *After;  // right after the probe (closing its '#if' blocks)
  const char *Close;  // after what follows
  // The innermost container, not the outermost one. For a class C inside a struct O it is
  // ClassDecl, and the check stops at the first container it meets on the way up from the probe.
  SyntaxKind Container;
  // Counting stops at the container, so a clause outside it does not count: the place that puts
  // "public enum O" under "#elseif B" has 0 clauses here. Two nested '#if' lines between class and
  // probe give 2.
  unsigned Clauses; // '#if' clauses between the probe and its container
  // Exactly one bit, matched against Form::Where.
  PlaceKind Kind;
};

// Several rows differ only in how near an '#if' comes to the probe. A block closed before the
// probe, as in the class with "#if A", "func a()" and "#endif" ahead of it, leaves Clauses at 0,
// while the same block left open around the probe gives 1. A row whose count does not fit its text
// fails for every form tried there.
inline const Place Places[] = {
    {"", "", "\n", SyntaxKind::SourceFile, 0, AtFile},
    {"#if A\n", "\n#endif", "\n", SyntaxKind::SourceFile, 1, AtFile},
    {"#if A\nfunc a()\n#elseif B\n", "\n#else\nfunc c()\n#endif", "\n", SyntaxKind::SourceFile, 1, AtFile},
    {"#if A\n#else\n", "\n#endif", "\n", SyntaxKind::SourceFile, 1, AtFile},
    {"struct C {\n  ", "", "\n}\n", SyntaxKind::StructDecl, 0, InType},
    {"class C {\n  func first()\n  ", "", "\n}\n", SyntaxKind::ClassDecl, 0, InType},
    {"enum C {\n  case a\n  ", "", "\n}\n", SyntaxKind::EnumDecl, 0, InEnum},
    {"enum C {\n  #if A\n  case a\n  #elseif B\n  ", "\n  #endif", "\n}\n", SyntaxKind::EnumDecl, 1, InEnum},
    {"extension C {\n  #if A\n  ", "\n  #endif", "\n}\n", SyntaxKind::ExtensionDecl, 1, InType},
    {"actor C {\n  #if A\n  func a()\n  #elseif B\n  ", "\n  #else\n  func c()\n  #endif", "\n}\n", SyntaxKind::ActorDecl, 1, InType},
    {"struct O {\n  class C {\n    #if A\n    #if B\n    ", "\n    #endif\n    #endif", "\n  }\n}\n", SyntaxKind::ClassDecl, 2, InType},
    {"class C {\n  #if A\n  func a()\n  #endif\n  ", "", "\n}\n", SyntaxKind::ClassDecl, 0, InType},
    {"#if A\n#elseif B\npublic enum O {\n  public struct C {\n    ", "", "\n  }\n}\n#endif\n", SyntaxKind::StructDecl, 0, InType},
    {"protocol C {\n  ", "", "\n}\n", SyntaxKind::ProtocolDecl, 0, InProtocol},
    {"protocol C: AnyObject {\n  associatedtype A\n  #if X\n  func x()\n  #else\n  ", "\n  #endif", "\n}\n", SyntaxKind::ProtocolDecl, 1, InProtocol},
    {"func outer() {\n  ", "", "\n}\n", SyntaxKind::CodeBlock, 0, InBody},
    {"func outer() {\n  let a = 1\n  #if A\n  ", "\n  #endif", "\n  return\n}\n", SyntaxKind::CodeBlock, 1, InBody},
    {"let c = {\n  ", "", "\n}\n", SyntaxKind::ClosureExpr, 0, InBody},
    {"let c = xs.map { x in\n  _ = x\n  ", "", "\n  return x\n}\n", SyntaxKind::ClosureExpr, 0, InBody},
    {"var v: Int {\n  get {\n    ", "", "\n    return 1\n  }\n}\n", SyntaxKind::CodeBlock, 0, InBody},
    {"struct S {\n  init() {\n    #if A\n    #else\n    ", "\n    #endif", "\n  }\n}\n", SyntaxKind::CodeBlock, 1, InBody},
};

/// What follows the probe (or the '#if' block around it) in its container.
struct Follower {
  // Begins with a newline, unless empty, so that it ends the probe's line. The test looks for a
  // function holding "next(", without the closing parenthesis because one follower takes a
  // parameter. Empty text means there is nothing to look for.
  const char *Text;
  // Independent of Place::Clauses, because Place::After has already closed the blocks around the
  // probe when the follower starts.
  unsigned Clauses; // '#if' clauses around the "next" function
};
// The last two entries look alike but must parse differently. In the first the '#if' holds the
// whole function, so one clause lies between it and the container; in the second the '#if' holds
// only an attribute of the function, so the count is 0.
inline const Follower Followers[] = {
    {"", 0},
    {"\n  public func next()", 0},
    {"\n  @available(*, deprecated)\n  public func next()", 0},
    {"\n  @discardableResult public func next(level: Int)", 0},
    {"\n  #if B\n  func next()\n  #endif", 1},
    {"\n  #if B\n  @inlinable\n  #endif\n  public func next()", 0},
};
// clang-format on

struct Combination {
  // The complete source of the case, which the parser must give back byte for byte.
  std::string Text;
  // The three pointers refer to entries of the constant tables above, which live as long as the
  // program, so a Combination can be copied freely and owns only its text.
  const Form *F;
  const Place *P;
  // Points to a table entry even when nothing follows the probe; test for an empty Text, not for
  // null.
  const Follower *Next;
};

/// Every form in every place it may stand, followed by every follower, with
/// every attribute prefix; the modifiers rotate through the cases so that
/// each pairs with every form and place without multiplying the count.
inline std::vector<Combination> combinations() {
  std::vector<Combination> Out;
  // Turn is declared outside the loops on purpose. If it restarted for each form or place, an
  // attribute prefix would meet the same modifiers every time.
  size_t NumModifiers = std::size(Modifiers), Turn = 0;
  for (const Form &F : Forms)
    for (const Place &P : Places) {
      // An enum body takes cases and also ordinary members. For an enum place the mask is 8 | 2 =
      // 10: "case probe" with Where 8 matches, and so does a function with Where 23, since 23 & 10
      // is 2. In a struct place the mask is 2, which keeps the cases out.
      unsigned Where = P.Kind == InEnum ? (InEnum | InType) : P.Kind;
      if (!(F.Where & Where))
        continue;
      // One form in one place gives 6 followers times 15 attribute prefixes, 90 cases. A form that
      // fits at file scope, in types, protocols and bodies stands in all 21 places and so adds
      // 1890. Another entry in either table multiplies the whole run.
      for (const Follower &Fo : Followers)
        for (const char *A : Attributes) {
          // The rotation moves on once per case. Since 15 attributes pass between two followers
          // and 15 mod 8 is 7, the same attribute meets a different modifier list with each of the
          // 6 followers. The increment is skipped for forms without modifiers.
          const char *M =
              F.TakesModifiers ? Modifiers[Turn++ % NumModifiers] : "";
          // The order of the pieces is what Place and Follower rely on: the follower goes between
          // After and Close. Starting with a std::string makes the whole chain string
          // concatenation instead of pointer arithmetic.
          Out.push_back({std::string(P.Before) + A + M + F.Text + P.After +
                             Fo.Text + P.Close,
                         &F, &P, &Fo});
        }
    }
  return Out;
}

//===----------------------------------------------------------------------===//
// Interfaces
//===----------------------------------------------------------------------===//

/// A declaration the generator wrote: where its first token starts, its kind
/// and the containers and '#if' clauses around it, outermost first.
struct ExpectedDecl {
  // A byte offset into GeneratedInterface::Text, past the indentation and past any doc comment
  // line. If the declaration starts with an attribute, the offset is that of the attribute.
  // Characters such as √ count as several bytes.
  size_t Offset;
  SyntaxKind Kind;
  // Each kind name is followed by a slash, the last one too. A member under an '#if' in a struct
  // at file scope has the names of SourceFile, StructDecl and IfConfigClause in that order. The
  // declaration's own kind is not part of it.
  std::string Path;
};

// A generated file with the answers a parser is expected to give for it. Offsets in Decls refer to
// Text, so changing Text afterwards makes them wrong.
struct GeneratedInterface {
  std::string Name;
  std::string Text;
  // In the order they were written, so offsets rise. Functions nested in the bodies of snippets,
  // such as "read" inside the "gauge" variable, are not recorded; a parsed tree can therefore hold
  // more declarations than this list.
  std::vector<ExpectedDecl> Decls;
};

/// The path of a node as ExpectedDecl::Path spells it.
inline std::string containerPath(const Syntax &Node) {
  // Filled from the inside out, because the walk goes up the tree, and reversed below when the
  // text is built.
  std::vector<std::string> Kinds;
  // Starting at the parent keeps the node's own kind out of its path. For a node with no parent
  // the result is an empty string.
  for (std::optional<Syntax> P = Node.parent(); P; P = P->parent())
    switch (P->kind()) {
    // These kinds must cover whatever InterfaceWriter pushes on its Path: the source file, the
    // kinds in Headers and the '#if' clause. A header of a new kind needs a case here as well, or
    // the parsed path would be shorter than the expected one.
    case SyntaxKind::SourceFile:
    case SyntaxKind::StructDecl:
    case SyntaxKind::ClassDecl:
    case SyntaxKind::ActorDecl:
    case SyntaxKind::EnumDecl:
    case SyntaxKind::ProtocolDecl:
    case SyntaxKind::ExtensionDecl:
    case SyntaxKind::IfConfigClause:
      Kinds.push_back(syntaxKindName(P->kind()).str());
      break;
    // Nodes between containers, such as lists and blocks, are passed over, so the path does not
    // depend on how many of them the tree has.
    default:
      break;
    }
  std::string Out;
  // Reverse iteration turns innermost first into outermost first, the order in which pathText()
  // writes its entries.
  for (auto It = Kinds.rbegin(); It != Kinds.rend(); ++It)
    Out += *It + "/";
  return Out;
}

// A fixed declaration for InterfaceWriter::leaf() to copy out. Kind must be the kind of the node
// that starts at the first byte of Text, since the two are recorded together as an ExpectedDecl.
struct Snippet {
  SyntaxKind Kind;
  // Must not end in a newline: write() adds the line's end itself and would leave stray
  // indentation after a final newline. Lines within the text carry only their indentation relative
  // to the declaration.
  const char *Text; // may span lines; "\n" is followed by the indentation
};

// Shortens the tables that follow and is undefined right after them, so that a macro with so short
// a name does not reach the code that includes this header. Letters K inside the string literals
// are not affected, as macros are not expanded there.
#define K(X) SyntaxKind::X
// clang-format off
/// File-scope declarations that are not types.
inline const Snippet TopLevel[] = {
    {K(ImportDecl), "import Mod.Sub"},
    {K(ImportDecl), "import struct Mod.Point"},
    {K(ImportDecl), "import func Mod.+"},
    {K(ImportDecl), "@_exported import Mod"},
    {K(ImportDecl), "@_implementationOnly import Hidden"},
    {K(ImportDecl), "@preconcurrency import Legacy"},
    {K(ImportDecl), "@_spi(Internal) import Mod"},
    {K(ImportDecl), "public import Mod"},
    {K(ImportDecl), "package import Mod"},
    {K(OperatorDecl), "infix operator <=> : ComparisonPrecedence"},
    {K(OperatorDecl), "prefix operator √"},
    {K(OperatorDecl), "postfix operator ++"},
    {K(OperatorDecl), "infix operator .. : RangeFormationPrecedence"},
    {K(OperatorDecl), "infix operator ~~"},
    {K(OperatorDecl), "infix operator <> : AdditionPrecedence, P, Q"},
    {K(ImportDecl), "import typealias Mod.Alias"},
    {K(ImportDecl), "import enum Mod.Kind"},
    {K(ImportDecl), "import protocol Mod.Proto"},
    {K(ImportDecl), "import class Mod.Object"},
    {K(ImportDecl), "import let Mod.constant"},
    {K(ImportDecl), "import var Mod.variable"},
    {K(PrecedenceGroupDecl), "precedencegroup PowerPrecedence { higherThan: MultiplicationPrecedence associativity: right }"},
    {K(PrecedenceGroupDecl), "precedencegroup Pipe {\n  higherThan: AdditionPrecedence, PowerPrecedence\n  lowerThan: MultiplicationPrecedence\n  associativity: none\n  assignment: true\n}"},
    {K(PrecedenceGroupDecl), "precedencegroup Empty {}"},
    {K(MacroDecl), "@freestanding(expression) public macro stringify<T>(_ v: T) -> (T, String) = #externalMacro(module: \"Impl\", type: \"StringifyMacro\")"},
    {K(MacroDecl), "@attached(member, names: named(init), arbitrary) public macro Init() = #externalMacro(module: \"Impl\", type: \"InitMacro\")"},
    {K(MacroDecl), "@attached(peer, names: prefixed(_), suffixed(Async))\n@attached(extension, conformances: Equatable, names: named(==))\npublic macro Both<T: P>(_ x: T.Type = T.self) = #externalMacro(module: \"Impl\", type: \"B\")"},
    {K(MacroDecl), "@freestanding(declaration, names: arbitrary) public macro decls(_ n: Int)"},
    {K(TypeAliasDecl), "public typealias Handle = UnsafeMutableRawPointer"},
    {K(TypeAliasDecl), "public typealias Pair<T> = (T, T)"},
    {K(TypeAliasDecl), "public typealias Callback<T> = @Sendable (Result<T, any Error>) async throws(E) -> Void"},
    {K(FunctionDecl), "@inlinable public func clamp<T: Comparable>(_ v: T, to r: ClosedRange<T>) -> T {\n  return v < r.lowerBound ? r.lowerBound : v > r.upperBound ? r.upperBound : v\n}"},
    {K(FunctionDecl), "@_alwaysEmitIntoClient public func describe(_ xs: [Int]) -> String {\n  let body = xs.map { \"\\($0)\" }.joined(separator: \", \")\n  return \"[\\(body)] (\\(xs.count) items)\"\n}"},
    {K(FunctionDecl), "public func zip<each T>(_ v: repeat each T) -> (repeat each T) where repeat each T: Sendable"},
    {K(FunctionDecl), "@discardableResult\npublic func run(_ f: @escaping @Sendable () async throws -> Void, priority: Priority? = nil) -> Task<Void, any Error>"},
    {K(FunctionDecl), "public func ==<T: Equatable>(a: Box<T>, b: Box<T>) -> Bool"},
    {K(FunctionDecl), "prefix public func √ (x: Double) -> Double"},
    {K(VariableDecl), "public let version: (major: Int, minor: Int) = (1, 0)"},
    {K(VariableDecl), "nonisolated(unsafe) public var sharedState: [String: any Sendable] = [:]"},
    {K(MacroExpansionDecl), "#warning(\"generated\")"},
    {K(PoundSourceLocation), "#sourceLocation(file: \"a.tovik\", line: 10)"},
    {K(PoundSourceLocation), "#sourceLocation()"},
};

/// Members of structs, classes, actors, enums and extensions.
inline const Snippet Members[] = {
    {K(VariableDecl), "public var x: Int32"},
    {K(VariableDecl), "public let id: UInt64"},
    {K(VariableDecl), "public private(set) var name: String"},
    {K(VariableDecl), "public var area: Double { get }"},
    {K(VariableDecl), "public var th: Int { get throws }"},
    {K(VariableDecl), "public var ta: Int { get async throws(E) }"},
    {K(VariableDecl), "public var rw: Int { get set }"},
    {K(VariableDecl), "public var mg: Int { mutating get nonmutating set }"},
    {K(VariableDecl), "public var (q1, q2): (Int, Int)"},
    {K(VariableDecl), "public var r1: Int, r2: Int"},
    {K(VariableDecl), "@inlinable public var isEmpty: Bool { get { count == 0 } }"},
    {K(VariableDecl), "public var value: Int { _read { yield x } _modify { yield &x } }"},
    {K(VariableDecl), "public var pointee: Int { unsafeAddress { p } unsafeMutableAddress { p } }"},
    {K(VariableDecl), "public var borrowed: Int { yielding borrow { yield x } yielding mutate { yield &x } }"},
    {K(VariableDecl), "@inlinable public var computed: Int {\n  @inline(__always) get { _storage }\n  set(newValue) { _storage = newValue }\n}"},
    {K(VariableDecl), "public var observed: Int = 0 { willSet { f() } didSet(old) { g(old) } }"},
    {K(VariableDecl), "public var initted: Int {\n  @storageRestrictions(initializes: x, accesses: y)\n  init(newValue) initializes(x) accesses(y) { x = newValue }\n  get { x }\n}"},
    {K(VariableDecl), "@Clamped(0...10) public var level = 5"},
    {K(VariableDecl), "@Mod.Wrapper public var wrapped: Int"},
    {K(VariableDecl), "nonisolated(unsafe) public static var counter = 0"},
    {K(VariableDecl), "public lazy var l: Int = { () -> Int in 1 }()"},
    {K(VariableDecl), "public weak var delegate: (any Delegate)?"},
    {K(VariableDecl), "public unowned(unsafe) var owner: Owner"},
    {K(VariableDecl), "public var implicit: Int { w * h }"},
    {K(VariableDecl), "public var tc = compute { $0 + 1 }"},
    {K(VariableDecl), "@objc(value) public dynamic var dyn: Int"},
    {K(VariableDecl), "public var d: Int { @available(*, deprecated) get set }"},
    {K(VariableDecl), "public static let shared: Self"},
    {K(VariableDecl), "@usableFromInline internal var _storage: Int"},
    {K(FunctionDecl), "public func f(in range: Range<Int>, for x: Int, default: Int)"},
    {K(FunctionDecl), "public func `default`()"},
    {K(FunctionDecl), "public func `empty input is rejected`(_: Int, `with space` x: Int, _ y: Item)"},
    {K(FunctionDecl), "public func `1st`(_: [Element])"},
    {K(FunctionDecl), "public func yield(_ x: Int) -> Int"},
    {K(FunctionDecl), "public func observe<Self>(_ s: Self, _ e: Element) where Self : Surface"},
    {K(VariableDecl), "@inlinable public var gauge: Int {\n  get {\n    func read() -> Int { 1 }\n    return yield(read())\n  }\n  set { func clamp(_ v: Element) -> Int { 0 } }\n}"},
    {K(InitializerDecl), "@inlinable public init(seed: Int) {\n  func mix(_ v: Int) -> Int { v }\n  let f = { func g() {} }\n  self.init(x: mix(seed))\n}"},
    {K(FunctionDecl), "public func k(_ values: Int..., body: () -> Void = {}, file: String = #file, line: UInt = #line)"},
    {K(FunctionDecl), "public func o(options: Set<Opt> = [.a, .b], x: Int = -1, y: Double = 1.5e3, z: [String: Int] = [:], w: Int = Int.max &- 1)"},
    {K(FunctionDecl), "public func m(x: sending V, k: _const Int, p: __owned P, s: borrowing S, c: consuming C, a: isolated A)"},
    {K(FunctionDecl), "public func q(_ f: @escaping @Sendable (T) throws(E) -> U, _ g: @convention(c) (Int32) -> Int32, _ h: @autoclosure () -> T)"},
    {K(FunctionDecl), "public func w(_ f: @isolated(any) @escaping () async -> Void, _ g: @escaping (() -> Int), _ h: @Sendable (Int))"},
    {K(FunctionDecl), "public func sa() -> some Collection<Int> & Sendable"},
    {K(FunctionDecl), "public func an(_ x: any P & Q, _ y: (any P)?, _ z: any P.Type) -> (any P).Type"},
    {K(FunctionDecl), "public func mt() -> P.Protocol"},
    {K(FunctionDecl), "public func ia() -> [4 of Int]"},
    {K(FunctionDecl), "public func vg() -> Vec<4, Float>"},
    {K(FunctionDecl), "public func nested() -> Array<Set<Int>>"},
    {K(FunctionDecl), "public func dict() -> Dictionary<K, V?>"},
    {K(FunctionDecl), "public func oo() -> Int??"},
    {K(FunctionDecl), "public func iuo() -> Int!"},
    {K(FunctionDecl), "public func tup() -> (x: Int, y: Int)"},
    {K(FunctionDecl), "public func fnt() -> (Int, String) -> Bool"},
    {K(FunctionDecl), "public func lay<T>(_ t: T) where T: _Trivial(64), T: ~Copyable"},
    {K(FunctionDecl), "public func ad<T>(x: T) async rethrows -> T where T: P & Q, T.Element == Int"},
    {K(FunctionDecl), "public func ae(_ x: inout Int) async throws(E) -> Int"},
    {K(FunctionDecl), "public func ak<T: ~Copyable>(_ t: consuming T)"},
    {K(FunctionDecl), "public func al<let N: Int>(_ v: Vec<N, Int>) where N == 4"},
    {K(FunctionDecl), "public func ao(_ fn: @convention(c) (UnsafeMutablePointer<Int8>?) -> Int32)"},
    {K(FunctionDecl), "public func y<T>(_: T.Type = T.self)"},
    {K(FunctionDecl), "public consuming func take() -> Element"},
    {K(FunctionDecl), "public borrowing func look() -> Int"},
    {K(FunctionDecl), "__consuming public func h()"},
    {K(FunctionDecl), "nonisolated public func ni()"},
    {K(FunctionDecl), "public nonisolated(nonsending) func nn() async"},
    {K(FunctionDecl), "public func u() -> dependsOn(x) T"},
    {K(FunctionDecl), "@objc(foo:) public func foo(_ x: Int)"},
    {K(FunctionDecl), "@_spi(Experimental) @available(FreeBSD 14, *) public func spiOnly()"},
    {K(FunctionDecl), "@available(*, unavailable, renamed: \"newName(_:)\")\npublic func oldName(_ x: Int)"},
    {K(FunctionDecl), "@available(FreeBSD, introduced: 12, deprecated: 13, obsoleted: 14, message: \"gone\")\n@available(tovik, obsoleted: 5.0)\npublic func gone()"},
    {K(FunctionDecl), "@available(FreeBSD 10.15.4, Linux 5.10, *)\n@backDeployed(before: FreeBSD 14.0, tovik 6.0)\npublic func bd() -> Int { 1 }"},
    {K(FunctionDecl), "@_specialize(exported: true, kind: full, availability: FreeBSD 14, *; where T == Int, U: P)\n@_effects(readonly) public func spec<T, U>(_ t: T, _ u: U)"},
    {K(FunctionDecl), "@_implements(P, f(_:)) @_dynamicReplacement(for: f(_:)) public func impl(_ x: Int)"},
    {K(FunctionDecl), "@differentiable(reverse, wrt: (x, y) where T: Differentiable)\n@derivative(of: Mod.f, wrt: x)\npublic func diff(_ x: T, _ y: T) -> T"},
    {K(FunctionDecl), "@abi(func oldName(_ x: Int) -> Int)\n@_documentation(visibility: internal)\npublic func newName(_ x: Int) -> Int"},
    {K(FunctionDecl), "@_unavailableFromAsync(message: \"no\") @_semantics(\"x\") @inline(never) @_optimize(none) public func sync()"},
    {K(FunctionDecl), "@lifetime(borrow x) @_lifetime(copy x) public func span(_ x: borrowing S) -> Span<Int>"},
    {K(FunctionDecl), "@_originallyDefinedIn(module: \"Old\", FreeBSD 13) @_silgen_name(\"x\") @_cdecl(\"c\") public func moved()"},
    {K(FunctionDecl), "@_expose(Cxx, \"name\") @_private(sourceFile: \"a.tovik\") @_opaqueReturnTypeOf(\"$s1M\", 0) public func odd()"},
    {K(FunctionDecl), "public static func == (lhs: Self, rhs: Self) -> Bool"},
    {K(FunctionDecl), "public static func < (lhs: Self, rhs: Self) -> Bool"},
    {K(FunctionDecl), "public static func ..< (lhs: Self, rhs: Self) -> Range<Self>"},
    {K(FunctionDecl), "prefix public static func ... (rhs: Self) -> PartialRangeFrom<Self>"},
    {K(FunctionDecl), "postfix public static func ++ (a: inout Self)"},
    {K(FunctionDecl), "public static func ?? (lhs: Self?, rhs: @autoclosure () throws -> Self) rethrows -> Self"},
    {K(FunctionDecl), "public static func <<<T>(lhs: Self, rhs: T) -> Self"},
    {K(FunctionDecl), "public static func ~= (pattern: Self, value: Self) -> Bool"},
    {K(InitializerDecl), "public init()"},
    {K(InitializerDecl), "public init?(rawValue: Int)"},
    {K(InitializerDecl), "public init!(other: Int) throws"},
    {K(InitializerDecl), "@inlinable public init(x: Int) { self.init(y: x) }"},
    {K(InitializerDecl), "@objc(initWithX:y:) public convenience init(x: Int, y: Int)"},
    {K(InitializerDecl), "public init<S: Sequence>(_ s: S) where S.Element == Int"},
    {K(InitializerDecl), "public init(from decoder: any Decoder) throws"},
    {K(DeinitializerDecl), "deinit"},
    {K(DeinitializerDecl), "@inlinable deinit {}"},
    {K(SubscriptDecl), "public subscript(i: Int) -> Element { get set }"},
    {K(SubscriptDecl), "public subscript(_ i: Int, default d: Int) -> Int { get }"},
    {K(SubscriptDecl), "public subscript<T>(dynamicMember keyPath: KeyPath<T, Int>) -> Int { get }"},
    {K(SubscriptDecl), "public static subscript(i: Int) -> Int { get }"},
    {K(SubscriptDecl), "@inlinable public subscript(i: Int) -> Int {\n  get { return storage[i] }\n  nonmutating set { storage[i] = newValue }\n}"},
    {K(VariableDecl), "public _const let c = 1"},
    {K(VariableDecl), "_compilerInitialized public let ci: Int"},
    {K(FunctionDecl), "distributed public func remote() async throws"},
    {K(DeinitializerDecl), "isolated deinit async"},
    {K(VariableDecl), "public var rm: Int { read { yield x } modify { yield &x } }"},
    {K(VariableDecl), "public var ow: Int { addressWithOwner mutableAddressWithNativeOwner }"},
    {K(VariableDecl), "public var wv: Int = 0 { willSet(newValue) { f(newValue) } didSet { } }"},
    {K(FunctionDecl), "public func legacy<T where T: P>(_ t: T) where T: _NativeClass"},
    {K(FunctionDecl), "public func conv(_ f: @convention(c, cType: \"void (*)(int)\") (Int32) -> Void, _ g: @convention(witness_method: P) (T) -> Void)"},
    {K(FunctionDecl), "public func nn(_ f: nonisolated(nonsending) () async -> Void, _ p: Int.Protocol, _ q: [_] = [], _ r: (repeat each T))"},
    {K(FunctionDecl), "public func dep(_ x: borrowing S) -> dependsOn(scoped x) S"},
    {K(FunctionDecl), "@_specialize(exported: false, kind: partial, spi: S, spiModule: M, target: other(_:), where T: _Trivial(32))\n@_effects(escaping x => y) @_documentation(metadata: \"m\") public func detail<T>(_ x: T)"},
    {K(FunctionDecl), "@differentiable(reverse) @transpose(of: g, wrt: 0) @_implements(P, ==(_:_:)) public func tr(_ x: T) -> T"},
    {K(FunctionDecl),
     "@inlinable public mutating func statements() -> Int {\n"
     "  guard let self else { return 0 }\n"
     "  let pair = (1, 2), first = pair.0\n"
     "  let c = { [unowned(safe) self, weak w = other] in self.f(w) }\n"
     "  let k = \\[Int].count, k2 = \\Self.[0], k3 = \\.self\n"
     "  let m = _move x, b = _borrow y, n = Array<_>()\n"
     "  let v = if first > 0 { then first } else { 0 }\n"
     "  yield &first\n"
     "  return v\n"
     "}"},
    {K(FunctionDecl), "public func decode<T>(_ t: T.Type) throws -> T where T : Tovik.Decodable, T : Tovik.Sendable"},
    {K(VariableDecl), "@_hasStorage @_hasInitialValue public var stored: Tovik.Int { get set }"},
    {K(InitializerDecl), "@objc override dynamic public init()"},
    {K(TypeAliasDecl), "public typealias Element = Int"},
    {K(TypeAliasDecl), "public typealias Index = Array<Element>.Index"},
    {K(MacroExpansionDecl), "#decls(3)"},
    {K(FunctionDecl),
     "@inlinable public func body(_ xs: [Int], k: K?) async throws -> Int {\n"
     "  let v = if c { 1 } else { 2 }\n"
     "  var total = 0\n"
     "  for x in xs where x > 0 { total += x }\n"
     "  for case let .some(y) in opts { _ = y }\n"
     "  for try await line in lines { print(line) }\n"
     "  guard let k = k, k.isValid, case .a(let n) = k.kind else { throw E.bad }\n"
     "  if #available(FreeBSD 14, *) { f() } else if #unavailable(Linux 5) { g() }\n"
     "  while let line = read() { print(\"\\(line) and \\(f(\"b\\(c)\"))\") }\n"
     "  repeat { total -= 1 } while total > 10\n"
     "  return total\n"
     "}"},
    {K(FunctionDecl),
     "@inlinable public func cases(_ k: Kind) -> Int {\n"
     "  switch k {\n"
     "  case .a(let x), .b(let x) where x > 1: return x\n"
     "  case let .pair(a, b): return a + b\n"
     "  case is Int: break\n"
     "  case let n as Int: return n\n"
     "  case (0, _): fallthrough\n"
     "  case 0..<10: break\n"
     "  case let x?: break\n"
     "  #if DEBUG\n"
     "  case .debug: print(\"d\")\n"
     "  #endif\n"
     "  @unknown default: fatalError()\n"
     "  }\n"
     "  return switch k { case .a: 1 default: 0 }\n"
     "}"},
    {K(FunctionDecl),
     "@inlinable public func errors() throws -> Int {\n"
     "  do {\n"
     "    try f()\n"
     "  } catch let e as MyError where e.code == 1 {\n"
     "    print(e)\n"
     "  } catch MyError.bad, MyError.worse {\n"
     "  } catch {\n"
     "    throw error\n"
     "  }\n"
     "  do throws(MyError) { try g() } catch { }\n"
     "  defer { cleanup() }\n"
     "  return try? await load() ?? 0\n"
     "}"},
    {K(FunctionDecl),
     "@inlinable public func exprs<T>(_ t: T) -> Bool where T: Equatable {\n"
     "  let c = { [weak self, n = count] in self?.run(n) }\n"
     "  let d = { (a: Int, b: Int) -> Bool in a < b }\n"
     "  let e = { @Sendable (v) async throws -> Int in try await g(v) }\n"
     "  let m = xs.map { $0 * 2 }.filter { $0 > 1 }\n"
     "  let t2 = task { a() } onCancel: { b() }\n"
     "  let kp = \\S.items[0].name\n"
     "  let kp2 = \\.items?.first!.count\n"
     "  let names = xs.map(\\.name)\n"
     "  let w = v as? Int, w2 = v as! Int, w3 = v is String\n"
     "  let z = a?.b?.c(), z2 = x!.y, z3: S = .init(x: 1)\n"
     "  let dict = [String: Int](), sz = MemoryLayout<T>.size, ty = Int.self\n"
     "  let st = #stringify(a + b), pk = (repeat each values)\n"
     "  let cm = consume x, cp = copy x\n"
     "  let ml = \"\"\"\n"
     "    multi \"line\" \\(x)\n"
     "    text\\\n"
     "    joined\n"
     "    \"\"\"\n"
     "  let raw = #\"raw \\(not) \\#(yes) \"quoted\"\"#\n"
     "  let re = #/a+b/#, re2 = /[a-z]+/\n"
     "  let big = 0x1F_FF + 0b1010 + 0o17 + 1_000 + 0x1.8p1\n"
     "  let r = xs[1...] + xs[..<3], so = xs.sorted(by: <), sum = xs.reduce(0, +)\n"
     "  let chain = builder\n"
     "    #if DEBUG\n"
     "    .verbose()\n"
     "    #endif\n"
     "    .build()\n"
     "  f(a < b, c > d)\n"
     "  outer: for x in xs { for y in ys { if x == y { continue outer } } }\n"
     "  async let aa = f()\n"
     "  unsafe self.draw(p)\n"
     "  withUnsafePointer(to: &x) { p in print(p) }\n"
     "  Task { @MainActor in update() }\n"
     "  let cast = t as Any as? T, sel = #selector(f(_:)), fl = #file + #function\n"
     "  return cast != nil && !xs.isEmpty || xs.contains(where: { $0 > 1 }) ? true : false\n"
     "}"},
    {K(FunctionDecl),
     "@_transparent public consuming func finish() {\n"
     "  #if os(Linux)\n"
     "  Builtin.unreachable()\n"
     "  #elseif DEBUG\n"
     "  precondition(x > 0, \"msg\")\n"
     "  #endif\n"
     "  discard self\n"
     "}"},
};

/// Protocol requirements.
inline const Snippet Requirements[] = {
    {K(AssociatedTypeDecl), "associatedtype Element"},
    {K(AssociatedTypeDecl), "associatedtype Index: Comparable = Int where Index: Hashable"},
    {K(AssociatedTypeDecl), "associatedtype Sub: Container = Self where Sub.Element == Element"},
    {K(AssociatedTypeDecl), "associatedtype Stream: AsyncSequence & Sendable"},
    {K(VariableDecl), "var count: Int { get }"},
    {K(VariableDecl), "var first: Element? { get set }"},
    {K(VariableDecl), "var items: [Element] { get async throws }"},
    {K(VariableDecl), "var x: Int { mutating get nonmutating set }"},
    {K(VariableDecl), "static var shared: Self { get }"},
    {K(FunctionDecl), "func f()"},
    {K(FunctionDecl), "mutating func g(_ x: inout Int) -> Self"},
    {K(FunctionDecl), "static func make() -> Self"},
    {K(FunctionDecl), "func t() throws(MyError) -> Int"},
    {K(FunctionDecl), "func r(_ f: () throws -> Void) rethrows"},
    {K(FunctionDecl), "func a() async -> Int"},
    {K(FunctionDecl), "@objc optional func h()"},
    {K(FunctionDecl), "@discardableResult func push(_ e: Element) -> Int"},
    {K(FunctionDecl), "static func == (lhs: Self, rhs: Self) -> Bool"},
    {K(InitializerDecl), "init()"},
    {K(InitializerDecl), "init?(raw: Int)"},
    {K(InitializerDecl), "init!(other: Int) throws"},
    {K(SubscriptDecl), "subscript(i: Int) -> Element { get }"},
    {K(SubscriptDecl), "subscript<T>(key k: T) -> Element? { get set }"},
    {K(TypeAliasDecl), "typealias Pair = (Element, Element)"},
};

/// Enum cases.
inline const Snippet Cases[] = {
    {K(EnumCaseDecl), "case a, b"},
    {K(EnumCaseDecl), "case c(Int, label: String = \"\")"},
    {K(EnumCaseDecl), "indirect case node(Node, Node)"},
    {K(EnumCaseDecl), "@available(*, deprecated) case old"},
    {K(EnumCaseDecl), "case f(_ x: Int, y: Int)"},
    {K(EnumCaseDecl), "case g(() -> Void, [String: Int]?)"},
};

/// Type headers: "%" stands for the type's name.
struct Header {
  // Also decides what the body may contain, because nominal() passes it on to items() as the
  // container kind.
  SyntaxKind Kind;
  // Every '%' is replaced, so the character cannot be used for anything else in a header. With the
  // name T7, "extension Mod.Outer.%" becomes "extension Mod.Outer.T7" before the brace is added.
  const char *Text; // before " {"
};
// Picked with equal chance, so the number of rows per kind sets how often that kind turns up.
// Extension rows are used only at file scope; elsewhere nominal() writes a leaf instead.
inline const Header Headers[] = {
    {K(StructDecl), "public struct %"},
    {K(StructDecl), "@frozen public struct %<Element> : Tovik.Hashable, Tovik.Sendable where Element : Tovik.Hashable"},
    {K(ClassDecl), "@_hasMissingDesignatedInitializers @_Concurrency.MainActor(unsafe) open class % : Base.Object"},
    {K(StructDecl), "@frozen public struct %<T>: Hashable, Sendable where T: Hashable"},
    {K(StructDecl), "public struct %<let N: Int, Element>: ~Copyable where Element: ~Copyable"},
    {K(StructDecl), "@_spi(X) @available(FreeBSD 14, *)\npublic struct %: ~Escapable"},
    {K(ClassDecl), "open class %: Base, @unchecked Sendable"},
    {K(ClassDecl), "@MainActor public final class %: Base, @retroactive P, @preconcurrency Q"},
    {K(ClassDecl), "@objc(TKThing) @objcMembers open class %"},
    {K(ActorDecl), "public actor %: @MainActor Delegate"},
    {K(ActorDecl), "public distributed actor %"},
    {K(EnumDecl), "public enum %: Int, Sendable"},
    {K(EnumDecl), "public indirect enum %<T>"},
    {K(EnumDecl), "@frozen public enum %: String, CaseIterable"},
    {K(ProtocolDecl), "public protocol %<Element>: AnyObject, Sendable"},
    {K(ProtocolDecl), "public protocol %: class"},
    {K(ProtocolDecl), "@_marker public protocol %"},
    {K(ExtensionDecl), "extension %: P where T == Int"},
    {K(ExtensionDecl), "extension Mod.Outer.%"},
    {K(ExtensionDecl), "@available(*, unavailable)\nextension %: @unchecked Sendable"},
    {K(ExtensionDecl), "extension Array<%>"},
    {K(ExtensionDecl), "extension [%]"},
};
// clang-format on
#undef K

// Each condition is one line, written straight after "#if " or "#elseif ". None is evaluated here:
// every clause gets content and every declaration in it is expected in the tree, whichever
// condition would hold.
inline const char *const Conditions[] = {
    "compiler(>=5.3) && $NonescapableTypes",
    "os(FreeBSD) || os(Linux)",
    "canImport(Mod, _version: 1.2.3)",
    "canImport(Mod, _underlyingVersion: 4)",
    "!DEBUG",
    "hasFeature(Isolation) && hasAttribute(retroactive)",
    "arch(x86_64) || arch(arm64)",
    "tovik(<6.0)",
    "targetEnvironment(simulator)",
    "_pointerBitWidth(_64) && _endian(little)",
    "_compiler_version(\"5.9.1\")",
    "$Macros",
    "_hasAtomicBitWidth(_64) && !(os(Linux) || arch(i386))",
};

/// Writes one interface per seed; the same seed gives the same file.
class InterfaceWriter {
  // The only source of variation. Each draw advances it, so adding, removing or reordering a draw
  // changes everything written after that point for the same seed.
  uint64_t State;
  GeneratedInterface Out;
  // ifChain() and nominal() push one entry before writing their contents and pop it afterwards. An
  // unmatched push would give every later declaration a wrong expected path.
  std::vector<std::string> Path; // container and clause kinds, outermost first
  // Shared by types and composed members and incremented before use, so no number is given out
  // twice in a file: a type T1 may be followed by a function made2.
  unsigned Names = 0;

  // Returns a value from 0 to N - 1. N must not be zero, as it is the divisor.
  unsigned next(unsigned N) {
    // Unsigned arithmetic wraps modulo 2 to the 64th, which is well defined and is the modulus of
    // this generator.
    State = State * 6364136223846793005ULL + 1442695040888963407ULL;
    // Uses the top 31 bits. With a power of two as modulus the low bits repeat after very few
    // steps, the lowest one simply alternating, so taking the remainder of the raw state would
    // make small choices follow a pattern.
    return unsigned((State >> 33) % N);
  }
  // True for draws below Percent: chance(15) holds for 0 to 14 out of 0 to 99. It takes one step
  // of the state whether the answer is true or false.
  bool chance(unsigned Percent) { return next(100) < Percent; }

  // Must spell a path exactly as containerPath() does for the parsed node, since the two are meant
  // to be compared. Path is already outermost first, so nothing is reversed here.
  std::string pathText() const {
    std::string S;
    for (const std::string &P : Path)
      S += P + "/";
    return S;
  }

  /// Writes Text at the given depth: every line indented, a doc comment
  /// now and then; records the declaration that starts it.
  void write(const char *Text, SyntaxKind Kind, unsigned Depth) {
    std::string Indent(2 * Depth, ' ');
    // The doc comment goes out before the offset is taken, so it counts as leading text and not as
    // the start of the declaration.
    if (chance(15))
      Out.Text += Indent + "/// Documented.\n";
    Out.Text += Indent;
    // Recorded after the indentation. At depth 2 with 100 bytes written, the offset is 104; with a
    // doc comment line, 4 + 16 bytes more come first and it is 124. Moving this line above the
    // indentation would make it point at blanks.
    Out.Decls.push_back({Out.Text.size(), Kind, pathText()});
    for (const char *C = Text; *C; ++C) {
      Out.Text += *C;
      // The indentation is added after every newline, also inside a multi-line string literal. Its
      // content and its closing quotes shift by the same amount, so their relative position is
      // kept.
      if (*C == '\n')
        Out.Text += Indent;
    }
    // The newline ends the item in both branches, which lets the next item begin with its own
    // indentation.
    Out.Text += chance(10) ? " // trailing\n" : "\n";
  }

  // The table's size is deduced from its type, so rows can be added without changing a count. The
  // result refers to the table itself, which lets leaf() keep its address.
  template <size_t N> const Snippet &pick(const Snippet (&Table)[N]) {
    return Table[next(N)];
  }

  /// Items of a container of kind Container (SourceFile, a type kind).
  void items(SyntaxKind Container, unsigned Depth, unsigned Count,
             unsigned Nesting) {
    for (unsigned I = 0; I < Count; ++I) {
      // One roll picks the kind of item: 0 to 11 an '#if' chain, 12 to 26 a nested type, the rest
      // a leaf. A roll of 20 gives a type inside a struct but a leaf inside a protocol. Chains and
      // types both use up Nesting; at 4 only leaves are left, which is what ends the recursion.
      unsigned Roll = next(100);
      if (Roll < 12 && Nesting < 4)
        ifChain(Container, Depth, Nesting + 1);
      else if (Roll < 27 && Nesting < 4 &&
               Container != SyntaxKind::ProtocolDecl)
        nominal(Container, Depth, Nesting + 1);
      else
        leaf(Container, Depth);
    }
  }

  // The counterpart of pick() for tables of strings. Repeating an entry in such a table raises its
  // chance.
  template <size_t N> const char *word(const char *const (&Table)[N]) {
    return Table[next(N)];
  }

  /// A type of the grammar, nested up to Depth levels.
  std::string type(unsigned Depth) {
    // Names such as T, Mod.Point or Vec need not be declared in the generated file; the texts are
    // made to parse, not to type-check.
    static const char *const Leaves[] = {
        "Int",          "Mod.Point",
        "Self",         "Any",
        "String",       "T",
        "Self.Element", "UnsafeMutablePointer<Int8>?",
        "Never",        "Void",
        "Tovik.Int",    "[4 of Int]",
        "Vec<4, Float>"};
    // Every recursive call below passes Depth - 1, so this branch ends the recursion.
    if (Depth == 0)
      return word(Leaves);
    unsigned D = Depth - 1;
    switch (next(18)) {
    case 0:
      return "Array<" + type(D) + ">";
    case 1:
      return "[" + type(D) + "]";
    case 2:
      return "[" + type(D) + ": " + type(D) + "]";
    case 3:
      // The suffix is appended to the text as it stands: if the inner type came out as "(Int) ->
      // Self", the result is "(Int) -> Self?", with the mark behind the last piece. Case 16 adds
      // parentheses to put it behind the whole type.
      return type(D) + "?";
    case 4:
      return "(" + type(D) + ", " + type(D) + ")";
    case 5:
      return "(x: " + type(D) + ", y: " + type(D) + ")";
    case 6:
      return "(" + type(D) + ") -> " + type(D);
    case 7:
      return "(" + type(D) + ") async throws -> " + type(D);
    case 8:
      return "@Sendable (" + type(D) + ") throws(E) -> sending " + type(D);
    case 9:
      return "some Collection<" + type(D) + ">";
    case 10:
      return "any P & Q";
    case 11:
      return "(any P).Type";
    case 12:
      return "Dictionary<String, " + type(D) + "?>";
    case 13:
      // Writes two closing angle brackets side by side, which a lexer could take for a single
      // operator.
      return "Set<Set<" + type(D) + ">>";
    case 14:
      return "Result<" + type(D) + ", any Error>";
    case 15:
      return "Mod.Box<" + type(D) + ">.Element";
    case 16:
      return "(" + type(D) + ")?";
    default:
      return type(D) + ".Type";
    }
  }

  /// An expression of the grammar, nested up to Depth levels. Effects and
  /// casts are parenthesised where an operator could follow them, and the
  /// result is written after "= " or inside brackets, so a '(' or '.' at its
  /// start never joins a previous line.
  std::string expr(unsigned Depth) {
    // Read without the C++ escapes, the string entries are "s", the raw string #"r\(x)"# and "a\(x
    // + 1)b", so interpolation shows up even at the lowest level.
    static const char *const Leaves[] = {
        "0",        "-1",  "1.5e3", "0x1F_FF",      "\"s\"",
        "true",     "nil", "x",     "self.x",       "#file",
        "Int.max",  "$0",  "count", "#\"r\\(x)\"#", "\"a\\(x + 1)b\"",
        "Self.zero"};
    if (Depth == 0)
      return word(Leaves);
    unsigned D = Depth - 1;
    // Draws from 0 to 25, where 25 is the default branch. A new case needs a larger number here,
    // or it is never reached.
    switch (next(26)) {
    case 0:
      return "f(" + expr(D) + ", label: " + expr(D) + ")";
    case 1:
      return expr(D) + ".member";
    case 2:
      return expr(D) + "?.member";
    case 3:
      return expr(D) + "![" + expr(D) + "]";
    case 4:
      // The type is one level deep at most, whatever depth the expression has, which keeps casts
      // from growing in two directions.
      return "(" + expr(D) + " as? " + type(1) + ")";
    case 5:
      return "(" + expr(D) + " is " + type(1) + ")";
    case 6:
      return expr(D) + " ? " + expr(D) + " : " + expr(D);
    case 7:
      return expr(D) + " + " + expr(D) + " * " + expr(D);
    case 8:
      // The operator touches the operand. With the leaf "-1" this gives "--1", which must still
      // read as one expression.
      return "-" + expr(D);
    case 9:
      return "!" + expr(D);
    case 10:
      return "xs.map { $0 + " + expr(D) + " }";
    case 11:
      return "xs.reduce(0) { a, b in a + b * " + expr(D) + " }";
    case 12:
      return "(try? " + expr(D) + ")";
    case 13:
      return "(await " + expr(D) + ")";
    case 14:
      return expr(D) + " ?? " + expr(D);
    case 15:
      return expr(D) + " ..< " + expr(D);
    case 16:
      return expr(D) + " == " + expr(D) + " && " + expr(D) + " < " + expr(D);
    case 17:
      return "Self(" + expr(D) + ")";
    case 18:
      return "T.make(x: " + expr(D) + ", ys: [" + expr(D) + ", " + expr(D) +
             "])";
    case 19:
      return "\\Mod.Point.x";
    case 20:
      // The inner expression may contain a string itself, so quotes can stand inside quotes: "v:
      // \("s")" is one of the results.
      return "\"v: \\(" + expr(D) + ")\"";
    case 21:
      return "Array<" + type(1) + ">(" + expr(D) + ")";
    case 22:
      return "g(&x, { (a: Int) -> Int in a })";
    case 23:
      // A call with a trailing closure. This shape is why statements() puts parentheses around
      // expressions that come before a block.
      return "h(" + expr(D) + ") { " + expr(D) + " }";
    case 24:
      return "d[\"k\", default: " + expr(D) + "]";
    default:
      return "xs.first(where: { $0 > " + expr(D) + " })!";
    }
  }

  /// Statements of an inlinable body, one per line at the given indent.
  std::string statements(unsigned Depth, const std::string &Indent) {
    std::string Out;
    // From 1 to 4, never 0, so a block or a switch case built from the result has at least one
    // statement.
    unsigned Count = 1 + next(4);
    for (unsigned I = 0; I < Count; ++I) {
      Out += Indent;
      // At depth 0 only the first four cases can be drawn, none of which contains further
      // statements, so the recursion stops there. composed() starts at depth 2, which allows two
      // levels of nested blocks.
      switch (Depth ? next(10) : next(4)) {
      case 0:
        // The index keeps names apart within one block. Nested blocks count from 0 again, so an
        // inner v0 may shadow an outer one.
        Out += "let v" + std::to_string(I) + " = " + expr(2);
        break;
      case 1:
        Out += "var w" + std::to_string(I) + ": " + type(1) + " = " + expr(2);
        break;
      case 2:
        Out += "_ = " + expr(3);
        break;
      case 3:
        Out += "x = " + expr(2);
        break;
      case 4:
        // The parentheses keep a brace that belongs to the condition, as in "xs.map { $0 + 1 }",
        // apart from the brace that opens the block. The for and switch cases below use them in
        // the same way.
        Out += "if (" + expr(2) + ") {\n" +
               statements(Depth - 1, Indent + "  ") + Indent + "} else {\n" +
               statements(Depth - 1, Indent + "  ") + Indent + "}";
        break;
      case 5:
        Out += "guard let y = (" + expr(2) + ") else { return }";
        break;
      case 6:
        Out += "for v in (" + expr(2) + ") where v > 0 {\n" +
               statements(Depth - 1, Indent + "  ") + Indent + "}";
        break;
      case 7:
        // The case label stands at the indentation of the switch and its statements one step
        // deeper. Their final newline puts "default:" on a line of its own.
        Out += "switch (" + expr(1) + ") {\n" + Indent +
               "case .a, .b(let z):\n" + statements(Depth - 1, Indent + "  ") +
               Indent + "default:\n" + Indent + "  break\n" + Indent + "}";
        break;
      case 8:
        Out += "do {\n" + Indent + "  try f(" + expr(1) + ")\n" + Indent +
               "} catch let e as E {\n" + statements(Depth - 1, Indent + "  ") +
               Indent + "}";
        break;
      default:
        Out += "defer { _ = " + expr(1) + " }";
        break;
      }
      // Added here for every kind of statement, so the cases above leave their own last line open.
      Out += "\n";
    }
    return Out;
  }

  std::string parameters() {
    static const char *const Names[] = {
        "x", "_ x", "in range", "for key", "default d", "async", "_ values"};
    // Three of the ten entries are empty, so about three parameters in ten have no specifier. The
    // two that start with '@' are recognised by that character below, and a new '@' entry would be
    // treated the same way.
    static const char *const Specifiers[] = {
        "",           "",
        "",           "inout ",
        "borrowing ", "consuming ",
        "sending ",   "__owned ",
        "@escaping ", "@autoclosure @escaping "};
    std::string Out = "(";
    // From 0 to 3 parameters; with none the result is "()".
    unsigned Count = next(4);
    for (unsigned I = 0; I < Count; ++I) {
      if (I)
        Out += ", ";
      if (chance(10))
        Out += "@ViewBuilder ";
      // The index is attached to the last word, which keeps the names in one list apart: "_ x" as
      // the second parameter becomes "_ x1: " and "in range" as the first becomes "in range0: ".
      Out += std::string(word(Names)) + std::to_string(I) + ": ";
      const char *Spec = word(Specifiers);
      // The closure attributes are followed by a function type, "() -> " and a result, since they
      // apply to functions. The other specifiers take a type of whatever shape comes out.
      if (*Spec == '@')
        Out += std::string(Spec) + "() -> " + type(1);
      else
        Out += Spec + type(2);
      // A parameter is variadic or has a default value, not both. The second draw happens only if
      // the first fails, so about 25 in 100 parameters get a default.
      if (chance(15))
        Out += "...";
      else if (chance(30))
        Out += " = " + expr(2);
    }
    return Out + ")";
  }

  /// A function, initializer, subscript or variable made from the
  /// generators above, with or without an inlinable body.
  void composed(unsigned Depth, bool Requirement) {
    // The empty entries are repeated to make plain declarations more common: two draws in seven
    // give no attribute. Each other entry ends in a space or a newline, as "public " or the
    // keyword follows directly.
    static const char *const Attrs[] = {
        "",
        "",
        "@inlinable ",
        "@discardableResult\n",
        "@available(FreeBSD 13.2, *)\n@_spi(X) ",
        "@_alwaysEmitIntoClient ",
        "@available(*, deprecated, message: \"m\") "};
    static const char *const Effects[] = {
        "",          "", " async", " throws", " rethrows", " async throws",
        " throws(E)"};
    static const char *const Wheres[] = {"", "", " where T: P",
                                         " where T: P & Q, T.Element == Int"};
    std::string Indent(2 * Depth, ' ');
    std::string Attr = Requirement ? "" : word(Attrs);
    // A requirement has no body, and the check comes first so that no draw is made for one.
    bool Body = !Requirement && chance(50);
    std::string Text = Attr + (Requirement ? "" : "public ");
    SyntaxKind Kind;
    switch (next(5)) {
    // Two of the five numbers lead to functions, which makes them twice as frequent as each of the
    // other three kinds.
    case 0:
    case 1:
      Kind = SyntaxKind::FunctionDecl;
      Text += "func made" + std::to_string(++Names) + "<T>" + parameters() +
              word(Effects) + (chance(70) ? " -> " + type(2) : "") +
              word(Wheres);
      break;
    case 2:
      Kind = SyntaxKind::InitializerDecl;
      // Uses no number from Names, because an initializer has no name of its own.
      Text += std::string(chance(30) ? "init?" : "init") + parameters() +
              word(Effects);
      break;
    case 3:
      Kind = SyntaxKind::SubscriptDecl;
      Text += "subscript" + parameters() + " -> " + type(2);
      // Without a body the subscript needs its accessors listed here. With one, the block is added
      // further down, and writing both would give it two.
      if (!Body)
        Text += chance(50) ? " { get }" : " { get set }";
      break;
    default:
      Kind = SyntaxKind::VariableDecl;
      Text += "var made" + std::to_string(++Names) + ": " + type(2);
      // A variable ends in one of four ways: accessors only for a requirement, an initial value or
      // "{ get }" when it has no body, or the getter appended below when it has one.
      if (Requirement)
        Text += chance(50) ? " { get }" : " { get set }";
      else if (!Body && chance(40))
        Text += " = " + expr(3);
      else if (!Body)
        Text += " { get }";
      break;
    }
    // Functions and initializers that skip this stay bare signatures.
    if (Body) {
      // Subscripts and variables need a getter around the statements, so these are indented by
      // four spaces and followed by a return. The others hold them directly, two spaces deep.
      if (Kind == SyntaxKind::SubscriptDecl || Kind == SyntaxKind::VariableDecl)
        Text += " {\n  get {\n" + statements(2, "    ") + "    return " +
                expr(2) + "\n  }\n}";
      else
        Text += " {\n" + statements(2, "  ") + "}";
    }
    // The text is copied during the call, so handing over a pointer into the local string is fine.
    write(Text.c_str(), Kind, Depth);
  }

  void leaf(SyntaxKind Container, unsigned Depth) {
    // Composed members appear only inside types. At file scope the first test fails and no draw is
    // made.
    if (Container != SyntaxKind::SourceFile && chance(30)) {
      composed(Depth, Container == SyntaxKind::ProtocolDecl);
      return;
    }
    const Snippet *S;
    // The container decides which table is valid: requirements have no bodies, and top-level
    // snippets such as imports may not stand in a type. Struct, class, actor and extension share
    // the default branch.
    switch (Container) {
    case SyntaxKind::SourceFile:
      S = &pick(TopLevel);
      break;
    case SyntaxKind::ProtocolDecl:
      S = &pick(Requirements);
      break;
    case SyntaxKind::EnumDecl:
      // After the 30 in 100 that are composed, an enum gets cases for 28 in 100 leaves and
      // ordinary members for the remaining 42.
      S = chance(40) ? &pick(Cases) : &pick(Members);
      break;
    default:
      S = &pick(Members);
      break;
    }
    write(S->Text, S->Kind, Depth);
  }

  void ifChain(SyntaxKind Container, unsigned Depth, unsigned Nesting) {
    std::string Indent(2 * Depth, ' ');
    // From 1 to 3 clauses in the chain.
    unsigned Clauses = 1 + next(3);
    for (unsigned C = 0; C < Clauses; ++C) {
      // "#else" can only be the last clause and never the first. With one clause the first test
      // fails; with three, only C = 2 gets as far as the draw. This keeps a chain from continuing
      // after its "#else".
      bool Else = C > 0 && C + 1 == Clauses && chance(50);
      Out.Text += Indent + (C == 0 ? "#if " : Else ? "#else" : "#elseif ");
      if (!Else)
        Out.Text += Conditions[next(std::size(Conditions))];
      Out.Text += "\n";
      // Pushed and popped per clause, not per chain, so that clauses of one chain are siblings and
      // do not appear nested in each other's paths.
      Path.push_back(syntaxKindName(SyntaxKind::IfConfigClause).str());
      // Passes the container and the depth through unchanged: the clause's content is chosen for
      // the enclosing type and indented like the directive itself. One or two items are written,
      // so no clause is empty.
      items(Container, Depth, 1 + next(2), Nesting);
      Path.pop_back();
    }
    Out.Text += Indent + "#endif\n";
  }

  void nominal(SyntaxKind Container, unsigned Depth, unsigned Nesting) {
    const Header &H = Headers[next(std::size(Headers))];
    // An extension is accepted only at file scope. Container is the enclosing type or file even
    // inside an '#if', so an extension under a file-level '#if' is still written. A rejected
    // header is replaced by a leaf, which keeps the number of items the same.
    if (H.Kind == SyntaxKind::ExtensionDecl &&
        Container != SyntaxKind::SourceFile) {
      leaf(Container, Depth);
      return;
    }
    std::string Name = "T" + std::to_string(++Names);
    std::string Text;
    for (const char *C = H.Text; *C; ++C)
      if (*C == '%')
        Text += Name;
      else
        Text += *C;
    Text += " {";
    // The type is recorded before its kind is pushed, so its own path ends at its parent, just as
    // containerPath() starts there.
    write(Text.c_str(), H.Kind, Depth);
    Out.Text.pop_back(); // the newline; a trailing comment is fine too
    Out.Text += "\n";
    Path.push_back(syntaxKindName(H.Kind).str());
    // One to six members, one indentation step deeper. Nesting was already raised by items() for
    // this type.
    items(H.Kind, Depth + 1, 1 + next(6), Nesting);
    Path.pop_back();
    Out.Text += std::string(2 * Depth, ' ') + "}\n";
  }

public:
  // The multiplication sets neighbouring seeds far apart: seed 1 starts from 2654435762 and seed 2
  // from 5308871523. Adding 1 gives seed 0 a state other than zero.
  explicit InterfaceWriter(uint64_t Seed) : State(Seed * 2654435761ULL + 1) {}

  // For a single use: the result is moved out at the end and Names keeps its count, so a second
  // file needs a new writer.
  GeneratedInterface write(unsigned TopItems) {
    Out.Name = "generated interface " + std::to_string(State);
    // Assigned before the first item because offsets are measured from the start of Text. The two
    // lines take 82 bytes, so a first declaration without a doc comment starts at offset 82.
    Out.Text = "// tovik-interface-format-version: 1.0\n"
               "// tovik-module-flags: -module-name Gen -O\n";
    // The file itself is the first entry, so even top-level declarations have a path that is not
    // empty.
    Path = {syntaxKindName(SyntaxKind::SourceFile).str()};
    items(SyntaxKind::SourceFile, 0, TopItems, 0);
    // The explicit move is needed because a member, unlike a local variable, would be copied on
    // return.
    return std::move(Out);
  }
};

/// The generated interfaces the tests run over.
inline std::vector<GeneratedInterface> interfaces(unsigned Count = 60,
                                                  unsigned TopItems = 40) {
  std::vector<GeneratedInterface> Out;
  // Seeds run from 1 to Count, each with a writer of its own, so one file does not depend on those
  // before it. A Count of 0 gives an empty list.
  for (unsigned Seed = 1; Seed <= Count; ++Seed) {
    GeneratedInterface G = InterfaceWriter(Seed).write(TopItems);
    // Replaces the name made from the internal state with the seed, which is what one needs to
    // write the same file again, together with the same TopItems.
    G.Name = "generated interface seed " + std::to_string(Seed);
    Out.push_back(std::move(G));
  }
  return Out;
}

} // namespace tovik::syntax::testing::gen

#endif
