//===- ParserCore.cpp - Parser infrastructure and entry points ------------===//

#include "ParserImpl.h"

using namespace tovik::syntax;
using namespace tovik::syntax::detail;

ParserImpl::ParserImpl(llvm::StringRef Source, const ParserOptions &Opts)
    : Arena(std::make_shared<SyntaxArena>()), Toks(Arena->Tokens) {
  // Nodes take a few times the text's size; one block avoids regrowth.
  Arena->Alloc.sizeHint(Source.size() * 4 + 4096);
  // The copy shares the tokens' block, which keeps them close to it.
  Src = Toks.reserveWithText(Source);
  lexGreen(Src, Toks);
  CurTok = &Toks[0];
  MaxDepth = Opts.MaxNestingDepth ? Opts.MaxNestingDepth : 256;
}

ParserImpl::ParserImpl(std::unique_ptr<llvm::MemoryBuffer> Buffer,
                       const ParserOptions &Opts)
    : Arena(std::make_shared<SyntaxArena>()), Toks(Arena->Tokens) {
  Src = Buffer ? Buffer->getBuffer() : llvm::StringRef();
  Arena->Alloc.sizeHint(Src.size() * 4 + 4096);
  if (Toks.reserveNear(Src)) {
    Arena->Buffer = std::move(Buffer);
  } else {
    // Tokens placed too far from the buffer would all need the wide form,
    // which costs more than a copy of the text beside them.
    Toks.release();
    Src = Toks.reserveWithText(Src);
  }
  lexGreen(Src, Toks);
  CurTok = &Toks[0];
  MaxDepth = Opts.MaxNestingDepth ? Opts.MaxNestingDepth : 256;
}

ParserImpl::ParserImpl(llvm::StringRef Source, const ParserOptions &Opts,
                       InPlace)
    : Arena(std::make_shared<SyntaxArena>()), Toks(Arena->Tokens) {
  Src = Source;
  if (!Toks.reserveNear(Src)) {
    Toks.release();
    Src = Toks.reserveWithText(Src);
  }
  lexGreen(Src, Toks);
  CurTok = &Toks[0];
  MaxDepth = Opts.MaxNestingDepth ? Opts.MaxNestingDepth : 256;
}

/// Kind of the rest of a split operator token.
static TokenKind classifyRest(llvm::StringRef T, TokenKind Orig) {
  if (T == "=")
    return TokenKind::equal;
  if (T == "->")
    return TokenKind::arrow;
  if (T == "?")
    return TokenKind::postfixQuestionMark;
  if (T == "!")
    return TokenKind::exclamationMark;
  if (T == ".")
    return TokenKind::period;
  if (!T.empty() &&
      llvm::all_of(T, [](char C) { return C >= '0' && C <= '9'; }))
    return TokenKind::integerLiteral;
  if (!T.empty() && T[0] >= '0' && T[0] <= '9')
    return TokenKind::floatLiteral;
  if (Orig == TokenKind::postfixOperator)
    return Orig;
  return TokenKind::binaryOperator;
}

G ParserImpl::splitConsume(unsigned N, TokenKind K) {
  const GreenToken &T = cur();
  uint32_t Lead = T.leadLen(), Text = T.textLen(), Trail = T.trailLen();
  if (N >= Text)
    return consumeAs(K);
  const char *S = T.start();
  TokenKind Orig = T.tokKind();
  uint8_t F = T.Flags & (GF_LexError | GF_AtLineStart);
  const GreenToken *R = Arena->makeToken(K, S, Lead, N, 0, F, std::nullopt);
  llvm::StringRef Rest(S + Lead + N, Text - N);
  PendingTok =
      Arena->makeToken(classifyRest(Rest, Orig), Rest.data(), 0, Rest.size(),
                       Trail, F & GF_LexError, std::nullopt);
  PrevTok = R;
  HasPending = true;
  CurTok = PendingTok;
  return R;
}

//===----------------------------------------------------------------------===//
// Recovery
//===----------------------------------------------------------------------===//

size_t ParserImpl::skipGroupFrom(size_t I) const {
  // I is at an opening bracket; returns the index after its partner (or the
  // index of end of input).
  unsigned D = 0;
  for (; I < Toks.size(); ++I) {
    noteLookahead(I);
    TokenKind K = Toks[I].tokKind();
    if (K == TokenKind::endOfFile)
      return I;
    if (isOpening(K))
      ++D;
    else if (isClosing(K)) {
      if (D == 0)
        return I;
      if (--D == 0)
        return I + 1;
    }
  }
  return Toks.size() - 1;
}

bool ParserImpl::genericMayClose(size_t I) {
  // One scan answers for every '<' it meets, so a long run of unclosed ones
  // is read once rather than once each. Tokens ahead of the parser are not
  // retagged yet, so answers stay valid until it gets there.
  if (!AngleScan.empty() && I >= AngleScan.front().first && I < AngleScanEnd) {
    auto It =
        llvm::partition_point(AngleScan, [&](const std::pair<size_t, bool> &E) {
          return E.first < I;
        });
    if (It != AngleScan.end() && It->first == I)
      return It->second;
  }
  AngleScan.clear();
  // Unresolved '<'s (positions in AngleScan), and for each open bracket the
  // number of them outside it: a '>' closes only within its own group.
  llvm::SmallVector<size_t, 16> Open;
  llvm::SmallVector<size_t, 16> Groups;
  // Entries start out as failing: dropping them from Open settles them.
  auto FailFrom = [&](size_t From) { Open.truncate(From); };
  size_t J = I;
  for (; J < Toks.size(); ++J) {
    noteLookahead(J);
    const GreenToken &T = Toks[J];
    TokenKind K = T.tokKind();
    if (isOperatorKind(K)) {
      // The parser splits operators: one that starts with '<' may open a
      // clause, and every '>' in one may close one ("<>", ">>", ">=").
      // Closing more than it could only lets more speculations run.
      llvm::StringRef S = T.text();
      if (S[0] == '<') {
        Open.push_back(AngleScan.size());
        AngleScan.push_back({J, false});
      }
      size_t Base = Groups.empty() ? 0 : Groups.back();
      for (char C : S)
        if (C == '>' && Open.size() > Base)
          AngleScan[Open.pop_back_val()].second = true;
    } else if (K == TokenKind::endOfFile) {
      FailFrom(0);
    } else if (Groups.empty() &&
               (K == TokenKind::leftBrace || K == TokenKind::semicolon)) {
      FailFrom(0); // a type holds neither at its own level
    } else if (isOpening(K)) {
      Groups.push_back(Open.size());
    } else if (isClosing(K)) {
      FailFrom(Groups.empty() ? 0 : Groups.pop_back_val());
    }
    if (Open.empty())
      break;
  }
  AngleScanEnd = J + 1;
  return !AngleScan.empty() && AngleScan.front().second;
}

void ParserImpl::skipOneUnit(GList &Out) {
  if (atEOF())
    return;
  if (!HasPending && isOpening(kind())) {
    size_t End = skipGroupFrom(Idx);
    while (Idx < End && !atEOF())
      Out.push_back(consume());
    return;
  }
  Out.push_back(consume());
}

static bool isDeclKeyword(const GreenToken &T) {
  if (T.tokKind() != TokenKind::keyword)
    return false;
  switch (Keyword(T.kwPlusOne() - 1)) {
  case Keyword::associatedtype:
  case Keyword::class_:
  case Keyword::deinit:
  case Keyword::enum_:
  case Keyword::extension:
  case Keyword::fileprivate:
  case Keyword::func:
  case Keyword::import_:
  case Keyword::init:
  case Keyword::internal:
  case Keyword::let:
  case Keyword::operator_:
  case Keyword::precedencegroup:
  case Keyword::private_:
  case Keyword::protocol:
  case Keyword::public_:
  case Keyword::static_:
  case Keyword::struct_:
  case Keyword::subscript:
  case Keyword::typealias:
  case Keyword::var:
    return true;
  default:
    return false;
  }
}

static bool isStmtKeyword(const GreenToken &T) {
  if (T.tokKind() != TokenKind::keyword)
    return false;
  switch (Keyword(T.kwPlusOne() - 1)) {
  case Keyword::break_:
  case Keyword::case_:
  case Keyword::catch_:
  case Keyword::continue_:
  case Keyword::default_:
  case Keyword::defer:
  case Keyword::do_:
  case Keyword::else_:
  case Keyword::fallthrough:
  case Keyword::for_:
  case Keyword::guard:
  case Keyword::if_:
  case Keyword::in:
  case Keyword::repeat:
  case Keyword::return_:
  case Keyword::switch_:
  case Keyword::throw_:
  case Keyword::where:
  case Keyword::while_:
    return true;
  default:
    return false;
  }
}

unsigned ParserImpl::strength(const GreenToken &T) const {
  switch (T.tokKind()) {
  case TokenKind::endOfFile:
  case TokenKind::poundIf:
  case TokenKind::poundElseif:
  case TokenKind::poundElse:
  case TokenKind::poundEndif:
    return 7;
  case TokenKind::semicolon:
  case TokenKind::leftBrace:
  case TokenKind::rightBrace:
    return 5;
  case TokenKind::leftParen:
  case TokenKind::leftSquare:
  case TokenKind::rightParen:
  case TokenKind::rightSquare:
    return 3;
  case TokenKind::comma:
  case TokenKind::colon:
  case TokenKind::period:
  case TokenKind::equal:
  case TokenKind::arrow:
  case TokenKind::atSign:
    return 2;
  case TokenKind::keyword:
    if (isDeclKeyword(T))
      return T.isAtLineStart() ? 6 : 4;
    if (isStmtKeyword(T))
      return 4;
    return 1;
  case TokenKind::identifier:
    if (T.isAtLineStart() && &T >= Toks.data() &&
        &T < Toks.data() + Toks.size() && isModifierWordAt(&T - Toks.data()))
      return 6;
    return 1;
  default:
    return 1;
  }
}

bool ParserImpl::matches(const GreenToken &T, TokenKind K,
                         std::optional<Keyword> KW) const {
  if (KW) {
    if (isReservedKeyword(*KW))
      return isKw(T, *KW);
    return isCtx(T, *KW) || isKw(T, *KW);
  }
  if (T.tokKind() == K)
    return true;
  return false;
}

G ParserImpl::expect(TokenKind K, GList &Skipped, std::optional<Keyword> KW) {
  auto Take = [&]() {
    if (KW)
      return consumeAs(TokenKind::keyword, KW);
    return consume();
  };
  if (matches(cur(), K, KW))
    return Take();
  if (HasPending)
    return missing(K, KW);
  GreenToken Probe;
  Probe.Kind = SyntaxKind::Token;
  Probe.Flags = 0;
  Probe.Width = 0;
  Probe.retag(KW ? TokenKind::keyword : K, KW ? unsigned(*KW) + 1 : 0);
  unsigned Limit = strength(Probe);
  if (K == TokenKind::identifier)
    Limit = 1;
  size_t I = Idx;
  for (unsigned Steps = 0; Steps < 64 && I < Toks.size(); ++Steps) {
    noteLookahead(I);
    const GreenToken &T = Toks[I];
    if (matches(T, K, KW)) {
      while (Idx < I)
        Skipped.push_back(consume());
      return Take();
    }
    if (isClosing(T.tokKind()) || T.tokKind() == TokenKind::endOfFile)
      break;
    if (strength(T) > Limit && !(isOpening(T.tokKind()) && Limit >= 3))
      break;
    if (isOpening(T.tokKind())) {
      I = skipGroupFrom(I);
      continue;
    }
    ++I;
  }
  return missing(K, KW);
}

G ParserImpl::expect(Layout &L, unsigned Child, TokenKind K,
                     std::optional<Keyword> KW) {
  // Nearly always there: take it without a list for skipped tokens.
  if (matches(cur(), K, KW)) {
    G T = KW ? consumeAs(TokenKind::keyword, KW) : consume();
    L.add(Child, T);
    return T;
  }
  GList Skipped;
  G T = expect(K, Skipped, KW);
  add(L, Child, Skipped, T);
  return T;
}

G ParserImpl::expect(Layout &L, unsigned Child, TokenKind K, GList &Skipped) {
  G T = expect(K, Skipped);
  add(L, Child, Skipped, T);
  return T;
}

G ParserImpl::expectCloser(Layout &L, unsigned Child, TokenKind K, G Opener,
                           GList &Skipped) {
  G T = Opener->isMissing() ? missing(K) : expect(K, Skipped);
  add(L, Child, Skipped, T);
  return T;
}

void ParserImpl::skipUnitAfter(Layout &L, unsigned NumChildren) {
  GList Skipped;
  skipOneUnit(Skipped);
  addUnexpected(L, NumChildren, Skipped);
}

G ParserImpl::missingAfter(SyntaxKind K, llvm::ArrayRef<G> Unexpected) {
  Layout L(K);
  addUnexpected(L, 0, Unexpected);
  L.add(0, missing(TokenKind::identifier));
  return make(L);
}

//===----------------------------------------------------------------------===//
// Lookahead
//===----------------------------------------------------------------------===//

static bool isModifierText(llvm::StringRef S) {
  // Asked for most identifiers at a declaration start: lengths are known at
  // compile time.
  static constexpr llvm::StringLiteral Words[] = {
      "open",
      "package",
      "final",
      "lazy",
      "weak",
      "unowned",
      "required",
      "convenience",
      "override",
      "optional",
      "dynamic",
      "indirect",
      "infix",
      "prefix",
      "postfix",
      "distributed",
      "isolated",
      "nonisolated",
      "mutating",
      "nonmutating",
      "borrowing",
      "consuming",
      "__consuming",
      "_const",
      "_local",
      "__setter_access",
      "_compilerInitialized",
      "async",
  };
  for (llvm::StringRef W : Words)
    if (S == W)
      return true;
  return false;
}

bool ParserImpl::isModifierWordAt(size_t I, unsigned Chain) const {
  // Each modifier asks about the rest of the run: a run longer than the
  // nesting limit starts no declaration.
  if (Chain >= MaxDepth)
    return false;
  const GreenToken &T = tokAt(I);
  bool Word = false;
  if (T.tokKind() == TokenKind::identifier && isModifierText(T.text()))
    Word = true;
  if (T.tokKind() == TokenKind::keyword) {
    switch (Keyword(T.kwPlusOne() - 1)) {
    case Keyword::private_:
    case Keyword::fileprivate:
    case Keyword::internal:
    case Keyword::public_:
    case Keyword::static_:
      return true;
    case Keyword::class_:
      Word = true;
      break;
    default:
      return false;
    }
  }
  if (!Word)
    return false;
  size_t J = I + 1;
  if (tokAt(J).tokKind() == TokenKind::leftParen && tokAt(J).leadLen() == 0 &&
      T.trailLen() == 0)
    J = skipGroupFrom(J);
  const GreenToken &N = tokAt(J);
  if (T.tokKind() == TokenKind::identifier && T.text() == "async")
    return isKw(N, Keyword::let) || isKw(N, Keyword::var);
  if (isKw(T, Keyword::class_)) {
    if (N.tokKind() == TokenKind::keyword)
      return isKw(N, Keyword::func) || isKw(N, Keyword::var) ||
             isKw(N, Keyword::let) || isKw(N, Keyword::subscript) ||
             isKw(N, Keyword::typealias) || isKw(N, Keyword::init) ||
             isKw(N, Keyword::static_) || isKw(N, Keyword::public_) ||
             isKw(N, Keyword::private_) || isKw(N, Keyword::internal) ||
             isKw(N, Keyword::fileprivate) || isKw(N, Keyword::deinit);
    return N.tokKind() == TokenKind::identifier && isModifierText(N.text()) &&
           isModifierWordAt(J, Chain + 1);
  }
  return isDeclStartAt(J, true, Chain + 1) &&
         N.tokKind() != TokenKind::atSign && N.tokKind() != TokenKind::poundIf;
}

bool ParserImpl::isDeclStartAt(size_t I, bool InMembers, unsigned Chain) const {
  const GreenToken &T = tokAt(I);
  switch (T.tokKind()) {
  case TokenKind::atSign:
  case TokenKind::poundSourceLocation:
    return true;
  case TokenKind::pound: {
    if (tokAt(I + 1).tokKind() != TokenKind::identifier &&
        tokAt(I + 1).tokKind() != TokenKind::keyword)
      return false;
    if (InMembers)
      return true;
    // In a body, an operator on the same line after the expansion (its
    // arguments and trailing closures) makes it an expression: `#line + 1`.
    size_t J = I + 2;
    if (tokAt(J).tokKind() == TokenKind::leftParen && !tokAt(J).isAtLineStart())
      J = skipGroupFrom(J);
    while (tokAt(J).tokKind() == TokenKind::leftBrace &&
           !tokAt(J).isAtLineStart())
      J = skipGroupFrom(J);
    const GreenToken &N = tokAt(J);
    if (N.isAtLineStart())
      return true;
    switch (N.tokKind()) {
    case TokenKind::binaryOperator:
    case TokenKind::postfixOperator:
    case TokenKind::equal:
    case TokenKind::infixQuestionMark:
    case TokenKind::postfixQuestionMark:
    case TokenKind::exclamationMark:
    case TokenKind::period:
    case TokenKind::leftSquare:
      return false;
    case TokenKind::keyword:
      return !isKw(N, Keyword::as) && !isKw(N, Keyword::is);
    default:
      return true;
    }
  }
  case TokenKind::keyword:
    if (isKw(T, Keyword::case_))
      return InMembers;
    if (isKw(T, Keyword::class_))
      return true;
    if (isKw(T, Keyword::init)) {
      TokenKind N = tokAt(I + 1).tokKind();
      return InMembers || N == TokenKind::leftParen ||
             N == TokenKind::postfixQuestionMark ||
             N == TokenKind::exclamationMark ||
             (isOperatorKind(N) && tokAt(I + 1).text().starts_with("<"));
    }
    return isDeclKeyword(T);
  case TokenKind::identifier: {
    llvm::StringRef S = T.text();
    if (S == "actor" || S == "macro") {
      const GreenToken &N = tokAt(I + 1);
      return N.tokKind() == TokenKind::identifier && !N.isAtLineStart();
    }
    if (S == "indirect")
      return isKw(tokAt(I + 1), Keyword::case_) ||
             isKw(tokAt(I + 1), Keyword::enum_) || isModifierWordAt(I, Chain);
    if (isModifierText(S))
      return isModifierWordAt(I, Chain);
    return false;
  }
  default:
    return false;
  }
}

bool ParserImpl::isDeclStart(bool InMembers) const {
  if (HasPending)
    return false;
  return isDeclStartAt(Idx, InMembers);
}

bool ParserImpl::isStmtStart() const {
  const GreenToken &T = cur();
  if (T.tokKind() == TokenKind::keyword) {
    switch (Keyword(T.kwPlusOne() - 1)) {
    case Keyword::if_:
    case Keyword::guard:
    case Keyword::while_:
    case Keyword::repeat:
    case Keyword::for_:
    case Keyword::switch_:
    case Keyword::do_:
    case Keyword::return_:
    case Keyword::throw_:
    case Keyword::break_:
    case Keyword::continue_:
    case Keyword::fallthrough:
    case Keyword::defer:
      return true;
    default:
      return false;
    }
  }
  if (T.tokKind() == TokenKind::identifier && !HasPending) {
    llvm::StringRef S = T.text();
    const GreenToken &N = tokAt(Idx + 1);
    if ((S == "yield" || S == "discard" || S == "then") && !N.isAtLineStart() &&
        N.tokKind() != TokenKind::endOfFile &&
        N.tokKind() != TokenKind::equal && N.tokKind() != TokenKind::period &&
        N.tokKind() != TokenKind::colon &&
        N.tokKind() != TokenKind::binaryOperator &&
        !(N.tokKind() == TokenKind::leftParen && N.leadLen() == 0 &&
          T.trailLen() == 0 && S != "yield") &&
        !isClosing(N.tokKind()) && N.tokKind() != TokenKind::comma)
      return true;
    // label: loop
    if (N.tokKind() == TokenKind::colon) {
      const GreenToken &L = tokAt(Idx + 2);
      return isKw(L, Keyword::if_) || isKw(L, Keyword::while_) ||
             isKw(L, Keyword::repeat) || isKw(L, Keyword::for_) ||
             isKw(L, Keyword::switch_) || isKw(L, Keyword::do_) ||
             isKw(L, Keyword::guard);
    }
  }
  return false;
}

//===----------------------------------------------------------------------===//
// Entry points
//===----------------------------------------------------------------------===//

void ParserImpl::collectRest(GList &Out) {
  while (!atEOF())
    Out.push_back(consume());
}

G ParserImpl::withTrailingUnexpected(G Node, llvm::ArrayRef<G> Extra) {
  if (Extra.empty() || Node->isToken())
    return Node;
  const GreenNode *N = asNode(Node);
  llvm::SmallVector<G, 16> C;
  N->appendChildren(C);
  llvm::SmallVector<uint8_t, 16> S;
  if (N->isLayout()) {
    N->slotsInto(S);
    unsigned Last = 2 * numLayoutChildren(N->Kind);
    if (!S.empty() && S.back() == Last) {
      // Merge with an existing trailing unexpected slot.
      const GreenNode *U = asNode(C.back());
      GList All;
      U->appendChildren(All);
      All.append(Extra.begin(), Extra.end());
      C.back() = makeUnexpected(All);
    } else {
      C.push_back(makeUnexpected(Extra));
      S.push_back(Last);
    }
    return Arena->makeNode(N->Kind, true, C, S);
  }
  C.append(Extra.begin(), Extra.end());
  return Arena->makeNode(N->Kind, false, C, {});
}

G ParserImpl::prependUnexpected(G Node, GList &Pending) {
  if (Pending.empty())
    return Node;
  const GreenNode *N = asNode(Node);
  llvm::SmallVector<G, 16> C;
  N->appendChildren(C);
  llvm::SmallVector<uint8_t, 16> S;
  N->slotsInto(S);
  if (!S.empty() && S.front() == 0) {
    const GreenNode *U = asNode(C.front());
    GList All(Pending.begin(), Pending.end());
    U->appendChildren(All);
    C.front() = makeUnexpected(All);
  } else {
    C.insert(C.begin(), makeUnexpected(Pending));
    S.insert(S.begin(), 0);
  }
  Pending.clear();
  return Arena->makeNode(N->Kind, true, C, S);
}

/// Extends the last present token of a subtree by Extra bytes of trailing
/// trivia (text that directly follows it in the buffer).
static G extendLastToken(ParserImpl &P, G E, uint32_t Extra, bool &Done) {
  if (E->isToken()) {
    if (E->isMissing())
      return E;
    const GreenToken *T = asToken(E);
    Done = true;
    uint8_t F = T->Flags & (GF_LexError | GF_Missing);
    return P.Arena->makeToken(T->tokenKind(), T->start(), T->leadLen(),
                              T->textLen(), T->trailLen() + Extra, F,
                              T->keyword());
  }
  const GreenNode *N = asNode(E);
  if (!(N->Flags & GF_HasPresent))
    return E;
  for (unsigned K = N->numChildren(); K-- > 0;) {
    G R = extendLastToken(P, N->childAt(K), Extra, Done);
    if (!Done)
      continue;
    llvm::SmallVector<G, 16> C;
    N->appendChildren(C);
    C[K] = R;
    llvm::SmallVector<uint8_t, 16> S;
    if (N->isLayout())
      N->slotsInto(S);
    return P.Arena->makeNode(N->Kind, N->isLayout(), C, S);
  }
  return E;
}

/// Finishes a single-node parse: leftovers become trailing unexpected nodes
/// and trivia before the end of input joins the last token.
static G finishEntry(ParserImpl &P, G Node) {
  GList Rest;
  P.collectRest(Rest);
  Node = P.withTrailingUnexpected(Node, Rest);
  const GreenToken &Eof = P.cur();
  if (Eof.leadLen()) {
    bool Done = false;
    G R = extendLastToken(P, Node, Eof.leadLen(), Done);
    if (Done)
      return R;
    // Nothing present to carry the trivia: keep it as an unexpected
    // end-of-input token so no byte is lost.
    GList Tail{P.consumeAs(TokenKind::endOfFile)};
    return P.withTrailingUnexpected(Node, Tail);
  }
  return Node;
}

template <typename T> static T finishAs(ParserImpl &P, G Node) {
  Node = finishEntry(P, Node);
  return T(Syntax::makeRoot(Node, P.Arena));
}

SourceFileSyntax Parser::parse(llvm::StringRef Source,
                               const ParserOptions &Opts) {
  ParserImpl P(Source, Opts);
  G SF = P.parseSourceFile();
  return SourceFileSyntax(Syntax::makeRoot(SF, P.Arena));
}

SourceFileSyntax Parser::parse(std::unique_ptr<llvm::MemoryBuffer> Buffer,
                               const ParserOptions &Opts) {
  ParserImpl P(std::move(Buffer), Opts);
  G SF = P.parseSourceFile();
  return SourceFileSyntax(Syntax::makeRoot(SF, P.Arena));
}

namespace {
/// Finds where windows may end: before a token at the start of a line
/// outside any bracket, or at the end of the text. Every bracket group
/// opened in a window then closes in it, so scans for a partner read the
/// same tokens as in the whole text.
///
/// The lexer carries on from the last end it gave: the next window starts
/// at or before it, and a bracket count started there sees no group open at
/// that end either, so the text up to it needs no second lexing pass. Only
/// a window asked to end before that point starts over from its own start.
class WindowEnds {
public:
  explicit WindowEnds(llvm::StringRef Source) : Source(Source) {}

  /// The end of a window starting at Base of at least Min bytes.
  size_t next(size_t Base, size_t Min) {
    if (Source.size() - Base <= Min)
      return Source.size();
    size_t Want = Base + Min;
    if (!L || LexBase > Base || (HasPending && offset(Pending) > Want)) {
      LexBase = Base;
      L.emplace(Source.substr(Base));
      Depth = 0;
      HasPending = false;
    }
    LexedToken T;
    if (HasPending) {
      HasPending = false;
      T = Pending;
      if (size_t At = endBefore(T, Want))
        return At;
    }
    while (L->next(T)) {
      if (T.Kind == TokenKind::endOfFile)
        break;
      if (size_t At = endBefore(T, Want))
        return At;
    }
    L.reset();
    return Source.size();
  }

private:
  size_t offset(const LexedToken &T) const { return LexBase + T.Offset; }
  /// The offset of T when a window may end before it, else 0 after
  /// counting its bracket.
  size_t endBefore(const LexedToken &T, size_t Want) {
    size_t At = offset(T);
    if (At >= Want && Depth == 0 && T.isAtLineStart() && T.LeadLen &&
        (Source[At] == '\n' || Source[At] == '\r')) {
      Pending = T;
      HasPending = true;
      return At;
    }
    if (isOpening(T.Kind))
      ++Depth;
    else if (isClosing(T.Kind) && Depth)
      --Depth;
    return 0;
  }

  llvm::StringRef Source;
  std::optional<Lexer> L;
  size_t LexBase = 0;
  unsigned Depth = 0;
  LexedToken Pending;
  bool HasPending = false;
};
} // namespace

void Parser::parseItems(
    llvm::StringRef Source,
    llvm::function_ref<void(const CodeBlockItemSyntax &)> Visit,
    const ParserOptions &Opts) {
  // The text is parsed a window at a time, and each item's nodes are freed
  // once it has been visited. An item is handed over only when the parser
  // ended it well before the window's end, at a line start: no lookahead
  // that decided it reached past the window, so it is the item the whole
  // text gives. The rest is parsed again in the next window, which starts
  // at the first item not handed over (and doubles while none is).
  const size_t FirstWindow =
      Opts.ItemWindowBytes ? Opts.ItemWindowBytes : size_t(4) << 20;
  constexpr size_t MarginTokens = 256;
  size_t Base = 0, Window = FirstWindow;
  WindowEnds Ends(Source);
  while (true) {
    llvm::StringRef Rest = Source.substr(Base);
    size_t End = Ends.next(Base, Window) - Base;
    bool Final = End == Rest.size();
    ParserImpl P(Rest.take_front(End), Opts, ParserImpl::InPlace{});
    size_t Done = 0;
    SyntaxArena::Mark Empty = P.Arena->mark();
    // Whether an interpolation's '(' is still open in the window's tokens
    // so far: the lexer is then still inside the string, though the parser
    // may have given up on it, and the next window would lex the rest as
    // ordinary text. An interpolation closes with the ')' that balances its
    // '('; other parentheses do not matter, so a stray one does not stop
    // the walk from handing items over.
    size_t Counted = 0;
    unsigned Parens = 0;
    llvm::SmallVector<unsigned, 4> Interpolations; // Parens at each '\('
    auto InInterpolation = [&](size_t Upto) {
      for (; Counted < Upto; ++Counted) {
        TokenKind K = P.Toks[Counted].tokKind();
        if (K == TokenKind::leftParen) {
          if (Counted && P.Toks[Counted - 1].tokKind() == TokenKind::backslash)
            Interpolations.push_back(Parens);
          ++Parens;
        } else if (K == TokenKind::rightParen && Parens) {
          --Parens;
          if (!Interpolations.empty() && Interpolations.back() == Parens)
            Interpolations.pop_back();
        }
      }
      return !Interpolations.empty();
    };
    GList Trailing;
    P.parseItemList(false, Trailing, [&](G Item) {
      // The next window lexes its first token without the one before it,
      // which decides whether a '/' there begins a regex literal: such an
      // item is parsed again with the one before it.
      if (!Final && (P.HasPending || P.LookedAtEnd || !P.atLineStart() ||
                     P.Idx + MarginTokens >= P.Toks.size() ||
                     P.cur().text().starts_with("/") || InInterpolation(P.Idx)))
        return false;
      Visit(CodeBlockItemSyntax(
          Syntax::makeRoot(Item, P.Arena, uint32_t(Base + Done))));
      Done += Item->Width;
      // Unless the visitor kept a node of the item, nothing refers to it:
      // a split token's rest is not pending, and the last token is only
      // asked for its trivia when the next one has none.
      if (P.Arena.use_count() == 1 && !P.HasPending && P.cur().leadLen()) {
        P.Arena->rewind(Empty);
        P.PrevTok = nullptr;
      }
      return true;
    });
    if (Final)
      return;
    if (Done) {
      Base += Done;
      Window = FirstWindow;
    } else {
      Window *= 2;
    }
  }
}

DeclSyntax Parser::parseDecl(llvm::StringRef Source,
                             const ParserOptions &Opts) {
  ParserImpl P(Source, Opts);
  return finishAs<DeclSyntax>(P, P.parseDecl(false));
}

ExprSyntax Parser::parseExpr(llvm::StringRef Source,
                             const ParserOptions &Opts) {
  ParserImpl P(Source, Opts);
  return finishAs<ExprSyntax>(P, P.parseExpr());
}

TypeSyntax Parser::parseType(llvm::StringRef Source,
                             const ParserOptions &Opts) {
  ParserImpl P(Source, Opts);
  return finishAs<TypeSyntax>(P, P.parseType());
}

CodeBlockSyntax Parser::parseCodeBlock(llvm::StringRef Source,
                                       const ParserOptions &Opts) {
  ParserImpl P(Source, Opts);
  return finishAs<CodeBlockSyntax>(P, P.parseCodeBlock());
}

FunctionParameterSyntax
Parser::parseFunctionParameter(llvm::StringRef Source,
                               const ParserOptions &Opts) {
  ParserImpl P(Source, Opts);
  return finishAs<FunctionParameterSyntax>(P, P.parseParameter());
}

StmtSyntax Parser::parseStmt(llvm::StringRef Source,
                             const ParserOptions &Opts) {
  ParserImpl P(Source, Opts);
  G S = P.parseStmt();
  if (!StmtSyntax::classof(S->Kind))
    S = P.node1(SyntaxKind::ExpressionStmt, S);
  return finishAs<StmtSyntax>(P, S);
}

TokenSyntax Parser::makeToken(llvm::StringRef Source) {
  auto A = std::make_shared<SyntaxArena>();
  llvm::StringRef Text = A->copyText(Source);
  TokenArray Toks;
  lexGreen(Text, Toks);
  const GreenToken &T = Toks[0];
  uint8_t F = T.hasError() ? GF_LexError : 0;
  if (T.tokKind() == TokenKind::endOfFile) {
    // Only trivia: an empty unknown token that keeps it.
    const GreenToken *G = A->makeToken(TokenKind::unknown, Text.data(), 0, 0,
                                       Text.size(), GF_LexError, std::nullopt);
    return TokenSyntax(Syntax::makeRoot(G, A));
  }
  uint32_t Trail = Text.size() - T.leadLen() - T.textLen();
  if (Toks.size() > 2)
    F |= GF_LexError; // more than one token
  const GreenToken *G = A->makeToken(T.tokKind(), T.start(), T.leadLen(),
                                     T.textLen(), Trail, F, T.keyword());
  return TokenSyntax(Syntax::makeRoot(G, A));
}
