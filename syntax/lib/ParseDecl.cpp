//===- ParseDecl.cpp - Items, declarations and their clauses --------------===//

#include "ParserImpl.h"

#include <algorithm>

using namespace tovik::syntax;
using namespace tovik::syntax::detail;

//===----------------------------------------------------------------------===//
// Items and blocks
//===----------------------------------------------------------------------===//

G ParserImpl::parseSourceFile() {
  // Tokens that fit no item gather in Trailing and are attached just before the end-of-file token,
  // so the tree still covers them. At this level parseItemList itself takes stray braces and stray
  // #else or #endif tokens, so it normally runs to the end of input, and the loop below it takes
  // whatever is left.
  GList Trailing;
  G Items = parseItemList(false, Trailing);
  Layout L(SyntaxKind::SourceFile);
  L.add(slots::SourceFile::statements, Items);
  while (!atEOF())
    skipOneUnit(Trailing);
  add(L, slots::SourceFile::endOfFileToken, Trailing, consume());
  return make(L);
}

// Looks at the current token without consuming it. The #elseif, #else and #endif tokens end a list
// because parseIfConfig has to see them. With StopAtCase set, a closing brace and the case and
// default words end it too, so one case's body does not run into the next case.
static bool stopsItemList(const ParserImpl &P, bool StopAtCase) {
  TokenKind K = P.kind();
  if (K == TokenKind::endOfFile || K == TokenKind::poundElseif ||
      K == TokenKind::poundElse || K == TokenKind::poundEndif)
    return true;
  if (StopAtCase) {
    if (K == TokenKind::rightBrace)
      return true;
    if (P.atKw(Keyword::case_) || P.atKw(Keyword::default_))
      return true;
    // For `@unknown default:` the current token is '@', so the case word is found by stepping over
    // the attributes by index. The test reads tokens from Idx, so it is made only while HasPending
    // is false.
    if (K == TokenKind::atSign && !P.HasPending) {
      const GreenToken &N = P.tokAt(P.skipAttributesAt(P.Idx));
      if (P.isKw(N, Keyword::case_) || P.isKw(N, Keyword::default_))
        return true;
    }
  }
  return false;
}

// When OnItem is set, finished items go to the callback instead of into Items, so the returned
// list is empty. A callback that returns false ends the parse at once with a null result, and
// Trailing is then left unfilled. Without a callback the result is a list node, possibly empty.
G ParserImpl::parseItemList(bool StopAtCase, GList &Trailing,
                            llvm::function_ref<bool(G)> OnItem) {
  // StopAtCase also marks a nested list (closing brace ends it).
  GList Items;
  // Pending holds stray text until there is a node to carry it: it goes in front of the next item,
  // or into Trailing when no item follows.
  GList Pending;
  // At the top level no enclosing construct waits for '}' or #endif, so stopping there would leave
  // the rest of the input unparsed. Such tokens become pending text and the loop goes on. In a
  // nested list the same tokens end it and are left for the caller.
  bool TopLevel = Depth == 0 && !StopAtCase;
  while (true) {
    if (TopLevel && (at(TokenKind::poundElseif) || at(TokenKind::poundElse) ||
                     at(TokenKind::poundEndif))) {
      Pending.push_back(consume());
      continue;
    }
    if (stopsItemList(*this, StopAtCase))
      break;
    if (at(TokenKind::rightBrace)) {
      if (!TopLevel)
        break;
      Pending.push_back(consume());
      continue;
    }
    // The condition is stepped over by looking for the next token that starts a line. For `#if X`
    // followed by a line `case b:`, that token is `case`, so the loop stops with the #if
    // unconsumed and the caller can read it as a block of cases. If `foo()` comes next, the block
    // is parsed as part of this body.
    if (StopAtCase && at(TokenKind::poundIf) && !HasPending) {
      // A block of cases belongs to the switch, not to this case's body.
      size_t I = Idx + 1;
      while (!tokAt(I).isAtLineStart() &&
             tokAt(I).tokKind() != TokenKind::endOfFile)
        ++I;
      // Attributes may precede the case (`@unknown default:`); an attribute
      // before anything else starts a declaration of this body.
      const GreenToken &F = tokAt(skipAttributesAt(I));
      if (isKw(F, Keyword::case_) || isKw(F, Keyword::default_))
        break;
    }
    // Progress is judged by Idx and HasPending together, since a step can change HasPending while
    // Idx stays put. If neither changed, the item is thrown away and one unit is skipped; without
    // that the loop would try the same token forever.
    size_t Before = Idx;
    bool BeforePending = HasPending;
    bool Progress = false;
    G Item = parseCodeBlockItem(Progress);
    if (Idx == Before && HasPending == BeforePending) {
      // Nothing consumed: keep one unit as unexpected text.
      skipOneUnit(Pending);
      continue;
    }
    Item = prependUnexpected(Item, Pending);
    if (OnItem) {
      if (!OnItem(Item))
        return nullptr;
      continue;
    }
    Items.push_back(Item);
  }
  Trailing.append(Pending.begin(), Pending.end());
  return makeList(SyntaxKind::CodeBlockItemList, Items);
}

// The order of the tests matters: declarations first, then statements, and an expression as the
// fallback for everything else. A #if goes to parseDecl, which also builds conditional blocks. The
// fallback may return a missing node that consumed nothing, which parseItemList checks for.
G ParserImpl::parseStmt() {
  if (isDeclStart(false) || at(TokenKind::poundIf))
    return parseDecl(false);
  if (isStmtStart())
    return parseLabeledStmt();
  return parseExpr();
}

// A semicolon is reported missing when the next token is on the same line and cannot close or end
// the surrounding construct. `a b` gives item `a` with a missing semicolon, then item `b`, while
// `{ a }` gives none. An item that is itself missing gets no second missing token.
G ParserImpl::parseCodeBlockItem(bool &Progress) {
  G Item = parseStmt();
  Layout L(SyntaxKind::CodeBlockItem);
  L.add(slots::CodeBlockItem::item, Item);
  if (at(TokenKind::semicolon)) {
    L.add(slots::CodeBlockItem::semicolon, consume());
  } else if (!atLineStart() && !atEOF() && !at(TokenKind::rightBrace) &&
             !at(TokenKind::poundEndif) && !at(TokenKind::poundElse) &&
             !at(TokenKind::poundElseif) && !Item->isMissing() &&
             !at(TokenKind::rightParen) && !at(TokenKind::rightSquare) &&
             !atKw(Keyword::case_) && !atKw(Keyword::default_)) {
    // Two items on one line need a separator.
    L.add(slots::CodeBlockItem::semicolon, missing(TokenKind::semicolon));
  }
  Progress = true;
  return make(L);
}

G ParserImpl::parseCodeBlock() {
  if (tooDeep())
    return deepFallback(SyntaxKind::CodeBlock);
  // The guard must be in place before parseItemList runs. That method treats Depth 0 as the top
  // level, where '}' is stray text rather than the end of the list, so the body would swallow its
  // own closing brace.
  DepthGuard DG(*this);
  Layout L(SyntaxKind::CodeBlock);
  G LB = expect(L, slots::CodeBlock::leftBrace, TokenKind::leftBrace);
  GList Trailing;
  // With no opening brace the body is left empty and nothing is consumed for it. Otherwise the
  // declarations that follow would be read as statements of a block that was never opened.
  G Items = LB->isMissing() ? emptyCollection(SyntaxKind::CodeBlockItemList)
                            : parseItemList(false, Trailing);
  L.add(slots::CodeBlock::statements, Items);
  expectCloser(L, slots::CodeBlock::rightBrace, TokenKind::rightBrace, LB,
               Trailing);
  return make(L);
}

// The result has to suit the place the caller fills: a block with missing braces, a missing
// identifier type for the two type kinds, and a missing expression for all other kinds. One unit
// is skipped in each case, so loops that watch Idx do not stall at the depth limit.
G ParserImpl::deepFallback(SyntaxKind K) {
  // Keeps a too deeply nested construct as unexpected tokens.
  GList U;
  skipOneUnit(U);
  switch (K) {
  case SyntaxKind::CodeBlock: {
    Layout L(K);
    addUnexpected(L, 0, U);
    L.add(0, missing(TokenKind::leftBrace));
    L.add(1, emptyCollection(SyntaxKind::CodeBlockItemList));
    L.add(2, missing(TokenKind::rightBrace));
    return make(L);
  }
  case SyntaxKind::MissingType:
  case SyntaxKind::IdentifierType:
    return missingAfter(SyntaxKind::IdentifierType, U);
  default:
    return missingAfter(SyntaxKind::MissingExpr, U);
  }
}

G ParserImpl::parseMemberBlock() {
  // The placeholder is built here because deepFallback has no case for member blocks and would
  // return a missing expression. The skipped unit is placed before the missing left brace, and
  // children 0, 1 and 2 are the brace, the members and the closing brace.
  if (tooDeep()) {
    GList U;
    skipOneUnit(U);
    Layout L(SyntaxKind::MemberBlock);
    addUnexpected(L, 0, U);
    L.add(0, missing(TokenKind::leftBrace));
    L.add(1, emptyCollection(SyntaxKind::MemberBlockItemList));
    L.add(2, missing(TokenKind::rightBrace));
    return make(L);
  }
  DepthGuard DG(*this);
  Layout L(SyntaxKind::MemberBlock);
  G LB = expect(L, slots::MemberBlock::leftBrace, TokenKind::leftBrace);
  GList Trailing;
  G Members = LB->isMissing() ? emptyCollection(SyntaxKind::MemberBlockItemList)
                              : parseMemberList(Trailing);
  L.add(slots::MemberBlock::members, Members);
  expectCloser(L, slots::MemberBlock::rightBrace, TokenKind::rightBrace, LB,
               Trailing);
  return make(L);
}

// Text that cannot start a member waits in Pending and is attached in front of the next member, or
// is handed back through Trailing. The #elseif, #else and #endif tokens end the list because
// parseIfConfig uses this method for its clauses.
G ParserImpl::parseMemberList(GList &Trailing) {
  GList Items, Pending;
  while (!atEOF() && !at(TokenKind::rightBrace) &&
         !at(TokenKind::poundElseif) && !at(TokenKind::poundElse) &&
         !at(TokenKind::poundEndif)) {
    // One semicolon after a member is taken by the accept call below, so this branch sees extra
    // ones. In `var a: Int;;` the first belongs to the member and the second becomes unexpected
    // text before whatever follows.
    if (at(TokenKind::semicolon)) {
      Pending.push_back(consume());
      continue;
    }
    if (!isDeclStart(true) && !at(TokenKind::poundIf)) {
      skipOneUnit(Pending);
      continue;
    }
    // parseDecl can return a placeholder without consuming a token. The node is then dropped and
    // one unit skipped, which guarantees that the loop moves on.
    size_t Before = Idx;
    G D = parseDecl(true);
    if (Idx == Before) {
      skipOneUnit(Pending);
      continue;
    }
    Layout L(SyntaxKind::MemberBlockItem);
    add(L, slots::MemberBlockItem::decl, Pending, D);
    Pending.clear();
    accept(L, slots::MemberBlockItem::semicolon, TokenKind::semicolon);
    Items.push_back(make(L));
  }
  Trailing.append(Pending.begin(), Pending.end());
  return makeList(SyntaxKind::MemberBlockItemList, Items);
}

//===----------------------------------------------------------------------===//
// Attributes and modifiers
//===----------------------------------------------------------------------===//

/// True when the '(' at I begins a function type: its balanced group is
/// followed by an arrow or effects.
static bool parenStartsFunctionType(const ParserImpl &P, size_t I) {
  // J is the token after the matching ')'. In `@escaping (Int) -> Void` that is the arrow, so the
  // parenthesis belongs to the type. In `@objc(name) func f()` it is `func`, so the parenthesis
  // holds the attribute's arguments.
  size_t J = P.skipGroupFrom(I);
  const GreenToken &N = P.tokAt(J);
  return N.tokKind() == TokenKind::arrow || P.isCtx(N, Keyword::async) ||
         P.isKw(N, Keyword::throws) || P.isKw(N, Keyword::rethrows);
}

// Both sides are checked because the space between two tokens may be stored after the first or
// before the second. Index 0 has no previous token and gives false.
static bool touchesPrevious(const ParserImpl &P, size_t I) {
  return I > 0 && P.tokAt(I).leadLen() == 0 && P.tokAt(I - 1).trailLen() == 0;
}

size_t ParserImpl::skipAngleGroupAt(size_t I) const {
  // Angle brackets hide in operator tokens ("<", ">>", ">?"): count them by
  // character. Only what a generic argument list can hold may come between.
  int D = 0;
  for (size_t J = I, E = std::min(Toks.size(), I + 4096); J < E; ++J) {
    noteLookahead(J);
    const GreenToken &T = Toks[J];
    switch (T.tokKind()) {
    case TokenKind::binaryOperator:
    case TokenKind::prefixOperator:
    case TokenKind::postfixOperator:
      for (char C : T.text()) {
        if (C == '<')
          ++D;
        else if (C == '>' && --D == 0)
          return J + 1;
      }
      continue;
    case TokenKind::leftParen:
    case TokenKind::leftSquare:
      // The loop's own increment follows, so J is set to the closing token and the next round
      // starts just after it. Angle characters inside the brackets are therefore not counted.
      J = skipGroupFrom(J) - 1;
      continue;
    case TokenKind::identifier:
    case TokenKind::keyword:
    case TokenKind::wildcard:
    case TokenKind::comma:
    case TokenKind::colon:
    case TokenKind::period:
    // An arrow is a token of its own kind, so the '>' in `->` does not reach the character count
    // above and cannot close the group early.
    case TokenKind::arrow:
    case TokenKind::atSign:
    case TokenKind::integerLiteral:
    case TokenKind::postfixQuestionMark:
    case TokenKind::exclamationMark:
    case TokenKind::prefixAmpersand:
      continue;
    default:
      return I;
    }
  }
  return I;
}

// Returns the index after the attribute that starts at I, without building nodes. The lookahead is
// right only while this agrees with parseAttribute and parseAttributeName about where an attribute
// ends, so a change to one of them needs the same change here.
size_t ParserImpl::skipAttributeAt(size_t I, bool InType) const {
  // Mirrors parseAttribute: the name ends at the first trivia.
  ++I;
  const GreenToken &N = tokAt(I);
  // A plain identifier need only be on the same line as the '@', while a keyword must touch it. If
  // neither holds, only the '@' is stepped over, just as the parser then records a missing name.
  if (!((N.tokKind() == TokenKind::identifier && !N.isAtLineStart()) ||
        (N.tokKind() == TokenKind::keyword && touchesPrevious(*this, I))))
    return I;
  ++I;
  auto SkipArgs = [&] {
    const GreenToken &A = tokAt(I);
    if (isOperatorKind(A.tokKind()) && A.text().starts_with("<") &&
        touchesPrevious(*this, I))
      I = skipAngleGroupAt(I);
  };
  SkipArgs();
  // The dot and the name after it must both be free of surrounding space, as in `@A.B<Int>`. Each
  // round steps over two tokens, then over generic arguments if some are attached.
  while (tokAt(I).tokKind() == TokenKind::period && touchesPrevious(*this, I) &&
         tokAt(I + 1).tokKind() == TokenKind::identifier &&
         touchesPrevious(*this, I + 1)) {
    I += 2;
    SkipArgs();
  }
  const GreenToken &P = tokAt(I);
  if (P.tokKind() != TokenKind::leftParen || P.isAtLineStart() ||
      (InType && !touchesPrevious(*this, I)))
    return I;
  if (parenStartsFunctionType(*this, I))
    return I;
  return skipGroupFrom(I);
}

// Also steps over #if blocks that hold nothing but attributes, so callers can find the word that
// follows mixed runs such as `@a`, an #if block, then `@b`. An #if block with other content stops
// the scan at the #if itself. End is written only when the check succeeds, so it is read only
// then.
size_t ParserImpl::skipAttributesAt(size_t I) const {
  size_t End;
  while (true) {
    if (tokAt(I).tokKind() == TokenKind::atSign)
      I = skipAttributeAt(I);
    else if (tokAt(I).tokKind() == TokenKind::poundIf &&
             attributeOnlyConfigAt(I, End, 0))
      I = End;
    else
      return I;
  }
}

// End is written only on success and is then the index after #endif. Clauses with no content pass
// as well, so a true result does not prove that the block holds an attribute. Nesting up to
// MaxDepth is followed; deeper blocks give false, which bounds the recursion.
bool ParserImpl::attributeOnlyConfigAt(size_t I, size_t &End,
                                       unsigned Nest) const {
  // At '#if': every clause holds only attributes, or blocks that do.
  if (Nest >= MaxDepth)
    return false;
  bool First = true;
  while (true) {
    const GreenToken &T = tokAt(I);
    if (First ? T.tokKind() == TokenKind::poundIf
              : T.tokKind() == TokenKind::poundElseif) {
      ++I;
      // The condition has no closing token of its own, so it is taken to run until a token that
      // starts a new line.
      while (!tokAt(I).isAtLineStart() &&
             tokAt(I).tokKind() != TokenKind::endOfFile)
        ++I;
    } else if (!First && T.tokKind() == TokenKind::poundElse) {
      ++I;
    } else if (!First && T.tokKind() == TokenKind::poundEndif) {
      End = I + 1;
      return true;
    } else {
      return false;
    }
    First = false;
    while (true) {
      if (tokAt(I).tokKind() == TokenKind::atSign)
        I = skipAttributeAt(I);
      else if (tokAt(I).tokKind() == TokenKind::poundIf &&
               attributeOnlyConfigAt(I, I, Nest + 1))
        continue;
      else
        break;
    }
  }
}

// Example: attribute-only blocks at tokens 10, 20 and 30, followed by `func`. Asking at 10 stores
// all three positions and the answer true, and asking at 20 or 30 reads that answer back. Without
// the store, each block of a long run would scan the rest of the run again.
bool ParserImpl::attributeListConfigAheadAt(size_t I) const {
  // A declaration must follow the blocks: an attribute, a modifier or a
  // declaration word. Every block of a run has the answer of the run, which
  // is asked again at each of them: the run is scanned once.
  if (tokAt(I).tokKind() != TokenKind::poundIf)
    return false;
  // Binary search is valid because the positions are pushed in the order of the scan, which only
  // moves forward.
  if (std::binary_search(AttrBlockRun.begin(), AttrBlockRun.end(), I))
    return AttrBlockRunDecl;
  AttrBlockRun.clear();
  size_t End;
  while (true) {
    if (tokAt(I).tokKind() == TokenKind::atSign) {
      I = skipAttributeAt(I);
    } else if (tokAt(I).tokKind() == TokenKind::poundIf &&
               attributeOnlyConfigAt(I, End, 0)) {
      AttrBlockRun.push_back(I);
      I = End;
    } else {
      break;
    }
  }
  // The run fails when it stops at an #if, since that block holds more than attributes. It also
  // fails when the token after it cannot start a declaration by the member rules. In both cases
  // parseDecl treats the first block as an ordinary conditional block.
  AttrBlockRunDecl = !AttrBlockRun.empty() &&
                     tokAt(I).tokKind() != TokenKind::poundIf &&
                     isDeclStartAt(I, true);
  return AttrBlockRunDecl;
}

// Returns a list node even when there is nothing to read, so callers can add the result without a
// check. End only receives the lookahead's by-product and is not read here, since parseIfConfig
// parses the block again from its #if.
G ParserImpl::parseAttributeList(bool InConfigClause) {
  GList Elems;
  size_t End;
  while (true) {
    if (at(TokenKind::atSign)) {
      Elems.push_back(parseAttribute());
      continue;
    }
    // Within a clause the enclosing block's lookahead already saw the
    // declaration.
    if (at(TokenKind::poundIf) && !HasPending &&
        (InConfigClause ? attributeOnlyConfigAt(Idx, End, 0)
                        : attributeListConfigAheadAt(Idx))) {
      Elems.push_back(parseIfConfig(ConfigContext::Attributes));
      continue;
    }
    break;
  }
  return makeList(SyntaxKind::AttributeList, Elems);
}

// Dotted names nest to the left. `@A.B<Int>` first gives the identifier type `A`, which then
// becomes the base of a member type with the name `B` and the arguments `<Int>`. A name that
// starts on the next line is not taken, so a lone '@' gets a missing name and leaves that line
// alone.
G ParserImpl::parseAttributeName() {
  // IDENT generic-args? ('.' IDENT generic-args?)*
  G Name;
  if ((at(TokenKind::identifier) && !atLineStart()) ||
      (at(TokenKind::keyword) && attached()))
    Name = consumeAsIdentifier();
  else
    Name = missing(TokenKind::identifier);
  G GA = nullptr;
  if (!Name->isMissing() && atGenericOpen() && attached())
    GA = parseGenericArgumentClause();
  G T = node2(SyntaxKind::IdentifierType, Name, GA);
  while (at(TokenKind::period) && attached() && !HasPending &&
         peekTok(1).tokKind() == TokenKind::identifier &&
         peekTok(1).leadLen() == 0 && cur().trailLen() == 0) {
    Layout L(SyntaxKind::MemberType);
    L.add(slots::MemberType::baseType, T);
    L.add(slots::MemberType::period, consume());
    L.add(slots::MemberType::name, consumeAsIdentifier());
    if (atGenericOpen() && attached())
      L.add(slots::MemberType::genericArgumentClause,
            parseGenericArgumentClause());
    T = make(L);
  }
  return T;
}

// Names whose arguments are kept as plain tokens, because their contents need not form an
// expression list. `@objc(foo:bar:)`, for example, has labels with no values, which
// parseLabeledExprList would have to patch with missing parts.
static bool takesTokenArguments(llvm::StringRef Name) {
  static const char *const Names[] = {"_specialize",
                                      "objc",
                                      "differentiable",
                                      "derivative",
                                      "transpose",
                                      "backDeployed",
                                      "_backDeploy",
                                      "_originallyDefinedIn",
                                      "_effects",
                                      "_documentation",
                                      "abi",
                                      "_implements",
                                      "_dynamicReplacement",
                                      "convention",
                                      "_opaqueReturnTypeOf",
                                      "_expose",
                                      "_private",
                                      "_unavailableFromAsync",
                                      "_lifetime",
                                      "lifetime",
                                      "_typeEraser",
                                      "_spi_available"};
  for (const char *N : Names)
    if (Name == N)
      return Name != "_spi_available";
  return false;
}

G ParserImpl::parseAttribute(bool InType) {
  Layout L(SyntaxKind::Attribute);
  L.add(slots::Attribute::atSign, consume());
  // The text is taken before the name is parsed, because the name decides how the arguments are
  // read. It is the first word alone: `@A.available(x)` is judged by `A` and gets the general
  // expression list.
  const GreenToken &NameTok = cur();
  llvm::StringRef Name = NameTok.text();
  G AttrName = parseAttributeName();
  L.add(slots::Attribute::attributeName, AttrName);
  // In a type, a '(' after trivia begins the attributed type.
  if (!at(TokenKind::leftParen) || atLineStart() || HasPending ||
      (InType && !attached()))
    return make(L);
  // In `@escaping (Int) -> Void` the parenthesis starts the type that follows, so the attribute
  // ends here without arguments and leaves that token to the caller.
  if (parenStartsFunctionType(*this, Idx))
    return make(L);
  L.add(slots::Attribute::leftParen, consume());
  G Args;
  if (Name == "available" || Name == "_spi_available")
    Args = parseAvailabilityArgs(TokenKind::rightParen);
  else if (takesTokenArguments(Name))
    Args = parseBalancedTokenList();
  else
    Args = parseLabeledExprList(TokenKind::rightParen, EF_AttributeArgs);
  L.add(slots::Attribute::arguments, Args);
  expect(L, slots::Attribute::rightParen, TokenKind::rightParen);
  return make(L);
}

// Stops at the first closing token that has no opener inside the list and leaves it for the
// caller's expect. For `a(b), c)` the inner pair moves D to 1 and back to 0, and the last ')' ends
// the list. Bracket kinds are not matched against one another; only the depth is counted.
G ParserImpl::parseBalancedTokenList() {
  GList Toks;
  unsigned D = 0;
  while (!atEOF()) {
    TokenKind K = kind();
    if (isClosing(K)) {
      if (D == 0)
        break;
      --D;
    } else if (isOpening(K)) {
      ++D;
    }
    Toks.push_back(consume());
  }
  return makeList(SyntaxKind::TokenList, Toks);
}

G ParserImpl::parseVersionTuple() {
  Layout L(SyntaxKind::VersionTuple);
  GList Comps;
  // The lexer reads `10.15` as one float literal, so it is cut into three tokens. The dot is at
  // position 2: the first split gives `10`, the second gives the period, and the rest is retagged
  // as the integer `15`. The major number is returned, while `.15` goes straight into Comps.
  auto TakeNumber = [&]() -> G {
    if (at(TokenKind::integerLiteral))
      return consume();
    if (at(TokenKind::floatLiteral)) {
      llvm::StringRef T = text();
      size_t Dot = T.find('.');
      // Floats with other characters, such as an exponent, fail the digit test. They stay whole as
      // the major number rather than being cut at a dot.
      if (Dot != llvm::StringRef::npos && Dot > 0 &&
          llvm::all_of(
              T, [](char C) { return (C >= '0' && C <= '9') || C == '.'; })) {
        G Major = splitConsume(Dot, TokenKind::integerLiteral);
        Layout C(SyntaxKind::VersionComponent);
        C.add(slots::VersionComponent::period,
              splitConsume(1, TokenKind::period));
        C.add(slots::VersionComponent::number,
              consumeAs(TokenKind::integerLiteral));
        Comps.push_back(make(C));
        return Major;
      }
      return consume();
    }
    return missing(TokenKind::integerLiteral);
  };
  // This call must come before the loop. It may already push the first component into Comps, and
  // the loop appends the later ones after it. The loop goes on only if a number follows an
  // attached period, so a period with something else after it is left unread.
  L.add(slots::VersionTuple::majorNumber, TakeNumber());
  while (at(TokenKind::period) && attached() &&
         (peekTok(1).tokKind() == TokenKind::integerLiteral ||
          peekTok(1).tokKind() == TokenKind::floatLiteral)) {
    Layout C(SyntaxKind::VersionComponent);
    C.add(slots::VersionComponent::period, consume());
    if (at(TokenKind::integerLiteral)) {
      C.add(slots::VersionComponent::number, consume());
      Comps.push_back(make(C));
    } else {
      // ".15.4" after an integer: split the float again
      llvm::StringRef T = text();
      size_t Dot = T.find('.');
      C.add(slots::VersionComponent::number,
            splitConsume(Dot, TokenKind::integerLiteral));
      Comps.push_back(make(C));
      Layout C2(SyntaxKind::VersionComponent);
      C2.add(slots::VersionComponent::period,
             splitConsume(1, TokenKind::period));
      C2.add(slots::VersionComponent::number,
             consumeAs(TokenKind::integerLiteral));
      Comps.push_back(make(C2));
    }
  }
  L.add(slots::VersionTuple::components,
        makeList(SyntaxKind::VersionComponentList, Comps));
  return make(L);
}

// These words become keywords inside availability arguments only. A name outside the table gives
// no value, and the caller then keeps the word as an identifier, which is how platform names are
// stored.
static std::optional<Keyword> availabilityWord(llvm::StringRef S) {
  static const Keyword Words[] = {Keyword::unavailable, Keyword::deprecated,
                                  Keyword::noasync,     Keyword::introduced,
                                  Keyword::obsoleted,   Keyword::message,
                                  Keyword::renamed,     Keyword::tovik};
  for (Keyword K : Words)
    if (S == keywordText(K))
      return K;
  return std::nullopt;
}

// The token after a word decides its form. A colon makes a labeled argument, as in `deprecated:
// 10.2`, a number makes a platform version, as in `tovik 5.1`, and anything else leaves the word
// on its own. A comma right before the closer is accepted, because the loop tests for the closer
// before it builds another argument.
G ParserImpl::parseAvailabilityArgs(TokenKind Closer) {
  GList Args;
  while (!at(Closer) && !atEOF()) {
    Layout A(SyntaxKind::AvailabilityArgument);
    G Arg;
    size_t Before = Idx;
    if (atOp("*")) {
      Arg = consume();
    } else if (at(TokenKind::identifier) || at(TokenKind::keyword)) {
      std::optional<Keyword> KW = availabilityWord(text());
      TokenKind NK = peekTok(1).tokKind();
      if (NK == TokenKind::colon) {
        Layout LA(SyntaxKind::AvailabilityLabeledArgument);
        LA.add(slots::AvailabilityLabeledArgument::label,
               KW ? consumeKw(*KW) : consumeAsIdentifier());
        LA.add(slots::AvailabilityLabeledArgument::colon, consume());
        G V;
        if (at(TokenKind::stringQuote) ||
            at(TokenKind::rawStringPoundDelimiter) ||
            at(TokenKind::multilineStringQuote))
          V = parseStringLiteral();
        else
          V = parseVersionTuple();
        LA.add(slots::AvailabilityLabeledArgument::value, V);
        Arg = make(LA);
      } else if (NK == TokenKind::integerLiteral ||
                 NK == TokenKind::floatLiteral) {
        Layout PV(SyntaxKind::PlatformVersion);
        PV.add(slots::PlatformVersion::platform,
               KW ? consumeKw(*KW) : consumeAsIdentifier());
        PV.add(slots::PlatformVersion::version, parseVersionTuple());
        Arg = make(PV);
      } else {
        Arg = KW ? consumeKw(*KW) : consumeAsIdentifier();
      }
    } else {
      // In `(, x)` the first argument gets this placeholder and then takes the comma, so the
      // argument count still follows the commas.
      Arg = missing(TokenKind::identifier);
    }
    A.add(slots::AvailabilityArgument::argument, Arg);
    if (accept(A, slots::AvailabilityArgument::trailingComma,
               TokenKind::comma)) {
      Args.push_back(make(A));
      continue;
    }
    // Nothing was consumed and no comma was found, so one unit is skipped and stored behind the
    // argument's last child. This keeps the loop from repeating on the same token.
    if (Idx == Before && !at(Closer) && !atEOF()) {
      skipUnitAfter(A, slots::AvailabilityArgument::NumChildren);
      Args.push_back(make(A));
      continue;
    }
    Args.push_back(make(A));
    // The argument ended with neither a comma nor the closer. Units are added to it until the
    // closer, a closing brace, the end of input or a token of strength 5 or more, and the list
    // then ends so that the caller can look for its closer.
    if (!at(Closer) && !atEOF() && !at(TokenKind::comma)) {
      // Stray tokens before the closer stay with the last argument.
      GList U;
      while (!at(Closer) && !atEOF() && !at(TokenKind::rightBrace) &&
             strength(cur()) < 5)
        skipOneUnit(U);
      if (!U.empty())
        Args.back() = withTrailingUnexpected(Args.back(), U);
      break;
    }
  }
  return makeList(SyntaxKind::AvailabilityArgumentList, Args);
}

// A modifier word can arrive as an identifier, so the keyword is looked up by its text and the
// token is retagged. The caller has already checked with isModifierWordAt that the current token
// is a modifier.
G ParserImpl::parseModifier() {
  Layout L(SyntaxKind::DeclModifier);
  std::optional<Keyword> KW = cur().keyword();
  if (!KW)
    KW = keywordFromText(text());
  L.add(slots::DeclModifier::name,
        KW ? consumeAs(TokenKind::keyword, KW) : consume());
  // All three tokens of a detail such as `(set)` in `private(set)` are checked before the first is
  // consumed. If the shape differs, the parenthesis stays unread and the modifier ends at its
  // name.
  if (at(TokenKind::leftParen) && attached() && !HasPending &&
      (peekTok(1).tokKind() == TokenKind::identifier ||
       peekTok(1).tokKind() == TokenKind::keyword) &&
      peekTok(2).tokKind() == TokenKind::rightParen) {
    Layout D(SyntaxKind::DeclModifierDetail);
    D.add(slots::DeclModifierDetail::leftParen, consume());
    std::optional<Keyword> DK = cur().keyword();
    if (!DK)
      DK = keywordFromText(text());
    D.add(slots::DeclModifierDetail::detail,
          DK ? consumeAs(TokenKind::keyword, DK) : consume());
    D.add(slots::DeclModifierDetail::rightParen, consume());
    L.add(slots::DeclModifier::detail, make(D));
  }
  return make(L);
}

G ParserImpl::parseModifiers() {
  GList Mods;
  while (!HasPending && isModifierWordAt(Idx))
    Mods.push_back(parseModifier());
  return makeList(SyntaxKind::DeclModifierList, Mods);
}

//===----------------------------------------------------------------------===//
// Declarations
//===----------------------------------------------------------------------===//

G ParserImpl::parseDecl(bool InMembers) {
  // Past the depth limit one unit is kept as unexpected text in front of the placeholder, and both
  // lists are filled with empty collections. The caller gets a normal node and sees that input was
  // consumed.
  if (tooDeep()) {
    GList U;
    skipOneUnit(U);
    Layout L(SyntaxKind::MissingDecl);
    L.add(slots::MissingDecl::attributes,
          emptyCollection(SyntaxKind::AttributeList));
    L.add(slots::MissingDecl::modifiers,
          emptyCollection(SyntaxKind::DeclModifierList));
    addUnexpected(L, slots::MissingDecl::placeholder, U);
    L.add(slots::MissingDecl::placeholder, missing(TokenKind::identifier));
    return make(L);
  }
  // This must come before the attribute list is read. A #if block of attributes with a declaration
  // after it belongs to that declaration and falls through to parseAttributeList, while other
  // blocks become a node of their own. parseIfConfig sets its own depth guard, so returning before
  // the guard below counts that level once.
  if (at(TokenKind::poundIf) && !attributeListConfigAhead())
    return parseIfConfig(InMembers ? ConfigContext::Members
                                   : ConfigContext::Items);
  if (at(TokenKind::poundSourceLocation))
    return parsePoundSourceLocation();
  DepthGuard DG(*this);
  G Attrs = parseAttributeList();
  G Mods = parseModifiers();
  return parseDeclCore(Attrs, Mods, InMembers);
}

// Expects the attributes and modifiers to be consumed already and dispatches on the word that
// follows. If no declaration starts here, the result is a MissingDecl that carries both lists and
// consumes nothing more, so with empty lists the position does not move at all.
G ParserImpl::parseDeclCore(G Attrs, G Mods, bool InMembers) {
  const GreenToken &T = cur();
  if (T.tokKind() == TokenKind::keyword) {
    // kwPlusOne is one higher than the enum value, so 1 is subtracted to get the Keyword back.
    switch (Keyword(T.kwPlusOne() - 1)) {
    case Keyword::func:
      return parseFunc(Attrs, Mods);
    case Keyword::init:
      return parseInit(Attrs, Mods);
    case Keyword::deinit:
      return parseDeinit(Attrs, Mods);
    case Keyword::subscript:
      return parseSubscript(Attrs, Mods);
    case Keyword::let:
    case Keyword::var:
      return parseVariable(Attrs, Mods);
    case Keyword::typealias:
      return parseTypeAlias(Attrs, Mods);
    case Keyword::associatedtype:
      return parseAssociatedType(Attrs, Mods);
    case Keyword::import_:
      return parseImport(Attrs, Mods);
    case Keyword::struct_:
      return parseNominal(SyntaxKind::StructDecl, Attrs, Mods);
    case Keyword::class_:
      return parseNominal(SyntaxKind::ClassDecl, Attrs, Mods);
    case Keyword::enum_:
      return parseNominal(SyntaxKind::EnumDecl, Attrs, Mods);
    case Keyword::protocol:
      return parseNominal(SyntaxKind::ProtocolDecl, Attrs, Mods);
    case Keyword::extension:
      return parseExtension(Attrs, Mods);
    case Keyword::case_:
      return parseEnumCase(Attrs, Mods);
    case Keyword::operator_:
      return parseOperatorDecl(Attrs, Mods);
    case Keyword::precedencegroup:
      return parsePrecedenceGroup(Attrs, Mods);
    default:
      break;
    }
  }
  // These two words arrive as identifiers and may also be ordinary names. They start a declaration
  // only when another identifier follows on the same line: `actor A` does, `actor.run()` does not.
  if (T.tokKind() == TokenKind::identifier && !HasPending) {
    const GreenToken &N = peekTok(1);
    if (T.text() == "actor" && N.tokKind() == TokenKind::identifier &&
        !N.isAtLineStart())
      return parseNominal(SyntaxKind::ActorDecl, Attrs, Mods);
    if (T.text() == "macro" && N.tokKind() == TokenKind::identifier &&
        !N.isAtLineStart())
      return parseMacroDecl(Attrs, Mods);
  }
  if (T.tokKind() == TokenKind::pound)
    return parseMacroExpansionDecl(Attrs, Mods);
  // Attributes or modifiers with no declaration after them.
  Layout L(SyntaxKind::MissingDecl);
  L.add(slots::MissingDecl::attributes, Attrs);
  L.add(slots::MissingDecl::modifiers, Mods);
  L.add(slots::MissingDecl::placeholder, missing(TokenKind::identifier));
  return make(L);
}

// Returns the name token or a missing one. Reserved words taken out of the way are put in
// Unexpected, and the caller must attach them or they are lost. In `func class()` the word `class`
// goes there and the name is missing. A reserved word on the next line is left, as it may start
// the next declaration.
G ParserImpl::parseName(GList &Unexpected, bool AllowOperator) {
  if (at(TokenKind::identifier))
    return consume();
  if (AllowOperator &&
      (isOperatorKind(kind()) || at(TokenKind::prefixAmpersand) ||
       at(TokenKind::exclamationMark) || at(TokenKind::postfixQuestionMark) ||
       at(TokenKind::infixQuestionMark) || at(TokenKind::equal) ||
       at(TokenKind::arrow))) {
    llvm::StringRef S = text();
    // "==<T>": split the '<' that opens the generic parameters.
    if (S.size() > 1 && S.ends_with("<") && !HasPending &&
        peekTok(1).tokKind() == TokenKind::identifier &&
        cur().trailLen() == 0 && peekTok(1).leadLen() == 0)
      return splitConsume(S.size() - 1, TokenKind::binaryOperator);
    // Tokens such as `&`, `!`, `?`, `=` and `->` have kinds of their own. As names they are
    // retagged as binary operators, so the name ends up with an operator kind.
    return consumeAs(isOperatorKind(kind()) ? kind()
                                            : TokenKind::binaryOperator);
  }
  if (at(TokenKind::keyword) && !atLineStart()) {
    // A reserved word on the same line cannot be a name.
    Unexpected.push_back(consume());
    return missing(TokenKind::identifier);
  }
  return missing(TokenKind::identifier);
}

// The child order follows the source order, with optional parts added only when their first token
// is seen. A function without a body, such as a protocol requirement, has no body child at all
// rather than a missing one. The signature is required, so missing parentheses are recorded inside
// it.
G ParserImpl::parseFunc(G Attrs, G Mods) {
  Layout L(SyntaxKind::FunctionDecl);
  L.add(slots::FunctionDecl::attributes, Attrs);
  L.add(slots::FunctionDecl::modifiers, Mods);
  L.add(slots::FunctionDecl::funcKeyword, consume());
  parseName(L, slots::FunctionDecl::name, true);
  if (atGenericOpen())
    L.add(slots::FunctionDecl::genericParameterClause,
          parseGenericParameterClause());
  L.add(slots::FunctionDecl::signature, parseSignature());
  if (atKw(Keyword::where))
    L.add(slots::FunctionDecl::genericWhereClause, parseGenericWhereClause());
  if (at(TokenKind::leftBrace))
    L.add(slots::FunctionDecl::body, parseCodeBlock());
  return make(L);
}

G ParserImpl::parseInit(G Attrs, G Mods) {
  Layout L(SyntaxKind::InitializerDecl);
  L.add(slots::InitializerDecl::attributes, Attrs);
  L.add(slots::InitializerDecl::modifiers, Mods);
  L.add(slots::InitializerDecl::initKeyword, consume());
  // In `init?<T>(x: T)` the lexer joins `?<` into one operator token. The first character is then
  // split off as the mark, which leaves '<' as the current token for the generic test below. The
  // mark must touch the `init` word in that form.
  if (at(TokenKind::postfixQuestionMark) || at(TokenKind::exclamationMark))
    L.add(slots::InitializerDecl::optionalMark, consume());
  else if ((at(TokenKind::postfixOperator) || at(TokenKind::binaryOperator)) &&
           attached() && (text().starts_with("?") || text().starts_with("!")))
    L.add(slots::InitializerDecl::optionalMark,
          splitConsume(1, text()[0] == '?' ? TokenKind::postfixQuestionMark
                                           : TokenKind::exclamationMark));
  if (atGenericOpen())
    L.add(slots::InitializerDecl::genericParameterClause,
          parseGenericParameterClause());
  L.add(slots::InitializerDecl::signature, parseSignature());
  if (atKw(Keyword::where))
    L.add(slots::InitializerDecl::genericWhereClause,
          parseGenericWhereClause());
  if (at(TokenKind::leftBrace))
    L.add(slots::InitializerDecl::body, parseCodeBlock());
  return make(L);
}

G ParserImpl::parseDeinit(G Attrs, G Mods) {
  Layout L(SyntaxKind::DeinitializerDecl);
  L.add(slots::DeinitializerDecl::attributes, Attrs);
  L.add(slots::DeinitializerDecl::modifiers, Mods);
  L.add(slots::DeinitializerDecl::deinitKeyword, consume());
  // A deinitializer has neither parameters nor a signature, so `async` is the one specifier read
  // between the keyword and the body. A parenthesis here is not consumed and is left to the
  // caller.
  if (atCtx(Keyword::async))
    L.add(slots::DeinitializerDecl::asyncSpecifier, consumeKw(Keyword::async));
  if (at(TokenKind::leftBrace))
    L.add(slots::DeinitializerDecl::body, parseCodeBlock());
  return make(L);
}

G ParserImpl::parseSubscript(G Attrs, G Mods) {
  Layout L(SyntaxKind::SubscriptDecl);
  L.add(slots::SubscriptDecl::attributes, Attrs);
  L.add(slots::SubscriptDecl::modifiers, Mods);
  L.add(slots::SubscriptDecl::subscriptKeyword, consume());
  if (atGenericOpen())
    L.add(slots::SubscriptDecl::genericParameterClause,
          parseGenericParameterClause());
  L.add(slots::SubscriptDecl::parameterClause, parseParameterClause());
  // The return clause is parsed unconditionally because a subscript must have one. Without an
  // arrow the node holds a missing arrow, unlike parseSignature, which leaves the clause out when
  // no arrow is seen.
  L.add(slots::SubscriptDecl::returnClause, parseReturnClause());
  if (atKw(Keyword::where))
    L.add(slots::SubscriptDecl::genericWhereClause, parseGenericWhereClause());
  if (at(TokenKind::leftBrace))
    L.add(slots::SubscriptDecl::accessorBlock, parseAccessorBlock());
  return make(L);
}

G ParserImpl::parseVariable(G Attrs, G Mods) {
  Layout L(SyntaxKind::VariableDecl);
  L.add(slots::VariableDecl::attributes, Attrs);
  L.add(slots::VariableDecl::modifiers, Mods);
  L.add(slots::VariableDecl::bindingSpecifier, consume());
  GList Bindings;
  // Each binding has its own pattern, type, value and accessors. `let a = 1, b: Int` gives two
  // bindings, and the comma is stored in the first. The loop continues only after consuming a
  // comma, so it cannot spin even if the next pattern is empty.
  while (true) {
    Layout B(SyntaxKind::PatternBinding);
    B.add(slots::PatternBinding::pattern, parsePattern());
    if (at(TokenKind::colon))
      B.add(slots::PatternBinding::typeAnnotation, parseTypeAnnotation());
    // The flag keeps the expression parser from taking a following accessor block as a trailing
    // closure. In `var x = 1 { didSet {} }` the brace has to be left for the test below.
    if (at(TokenKind::equal))
      B.add(slots::PatternBinding::initializer,
            parseInitializerClause(EF_AccessorStops));
    if (at(TokenKind::leftBrace))
      B.add(slots::PatternBinding::accessorBlock, parseAccessorBlock());
    bool More =
        accept(B, slots::PatternBinding::trailingComma, TokenKind::comma);
    Bindings.push_back(make(B));
    if (!More)
      break;
  }
  L.add(slots::VariableDecl::bindings,
        makeList(SyntaxKind::PatternBindingList, Bindings));
  return make(L);
}

G ParserImpl::parseTypeAlias(G Attrs, G Mods) {
  Layout L(SyntaxKind::TypeAliasDecl);
  L.add(slots::TypeAliasDecl::attributes, Attrs);
  L.add(slots::TypeAliasDecl::modifiers, Mods);
  L.add(slots::TypeAliasDecl::typealiasKeyword, consume());
  parseName(L, slots::TypeAliasDecl::name);
  if (atGenericOpen())
    L.add(slots::TypeAliasDecl::genericParameterClause,
          parseGenericParameterClause());
  // The '=' and the type are required here, so the clause is built even if both are missing.
  // parseAssociatedType differs: its default type is optional and is added only when an '=' is
  // present.
  Layout I(SyntaxKind::TypeInitializerClause);
  expect(I, slots::TypeInitializerClause::equal, TokenKind::equal);
  I.add(slots::TypeInitializerClause::value, parseType());
  L.add(slots::TypeAliasDecl::initializer, make(I));
  if (atKw(Keyword::where))
    L.add(slots::TypeAliasDecl::genericWhereClause, parseGenericWhereClause());
  return make(L);
}

G ParserImpl::parseAssociatedType(G Attrs, G Mods) {
  Layout L(SyntaxKind::AssociatedTypeDecl);
  L.add(slots::AssociatedTypeDecl::attributes, Attrs);
  L.add(slots::AssociatedTypeDecl::modifiers, Mods);
  L.add(slots::AssociatedTypeDecl::associatedtypeKeyword, consume());
  parseName(L, slots::AssociatedTypeDecl::name);
  if (at(TokenKind::colon))
    L.add(slots::AssociatedTypeDecl::inheritanceClause,
          parseInheritanceClause());
  if (at(TokenKind::equal)) {
    Layout I(SyntaxKind::TypeInitializerClause);
    I.add(slots::TypeInitializerClause::equal, consume());
    I.add(slots::TypeInitializerClause::value, parseType());
    L.add(slots::AssociatedTypeDecl::initializer, make(I));
  }
  if (atKw(Keyword::where))
    L.add(slots::AssociatedTypeDecl::genericWhereClause,
          parseGenericWhereClause());
  return make(L);
}

G ParserImpl::parseImport(G Attrs, G Mods) {
  Layout L(SyntaxKind::ImportDecl);
  L.add(slots::ImportDecl::attributes, Attrs);
  L.add(slots::ImportDecl::modifiers, Mods);
  L.add(slots::ImportDecl::importKeyword, consume());
  // The kind word is optional, as in `import struct M.S`. Without this step the word would fail
  // the identifier test below and the path would start with a missing name.
  if (at(TokenKind::keyword) && !atLineStart() &&
      (atKw(Keyword::typealias) || atKw(Keyword::struct_) ||
       atKw(Keyword::class_) || atKw(Keyword::enum_) ||
       atKw(Keyword::protocol) || atKw(Keyword::let) || atKw(Keyword::var) ||
       atKw(Keyword::func)))
    L.add(slots::ImportDecl::importKindSpecifier, consume());
  GList Path;
  while (true) {
    Layout C(SyntaxKind::ImportPathComponent);
    // The first component may be an identifier on a new line, but later ones may not. After
    // `import A.` the next line is left alone and the second component gets a missing name.
    // Operators are accepted as names on the same line, since single operators can be imported.
    if (at(TokenKind::identifier) && !(Path.size() && atLineStart()))
      C.add(slots::ImportPathComponent::name, consume());
    else if (isOperatorKind(kind()) && !atLineStart())
      C.add(slots::ImportPathComponent::name, consume());
    else
      C.add(slots::ImportPathComponent::name, missing(TokenKind::identifier));
    bool More = at(TokenKind::period) && !atLineStart();
    if (More) {
      C.add(slots::ImportPathComponent::trailingPeriod, consume());
    } else if (isOperatorKind(kind()) && attached() && text().size() > 1 &&
               text().starts_with(".") && text()[1] != '.') {
      // "Mod.+": the lexer sees a dot operator; the path has a period and
      // an operator name.
      C.add(slots::ImportPathComponent::trailingPeriod,
            splitConsume(1, TokenKind::period));
      More = true;
    }
    Path.push_back(make(C));
    if (!More)
      break;
  }
  L.add(slots::ImportDecl::path,
        makeList(SyntaxKind::ImportPathComponentList, Path));
  return make(L);
}

// K selects the node kind, and the fixed numbers 0 to 7 stand for attributes, modifiers, keyword,
// name, generic parameters, inheritance, where clause and member block. Changing the child order
// of one kind would break the others that share this method.
G ParserImpl::parseNominal(SyntaxKind K, G Attrs, G Mods) {
  // All nominal kinds share one child layout.
  Layout L(K);
  L.add(0, Attrs);
  L.add(1, Mods);
  // `actor` arrives as an identifier, so it has to be retagged as a keyword, whereas the other
  // introducers are keyword tokens already.
  if (K == SyntaxKind::ActorDecl)
    L.add(2, consumeKw(Keyword::actor));
  else
    L.add(2, consume());
  parseName(L, 3);
  if (atGenericOpen()) {
    if (K == SyntaxKind::ProtocolDecl)
      L.add(4, parseGenericParameterClause());
    else
      L.add(4, parseGenericParameterClause());
  }
  if (at(TokenKind::colon))
    L.add(5, parseInheritanceClause());
  if (atKw(Keyword::where))
    L.add(6, parseGenericWhereClause());
  // The member block is required. If there is no '{', parseMemberBlock returns one with a missing
  // left brace and no members, and the tokens that follow are not taken as members.
  L.add(7, parseMemberBlock());
  return make(L);
}

G ParserImpl::parseExtension(G Attrs, G Mods) {
  Layout L(SyntaxKind::ExtensionDecl);
  L.add(slots::ExtensionDecl::attributes, Attrs);
  L.add(slots::ExtensionDecl::modifiers, Mods);
  L.add(slots::ExtensionDecl::extensionKeyword, consume());
  // The attributes of the declaration were read before the keyword, and the type parser without
  // attributes is used for the extended type.
  L.add(slots::ExtensionDecl::extendedType, parseTypeNoAttributes());
  if (at(TokenKind::colon))
    L.add(slots::ExtensionDecl::inheritanceClause, parseInheritanceClause());
  if (atKw(Keyword::where))
    L.add(slots::ExtensionDecl::genericWhereClause, parseGenericWhereClause());
  L.add(slots::ExtensionDecl::memberBlock, parseMemberBlock());
  return make(L);
}

G ParserImpl::parseEnumCase(G Attrs, G Mods) {
  Layout L(SyntaxKind::EnumCaseDecl);
  L.add(slots::EnumCaseDecl::attributes, Attrs);
  L.add(slots::EnumCaseDecl::modifiers, Mods);
  L.add(slots::EnumCaseDecl::caseKeyword, consume());
  GList Elems;
  // One `case` line can declare several elements, as in `case a, b(Int) = 2`. The loop continues
  // as long as an element ends with a comma, which is stored in that element.
  while (true) {
    Layout E(SyntaxKind::EnumCaseElement);
    parseName(E, slots::EnumCaseElement::name);
    // A parenthesis on the next line is not read as associated values, because it may start
    // something new.
    if (at(TokenKind::leftParen) && !atLineStart()) {
      Layout PC(SyntaxKind::EnumCaseParameterClause);
      PC.add(slots::EnumCaseParameterClause::leftParen, consume());
      GList Params;
      while (!at(TokenKind::rightParen) && !atEOF()) {
        size_t Before = Idx;
        Layout P(SyntaxKind::EnumCaseParameter);
        P.add(slots::EnumCaseParameter::modifiers,
              emptyCollection(SyntaxKind::DeclModifierList));
        const GreenToken &T0 = cur();
        bool Name0 =
            T0.tokKind() == TokenKind::identifier ||
            T0.tokKind() == TokenKind::wildcard ||
            (T0.tokKind() == TokenKind::keyword && !isKw(T0, Keyword::inout));
        // A parameter may be a bare type, so the names are recognized by the colon behind them.
        // `x: Int` needs one token of lookahead and `a b: Int` needs two, while in `case a(Int)`
        // neither form matches and `Int` goes to parseType. `inout` is excluded as a name because
        // it begins a type.
        if (Name0 && !HasPending && peekTok(1).tokKind() == TokenKind::colon) {
          P.add(slots::EnumCaseParameter::firstName,
                at(TokenKind::wildcard) ? consume() : consumeAsIdentifier());
          P.add(slots::EnumCaseParameter::colon, consume());
        } else if (Name0 && !HasPending &&
                   (peekTok(1).tokKind() == TokenKind::identifier ||
                    peekTok(1).tokKind() == TokenKind::wildcard) &&
                   peekTok(2).tokKind() == TokenKind::colon) {
          P.add(slots::EnumCaseParameter::firstName,
                at(TokenKind::wildcard) ? consume() : consumeAsIdentifier());
          P.add(slots::EnumCaseParameter::secondName, consume());
          P.add(slots::EnumCaseParameter::colon, consume());
        }
        P.add(slots::EnumCaseParameter::type, parseType());
        if (at(TokenKind::equal))
          P.add(slots::EnumCaseParameter::defaultValue,
                parseInitializerClause());
        if (!accept(P, slots::EnumCaseParameter::trailingComma,
                    TokenKind::comma) &&
            Idx == Before && !at(TokenKind::rightParen))
          skipUnitAfter(P, slots::EnumCaseParameter::NumChildren);
        Params.push_back(make(P));
        if (!asNode(Params.back())->numChildren())
          break;
        // Odd slots hold children and the even slots before them hold unexpected text, so `2 * n +
        // 1` asks whether child n is present. A parameter that consumed input but has no trailing
        // comma ends the list, and the expect call below then deals with the ')'.
        if (!at(TokenKind::rightParen) &&
            !(asNode(Params.back())
                  ->indexOfSlot(2 * slots::EnumCaseParameter::trailingComma +
                                1) >= 0) &&
            Idx != Before)
          break;
      }
      PC.add(slots::EnumCaseParameterClause::parameters,
             makeList(SyntaxKind::EnumCaseParameterList, Params));
      expect(PC, slots::EnumCaseParameterClause::rightParen,
             TokenKind::rightParen);
      E.add(slots::EnumCaseElement::parameterClause, make(PC));
    }
    if (at(TokenKind::equal))
      E.add(slots::EnumCaseElement::rawValue, parseInitializerClause());
    bool More =
        accept(E, slots::EnumCaseElement::trailingComma, TokenKind::comma);
    Elems.push_back(make(E));
    if (!More)
      break;
  }
  L.add(slots::EnumCaseDecl::elements,
        makeList(SyntaxKind::EnumCaseElementList, Elems));
  return make(L);
}

G ParserImpl::parseOperatorDecl(G Attrs, G Mods) {
  Layout L(SyntaxKind::OperatorDecl);
  L.add(slots::OperatorDecl::attributes, Attrs);
  L.add(slots::OperatorDecl::modifiers, Mods);
  L.add(slots::OperatorDecl::operatorKeyword, consume());
  parseName(L, slots::OperatorDecl::name, true);
  // Covers `infix operator +++ : Group`. Identifiers, commas and periods on the same line are kept
  // as a flat token list without checking their order, and the first other token or a new line
  // ends it.
  if (at(TokenKind::colon) && !atLineStart()) {
    Layout P(SyntaxKind::OperatorPrecedenceAndTypes);
    P.add(slots::OperatorPrecedenceAndTypes::colon, consume());
    GList Toks;
    while ((at(TokenKind::identifier) || at(TokenKind::comma) ||
            at(TokenKind::period)) &&
           !atLineStart())
      Toks.push_back(consume());
    P.add(slots::OperatorPrecedenceAndTypes::precedenceGroupAndDesignatedTypes,
          makeList(SyntaxKind::TokenList, Toks));
    L.add(slots::OperatorDecl::operatorPrecedenceAndTypes, make(P));
  }
  return make(L);
}

G ParserImpl::parsePrecedenceGroup(G Attrs, G Mods) {
  Layout L(SyntaxKind::PrecedenceGroupDecl);
  L.add(slots::PrecedenceGroupDecl::attributes, Attrs);
  L.add(slots::PrecedenceGroupDecl::modifiers, Mods);
  L.add(slots::PrecedenceGroupDecl::precedencegroupKeyword, consume());
  parseName(L, slots::PrecedenceGroupDecl::name);
  G LB = expect(L, slots::PrecedenceGroupDecl::leftBrace, TokenKind::leftBrace);
  GList Entries, Pending;
  // The body is skipped when there is no opening brace. Otherwise, text that starts no known entry
  // gathers in Pending and is attached before the label of the next entry, and what remains goes
  // with the closing brace.
  while (!LB->isMissing() && !at(TokenKind::rightBrace) && !atEOF()) {
    if (atCtx(Keyword::higherThan) || atCtx(Keyword::lowerThan)) {
      Layout R(SyntaxKind::PrecedenceGroupRelation);
      addUnexpected(R,
                    slots::PrecedenceGroupRelation::higherThanOrLowerThanLabel,
                    Pending);
      Pending.clear();
      // keywordFromText can be dereferenced because the test above has matched one of the two
      // words. The label is followed by one or more group names, and after a comma with no name a
      // missing identifier is recorded.
      R.add(slots::PrecedenceGroupRelation::higherThanOrLowerThanLabel,
            consumeKw(*keywordFromText(text())));
      expect(R, slots::PrecedenceGroupRelation::colon, TokenKind::colon);
      GList Names;
      while (true) {
        Layout N(SyntaxKind::PrecedenceGroupName);
        N.add(slots::PrecedenceGroupName::name,
              at(TokenKind::identifier) ? consume()
                                        : missing(TokenKind::identifier));
        bool More = accept(N, slots::PrecedenceGroupName::trailingComma,
                           TokenKind::comma);
        Names.push_back(make(N));
        if (!More)
          break;
      }
      R.add(slots::PrecedenceGroupRelation::precedenceGroups,
            makeList(SyntaxKind::PrecedenceGroupNameList, Names));
      Entries.push_back(make(R));
    } else if (atCtx(Keyword::associativity) || atCtx(Keyword::assignment)) {
      bool Assoc = atCtx(Keyword::associativity);
      // Both entries have the same three children: label, colon and value. That is why plain
      // indexes work for either kind.
      Layout R(Assoc ? SyntaxKind::PrecedenceGroupAssociativity
                     : SyntaxKind::PrecedenceGroupAssignment);
      addUnexpected(R, 0, Pending);
      Pending.clear();
      R.add(0, consumeKw(Assoc ? Keyword::associativity : Keyword::assignment));
      expect(R, 1, TokenKind::colon);
      // A value outside the accepted words is not consumed. For `associativity: up` the value is
      // recorded as missing, and the next round of the loop skips `up` into Pending, so the word
      // is still kept in the tree.
      if (Assoc && at(TokenKind::identifier) &&
          (text() == "left" || text() == "right" || text() == "none"))
        R.add(2, consumeKw(*keywordFromText(text())));
      else if (!Assoc && (atKw(Keyword::true_) || atKw(Keyword::false_)))
        R.add(2, consume());
      else
        R.add(2, missing(TokenKind::identifier));
      Entries.push_back(make(R));
    } else {
      skipOneUnit(Pending);
    }
  }
  L.add(slots::PrecedenceGroupDecl::groupAttributes,
        makeList(SyntaxKind::PrecedenceGroupAttributeList, Entries));
  expectCloser(L, slots::PrecedenceGroupDecl::rightBrace, TokenKind::rightBrace,
               LB, Pending);
  return make(L);
}

G ParserImpl::parseMacroDecl(G Attrs, G Mods) {
  Layout L(SyntaxKind::MacroDecl);
  L.add(slots::MacroDecl::attributes, Attrs);
  L.add(slots::MacroDecl::modifiers, Mods);
  L.add(slots::MacroDecl::macroKeyword, consumeKw(Keyword::macro));
  // The name is consumed without a check because parseDeclCore comes here only when an identifier
  // follows `macro` on the same line. A definition after '=' is read before the where clause, so
  // the two must appear in that order.
  L.add(slots::MacroDecl::name, consume());
  if (atGenericOpen())
    L.add(slots::MacroDecl::genericParameterClause,
          parseGenericParameterClause());
  L.add(slots::MacroDecl::signature, parseSignature());
  if (at(TokenKind::equal))
    L.add(slots::MacroDecl::definition, parseInitializerClause());
  if (atKw(Keyword::where))
    L.add(slots::MacroDecl::genericWhereClause, parseGenericWhereClause());
  return make(L);
}

G ParserImpl::parseMacroExpansionDecl(G Attrs, G Mods) {
  // The expression parser does the reading, and its node is then used only as a source of children
  // for a declaration node.
  G E = parseMacroExpansionExpr();
  // Same children as the expression, plus attributes and modifiers.
  const GreenNode *N = asNode(E);
  Layout L(SyntaxKind::MacroExpansionDecl);
  L.add(slots::MacroExpansionDecl::attributes, Attrs);
  L.add(slots::MacroExpansionDecl::modifiers, Mods);
  // Each child takes two slots, one for unexpected text and one for itself, so two extra children
  // at the front move all others by 4. Slot 1, the first child of the expression, becomes slot 5.
  // Copying by slot keeps unexpected text in place as well.
  for (unsigned I = 0; I != N->numChildren(); ++I) {
    L.addInSlot(N->slotOf(I) + 4, N->childAt(I));
  }
  return make(L);
}

G ParserImpl::parsePoundSourceLocation() {
  Layout L(SyntaxKind::PoundSourceLocation);
  L.add(slots::PoundSourceLocation::poundSourceLocation, consume());
  // If '(' is missing, the arguments are an empty list and no tokens are read for it, so the
  // following line is not taken as arguments.
  G LP = expect(L, slots::PoundSourceLocation::leftParen, TokenKind::leftParen);
  L.add(slots::PoundSourceLocation::arguments,
        LP->isMissing() ? emptyCollection(SyntaxKind::LabeledExprList)
                        : parseLabeledExprList(TokenKind::rightParen));
  GList Skipped;
  expectCloser(L, slots::PoundSourceLocation::rightParen, TokenKind::rightParen,
               LP, Skipped);
  return make(L);
}

// Ctx says what the clauses contain and so which list parser fills them. The caller checks that
// the current token is #if: if it were not, the loop would not run and the node would have no
// clauses and a missing #endif.
G ParserImpl::parseIfConfig(ConfigContext Ctx) {
  DepthGuard DG(*this);
  Layout L(SyntaxKind::IfConfigDecl);
  GList Clauses;
  bool First = true;
  // The first round accepts only #if and later rounds only #elseif or #else. An #if inside a
  // clause is therefore left to the list parser of that clause and cannot be mistaken for a new
  // clause here.
  while (First ? at(TokenKind::poundIf)
               : (at(TokenKind::poundElseif) || at(TokenKind::poundElse))) {
    Layout C(SyntaxKind::IfConfigClause);
    bool IsElse = at(TokenKind::poundElse);
    C.add(slots::IfConfigClause::poundKeyword, consume());
    First = false;
    if (!IsElse) {
      // A condition has to start on the line of its directive. If that line is empty, a missing
      // expression is recorded instead of reading the first line of the clause as the condition.
      // The flags below apply the same rule to the end of the condition and keep a following brace
      // out of it.
      if (atLineStart() || atEOF())
        C.add(slots::IfConfigClause::condition, missingExpr());
      else
        C.add(slots::IfConfigClause::condition,
              parseExpr(EF_StopAtLineStart | EF_NoTrailingClosure));
    }
    GList Trailing;
    G Elems = nullptr;
    switch (Ctx) {
    case ConfigContext::Items:
      Elems = parseItemList(true, Trailing);
      // parseItemList with StopAtCase stops at case/default too; in item
      // context those are enum-case declarations handled by the caller.
      break;
    case ConfigContext::Members:
      Elems = parseMemberList(Trailing);
      break;
    case ConfigContext::SwitchCases:
      Elems = parseSwitchCases(Trailing);
      break;
    case ConfigContext::Attributes:
      Elems = parseAttributeList(true);
      break;
    case ConfigContext::Postfix:
      // The suffixes hang on an expression that stands before the #if, so the chain starts from a
      // null base. A clause that starts with neither a period nor a nested #if gets no elements.
      if (at(TokenKind::period) || at(TokenKind::poundIf)) {
        G Base = nullptr;
        Elems = parsePostfixSuffixes(Base, EF_None);
      }
      break;
    }
    // An empty list is left out, so a clause without content has no elements child rather than an
    // empty one. Leftover text is stored behind the last child, still inside its clause.
    if (Elems && asNode(Elems)->numChildren())
      C.add(slots::IfConfigClause::elements, Elems);
    addUnexpected(C, slots::IfConfigClause::NumChildren, Trailing);
    Clauses.push_back(make(C));
  }
  L.add(slots::IfConfigDecl::clauses,
        makeList(SyntaxKind::IfConfigClauseList, Clauses));
  if (at(TokenKind::poundEndif))
    L.add(slots::IfConfigDecl::poundEndif, consume());
  else
    L.add(slots::IfConfigDecl::poundEndif, missing(TokenKind::poundEndif));
  return make(L);
}

//===----------------------------------------------------------------------===//
// Signatures and clauses
//===----------------------------------------------------------------------===//

G ParserImpl::parseSignature() {
  Layout L(SyntaxKind::FunctionSignature);
  L.add(slots::FunctionSignature::parameterClause, parseParameterClause());
  // The words are tested first so that a signature without effects has no effect node. `await` is
  // let in although it is not a valid effect, because parseEffects then keeps it as unexpected
  // text and the return clause after it is still found.
  if (atCtx(Keyword::async) || atCtx(Keyword::reasync) ||
      atKw(Keyword::throws) || atKw(Keyword::rethrows) || atCtx(Keyword::await))
    L.add(slots::FunctionSignature::effectSpecifiers,
          parseEffects(SyntaxKind::FunctionEffectSpecifiers));
  if (at(TokenKind::arrow))
    L.add(slots::FunctionSignature::returnClause, parseReturnClause());
  return make(L);
}

// For `async throws` the two words fill children 0 and 1. For `throws async`, child 0 stays empty,
// `throws` becomes child 1, and the loop stores `async` as unexpected text at index 2, behind the
// last child.
G ParserImpl::parseEffects(SyntaxKind K) {
  // Both effect-specifier kinds share the layout (async, throws clause).
  Layout L(K);
  GList U;
  if (atCtx(Keyword::async) || atCtx(Keyword::reasync))
    L.add(0, consumeKw(*keywordFromText(text())));
  else if (atCtx(Keyword::await))
    addUnexpected(L, 0, consume());
  if (atKw(Keyword::throws) || atKw(Keyword::rethrows))
    L.add(1, parseThrowsClause());
  // Misordered or repeated effects stay as unexpected tokens.
  while ((atCtx(Keyword::async) || atCtx(Keyword::reasync) ||
          atCtx(Keyword::await) || atKw(Keyword::throws) ||
          atKw(Keyword::rethrows)) &&
         !atLineStart())
    U.push_back(consume());
  addUnexpected(L, 2, U);
  return make(L);
}

G ParserImpl::parseThrowsClause() {
  Layout L(SyntaxKind::ThrowsClause);
  L.add(slots::ThrowsClause::throwsSpecifier, consume());
  // The error type must touch the word, as in `throws(E)`. In `throws (E)` the parenthesis is left
  // for the caller.
  if (at(TokenKind::leftParen) && attached() && !atLineStart()) {
    L.add(slots::ThrowsClause::leftParen, consume());
    L.add(slots::ThrowsClause::type, parseType());
    expect(L, slots::ThrowsClause::rightParen, TokenKind::rightParen);
  }
  return make(L);
}

G ParserImpl::parseReturnClause() {
  Layout L(SyntaxKind::ReturnClause);
  expect(L, slots::ReturnClause::arrow, TokenKind::arrow);
  L.add(slots::ReturnClause::type, parseType());
  return make(L);
}

G ParserImpl::parseParameterClause() {
  Layout L(SyntaxKind::FunctionParameterClause);
  G LP = expect(L, slots::FunctionParameterClause::leftParen,
                TokenKind::leftParen);
  GList Params;
  GList Pending;
  if (!LP->isMissing()) {
    DepthGuard DG(*this);
    // These tests limit the damage of an unclosed list. After `func f(a: Int,` and a new line with
    // `func g()`, the comma asks for another parameter, but a keyword that starts a declaration at
    // the start of a line ends the list, and `g` is parsed on its own.
    while (!at(TokenKind::rightParen) && !atEOF() &&
           !at(TokenKind::leftBrace) && !at(TokenKind::rightBrace) &&
           !(atLineStart() && at(TokenKind::keyword) && isDeclStart(true))) {
      size_t Before = Idx;
      bool BP = HasPending;
      G P = parseParameter();
      // When parseParameter consumed nothing, its node is dropped and one unit is skipped. That
      // text joins the last parameter if there is one; otherwise it waits in Pending for the
      // first.
      if (Idx == Before && BP == HasPending) {
        skipOneUnit(Pending);
        if (Params.empty())
          continue;
        Params.back() = withTrailingUnexpected(Params.back(), Pending);
        Pending.clear();
        continue;
      }
      P = prependUnexpected(P, Pending);
      Params.push_back(P);
      // A parameter without its trailing comma ends the list. The slot number is twice the child
      // index plus 1, because even slots hold unexpected text. Whatever stands before ')' is then
      // left to expectCloser.
      if (asNode(P)->indexOfSlot(2 * slots::FunctionParameter::trailingComma +
                                 1) < 0)
        break;
    }
  }
  L.add(slots::FunctionParameterClause::parameters,
        makeList(SyntaxKind::FunctionParameterList, Params));
  expectCloser(L, slots::FunctionParameterClause::rightParen,
               TokenKind::rightParen, LP, Pending);
  return make(L);
}

// Reserved words are allowed as labels, as in `func move(in x: Int)`. `inout` is the exception,
// since it belongs to a type.
static bool isParamName(const GreenToken &T) {
  return T.tokKind() == TokenKind::identifier ||
         T.tokKind() == TokenKind::wildcard ||
         (T.tokKind() == TokenKind::keyword &&
          !ParserImpl::isKw(T, Keyword::inout));
}

G ParserImpl::parseParameter() {
  Layout L(SyntaxKind::FunctionParameter);
  L.add(slots::FunctionParameter::attributes, parseAttributeList());
  GList Mods;
  // Parameter modifiers (isolated, _const, ...) only when a name follows.
  while (at(TokenKind::identifier) && !HasPending &&
         (text() == "isolated" || text() == "_const" || text() == "__owned" ||
          text() == "__shared") &&
         isParamName(peekTok(1)) && peekTok(2).tokKind() != TokenKind::colon) {
    Layout M(SyntaxKind::DeclModifier);
    M.add(0, consumeKw(*keywordFromText(text())));
    Mods.push_back(make(M));
  }
  L.add(slots::FunctionParameter::modifiers,
        makeList(SyntaxKind::DeclModifierList, Mods));
  auto TakeName = [&]() {
    return at(TokenKind::wildcard) ? consume() : consumeAsIdentifier();
  };
  // In `f(Int)` the word `Int` is taken as the first name, and the colon and the type are then
  // recorded as missing. With a second name, as in `_ x: Int`, the first is the label and the
  // second the name used in the body.
  if (isParamName(cur()))
    L.add(slots::FunctionParameter::firstName, TakeName());
  else
    L.add(slots::FunctionParameter::firstName, missing(TokenKind::identifier));
  if (isParamName(cur()) && !at(TokenKind::colon))
    L.add(slots::FunctionParameter::secondName, TakeName());
  expect(L, slots::FunctionParameter::colon, TokenKind::colon);
  L.add(slots::FunctionParameter::type, parseType());
  // The lexer gives `...` as an operator token, so it is recognized by its text and retagged as an
  // ellipsis.
  if ((isOperatorKind(kind())) && text() == "...")
    L.add(slots::FunctionParameter::ellipsis, consumeAs(TokenKind::ellipsis));
  if (at(TokenKind::equal))
    L.add(slots::FunctionParameter::defaultValue, parseInitializerClause());
  accept(L, slots::FunctionParameter::trailingComma, TokenKind::comma);
  return make(L);
}

// Expects the current token to be '=' and consumes it without a check, so callers test for it
// first. Flags go to parseExpr unchanged, which is how parseVariable makes the value stop before
// an accessor block.
G ParserImpl::parseInitializerClause(unsigned Flags) {
  Layout L(SyntaxKind::InitializerClause);
  L.add(slots::InitializerClause::equal, consume());
  L.add(slots::InitializerClause::value, parseExpr(Flags));
  return make(L);
}

G ParserImpl::parseTypeAnnotation() {
  Layout L(SyntaxKind::TypeAnnotation);
  L.add(slots::TypeAnnotation::colon, consume());
  L.add(slots::TypeAnnotation::type, parseType());
  return make(L);
}

// Tests the start of the token rather than the whole of it, because the lexer joins neighboring
// operator characters. The clause that uses it then takes one character with splitConsume and
// leaves the rest. The same goes for the closing test, where `>>` may close two nested lists.
bool ParserImpl::atGenericOpen() const {
  return isOperatorKind(kind()) && text().starts_with("<");
}
bool ParserImpl::atGenericClose() const {
  return isOperatorKind(kind()) && text().starts_with(">");
}

G ParserImpl::parseGenericParameterClause() {
  DepthGuard DG(*this);
  Layout L(SyntaxKind::GenericParameterClause);
  L.add(slots::GenericParameterClause::leftAngle,
        splitConsume(1, TokenKind::leftAngle));
  GList Params;
  // `where` ends the list because an older form puts the clause inside the brackets, as in `<T
  // where T: P>`; it is read after the parameters.
  while (!atGenericClose() && !atEOF() && !atKw(Keyword::where)) {
    size_t Before = Idx;
    Layout P(SyntaxKind::GenericParameter);
    P.add(slots::GenericParameter::attributes, parseAttributeList());
    // The specifier is taken only when a name follows. In `<each T>` the word `each` is a
    // specifier, but in `<each>` the next token is '>', so it is read as the parameter's name.
    if ((atCtx(Keyword::each) || atKw(Keyword::let)) &&
        peekTok(1).tokKind() == TokenKind::identifier)
      P.add(slots::GenericParameter::specifier,
            atKw(Keyword::let) ? consume() : consumeKw(Keyword::each));
    // Compilers print `func f<Self>(...) where Self : P`.
    if (atKw(Keyword::Self))
      P.add(slots::GenericParameter::name, consumeAsIdentifier());
    else
      parseName(P, slots::GenericParameter::name);
    if (at(TokenKind::colon)) {
      P.add(slots::GenericParameter::colon, consume());
      P.add(slots::GenericParameter::inheritedType, parseType());
    }
    bool More =
        accept(P, slots::GenericParameter::trailingComma, TokenKind::comma);
    Params.push_back(make(P));
    if (!More || Idx == Before)
      break;
  }
  L.add(slots::GenericParameterClause::parameters,
        makeList(SyntaxKind::GenericParameterList, Params));
  if (atKw(Keyword::where))
    L.add(slots::GenericParameterClause::genericWhereClause,
          parseGenericWhereClause());
  GList U;
  // Leftover tokens before '>' are kept as unexpected text. The scan stops at '(' or at a token of
  // strength 3 or more, so a missing '>' does not make it swallow the parameter clause of the
  // function.
  while (!atGenericClose() && !atEOF() && strength(cur()) < 3 &&
         !at(TokenKind::leftParen))
    U.push_back(consume());
  addUnexpected(L, slots::GenericParameterClause::rightAngle, U);
  // One character is split off, so in a longer token such as `>=` the rest stays for the caller.
  if (atGenericClose())
    L.add(slots::GenericParameterClause::rightAngle,
          splitConsume(1, TokenKind::rightAngle));
  else
    L.add(slots::GenericParameterClause::rightAngle,
          missing(TokenKind::rightAngle));
  return make(L);
}

// These words are layout constraints only directly after the colon of a where requirement. There
// they select a LayoutRequirement; other types after the colon give a ConformanceRequirement.
static bool isLayoutName(llvm::StringRef S) {
  return S == "_Trivial" || S == "_TrivialAtMost" || S == "_TrivialStride" ||
         S == "_UnknownLayout" || S == "_RefCountedObject" ||
         S == "_NativeRefCountedObject" || S == "_Class" ||
         S == "_NativeClass" || S == "_BridgeObject";
}

G ParserImpl::parseGenericWhereClause() {
  Layout L(SyntaxKind::GenericWhereClause);
  L.add(slots::GenericWhereClause::whereKeyword, consume());
  GList Reqs;
  while (true) {
    size_t Before = Idx;
    Layout R(SyntaxKind::GenericRequirement);
    // All kinds of requirement start with a type, and the kind is known only from the token after
    // it. Left, and for a colon the colon token too, are therefore held until the right node can
    // be built.
    G Left = parseType();
    G Req;
    if (at(TokenKind::colon)) {
      G Colon = consume();
      if (at(TokenKind::identifier) && isLayoutName(text())) {
        Layout LR(SyntaxKind::LayoutRequirement);
        LR.add(slots::LayoutRequirement::type, Left);
        LR.add(slots::LayoutRequirement::colon, Colon);
        LR.add(slots::LayoutRequirement::layoutSpecifier,
               consumeKw(*keywordFromText(text())));
        // `T: _Trivial(64, 8)` gives the size 64 and the alignment 8. The alignment is optional
        // and is expected only after a comma.
        if (at(TokenKind::leftParen) && attached()) {
          LR.add(slots::LayoutRequirement::leftParen, consume());
          expect(LR, slots::LayoutRequirement::size, TokenKind::integerLiteral);
          if (accept(LR, slots::LayoutRequirement::comma, TokenKind::comma))
            expect(LR, slots::LayoutRequirement::alignment,
                   TokenKind::integerLiteral);
          expect(LR, slots::LayoutRequirement::rightParen,
                 TokenKind::rightParen);
        }
        Req = make(LR);
      } else {
        Layout CR(SyntaxKind::ConformanceRequirement);
        CR.add(slots::ConformanceRequirement::leftType, Left);
        CR.add(slots::ConformanceRequirement::colon, Colon);
        CR.add(slots::ConformanceRequirement::rightType, parseType());
        Req = make(CR);
      }
    } else if (isOperatorKind(kind()) && text() == "==") {
      Layout SR(SyntaxKind::SameTypeRequirement);
      SR.add(slots::SameTypeRequirement::leftType, Left);
      SR.add(slots::SameTypeRequirement::equal, consume());
      // A generic value can be compared with a number, as in `N == 4` or `N == -4`. parseType is
      // not used for these, so a literal or a minus before one goes to the expression parser.
      if (at(TokenKind::integerLiteral) ||
          (atOp("-") && peekTok(1).tokKind() == TokenKind::integerLiteral))
        SR.add(slots::SameTypeRequirement::rightType, parseExpr());
      else
        SR.add(slots::SameTypeRequirement::rightType, parseType());
      Req = make(SR);
    } else {
      // With neither a colon nor `==`, the type already read is kept as the left side of a
      // conformance whose colon and right type are missing. The tokens that follow are left
      // unread.
      Layout CR(SyntaxKind::ConformanceRequirement);
      CR.add(slots::ConformanceRequirement::leftType, Left);
      CR.add(slots::ConformanceRequirement::colon, missing(TokenKind::colon));
      CR.add(slots::ConformanceRequirement::rightType, missingIdentType());
      Req = make(CR);
    }
    R.add(slots::GenericRequirement::requirement, Req);
    bool More =
        accept(R, slots::GenericRequirement::trailingComma, TokenKind::comma);
    Reqs.push_back(make(R));
    if (!More || Idx == Before)
      break;
  }
  L.add(slots::GenericWhereClause::requirements,
        makeList(SyntaxKind::GenericRequirementList, Reqs));
  return make(L);
}

G ParserImpl::parseInheritanceClause() {
  Layout L(SyntaxKind::InheritanceClause);
  L.add(slots::InheritanceClause::colon, consume());
  GList Types;
  while (true) {
    size_t Before = Idx;
    Layout T(SyntaxKind::InheritedType);
    // `class` is a keyword and not a type name, so in `protocol P: class` it gets a node kind of
    // its own instead of going through parseType.
    if (atKw(Keyword::class_))
      T.add(slots::InheritedType::type,
            node1(SyntaxKind::ClassRestrictionType, consume()));
    else
      T.add(slots::InheritedType::type, parseType());
    bool More =
        accept(T, slots::InheritedType::trailingComma, TokenKind::comma);
    Types.push_back(make(T));
    if (!More || Idx == Before)
      break;
  }
  L.add(slots::InheritanceClause::inheritedTypes,
        makeList(SyntaxKind::InheritedTypeList, Types));
  return make(L);
}

//===----------------------------------------------------------------------===//
// Accessors
//===----------------------------------------------------------------------===//

static bool isAccessorWord(const GreenToken &T) {
  // `init` is the one accessor word that is a keyword token. The rest arrive as identifiers, so
  // the token kind is checked before the text and a match is only a hint that depends on where the
  // word stands.
  if (ParserImpl::isKw(T, Keyword::init))
    return true;
  if (T.tokKind() != TokenKind::identifier)
    return false;
  static const char *const Words[] = {"get",
                                      "set",
                                      "willSet",
                                      "didSet",
                                      "_read",
                                      "_modify",
                                      "read",
                                      "modify",
                                      "yielding",
                                      "unsafeAddress",
                                      "unsafeMutableAddress",
                                      "addressWithOwner",
                                      "addressWithNativeOwner",
                                      "mutableAddressWithOwner",
                                      "mutableAddressWithNativeOwner"};
  for (const char *W : Words)
    if (T.text() == W)
      return true;
  return false;
}

static bool isAccessorModifier(const GreenToken &T) {
  if (T.tokKind() != TokenKind::identifier)
    return false;
  llvm::StringRef S = T.text();
  return S == "mutating" || S == "nonmutating" || S == "__consuming" ||
         S == "consuming" || S == "borrowing";
}

// Looks ahead from '{' without consuming anything. In `{ mutating get }` the modifier is stepped
// over, `get` is the accessor word and '}' after it confirms it. Attributes in front are stepped
// over too, including those inside #if blocks.
bool ParserImpl::isAccessorBlockStart() const {
  if (!at(TokenKind::leftBrace) || HasPending)
    return false;
  size_t I = skipAttributesAt(Idx + 1);
  while (isAccessorModifier(tokAt(I)))
    ++I;
  const GreenToken &T = tokAt(I);
  if (!isAccessorWord(T))
    return false;
  // "get" etc. followed by something that continues an expression is not an
  // accessor ("{ get.x }").
  const GreenToken &N = tokAt(I + 1);
  return N.tokKind() == TokenKind::leftBrace ||
         N.tokKind() == TokenKind::rightBrace ||
         N.tokKind() == TokenKind::identifier ||
         N.tokKind() == TokenKind::keyword ||
         N.tokKind() == TokenKind::atSign ||
         N.tokKind() == TokenKind::leftParen || N.isAtLineStart();
}

G ParserImpl::parseAccessorBlock() {
  // Besides counting the nesting, the guard makes parseItemList treat a getter body as a nested
  // list, so that '}' ends it. At Depth 0 the brace would be collected as stray text.
  DepthGuard DG(*this);
  Layout L(SyntaxKind::AccessorBlock);
  L.add(slots::AccessorBlock::leftBrace, consume());
  GList Trailing;
  // Decide on the content now that '{' is consumed.
  size_t I = skipAttributesAt(Idx);
  while (isAccessorModifier(tokAt(I)))
    ++I;
  // If an accessor word leads, after attributes and modifiers, the block is a list of accessors;
  // otherwise it is the body of an implicit getter, as in `{ a + b }`. This test does not look at
  // the token behind the word, unlike isAccessorBlockStart.
  if (!HasPending && isAccessorWord(tokAt(I))) {
    GList Accs;
    while (!at(TokenKind::rightBrace) && !atEOF()) {
      size_t Before = Idx;
      size_t J = skipAttributesAt(Idx);
      while (isAccessorModifier(tokAt(J)))
        ++J;
      // A unit that does not lead to an accessor is skipped into Trailing. It goes in front of the
      // next accessor, or before the closing brace if none follows, so bad text between two
      // accessors does not end the list.
      if (!isAccessorWord(tokAt(J))) {
        skipOneUnit(Trailing);
        continue;
      }
      G A = parseAccessor();
      A = prependUnexpected(A, Trailing);
      Accs.push_back(A);
      if (Idx == Before)
        skipOneUnit(Trailing);
    }
    L.add(slots::AccessorBlock::accessors,
          makeList(SyntaxKind::AccessorDeclList, Accs));
  } else {
    L.add(slots::AccessorBlock::accessors, parseItemList(false, Trailing));
  }
  expect(L, slots::AccessorBlock::rightBrace, TokenKind::rightBrace, Trailing);
  return make(L);
}

G ParserImpl::parseAccessor() {
  Layout L(SyntaxKind::AccessorDecl);
  L.add(slots::AccessorDecl::attributes, parseAttributeList());
  // An accessor node has room for one modifier. In `mutating nonmutating get` the first fills it
  // and the second is kept as unexpected text before `get`.
  if (isAccessorModifier(cur())) {
    Layout M(SyntaxKind::DeclModifier);
    M.add(0, consumeKw(*keywordFromText(text())));
    L.add(slots::AccessorDecl::modifier, make(M));
    GList U;
    while (isAccessorModifier(cur()))
      U.push_back(consume());
    addUnexpected(L, slots::AccessorDecl::accessorSpecifier, U);
  }
  // This is noted before the word is consumed, because `borrow` and `mutate` count as a second
  // specifier only after `yielding`.
  bool Yielding = text() == "yielding";
  if (atKw(Keyword::init))
    L.add(slots::AccessorDecl::accessorSpecifier, consume());
  else
    L.add(slots::AccessorDecl::accessorSpecifier,
          consumeKw(*keywordFromText(text())));
  if (Yielding && (atCtx(Keyword::borrow) || atCtx(Keyword::mutate)))
    L.add(slots::AccessorDecl::secondSpecifier,
          consumeKw(*keywordFromText(text())));
  // The parameter is one identifier in parentheses, as in `set(value)`. All three tokens are
  // checked first, so a different shape is not half consumed here.
  if (at(TokenKind::leftParen) && !HasPending &&
      peekTok(1).tokKind() == TokenKind::identifier &&
      peekTok(2).tokKind() == TokenKind::rightParen) {
    Layout P(SyntaxKind::AccessorParameters);
    P.add(0, consume());
    P.add(1, consume());
    P.add(2, consume());
    L.add(slots::AccessorDecl::parameters, make(P));
  }
  if (atCtx(Keyword::async) || atKw(Keyword::throws) || atKw(Keyword::rethrows))
    L.add(slots::AccessorDecl::effectSpecifiers,
          parseEffects(SyntaxKind::TypeEffectSpecifiers));
  // Clauses such as `initializes(a, b) accesses(c)` are kept as one flat token list, parentheses
  // included. The end of each group is found before its tokens are consumed, so nested brackets
  // stay inside the group and the loop can then look for the next clause word.
  if (atCtx(Keyword::initializes) || atCtx(Keyword::accesses)) {
    GList Toks;
    while (atCtx(Keyword::initializes) || atCtx(Keyword::accesses)) {
      Toks.push_back(consumeKw(*keywordFromText(text())));
      if (at(TokenKind::leftParen)) {
        size_t End = skipGroupFrom(Idx);
        while (Idx < End && !atEOF())
          Toks.push_back(consume());
      }
    }
    L.add(slots::AccessorDecl::initEffects,
          makeList(SyntaxKind::TokenList, Toks));
  }
  // The body is optional, because `{ get set }` in a protocol only names the accessors.
  if (at(TokenKind::leftBrace))
    L.add(slots::AccessorDecl::body, parseCodeBlock());
  return make(L);
}
