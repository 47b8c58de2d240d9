//===- ParserImpl.h - Recursive-descent parser internals --------*- C++ -*-===//

#ifndef TOVIK_SYNTAX_LIB_PARSERIMPL_H
#define TOVIK_SYNTAX_LIB_PARSERIMPL_H

#include "Green.h"
#include "tovik/syntax/Lexer.h"
#include "tovik/syntax/Parser.h"
#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/ADT/SmallVector.h"

namespace tovik::syntax::detail {

using G = const GreenElement *;

inline bool isOpening(TokenKind K) {
  return K == TokenKind::leftParen || K == TokenKind::leftSquare ||
         K == TokenKind::leftBrace;
}
inline bool isClosing(TokenKind K) {
  return K == TokenKind::rightParen || K == TokenKind::rightSquare ||
         K == TokenKind::rightBrace;
}
using GList = llvm::SmallVector<G, 8>;

/// Where a conditional-compilation block stands; decides its elements.
enum class ConfigContext { Items, Members, SwitchCases, Attributes, Postfix };

/// Expression parsing restrictions.
enum ExprFlags : unsigned {
  EF_None = 0,
  EF_NoTrailingClosure = 1, // conditions, for-in sequences, switch subjects
  EF_Pattern = 2,           // matching patterns: let/var, _, is
  EF_StopAtLineStart = 4,   // #if conditions
  EF_AccessorStops = 8,     // variable initialisers: '{' of an accessor block
  EF_AttributeArgs = 16,    // attribute arguments: a bare word may be reserved
};

class ParserImpl {
public:
  ParserImpl(llvm::StringRef Source, const ParserOptions &Opts);
  /// Views the buffer's text in place; the arena keeps the buffer.
  ParserImpl(std::unique_ptr<llvm::MemoryBuffer> Buffer,
             const ParserOptions &Opts);
  /// Views Source in place; the caller keeps it alive.
  struct InPlace {};
  ParserImpl(llvm::StringRef Source, const ParserOptions &Opts, InPlace);

  std::shared_ptr<SyntaxArena> Arena;
  llvm::StringRef Src;
  TokenArray &Toks; // owned by the arena
  size_t Idx = 0;
  bool HasPending = false;
  /// Rest of a split token, in the arena; current while HasPending.
  const GreenToken *PendingTok = nullptr;
  /// The current token: Toks[Idx], or PendingTok while HasPending. Kept
  /// rather than computed, as it is read more than anything else.
  const GreenToken *CurTok = nullptr;
  unsigned Depth = 0;
  /// Nonzero while a parse that may be undone runs.
  unsigned Speculating = 0;
  unsigned MaxDepth;
  /// The last consumed token: its trailing trivia tells whether the current
  /// one is attached to it.
  const GreenToken *PrevTok = nullptr;

  //===--- Token access ---------------------------------------------------===//
  const GreenToken &cur() const {
    assert(CurTok == (HasPending ? PendingTok : &Toks[Idx]) && "stale token");
    return *CurTok;
  }
  const GreenToken &peekTok(unsigned N) const {
    if (N == 0)
      return cur();
    return tokAt(Idx + N);
  }
  TokenKind kind() const { return cur().tokKind(); }
  bool at(TokenKind K) const { return cur().tokKind() == K; }
  bool atEOF() const { return at(TokenKind::endOfFile); }
  llvm::StringRef text() const { return cur().text(); }
  bool atLineStart() const { return cur().isAtLineStart(); }
  bool atKw(Keyword K) const {
    return cur().tokKind() == TokenKind::keyword &&
           cur().kwPlusOne() == unsigned(K) + 1;
  }
  static bool isKw(const GreenToken &T, Keyword K) {
    return T.tokKind() == TokenKind::keyword &&
           T.kwPlusOne() == unsigned(K) + 1;
  }
  /// An identifier spelled like the contextual keyword K.
  static bool isCtx(const GreenToken &T, Keyword K) {
    if (T.tokKind() != TokenKind::identifier)
      return false;
    // Asked of most identifiers for several words in turn: the length and
    // first byte settle nearly every answer without a comparison call.
    llvm::StringRef W = keywordText(K);
    if (T.textLen() != W.size())
      return false;
    llvm::StringRef Text = T.text();
    return Text[0] == W[0] && Text == W;
  }
  bool atCtx(Keyword K) const { return isCtx(cur(), K); }
  bool atOp(llvm::StringRef S) const {
    TokenKind K = kind();
    return (K == TokenKind::binaryOperator || K == TokenKind::prefixOperator ||
            K == TokenKind::postfixOperator) &&
           text() == S;
  }
  static bool isOperatorKind(TokenKind K) {
    return K == TokenKind::binaryOperator || K == TokenKind::prefixOperator ||
           K == TokenKind::postfixOperator;
  }

  //===--- Token consumption ----------------------------------------------===//
  G makeTok(const GreenToken &T, TokenKind K, std::optional<Keyword> KW) {
    uint8_t F = T.Flags & (GF_LexError | GF_AtLineStart);
    return Arena->makeToken(K, T.start(), T.leadLen(), T.textLen(),
                            T.trailLen(), F, KW);
  }
  /// No trivia between the previous token and the current one.
  bool attached() const {
    return cur().leadLen() == 0 && PrevTok && PrevTok->trailLen() == 0;
  }
  void advance() {
    PrevTok = CurTok;
    if (HasPending) {
      HasPending = false;
      CurTok = &Toks[++Idx];
      return;
    }
    if (Idx + 1 < Toks.size())
      CurTok = &Toks[++Idx];
  }
  G consume() {
    const GreenToken &T = cur();
    // Lexed tokens and split remainders are used in place.
    G R = &T;
    if (T.tokKind() != TokenKind::endOfFile)
      advance();
    return R;
  }
  G consumeAs(TokenKind K, std::optional<Keyword> KW = std::nullopt) {
    const GreenToken &T = cur();
    G R;
    if (HasPending) {
      R = makeTok(T, K, KW);
    } else if (T.tokKind() == K && T.keyword() == KW) {
      R = &T;
    } else if (!Speculating && T.tokKind() != TokenKind::endOfFile) {
      // Each lexed token is consumed once, and only a speculative parse
      // reads tokens again: retag it in place rather than copy it.
      GreenToken &M = Toks[Idx];
      M.retag(K, KW ? unsigned(*KW) + 1 : 0);
      R = &M;
    } else {
      R = makeTok(T, K, KW);
    }
    advance();
    return R;
  }
  /// A contextual keyword given the keyword kind.
  G consumeKw(Keyword K) { return consumeAs(TokenKind::keyword, K); }
  /// A name token: keywords used as names become identifiers.
  G consumeAsIdentifier() { return consumeAs(TokenKind::identifier); }
  G missing(TokenKind K, std::optional<Keyword> KW = std::nullopt) {
    return Arena->makeToken(K, nullptr, 0, 0, 0, GF_Missing, KW);
  }
  /// Splits N bytes off the current token's text as a token of kind K.
  G splitConsume(unsigned N, TokenKind K);

  //===--- Node construction ----------------------------------------------===//
  /// Children of a layout node, added in slot order.
  struct Layout {
    SyntaxKind K;
    uint32_t Mask = 0;
    unsigned N = 0;
    // Slots ascend below 32, so a fixed array holds every child: no growth
    // check on the most frequent call of the parser.
    G C[32];
    explicit Layout(SyntaxKind K) : K(K) {}
    void addInSlot(unsigned Slot, G E) {
      assert(Slot < 32 && !(Mask >> Slot) && "slots must ascend");
      C[N++] = E;
      Mask |= 1u << Slot;
    }
    void add(unsigned Child, G E) {
      if (E)
        addInSlot(2 * Child + 1, E);
    }
  };
  void addUnexpected(Layout &L, unsigned BeforeChild, llvm::ArrayRef<G> Es) {
    if (Es.empty())
      return;
    L.addInSlot(2 * BeforeChild, makeList(SyntaxKind::UnexpectedNodes, Es));
  }
  /// Child E, after the tokens skipped to reach it.
  void add(Layout &L, unsigned Child, llvm::ArrayRef<G> Skipped, G E) {
    addUnexpected(L, Child, Skipped);
    L.add(Child, E);
  }
  /// A token of kind K (keyword KW) as child Child, after what was skipped
  /// to reach it.
  G expect(Layout &L, unsigned Child, TokenKind K,
           std::optional<Keyword> KW = std::nullopt);
  /// Likewise after Skipped, what the list before it left over.
  G expect(Layout &L, unsigned Child, TokenKind K, GList &Skipped);
  /// The closing partner K of Opener, as expect does; missing with its
  /// opener, as nothing was opened that it could close.
  G expectCloser(Layout &L, unsigned Child, TokenKind K, G Opener,
                 GList &Skipped);
  /// A token of kind K as child Child when one comes next.
  bool accept(Layout &L, unsigned Child, TokenKind K) {
    if (!at(K))
      return false;
    L.add(Child, consume());
    return true;
  }
  /// One unit kept as unexpected after the last child of L.
  void skipUnitAfter(Layout &L, unsigned NumChildren);
  G make(Layout &L) {
    return Arena->makeLayoutNode(L.K, llvm::ArrayRef<G>(L.C, L.N), L.Mask);
  }
  G makeList(SyntaxKind K, llvm::ArrayRef<G> Es) {
    return Arena->makeNode(K, false, Es, {});
  }
  /// The arena's empty collection of kind K.
  G emptyCollection(SyntaxKind K) { return Arena->emptyNode(K, false); }
  G makeUnexpected(llvm::ArrayRef<G> Es) {
    return makeList(SyntaxKind::UnexpectedNodes, Es);
  }
  G node1(SyntaxKind K, G A) {
    if (!A)
      return Arena->emptyNode(K, true);
    return Arena->makeOneChildNode(K, GF_Layout, 1u << 1, A);
  }
  G node2(SyntaxKind K, G A, G B) {
    Layout L(K);
    L.add(0, A);
    L.add(1, B);
    return make(L);
  }
  G missingIdentType() {
    return node2(SyntaxKind::IdentifierType, missing(TokenKind::identifier),
                 nullptr);
  }
  G missingExpr() {
    return node1(SyntaxKind::MissingExpr, missing(TokenKind::identifier));
  }
  G missingPattern() {
    return node1(SyntaxKind::MissingPattern, missing(TokenKind::identifier));
  }
  /// A node of kind K that holds only a missing name, after Unexpected.
  G missingAfter(SyntaxKind K, llvm::ArrayRef<G> Unexpected);

  //===--- Recovery -------------------------------------------------------===//
  /// Consumes the current token, or a whole balanced group, as raw tokens.
  void skipOneUnit(GList &Out);
  /// Expects a token of kind K (and keyword KW); skips weaker tokens into
  /// Skipped when K follows soon, otherwise returns a missing token.
  G expect(TokenKind K, GList &Skipped,
           std::optional<Keyword> KW = std::nullopt);
  bool matches(const GreenToken &T, TokenKind K,
               std::optional<Keyword> KW) const;
  unsigned strength(const GreenToken &T) const;
  /// Tokens up to the closing partner of a bracket at I (exclusive index).
  size_t skipGroupFrom(size_t I) const;

  //===--- Lookahead ------------------------------------------------------===//
  /// Chain counts the modifiers already looked through.
  bool isDeclStartAt(size_t I, bool InMembers, unsigned Chain = 0) const;
  bool isDeclStart(bool InMembers = false) const;
  bool isModifierWordAt(size_t I, unsigned Chain = 0) const;
  bool isStmtStart() const;
  bool isAccessorBlockStart() const;
  size_t indexOfCur() const { return Idx; }
  const GreenToken &tokAt(size_t I) const {
    noteLookahead(I);
    return I < Toks.size() ? Toks[I] : Toks.back();
  }
  /// Lookahead that read the end of the text: a decision that may differ
  /// where the text goes on (parseItems hands over no item that made one).
  mutable bool LookedAtEnd = false;
  void noteLookahead(size_t I) const {
    if (I + 1 >= Toks.size())
      LookedAtEnd = true;
  }
  /// Index after the attribute whose '@' is at I, read as parseAttribute
  /// reads it.
  size_t skipAttributeAt(size_t I, bool InType = false) const;
  /// Index after the generic argument clause whose '<' begins token I, or I
  /// when none closes.
  size_t skipAngleGroupAt(size_t I) const;
  /// Index after a run of attributes (and attribute-only '#if' blocks).
  size_t skipAttributesAt(size_t I) const;
  /// At '#if' I: whether every clause holds only attributes (or such
  /// blocks); End is then the index after its '#endif'.
  bool attributeOnlyConfigAt(size_t I, size_t &End, unsigned Nest) const;
  bool attributeListConfigAheadAt(size_t I) const;
  /// The attribute-only blocks of the last run attributeListConfigAheadAt
  /// scanned (token indices, ascending), and its answer for them.
  mutable llvm::SmallVector<size_t, 4> AttrBlockRun;
  mutable bool AttrBlockRunDecl = false;
  bool attributeListConfigAhead() const {
    return !HasPending && attributeListConfigAheadAt(Idx);
  }
  bool isPostfixConfigAhead() const;

  //===--- Grammar --------------------------------------------------------===//
  G parseSourceFile();
  /// With OnItem, each item goes to it instead of into the list, and the
  /// list ends when it returns false.
  G parseItemList(bool StopAtCase, GList &Trailing,
                  llvm::function_ref<bool(G)> OnItem = nullptr);
  G parseCodeBlockItem(bool &Progress);
  G parseCodeBlock();
  G parseMemberBlock();
  G parseMemberList(GList &Trailing);

  G parseDecl(bool InMembers);
  G parseAttributeList(bool InConfigClause = false);
  G parseAttribute(bool InType = false);
  G parseAttributeName();
  G parseAvailabilityArgs(TokenKind Closer);
  G parseVersionTuple();
  G parseBalancedTokenList();
  G parseModifiers();
  G parseModifier();
  G parseDeclCore(G Attrs, G Mods, bool InMembers);
  G parseFunc(G Attrs, G Mods);
  G parseInit(G Attrs, G Mods);
  G parseDeinit(G Attrs, G Mods);
  G parseSubscript(G Attrs, G Mods);
  G parseVariable(G Attrs, G Mods);
  G parseTypeAlias(G Attrs, G Mods);
  G parseAssociatedType(G Attrs, G Mods);
  G parseImport(G Attrs, G Mods);
  G parseNominal(SyntaxKind K, G Attrs, G Mods);
  G parseExtension(G Attrs, G Mods);
  G parseEnumCase(G Attrs, G Mods);
  G parseOperatorDecl(G Attrs, G Mods);
  G parsePrecedenceGroup(G Attrs, G Mods);
  G parseMacroDecl(G Attrs, G Mods);
  G parseMacroExpansionDecl(G Attrs, G Mods);
  G parseIfConfig(ConfigContext Ctx);
  G parsePoundSourceLocation();
  G parseName(GList &Unexpected, bool AllowOperator = false);
  /// A declared name as child Child, after a reserved word in its place.
  G parseName(Layout &L, unsigned Child, bool AllowOperator = false) {
    GList Unexpected;
    G Name = parseName(Unexpected, AllowOperator);
    add(L, Child, Unexpected, Name);
    return Name;
  }

  G parseSignature();
  G parseParameterClause();
  G parseParameter();
  G parseEffects(SyntaxKind K);
  G parseThrowsClause();
  G parseReturnClause();
  G parseGenericParameterClause();
  G parseGenericWhereClause();
  G parseInheritanceClause();
  G parseAccessorBlock();
  G parseAccessor();
  G parseInitializerClause(unsigned Flags = EF_None);
  G parseTypeAnnotation();

  G parseType();
  G parseTypeNoAttributes();
  G parseSimpleTypeChain();
  G parsePrimaryType();
  G parseTupleOrFunctionType();
  G parseGenericArgumentClause();
  bool atGenericOpen() const;
  bool atGenericClose() const;
  bool tryGenericArgsInExpr(G &Out);
  /// Whether the '<' at token I has a partner before anything a type
  /// cannot hold: without one, a speculative generic clause cannot succeed.
  bool genericMayClose(size_t I);
  /// '<' tokens of the last such scan, by index, and whether each closes.
  std::vector<std::pair<size_t, bool>> AngleScan;
  size_t AngleScanEnd = 0;

  G parsePattern();
  G parseExpr(unsigned Flags = EF_None);
  G parseSequenceElement(unsigned Flags);
  G parseUnary(unsigned Flags);
  G parsePostfix(unsigned Flags);
  G parsePostfixSuffixes(G Base, unsigned Flags);
  G parsePrimary(unsigned Flags);
  G parseLabeledExprList(TokenKind Closer, unsigned Flags = EF_None);
  G parseDeclNameArgsIfAny();
  G parseStringLiteral();
  G parseClosure();
  G parseClosureSignature();
  bool closureHasSignature() const;
  G parseTrailingClosures(G &Additional);
  G parseKeyPath();
  G parseMacroExpansionExpr(unsigned Flags = EF_None);
  G parseCollectionExpr();
  G parseIfExpr();
  G parseSwitchExpr();
  G parseSwitchCases(GList &Trailing);
  G parseSwitchCase();
  G parseConditions();
  G parseCondition();
  G parseMatchPattern(unsigned Flags);
  G parseWhereClause(unsigned Flags);

  G parseStmt();
  G parseLabeledStmt();

  /// Balanced group skipped as unexpected when nesting gets too deep.
  bool tooDeep() const { return Depth >= MaxDepth; }
  G deepFallback(SyntaxKind MissingKind);
  struct DepthGuard {
    ParserImpl &P;
    explicit DepthGuard(ParserImpl &P) : P(P) { ++P.Depth; }
    ~DepthGuard() { --P.Depth; }
  };

  /// Leftover tokens up to end of input for single-node entry points.
  void collectRest(GList &Out);
  /// Puts unexpected tokens before the first child of a layout node and
  /// clears Pending.
  G prependUnexpected(G Node, GList &Pending);
  /// Appends unexpected tokens after the last child of a node.
  G withTrailingUnexpected(G Node, llvm::ArrayRef<G> Extra);
};

} // namespace tovik::syntax::detail

#endif
