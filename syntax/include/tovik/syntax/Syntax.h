//===- Syntax.h - Red-green syntax tree -------------------------*- C++ -*-===//
//
// Immutable green nodes and tokens live in arenas shared by every value that
// refers to them; a Syntax value pairs a green element with its parent and
// absolute position. Setters return changed copies: the copy is the root of
// a new tree (it has no parent), the original tree stays whole.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIK_SYNTAX_SYNTAX_H
#define TOVIK_SYNTAX_SYNTAX_H

#include "tovik/syntax/Tokens.h"
#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/raw_ostream.h"
#include <cassert>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovik::syntax {

enum class SyntaxKind : uint16_t {
  Token,
#define SYNTAX_COLLECTION(Name, Element) Name,
#define SYNTAX_NODE(Name, Base) Name,
#include "tovik/syntax/SyntaxNodes.def"
};

/// "FunctionDeclSyntax", "TokenSyntax", ...
llvm::StringRef syntaxKindName(SyntaxKind K);
bool isCollectionKind(SyntaxKind K);

enum class SyntaxTreeViewMode {
  /// Skips missing tokens and nodes made only of missing tokens.
  sourceAccurate,
  /// Every node, missing ones included.
  all,
};

namespace detail {
struct GreenElement;
struct SyntaxData;
class SyntaxArena;
struct RedAccess;

/// A counted reference to the data of a red value. Counting is atomic, so
/// values of one tree may be copied and dropped on several threads.
class SyntaxDataRef {
public:
  SyntaxDataRef() = default;
  /// Takes over the one reference a new SyntaxData starts with.
  explicit SyntaxDataRef(const SyntaxData *D) : D(D) {}
  SyntaxDataRef(const SyntaxDataRef &O) : D(O.D) {
    if (D)
      retain(D);
  }
  SyntaxDataRef(SyntaxDataRef &&O) noexcept : D(O.D) { O.D = nullptr; }
  SyntaxDataRef &operator=(const SyntaxDataRef &O) {
    SyntaxDataRef Copy(O);
    std::swap(D, Copy.D);
    return *this;
  }
  SyntaxDataRef &operator=(SyntaxDataRef &&O) noexcept {
    std::swap(D, O.D);
    return *this;
  }
  ~SyntaxDataRef() {
    if (D)
      release(D);
  }
  const SyntaxData *get() const { return D; }
  const SyntaxData *operator->() const { return D; }
  explicit operator bool() const { return D != nullptr; }
  bool operator==(const SyntaxDataRef &O) const { return D == O.D; }

private:
  static void retain(const SyntaxData *D);
  static void release(const SyntaxData *D);
  const SyntaxData *D = nullptr;
};
} // namespace detail

/// Slot numbers of each layout node's children, in declaration order.
namespace slots {
#define SYNTAX_NODE(Name, Base)                                                \
  namespace Name {                                                             \
  enum : unsigned {
#define CHILD(Node, Name, CapName, Type) Name,
#define END_NODE(Name)                                                         \
  NumChildren                                                                  \
  }                                                                            \
  ;                                                                            \
  }
#include "tovik/syntax/SyntaxNodes.def"
} // namespace slots

class TokenSyntax;
class UnexpectedNodesSyntax;
#define SYNTAX_COLLECTION(Name, Element) class Name##Syntax;
#define SYNTAX_NODE(Name, Base) class Name##Syntax;
#include "tovik/syntax/SyntaxNodes.def"

/// Any node or token of a tree.
class Syntax {
public:
  /// A null value; only assignment and isNull() are valid on it.
  Syntax() = default;

  static bool classof(SyntaxKind) { return true; }

  bool isNull() const { return !Data; }
  SyntaxKind kind() const;
  bool isToken() const { return kind() == SyntaxKind::Token; }
  bool isCollection() const { return isCollectionKind(kind()); }

  /// The enclosing node; none at the root (and for copies made by setters).
  std::optional<Syntax> parent() const;
  /// The topmost ancestor.
  Syntax root() const;
  /// Position among the parent's present children.
  unsigned indexInParent() const;

  /// Full text, trivia included.
  std::string description() const;
  void write(llvm::raw_ostream &OS) const;
  /// Text without the first token's leading and the last token's trailing
  /// trivia.
  std::string trimmedDescription() const;

  /// True when a missing token or node, a non-empty unexpected slot or a
  /// token with a lexical error is anywhere in this subtree.
  bool hasError() const;
  /// True for a missing token, or a node that holds only missing tokens.
  bool isMissing() const;

  /// Absolute offset in the root's text where this node's leading trivia
  /// starts, and where its first token's text starts.
  uint32_t position() const;
  uint32_t positionAfterSkippingLeadingTrivia() const;
  uint32_t totalLength() const;

  /// Present children, unexpected slots included, in source order.
  unsigned numChildren() const;
  /// Sums the lengths of the children before Index: a walk over many
  /// children uses childAt and keeps the offset instead.
  Syntax child(unsigned Index) const;
  /// Child Index, which starts at absolute offset Offset.
  Syntax childAt(unsigned Index, uint32_t Offset) const;
  /// Full length of child Index, without making it.
  uint32_t childLength(unsigned Index) const;
  std::vector<Syntax>
  children(SyntaxTreeViewMode Mode = SyntaxTreeViewMode::sourceAccurate) const;

  /// The child in a layout slot (slot 2*i+1 is child i, slot 2*i the
  /// unexpected nodes before it, slot 2*N those after the last child).
  std::optional<Syntax> childInSlot(unsigned Slot) const;
  unsigned numSlots() const;
  /// Unexpected nodes before child I (I == NumChildren: after the last).
  std::optional<UnexpectedNodesSyntax> unexpectedBefore(unsigned I) const;

  std::optional<TokenSyntax> firstToken(
      SyntaxTreeViewMode Mode = SyntaxTreeViewMode::sourceAccurate) const;
  std::optional<TokenSyntax>
  lastToken(SyntaxTreeViewMode Mode = SyntaxTreeViewMode::sourceAccurate) const;
  /// Every token in source order.
  std::vector<TokenSyntax>
  tokens(SyntaxTreeViewMode Mode = SyntaxTreeViewMode::sourceAccurate) const;

  /// Leading trivia of the first and trailing trivia of the last present
  /// token ("" when there is none), read without making a value for any
  /// node in between.
  llvm::StringRef firstTokenLeadingTriviaText() const;
  llvm::StringRef lastTokenTrailingTriviaText() const;

  Syntax withLeadingTrivia(const Trivia &T) const;
  Syntax withTrailingTrivia(const Trivia &T) const;
  Syntax trimmed() const;

  /// Copy with the child in a layout slot replaced (none clears it).
  Syntax withChildInSlot(unsigned Slot,
                         const std::optional<Syntax> &NewChild) const;
  /// Copy with child I of the child list replaced.
  Syntax withChild(unsigned Index, const Syntax &NewChild) const;

  template <typename T> bool is() const { return T::classof(kind()); }
  template <typename T> T as() const & {
    assert(is<T>() && "wrong syntax kind");
    return T(*this);
  }
  template <typename T> T as() && {
    assert(is<T>() && "wrong syntax kind");
    return T(std::move(*this));
  }
  template <typename T> std::optional<T> asOpt() const {
    if (isNull() || !is<T>())
      return std::nullopt;
    return T(*this);
  }

  /// Bytes held by the arena this value's tree was built in (nodes, tokens
  /// and the copied text), not counting arenas it shares subtrees with.
  size_t arenaBytes() const;

  /// Same green element at the same place.
  bool isSameNode(const Syntax &O) const;

  const detail::GreenElement *green() const;
  const detail::SyntaxData *data() const { return Data.get(); }
  /// Offset is where the root's text starts in a larger text it was
  /// parsed from (a part of a file handed over on its own).
  static Syntax makeRoot(const detail::GreenElement *Green,
                         std::shared_ptr<detail::SyntaxArena> Arena,
                         uint32_t Offset = 0);
  /// A copy of this subtree as a tree of its own that shares nothing with
  /// this one, so it may outlive this tree's storage.
  Syntax detached() const;

protected:
  friend struct detail::RedAccess;
  explicit Syntax(detail::SyntaxDataRef D) : Data(std::move(D)) {}
  std::optional<Syntax> optionalChild(unsigned ChildIndex) const {
    return childInSlot(2 * ChildIndex + 1);
  }
  Syntax requiredChild(unsigned ChildIndex) const;

  detail::SyntaxDataRef Data;
};

/// An identifier's name, without backticks.
class Identifier {
public:
  explicit Identifier(std::string Name) : Name(std::move(Name)) {}
  llvm::StringRef name() const { return Name; }

private:
  std::string Name;
};

class TokenSyntax : public Syntax {
public:
  TokenSyntax() = default;
  explicit TokenSyntax(const Syntax &S) : Syntax(S) {
    assert(S.isNull() || S.kind() == SyntaxKind::Token);
  }
  explicit TokenSyntax(Syntax &&S) : Syntax(std::move(S)) {
    assert(isNull() || kind() == SyntaxKind::Token);
  }
  static bool classof(SyntaxKind K) { return K == SyntaxKind::Token; }

  TokenKind tokenKind() const;
  /// The token's text without trivia ("_" for the wildcard, backticks kept).
  llvm::StringRef text() const;
  std::optional<Keyword> keyword() const;
  bool isKeyword(Keyword K) const { return keyword() == K; }
  SourcePresence presence() const;
  bool isMissing() const { return presence() == SourcePresence::missing; }
  /// True when the lexer flagged the token's bytes as malformed.
  bool hasLexicalError() const;
  /// True when a newline is in the leading trivia (or this is the first
  /// token of the file).
  bool isAtStartOfLine() const;

  Trivia leadingTrivia() const;
  Trivia trailingTrivia() const;
  llvm::StringRef leadingTriviaText() const;
  llvm::StringRef trailingTriviaText() const;

  /// An identifier only for identifier and dollar-identifier tokens.
  std::optional<Identifier> identifier() const;

  TokenSyntax withLeadingTrivia(const Trivia &T) const;
  TokenSyntax withTrailingTrivia(const Trivia &T) const;
  TokenSyntax trimmed() const;
  TokenSyntax withText(llvm::StringRef Text) const;
  TokenSyntax withKind(TokenKind K, std::optional<Keyword> KW = {}) const;

  /// A new present token.
  static TokenSyntax make(TokenKind Kind, llvm::StringRef Text,
                          const Trivia &Leading = {},
                          const Trivia &Trailing = {},
                          SourcePresence Presence = SourcePresence::present,
                          std::optional<Keyword> KW = std::nullopt);
  static TokenSyntax makeIdentifier(llvm::StringRef Text,
                                    const Trivia &Leading = {},
                                    const Trivia &Trailing = {});
  static TokenSyntax makeKeyword(Keyword K, const Trivia &Leading = {},
                                 const Trivia &Trailing = {});
  static TokenSyntax makeMissing(TokenKind Kind,
                                 std::optional<Keyword> KW = std::nullopt);
};

/// Base of the node categories.
#define TOVIK_SYNTAX_CATEGORY(Name)                                            \
  class Name : public Syntax {                                                 \
  public:                                                                      \
    Name() = default;                                                          \
    explicit Name(const Syntax &S) : Syntax(S) {                               \
      assert(S.isNull() || classof(S.kind()));                                 \
    }                                                                          \
    explicit Name(Syntax &&S) : Syntax(std::move(S)) {                         \
      assert(isNull() || classof(kind()));                                     \
    }                                                                          \
    static bool classof(SyntaxKind K);                                         \
    Name withLeadingTrivia(const Trivia &T) const {                            \
      return Name(Syntax::withLeadingTrivia(T));                               \
    }                                                                          \
    Name withTrailingTrivia(const Trivia &T) const {                           \
      return Name(Syntax::withTrailingTrivia(T));                              \
    }                                                                          \
    Name trimmed() const { return Name(Syntax::trimmed()); }                   \
  };
TOVIK_SYNTAX_CATEGORY(DeclSyntax)
TOVIK_SYNTAX_CATEGORY(ExprSyntax)
TOVIK_SYNTAX_CATEGORY(StmtSyntax)
TOVIK_SYNTAX_CATEGORY(TypeSyntax)
TOVIK_SYNTAX_CATEGORY(PatternSyntax)
#undef TOVIK_SYNTAX_CATEGORY

namespace detail {
/// Makes a collection node of the given kind from elements.
Syntax makeCollection(SyntaxKind K, llvm::ArrayRef<Syntax> Elements);
/// Copy of a node with its whole child array replaced (same count).
Syntax replaceChildren(const Syntax &Node, llvm::ArrayRef<Syntax> Children);
/// Makes a layout node from its children by child index (none = absent).
Syntax makeLayout(SyntaxKind K, llvm::ArrayRef<std::optional<Syntax>> Children);
} // namespace detail

/// Iterator over a collection's elements.
template <typename Element> class SyntaxCollectionIterator {
public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Element;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = Element;

  // The offset moves with the index, so a walk costs one step per element.
  SyntaxCollectionIterator(const Syntax *C, unsigned I)
      : C(C), I(I), Off(I ? 0 : C->position()) {}
  Element operator*() const {
    return C->childAt(I, Off).template as<Element>();
  }
  SyntaxCollectionIterator &operator++() {
    Off += C->childLength(I);
    ++I;
    return *this;
  }
  SyntaxCollectionIterator operator++(int) {
    auto T = *this;
    ++*this;
    return T;
  }
  bool operator==(const SyntaxCollectionIterator &O) const { return I == O.I; }
  bool operator!=(const SyntaxCollectionIterator &O) const { return I != O.I; }

private:
  const Syntax *C;
  unsigned I;
  uint32_t Off;
};

// Collection classes.
#define SYNTAX_COLLECTION(Name, Element)                                       \
  class Name##Syntax : public Syntax {                                         \
  public:                                                                      \
    using ElementType = Element;                                               \
    Name##Syntax() = default;                                                  \
    explicit Name##Syntax(const Syntax &S) : Syntax(S) {                       \
      assert(S.isNull() || classof(S.kind()));                                 \
    }                                                                          \
    explicit Name##Syntax(Syntax &&S) : Syntax(std::move(S)) {                 \
      assert(isNull() || classof(kind()));                                     \
    }                                                                          \
    static bool classof(SyntaxKind K) { return K == SyntaxKind::Name; }        \
    static Name##Syntax make(llvm::ArrayRef<Element> Elements = {});           \
    size_t size() const { return numChildren(); }                              \
    bool empty() const { return numChildren() == 0; }                          \
    Element operator[](size_t I) const;                                        \
    SyntaxCollectionIterator<Element> begin() const { return {this, 0}; }      \
    SyntaxCollectionIterator<Element> end() const {                            \
      return {this, numChildren()};                                            \
    }                                                                          \
    Name##Syntax appending(const Element &E) const;                            \
    Name##Syntax prepending(const Element &E) const;                           \
    Name##Syntax inserting(size_t I, const Element &E) const;                  \
    Name##Syntax replacing(size_t I, const Element &E) const;                  \
    Name##Syntax removing(size_t I) const;                                     \
    Name##Syntax withLeadingTrivia(const Trivia &T) const {                    \
      return Name##Syntax(Syntax::withLeadingTrivia(T));                       \
    }                                                                          \
    Name##Syntax withTrailingTrivia(const Trivia &T) const {                   \
      return Name##Syntax(Syntax::withTrailingTrivia(T));                      \
    }                                                                          \
    Name##Syntax trimmed() const { return Name##Syntax(Syntax::trimmed()); }   \
                                                                               \
  private:                                                                     \
    std::vector<Syntax> elements() const;                                      \
  };
#include "tovik/syntax/SyntaxNodes.def"

// Layout node classes: accessors and setters.
#define SYNTAX_NODE(Name, Base)                                                \
  class Name##Syntax : public Base {                                           \
  public:                                                                      \
    Name##Syntax() = default;                                                  \
    explicit Name##Syntax(const Syntax &S) : Base(S) {                         \
      assert(S.isNull() || classof(S.kind()));                                 \
    }                                                                          \
    explicit Name##Syntax(Syntax &&S) : Base(std::move(S)) {                   \
      assert(isNull() || classof(kind()));                                     \
    }                                                                          \
    static bool classof(SyntaxKind K) { return K == SyntaxKind::Name; }        \
    Name##Syntax withLeadingTrivia(const Trivia &T) const {                    \
      return Name##Syntax(Syntax::withLeadingTrivia(T));                       \
    }                                                                          \
    Name##Syntax withTrailingTrivia(const Trivia &T) const {                   \
      return Name##Syntax(Syntax::withTrailingTrivia(T));                      \
    }                                                                          \
    Name##Syntax trimmed() const { return Name##Syntax(Syntax::trimmed()); }
#define CHILD(Node, Name, CapName, Type)                                       \
  Type Name() const;                                                           \
  Node##Syntax with##CapName(const Type &V) const;
#define OPTIONAL_CHILD(Node, Name, CapName, Type)                              \
  std::optional<Type> Name() const;                                            \
  Node##Syntax with##CapName(const std::optional<Type> &V) const;
#define END_NODE(Name)                                                         \
  }                                                                            \
  ;
#include "tovik/syntax/SyntaxNodes.def"

//===----------------------------------------------------------------------===//
// Inline definitions.
//===----------------------------------------------------------------------===//

namespace detail {
template <typename T> inline T castChild(const Syntax &S) { return S.as<T>(); }
template <> inline Syntax castChild<Syntax>(const Syntax &S) { return S; }
template <typename T> inline T castChild(Syntax &&S) {
  return std::move(S).as<T>();
}
template <> inline Syntax castChild<Syntax>(Syntax &&S) { return std::move(S); }
} // namespace detail

#define SYNTAX_COLLECTION(Name, Element)                                       \
  inline Element Name##Syntax::operator[](size_t I) const {                    \
    return detail::castChild<Element>(child(I));                               \
  }                                                                            \
  inline Name##Syntax Name##Syntax::make(llvm::ArrayRef<Element> Elements) {   \
    std::vector<Syntax> V(Elements.begin(), Elements.end());                   \
    return Name##Syntax(detail::makeCollection(SyntaxKind::Name, V));          \
  }                                                                            \
  inline std::vector<Syntax> Name##Syntax::elements() const {                  \
    return children(SyntaxTreeViewMode::all);                                  \
  }                                                                            \
  inline Name##Syntax Name##Syntax::appending(const Element &E) const {        \
    return inserting(size(), E);                                               \
  }                                                                            \
  inline Name##Syntax Name##Syntax::prepending(const Element &E) const {       \
    return inserting(0, E);                                                    \
  }                                                                            \
  inline Name##Syntax Name##Syntax::inserting(size_t I, const Element &E)      \
      const {                                                                  \
    auto V = elements();                                                       \
    V.insert(V.begin() + I, E);                                                \
    return Name##Syntax(detail::makeCollection(SyntaxKind::Name, V));          \
  }                                                                            \
  inline Name##Syntax Name##Syntax::replacing(size_t I, const Element &E)      \
      const {                                                                  \
    auto V = elements();                                                       \
    V[I] = E;                                                                  \
    return Name##Syntax(detail::makeCollection(SyntaxKind::Name, V));          \
  }                                                                            \
  inline Name##Syntax Name##Syntax::removing(size_t I) const {                 \
    auto V = elements();                                                       \
    V.erase(V.begin() + I);                                                    \
    return Name##Syntax(detail::makeCollection(SyntaxKind::Name, V));          \
  }
#include "tovik/syntax/SyntaxNodes.def"

#define CHILD(Node, Name, CapName, Type)                                       \
  inline Type Node##Syntax::Name() const {                                     \
    return detail::castChild<Type>(requiredChild(slots::Node::Name));          \
  }                                                                            \
  inline Node##Syntax Node##Syntax::with##CapName(const Type &V) const {       \
    return Node##Syntax(                                                       \
        withChildInSlot(2 * slots::Node::Name + 1, std::optional<Syntax>(V))); \
  }
#define OPTIONAL_CHILD(Node, Name, CapName, Type)                              \
  inline std::optional<Type> Node##Syntax::Name() const {                      \
    if (auto C = optionalChild(slots::Node::Name))                             \
      return detail::castChild<Type>(std::move(*C));                           \
    return std::nullopt;                                                       \
  }                                                                            \
  inline Node##Syntax Node##Syntax::with##CapName(                             \
      const std::optional<Type> &V) const {                                    \
    std::optional<Syntax> S;                                                   \
    if (V)                                                                     \
      S = *V;                                                                  \
    return Node##Syntax(withChildInSlot(2 * slots::Node::Name + 1, S));        \
  }
#include "tovik/syntax/SyntaxNodes.def"

inline llvm::raw_ostream &operator<<(llvm::raw_ostream &OS, const Syntax &S) {
  S.write(OS);
  return OS;
}

} // namespace tovik::syntax

#endif
