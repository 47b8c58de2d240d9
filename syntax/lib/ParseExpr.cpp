//===- ParseExpr.cpp - Types, patterns, expressions and statements --------===//

#include "ParserImpl.h"

using namespace tovik::syntax;
using namespace tovik::syntax::detail;

//===----------------------------------------------------------------------===//
// Types
//===----------------------------------------------------------------------===//

static bool startsType(const GreenToken &T) {
  // One-token lookahead for parseType, parseTypeNoAttributes and parseSimpleTypeChain. They use it
  // to tell a prefix word such as 'some' or 'borrowing' from a type that merely has that name: the
  // word is a prefix only when the next token could begin a type.
  switch (T.tokKind()) {
  case TokenKind::identifier:
  case TokenKind::wildcard:
  case TokenKind::leftParen:
  case TokenKind::leftSquare:
  case TokenKind::atSign:
    return true;
  case TokenKind::keyword:
    return ParserImpl::isKw(T, Keyword::Self) ||
           ParserImpl::isKw(T, Keyword::Any) ||
           ParserImpl::isKw(T, Keyword::inout) ||
           ParserImpl::isKw(T, Keyword::repeat);
  case TokenKind::prefixOperator:
    // A '~' counts only as a prefix operator, as in '~Copyable'. Other operators cannot begin a
    // type, so 'some + x' leaves 'some' as a plain name.
    return T.text() == "~";
  default:
    return false;
  }
}

// parseType passes a matching word to keywordFromText and dereferences the result unchecked, so a
// word added here must be known to that function too.
static bool isTypeSpecifierWord(llvm::StringRef S) {
  return S == "borrowing" || S == "consuming" || S == "__owned" ||
         S == "__shared" || S == "isolated" || S == "sending" || S == "_const";
}

// Reads a type in a fixed order: specifiers first, then attributes, then the base type. Both lists
// are collected before any node is built, because the AttributedType wrapper is made only when at
// least one of them has an entry.
G ParserImpl::parseType() {
  // The nesting limit is tested before the guard and before any recursion, so input such as a very
  // long run of '[' ends in a fallback node instead of exhausting the stack. The other recursive
  // methods below open the same way.
  if (tooDeep())
    return deepFallback(SyntaxKind::IdentifierType);
  DepthGuard DG(*this);
  GList Specs;
  while (true) {
    if (atKw(Keyword::inout)) {
      Specs.push_back(node1(SyntaxKind::SimpleTypeSpecifier, consume()));
      continue;
    }
    if (at(TokenKind::identifier) && !HasPending) {
      llvm::StringRef S = text();
      const GreenToken &N = peekTok(1);
      // The word is a specifier only if a type follows on the same line. A parenthesis touching
      // the word is the exception: 'sending (Int)' has a specifier and a tuple type, while in
      // 'sending(Int)' the word is left to be read as a type name.
      if (isTypeSpecifierWord(S) && !N.isAtLineStart() && startsType(N) &&
          !(N.tokKind() == TokenKind::leftParen && N.leadLen() == 0 &&
            cur().trailLen() == 0)) {
        Specs.push_back(node1(SyntaxKind::SimpleTypeSpecifier,
                              consumeKw(*keywordFromText(S))));
        continue;
      }
      // All four tokens of 'nonisolated(nonsending)' are checked before the first is consumed, so
      // any other use of the word falls through untouched to the base type.
      if (S == "nonisolated" && N.tokKind() == TokenKind::leftParen &&
          isCtx(peekTok(2), Keyword::nonsending) &&
          peekTok(3).tokKind() == TokenKind::rightParen) {
        Layout L(SyntaxKind::NonisolatedTypeSpecifier);
        L.add(0, consumeKw(Keyword::nonisolated));
        L.add(1, consume());
        L.add(2, consumeKw(Keyword::nonsending));
        L.add(3, consume());
        Specs.push_back(make(L));
        continue;
      }
      // The contents of the parentheses are kept as a balanced token list and not parsed further.
      // Only the closing parenthesis is required here.
      if (S == "dependsOn" && N.tokKind() == TokenKind::leftParen) {
        Layout L(SyntaxKind::LifetimeTypeSpecifier);
        L.add(0, consumeKw(Keyword::dependsOn));
        L.add(1, consume());
        L.add(2, parseBalancedTokenList());
        expect(L, slots::LifetimeTypeSpecifier::rightParen,
               TokenKind::rightParen);
        Specs.push_back(make(L));
        continue;
      }
    }
    break;
  }
  GList Attrs;
  while (at(TokenKind::atSign))
    Attrs.push_back(parseAttribute(true));
  G Base = parseTypeNoAttributes();
  // A plain type is returned as it is, so callers see an AttributedType only when there is
  // something for it to hold.
  if (Specs.empty() && Attrs.empty())
    return Base;
  Layout L(SyntaxKind::AttributedType);
  L.add(slots::AttributedType::specifiers,
        makeList(SyntaxKind::TypeSpecifierList, Specs));
  L.add(slots::AttributedType::attributes,
        makeList(SyntaxKind::AttributeList, Attrs));
  L.add(slots::AttributedType::baseType, Base);
  return make(L);
}

// Handles the two loosest-binding parts of a type, the 'some'/'any' prefix and the '&'
// composition, and leaves everything tighter to parseSimpleTypeChain.
G ParserImpl::parseTypeNoAttributes() {
  if (tooDeep())
    return deepFallback(SyntaxKind::IdentifierType);
  DepthGuard DG(*this);
  // some/any apply to the whole composition.
  if ((atCtx(Keyword::some) || atCtx(Keyword::any)) && !HasPending) {
    const GreenToken &N = peekTok(1);
    if (!N.isAtLineStart() && startsType(N) &&
        !(N.tokKind() == TokenKind::leftParen && N.leadLen() == 0 &&
          cur().trailLen() == 0)) {
      Layout L(SyntaxKind::SomeOrAnyType);
      L.add(0, consumeKw(*keywordFromText(text())));
      // Recursing into this method and not into parseSimpleTypeChain gives the prefix its wide
      // reach: 'some P & Q' becomes SomeOrAnyType around a composition of P and Q, not a
      // composition whose first element is 'some P'.
      L.add(1, parseTypeNoAttributes());
      return make(L);
    }
  }
  // The first operand is parsed before it is known whether a composition follows. Without an '&'
  // it is returned alone. The '&' can arrive either as an operator or as a prefixAmpersand token,
  // so both kinds are tested.
  G First = parseSimpleTypeChain();
  if (!(isOperatorKind(kind()) && text() == "&") &&
      !at(TokenKind::prefixAmpersand))
    return First;
  GList Elems;
  G Cur = First;
  // Each turn stores the operand already parsed together with the '&' behind it, then parses the
  // next operand. 'A & B & C' gives three elements, of which only the last has no '&'. After a
  // trailing '&', the operand that comes back missing still gets an element of its own.
  while (true) {
    Layout E(SyntaxKind::CompositionTypeElement);
    E.add(0, Cur);
    bool More = (isOperatorKind(kind()) && text() == "&") ||
                at(TokenKind::prefixAmpersand);
    // The ampersand is retagged as a binary operator, so the tree holds the same token kind
    // whichever way it was lexed.
    if (More)
      E.add(1, consumeAs(TokenKind::binaryOperator));
    Elems.push_back(make(E));
    if (!More)
      break;
    Cur = parseSimpleTypeChain();
  }
  return node1(SyntaxKind::CompositionType,
               makeList(SyntaxKind::CompositionTypeElementList, Elems));
}

// Parses one operand of a composition: a prefixed form or a primary type with its suffixes. The
// prefixed forms recurse into this method, so they bind tighter than '&' but looser than suffixes.
// '~A & B' suppresses only A, and 'each T.Element' applies to the whole member type.
G ParserImpl::parseSimpleTypeChain() {
  if (tooDeep())
    return deepFallback(SyntaxKind::IdentifierType);
  DepthGuard DG(*this);
  // Prefixed forms.
  if (atCtx(Keyword::each) && !HasPending && startsType(peekTok(1)) &&
      !peekTok(1).isAtLineStart()) {
    Layout L(SyntaxKind::PackElementType);
    L.add(0, consumeKw(Keyword::each));
    L.add(1, parseSimpleTypeChain());
    return make(L);
  }
  // The operand goes through this same method, so 'repeat each T' nests as PackExpansionType
  // around PackElementType around T.
  if (atKw(Keyword::repeat)) {
    Layout L(SyntaxKind::PackExpansionType);
    L.add(0, consume());
    L.add(1, parseSimpleTypeChain());
    return make(L);
  }
  if (isOperatorKind(kind()) && text() == "~") {
    Layout L(SyntaxKind::SuppressedType);
    L.add(0, consumeAs(TokenKind::prefixOperator));
    L.add(1, parseSimpleTypeChain());
    return make(L);
  }
  G T = parsePrimaryType();
  // A missing base takes no suffixes. A stray '.' or '?' behind it is left for the caller to deal
  // with.
  if (T->isMissing())
    return T;
  // Every suffix wraps T in one more node, so a chain deepens the tree without recursion. Four
  // suffixes are charged as one level: with Depth two below MaxDepth, Chain runs from 0 to 7 and
  // at most eight suffixes are taken. The rest stays unread.
  for (unsigned Chain = 0; Depth + Chain / 4 < MaxDepth; ++Chain) {
    if (at(TokenKind::period) && attached()) {
      const GreenToken &N = peekTok(HasPending ? 0 : 1);
      if (HasPending)
        break;
      // 'Type' and 'Protocol' are ordinary identifiers, so they must be tested before the general
      // member case below, which would otherwise turn 'T.Type' into a MemberType.
      if (N.tokKind() == TokenKind::identifier &&
          (N.text() == "Type" || N.text() == "Protocol")) {
        Layout L(SyntaxKind::MetatypeType);
        L.add(0, T);
        L.add(1, consume());
        L.add(2, consumeKw(*keywordFromText(text())));
        T = make(L);
        continue;
      }
      if (N.tokKind() == TokenKind::identifier ||
          N.tokKind() == TokenKind::keyword) {
        Layout L(SyntaxKind::MemberType);
        L.add(slots::MemberType::baseType, T);
        L.add(slots::MemberType::period, consume());
        L.add(slots::MemberType::name, consumeAsIdentifier());
        if (atGenericOpen() && attached())
          L.add(slots::MemberType::genericArgumentClause,
                parseGenericArgumentClause());
        T = make(L);
        continue;
      }
      break;
    }
    // A mark belongs to the type only when it touches it and is on the same line. With a space
    // before it, as in 'x as T ? a : b', the '?' is left for parseExpr.
    if (attached() && !atLineStart()) {
      if (at(TokenKind::postfixQuestionMark)) {
        T = node2(SyntaxKind::OptionalType, T, consume());
        continue;
      }
      if (at(TokenKind::exclamationMark)) {
        T = node2(SyntaxKind::ImplicitlyUnwrappedOptionalType, T, consume());
        continue;
      }
      if ((isOperatorKind(kind())) &&
          (text().starts_with("?") || text().starts_with("!"))) {
        bool Q = text()[0] == '?';
        G Mark = splitConsume(1, Q ? TokenKind::postfixQuestionMark
                                   : TokenKind::exclamationMark);
        T = node2(Q ? SyntaxKind::OptionalType
                    : SyntaxKind::ImplicitlyUnwrappedOptionalType,
                  T, Mark);
        continue;
      }
    }
    break;
  }
  return T;
}

// Reads a type without prefixes or suffixes. parseKeyPath relies on that when it calls this method
// directly: a following '.name' must remain unread so that it can become a key path component.
G ParserImpl::parsePrimaryType() {
  if (at(TokenKind::identifier) || atKw(Keyword::Self) || atKw(Keyword::Any) ||
      at(TokenKind::wildcard)) {
    Layout L(SyntaxKind::IdentifierType);
    L.add(slots::IdentifierType::name, consume());
    if (atGenericOpen() && attached())
      L.add(slots::IdentifierType::genericArgumentClause,
            parseGenericArgumentClause());
    return make(L);
  }
  if (at(TokenKind::leftParen))
    return parseTupleOrFunctionType();
  if (at(TokenKind::leftSquare)) {
    DepthGuard DG(*this);
    // The bracket is consumed before the form is known and held in LS until one of the three
    // layouts takes it. An 'of' in second place means an inline array. Otherwise one type is
    // parsed, and the token after it decides: ':' gives a dictionary, anything else an array.
    G LS = consume();
    // Inline array sugar: [4 of Int]
    if ((at(TokenKind::integerLiteral) || at(TokenKind::identifier)) &&
        !HasPending && isCtx(peekTok(1), Keyword::of)) {
      Layout L(SyntaxKind::InlineArrayType);
      L.add(0, LS);
      // The count is a single token, either an integer literal or a name, as in '[4 of Int]' or
      // '[n of Int]'. It is wrapped as an expression node, since it stands for a value and not a
      // type.
      L.add(1, at(TokenKind::integerLiteral)
                   ? node1(SyntaxKind::IntegerLiteralExpr, consume())
                   : node2(SyntaxKind::DeclReferenceExpr, consume(), nullptr));
      L.add(2, consumeKw(Keyword::of));
      L.add(3, parseType());
      expect(L, slots::InlineArrayType::rightSquare, TokenKind::rightSquare);
      return make(L);
    }
    G Elem = parseType();
    if (at(TokenKind::colon)) {
      Layout L(SyntaxKind::DictionaryType);
      L.add(0, LS);
      L.add(1, Elem);
      L.add(2, consume());
      L.add(3, parseType());
      expect(L, slots::DictionaryType::rightSquare, TokenKind::rightSquare);
      return make(L);
    }
    Layout L(SyntaxKind::ArrayType);
    L.add(0, LS);
    L.add(1, Elem);
    expect(L, slots::ArrayType::rightSquare, TokenKind::rightSquare);
    return make(L);
  }
  if (atKw(Keyword::class_))
    return node1(SyntaxKind::ClassRestrictionType, consume());
  // A keyword on the same line where a type is needed.
  if (at(TokenKind::keyword) && !atLineStart() && !atKw(Keyword::where) &&
      !atKw(Keyword::in) && !atKw(Keyword::throws) &&
      !atKw(Keyword::rethrows) && !atKw(Keyword::as) && !atKw(Keyword::is) &&
      !atKw(Keyword::else_) && !isDeclStart(true)) {
    // The words excluded by the condition can follow the spot where a type was expected. They must
    // stay unread: consuming 'where' or 'else' here would take it away from the clause or
    // statement that is waiting for it.
    return missingAfter(SyntaxKind::IdentifierType, consume());
  }
  return missingIdentType();
}

// Parentheses are read the same way for tuple types and function types; the token after the
// closing one picks the node. No special case exists for a single element, so '(Int)' is a
// TupleType with one entry.
G ParserImpl::parseTupleOrFunctionType() {
  DepthGuard DG(*this);
  G LP = consume();
  GList Elems;
  // Braces end the loop as well as the closing parenthesis, so that an unclosed '(' does not draw
  // a following body into the type.
  while (!at(TokenKind::rightParen) && !atEOF() && !at(TokenKind::rightBrace) &&
         !at(TokenKind::leftBrace)) {
    size_t Before = Idx;
    bool BP = HasPending;
    Layout E(SyntaxKind::TupleTypeElement);
    const GreenToken &T0 = cur();
    // Nearly any keyword may serve as a label, as in '(in: Int)'. 'inout' is excluded because it
    // opens the element's type and is read by parseType as a specifier.
    bool Name0 =
        (T0.tokKind() == TokenKind::identifier ||
         T0.tokKind() == TokenKind::wildcard ||
         (T0.tokKind() == TokenKind::keyword && !isKw(T0, Keyword::inout))) &&
        !HasPending;
    // Labels are recognised only by the colon behind them, one or two tokens ahead. 'x: Int' has
    // one name and '_ x: Int' two. Without that colon nothing is consumed here and the same tokens
    // are parsed as the type.
    if (Name0 && peekTok(1).tokKind() == TokenKind::colon) {
      E.add(slots::TupleTypeElement::firstName,
            at(TokenKind::wildcard) ? consume() : consumeAsIdentifier());
      E.add(slots::TupleTypeElement::colon, consume());
    } else if (Name0 &&
               (peekTok(1).tokKind() == TokenKind::identifier ||
                peekTok(1).tokKind() == TokenKind::wildcard) &&
               peekTok(2).tokKind() == TokenKind::colon) {
      E.add(slots::TupleTypeElement::firstName,
            at(TokenKind::wildcard) ? consume() : consumeAsIdentifier());
      E.add(slots::TupleTypeElement::secondName, consume());
      E.add(slots::TupleTypeElement::colon, consume());
    }
    E.add(slots::TupleTypeElement::type, parseType());
    if (isOperatorKind(kind()) && text() == "...")
      E.add(slots::TupleTypeElement::ellipsis, consumeAs(TokenKind::ellipsis));
    bool More =
        accept(E, slots::TupleTypeElement::trailingComma, TokenKind::comma);
    // Splitting a token can change HasPending while Idx stays put, so both are compared. If
    // neither moved, one unit is skipped and kept behind the element; otherwise the loop would
    // meet the same token forever.
    if (Idx == Before && BP == HasPending) {
      skipUnitAfter(E, slots::TupleTypeElement::NumChildren);
      Elems.push_back(make(E));
      continue;
    }
    Elems.push_back(make(E));
    if (!More)
      break;
  }
  G List = makeList(SyntaxKind::TupleTypeElementList, Elems);
  GList U;
  // The parenthesis is read before the node kind is known, so whatever had to be skipped on the
  // way to it is held in U. The add() calls below put U and RP into whichever layout is chosen.
  G RP = expect(TokenKind::rightParen, U);
  bool Fn = at(TokenKind::arrow) || atCtx(Keyword::async) ||
            atKw(Keyword::throws) || atKw(Keyword::rethrows);
  // An effect word settles the choice even before an arrow is seen. The return clause is then
  // parsed in either case, so '(Int) throws' with no arrow is still a FunctionType.
  if (Fn) {
    Layout L(SyntaxKind::FunctionType);
    L.add(slots::FunctionType::leftParen, LP);
    L.add(slots::FunctionType::parameters, List);
    add(L, slots::FunctionType::rightParen, U, RP);
    if (!at(TokenKind::arrow))
      L.add(slots::FunctionType::effectSpecifiers,
            parseEffects(SyntaxKind::TypeEffectSpecifiers));
    L.add(slots::FunctionType::returnClause, parseReturnClause());
    return make(L);
  }
  Layout L(SyntaxKind::TupleType);
  L.add(0, LP);
  L.add(1, List);
  add(L, slots::TupleType::rightParen, U, RP);
  return make(L);
}

// Parses '<...>' one character at a time at both ends, because an angle bracket may be part of a
// longer operator token. In 'A<B<C>>' the inner clause takes the first '>' of '>>' and leaves the
// second to close the outer one. Callers must have checked atGenericOpen() first.
G ParserImpl::parseGenericArgumentClause() {
  DepthGuard DG(*this);
  Layout L(SyntaxKind::GenericArgumentClause);
  L.add(slots::GenericArgumentClause::leftAngle,
        splitConsume(1, TokenKind::leftAngle));
  GList Args;
  while (!atGenericClose() && !atEOF()) {
    size_t Before = Idx;
    bool BP = HasPending;
    Layout A(SyntaxKind::GenericArgument);
    // Integer arguments are values, so they become expression nodes and not types. A minus sign
    // counts only with a literal right behind it: '-1' becomes a PrefixOperatorExpr around the
    // literal.
    if (at(TokenKind::integerLiteral) ||
        ((atOp("-")) && peekTok(1).tokKind() == TokenKind::integerLiteral)) {
      if (at(TokenKind::integerLiteral))
        A.add(0, node1(SyntaxKind::IntegerLiteralExpr, consume()));
      else {
        Layout P(SyntaxKind::PrefixOperatorExpr);
        P.add(0, consumeAs(TokenKind::prefixOperator));
        P.add(1, node1(SyntaxKind::IntegerLiteralExpr, consume()));
        A.add(0, make(P));
      }
    } else {
      A.add(0, parseType());
    }
    bool More =
        accept(A, slots::GenericArgument::trailingComma, TokenKind::comma);
    Args.push_back(make(A));
    // A comma that was accepted also counts as progress. The second test ends the loop when an
    // argument moved neither the index nor the pending state.
    if (!More || (Idx == Before && BP == HasPending))
      break;
  }
  L.add(slots::GenericArgumentClause::arguments,
        makeList(SyntaxKind::GenericArgumentList, Args));
  if (atGenericClose())
    L.add(slots::GenericArgumentClause::rightAngle,
          splitConsume(1, TokenKind::rightAngle));
  else
    L.add(slots::GenericArgumentClause::rightAngle,
          missing(TokenKind::rightAngle));
  return make(L);
}

//===----------------------------------------------------------------------===//
// Patterns
//===----------------------------------------------------------------------===//

G ParserImpl::parsePattern() {
  // Parses the binding side of declarations, conditions and 'for' loops. Patterns in 'case' and
  // 'catch' go through parseMatchPattern instead, because those may contain arbitrary expressions.
  if (tooDeep())
    return missingPattern();
  DepthGuard DG(*this);
  // The keyword covers the whole pattern behind it: 'let (a, b)' is one ValueBindingPattern around
  // a TuplePattern, not two bindings.
  if (atKw(Keyword::let) || atKw(Keyword::var) || atKw(Keyword::inout)) {
    Layout L(SyntaxKind::ValueBindingPattern);
    L.add(0, consume());
    L.add(1, parsePattern());
    return make(L);
  }
  if (at(TokenKind::identifier))
    return node1(SyntaxKind::IdentifierPattern, consume());
  if (at(TokenKind::wildcard))
    return node1(SyntaxKind::WildcardPattern, consume());
  if (at(TokenKind::leftParen)) {
    Layout L(SyntaxKind::TuplePattern);
    L.add(0, consume());
    GList Elems;
    while (!at(TokenKind::rightParen) && !atEOF() &&
           !at(TokenKind::rightBrace)) {
      size_t Before = Idx;
      Layout E(SyntaxKind::TuplePatternElement);
      // The label is optional, and its colon is what identifies it. In '(x: a)' the name x is a
      // label and a is the bound pattern, while in '(x, a)' both are patterns.
      if (at(TokenKind::identifier) && !HasPending &&
          peekTok(1).tokKind() == TokenKind::colon) {
        E.add(0, consume());
        E.add(1, consume());
      }
      E.add(2, parsePattern());
      bool More = accept(E, slots::TuplePatternElement::trailingComma,
                         TokenKind::comma);
      if (Idx == Before) {
        skipUnitAfter(E, slots::TuplePatternElement::NumChildren);
      }
      Elems.push_back(make(E));
      if (!More && Idx != Before)
        break;
    }
    L.add(1, makeList(SyntaxKind::TuplePatternElementList, Elems));
    expect(L, slots::TuplePattern::rightParen, TokenKind::rightParen);
    return make(L);
  }
  if ((at(TokenKind::keyword) || at(TokenKind::dollarIdentifier)) &&
      !atLineStart()) {
    // Reserved words and $0 cannot be bound: keep them as unexpected.
    return missingAfter(SyntaxKind::IdentifierPattern, consume());
  }
  return missingPattern();
}

//===----------------------------------------------------------------------===//
// Expressions
//===----------------------------------------------------------------------===//

G ParserImpl::parseExpr(unsigned Flags) {
  // Builds a flat sequence and applies no precedence: 'a + b * c' becomes a SequenceExpr with five
  // elements in source order. Operands come from parseSequenceElement. Each branch of the loop
  // adds an operator and the operand it needs, which keeps the two alternating.
  if (tooDeep())
    return deepFallback(SyntaxKind::MissingExpr);
  DepthGuard DG(*this);
  GList Elems;
  Elems.push_back(parseSequenceElement(Flags));
  while (true) {
    // Under this flag an operator on a new line does not continue the expression. The flag is
    // passed on to the operands, so their suffixes stop at the line start too.
    if ((Flags & EF_StopAtLineStart) && atLineStart())
      break;
    if (at(TokenKind::binaryOperator)) {
      Elems.push_back(node1(SyntaxKind::BinaryOperatorExpr, consume()));
      Elems.push_back(parseSequenceElement(Flags));
      continue;
    }
    // In a pattern the '=' is not an assignment. 'if case .a = x' needs it left unread, because
    // parseCondition consumes it to start the initializer.
    if (at(TokenKind::equal) && !(Flags & EF_Pattern)) {
      Elems.push_back(node1(SyntaxKind::AssignmentExpr, consume()));
      Elems.push_back(parseSequenceElement(Flags));
      continue;
    }
    // Only the part between '?' and ':' goes into the operator node, and the last branch follows
    // as a normal operand: 'a ? b : c' gives the three elements a, '? b :' and c. The middle is
    // closed by its colon, so it may span lines even where the outer expression may not.
    if (at(TokenKind::infixQuestionMark)) {
      Layout L(SyntaxKind::UnresolvedTernaryExpr);
      L.add(0, consume());
      L.add(1, parseExpr(Flags & ~EF_StopAtLineStart));
      expect(L, slots::UnresolvedTernaryExpr::colon, TokenKind::colon);
      Elems.push_back(make(L));
      Elems.push_back(parseSequenceElement(Flags));
      continue;
    }
    // The right side of a cast is a type, so it is parsed here and wrapped in a TypeExpr. 'x as?
    // T' yields three elements: x, the 'as?' operator and T. The mark is taken only when it
    // touches 'as'.
    if (atKw(Keyword::as) || atKw(Keyword::is)) {
      if (atKw(Keyword::as)) {
        Layout L(SyntaxKind::UnresolvedAsExpr);
        L.add(0, consume());
        if ((at(TokenKind::postfixQuestionMark) ||
             at(TokenKind::exclamationMark)) &&
            attached())
          L.add(1, consume());
        Elems.push_back(make(L));
      } else {
        Elems.push_back(node1(SyntaxKind::UnresolvedIsExpr, consume()));
      }
      Elems.push_back(node1(SyntaxKind::TypeExpr, parseType()));
      continue;
    }
    // Lets a function type appear where an expression is read, as in '[(Int) -> Int]()'. 'async'
    // and 'throws' count only when an arrow, or a further 'throws', comes next, so a variable
    // named 'async' remains usable.
    if (at(TokenKind::arrow) ||
        ((atCtx(Keyword::async) || atKw(Keyword::throws)) && !HasPending &&
         (peekTok(1).tokKind() == TokenKind::arrow ||
          isKw(peekTok(1), Keyword::throws)))) {
      Layout L(SyntaxKind::ArrowExpr);
      if (!at(TokenKind::arrow))
        L.add(0, parseEffects(SyntaxKind::TypeEffectSpecifiers));
      expect(L, slots::ArrowExpr::arrow, TokenKind::arrow);
      Elems.push_back(make(L));
      Elems.push_back(parseSequenceElement(Flags));
      continue;
    }
    break;
  }
  // A lone operand is returned without a wrapper, so callers may test its kind directly.
  // parseMatchPattern depends on this to find a PatternExpr.
  if (Elems.size() == 1)
    return Elems[0];
  return node1(SyntaxKind::SequenceExpr, makeList(SyntaxKind::ExprList, Elems));
}

/// True when the contextual prefix word at the cursor starts an expression
/// prefix (await, unsafe, consume, copy, each, ...).
static bool prefixWordApplies(const ParserImpl &P) {
  // These words are also legal names, and only the next token tells the uses apart. 'await x' is a
  // prefix. 'await = 1', 'copy.count' and a word that ends its line are plain references, so false
  // is returned and the word is parsed as a name.
  if (P.HasPending)
    return false;
  const GreenToken &T = P.cur();
  const GreenToken &N = P.peekTok(1);
  if (N.isAtLineStart())
    return false;
  switch (N.tokKind()) {
  case TokenKind::binaryOperator:
  case TokenKind::period:
  case TokenKind::equal:
  case TokenKind::colon:
  case TokenKind::comma:
  case TokenKind::rightParen:
  case TokenKind::rightSquare:
  case TokenKind::rightBrace:
  case TokenKind::endOfFile:
  case TokenKind::semicolon:
  case TokenKind::arrow:
  case TokenKind::postfixQuestionMark:
  case TokenKind::exclamationMark:
  case TokenKind::postfixOperator:
  case TokenKind::infixQuestionMark:
    return false;
  // Spacing decides for an opening bracket: 'copy(x)' is a call to something named copy, while
  // 'copy (x)' applies the prefix to a parenthesised value.
  case TokenKind::leftParen:
  case TokenKind::leftSquare:
    return !(N.leadLen() == 0 && T.trailLen() == 0);
  case TokenKind::keyword:
    return !(P.isKw(N, Keyword::as) || P.isKw(N, Keyword::is) ||
             P.isKw(N, Keyword::in) || P.isKw(N, Keyword::else_) ||
             P.isKw(N, Keyword::where));
  // A brace right after the word is read as a trailing closure for a function of that name, not as
  // an operand of the prefix.
  case TokenKind::leftBrace:
    return false;
  default:
    return true;
  }
}

// Parses one operand together with its effect markers. Each marker recurses for the next, so 'try
// await f()' is a TryExpr around an AwaitExpr. The marker's node covers only this operand: in 'try
// a + b' the sequence is 'try a', '+', 'b'.
G ParserImpl::parseSequenceElement(unsigned Flags) {
  if (atKw(Keyword::try_)) {
    if (tooDeep())
      return deepFallback(SyntaxKind::MissingExpr);
    DepthGuard DG(*this);
    Layout L(SyntaxKind::TryExpr);
    L.add(0, consume());
    if ((at(TokenKind::postfixQuestionMark) ||
         at(TokenKind::exclamationMark)) &&
        attached())
      L.add(1, consume());
    L.add(2, parseSequenceElement(Flags));
    return make(L);
  }
  if ((atCtx(Keyword::await) || atCtx(Keyword::unsafe)) &&
      prefixWordApplies(*this)) {
    if (tooDeep())
      return deepFallback(SyntaxKind::MissingExpr);
    DepthGuard DG(*this);
    bool Await = atCtx(Keyword::await);
    Layout L(Await ? SyntaxKind::AwaitExpr : SyntaxKind::UnsafeExpr);
    L.add(0, consumeKw(Await ? Keyword::await : Keyword::unsafe));
    L.add(1, parseSequenceElement(Flags));
    return make(L);
  }
  return parseUnary(Flags);
}

// Handles prefixes that bind tighter than binary operators and looser than suffixes. '-a.b' is a
// prefix operator around the member access. Each prefix recurses here, so several can be stacked
// before parsePostfix reads the operand.
G ParserImpl::parseUnary(unsigned Flags) {
  if (tooDeep())
    return deepFallback(SyntaxKind::MissingExpr);
  DepthGuard DG(*this);
  if (at(TokenKind::prefixOperator)) {
    Layout L(SyntaxKind::PrefixOperatorExpr);
    L.add(0, consume());
    L.add(1, parseUnary(Flags));
    return make(L);
  }
  if (at(TokenKind::prefixAmpersand)) {
    Layout L(SyntaxKind::InOutExpr);
    L.add(0, consume());
    L.add(1, parseUnary(Flags));
    return make(L);
  }
  if (at(TokenKind::identifier) && !HasPending) {
    llvm::StringRef S = text();
    if ((S == "consume" || S == "copy" || S == "_move" || S == "_borrow") &&
        prefixWordApplies(*this)) {
      Layout L(SyntaxKind::OwnershipExpr);
      L.add(0, consumeKw(*keywordFromText(S)));
      L.add(1, parseUnary(Flags));
      return make(L);
    }
    if (S == "each" && prefixWordApplies(*this)) {
      Layout L(SyntaxKind::PackElementExpr);
      L.add(0, consumeKw(Keyword::each));
      L.add(1, parseUnary(Flags));
      return make(L);
    }
  }
  // 'repeat' followed by a brace is the loop statement, which parseLabeledStmt handles. Only with
  // something else on the same line is it a pack expansion.
  if (atKw(Keyword::repeat) && !HasPending && !peekTok(1).isAtLineStart() &&
      peekTok(1).tokKind() != TokenKind::leftBrace) {
    Layout L(SyntaxKind::PackExpansionExpr);
    L.add(0, consume());
    L.add(1, parseUnary(Flags));
    return make(L);
  }
  if ((Flags & EF_Pattern) && (atKw(Keyword::let) || atKw(Keyword::var))) {
    Layout B(SyntaxKind::ValueBindingPattern);
    B.add(0, consume());
    G Inner;
    // A name is bound directly unless '.' or '(' follows it. In 'let f(x)' the name is not being
    // bound but called, so the whole operand is parsed as an expression pattern, as it also is for
    // 'let .some(x)'.
    if (at(TokenKind::identifier) && !HasPending &&
        peekTok(1).tokKind() != TokenKind::period &&
        peekTok(1).tokKind() != TokenKind::leftParen)
      Inner = node1(SyntaxKind::IdentifierPattern, consume());
    else if (at(TokenKind::wildcard))
      Inner = node1(SyntaxKind::WildcardPattern, consume());
    else
      Inner = node1(SyntaxKind::ExpressionPattern, parseUnary(Flags));
    B.add(1, Inner);
    // The PatternExpr wrapper lets a binding stand where an expression node is required and lets
    // it take suffixes. 'let x?' becomes an OptionalChainingExpr around the binding.
    G Pat = node1(SyntaxKind::PatternExpr, make(B));
    return parsePostfixSuffixes(Pat, Flags);
  }
  return parsePostfix(Flags);
}

G ParserImpl::parsePostfix(unsigned Flags) {
  G Base = parsePrimary(Flags);
  // Nothing is attached to a missing operand, so a stray '?' or '!' is not wrapped around an empty
  // node and stays for the caller.
  if (Base->isMissing())
    return Base;
  return parsePostfixSuffixes(Base, Flags);
}

bool ParserImpl::tryGenericArgsInExpr(G &Out) {
  // Speculative: keep the reading only when it succeeds and a suitable
  // token follows.
  if (HasPending || !genericMayClose(Idx))
    return false;
  // Together these three values are enough to undo the attempt. HasPending need not be saved,
  // because the test above has just shown it to be false. Any parser state changed during a
  // speculative parse must be restored here as well.
  size_t SaveIdx = Idx;
  const GreenToken *SavePrev = PrevTok;
  SyntaxArena::Mark SaveArena = Arena->mark();
  ++Speculating;
  G GA = parseGenericArgumentClause();
  --Speculating;
  // A pending remainder means that only part of a closing token was used, for example one '>' of
  // '>>'. In an expression the rest has no opener, so the reading is rejected.
  bool OK = !GA->hasError() && !HasPending;
  if (OK) {
    const GreenToken &N = cur();
    // The token after '>' settles the ambiguity with comparison operators. In 'f<T>(x)' the '('
    // confirms a generic clause. In 'a < b > c' the name on the same line refutes it, and the
    // angles are then read as operators.
    switch (N.tokKind()) {
    case TokenKind::leftParen:
    case TokenKind::leftSquare:
      OK = !N.isAtLineStart();
      break;
    case TokenKind::period:
    case TokenKind::rightParen:
    case TokenKind::rightSquare:
    case TokenKind::leftBrace:
    case TokenKind::rightBrace:
    case TokenKind::comma:
    case TokenKind::semicolon:
    case TokenKind::colon:
    case TokenKind::postfixQuestionMark:
    case TokenKind::exclamationMark:
    case TokenKind::endOfFile:
      OK = true;
      break;
    default:
      // Any other token is acceptable only on a new line, where the expression can simply end
      // after the '>'.
      OK = N.isAtLineStart();
      break;
    }
  }
  if (!OK) {
    // CurTok is derived from Idx and must be reset along with it. The rewind below gives up every
    // node made since the mark, so GA may not be used afterwards and Out is left untouched.
    Idx = SaveIdx;
    HasPending = false;
    CurTok = &Toks[Idx];
    PrevTok = SavePrev;
    // Nothing of the failed reading is kept: free it.
    Arena->rewind(SaveArena);
    return false;
  }
  Out = GA;
  return true;
}

bool ParserImpl::isPostfixConfigAhead() const {
  if (HasPending || !at(TokenKind::poundIf))
    return false;
  // Skips the rest of the '#if' line, which holds its condition, and looks at the first token of
  // the next line. A '.' there means the branches continue a member chain; anything else means the
  // '#if' encloses items of its own.
  size_t I = Idx + 1;
  while (!tokAt(I).isAtLineStart() &&
         tokAt(I).tokKind() != TokenKind::endOfFile)
    ++I;
  const GreenToken &F = tokAt(I);
  return F.tokKind() == TokenKind::period;
}

G ParserImpl::parsePostfixSuffixes(G Base, unsigned Flags) {
  // Each suffix nests the tree one level deeper: long chains count against
  // the nesting limit so that no tree gets deeper than the parser allows.
  for (unsigned Chain = 0;; ++Chain) {
    // Stopping here returns what has been built so far and leaves the remaining suffixes unread.
    // As in parseSimpleTypeChain, four suffixes count as one level.
    if (Depth + Chain / 4 >= MaxDepth)
      return Base;
    const GreenToken &T = cur();
    if ((Flags & EF_StopAtLineStart) && T.isAtLineStart())
      return Base;
    if (T.tokKind() == TokenKind::period && !HasPending) {
      const GreenToken &N = peekTok(1);
      // Besides names, a tuple index such as 'x.0' and a dollar identifier are accepted. With any
      // other token the period itself is left unread, since it is consumed only after this check.
      bool NameOK = N.tokKind() == TokenKind::identifier ||
                    N.tokKind() == TokenKind::keyword ||
                    N.tokKind() == TokenKind::integerLiteral ||
                    N.tokKind() == TokenKind::dollarIdentifier;
      if (!NameOK)
        return Base;
      Layout L(SyntaxKind::MemberAccessExpr);
      L.add(0, Base);
      L.add(1, consume());
      Layout D(SyntaxKind::DeclReferenceExpr);
      // 'init', 'self' and 'Self' have a meaning of their own after a period and stay keywords.
      // Other reserved words are just member names there, so 'x.default' gets an identifier token.
      if (at(TokenKind::keyword) &&
          (atKw(Keyword::init) || atKw(Keyword::self) || atKw(Keyword::Self)))
        D.add(0, consume());
      else if (at(TokenKind::keyword))
        D.add(0, consumeAsIdentifier());
      else
        D.add(0, consume());
      // Compound names are tried before calls. 'p.move(to:)' ends up as one reference, while in
      // 'p.move(to: q)' the parenthesis is left for the call branch in the next turn.
      if (G Args = parseDeclNameArgsIfAny())
        D.add(1, Args);
      L.add(2, make(D));
      Base = make(L);
      // Type arguments are tried at once, while the member name is the last thing read. If the
      // attempt fails, Base is unchanged and the '<' is met again as an operator.
      if (atGenericOpen() && attached()) {
        G GA;
        if (tryGenericArgsInExpr(GA))
          Base = node2(SyntaxKind::GenericSpecializationExpr, Base, GA);
      }
      continue;
    }
    if (T.isAtLineStart() && T.tokKind() == TokenKind::poundIf &&
        isPostfixConfigAhead()) {
      Layout L(SyntaxKind::PostfixIfConfigExpr);
      L.add(0, Base);
      L.add(1, parseIfConfig(ConfigContext::Postfix));
      Base = make(L);
      continue;
    }
    // A parenthesis on a new line is not an argument list, so a tuple that starts the next
    // statement is not taken as a call on this expression.
    if (T.tokKind() == TokenKind::leftParen && !T.isAtLineStart()) {
      DepthGuard DG(*this);
      Layout L(SyntaxKind::FunctionCallExpr);
      L.add(slots::FunctionCallExpr::calledExpression, Base);
      L.add(slots::FunctionCallExpr::leftParen, consume());
      // Only EF_Pattern is passed into the arguments, which makes 'case .some(let x)' work. The
      // flag against trailing closures is dropped on purpose of the grammar: inside parentheses a
      // brace cannot be the statement's body, so 'if f(g { 1 }) {' is read correctly.
      L.add(slots::FunctionCallExpr::arguments,
            parseLabeledExprList(TokenKind::rightParen, Flags & EF_Pattern));
      expect(L, slots::FunctionCallExpr::rightParen, TokenKind::rightParen);
      G Additional = nullptr;
      // A brace may be the body of an enclosing 'if' or 'while', or a block of accessors after an
      // initial value. The two flags tell which reading applies; without them the brace is a
      // trailing closure of this call.
      if (at(TokenKind::leftBrace) && !(Flags & EF_NoTrailingClosure) &&
          !((Flags & EF_AccessorStops) && isAccessorBlockStart()))
        L.add(slots::FunctionCallExpr::trailingClosure,
              parseTrailingClosures(Additional));
      // Additional is still null when no trailing closure was parsed. The slot then receives an
      // empty collection, so this list child is present in both cases.
      L.add(slots::FunctionCallExpr::additionalTrailingClosures,
            Additional ? Additional
                       : emptyCollection(
                             SyntaxKind::MultipleTrailingClosureElementList));
      Base = make(L);
      continue;
    }
    if (T.tokKind() == TokenKind::leftSquare && !T.isAtLineStart()) {
      DepthGuard DG(*this);
      Layout L(SyntaxKind::SubscriptCallExpr);
      L.add(0, Base);
      L.add(1, consume());
      L.add(2, parseLabeledExprList(TokenKind::rightSquare));
      expect(L, slots::SubscriptCallExpr::rightSquare, TokenKind::rightSquare);
      G Additional = nullptr;
      if (at(TokenKind::leftBrace) && !(Flags & EF_NoTrailingClosure) &&
          !((Flags & EF_AccessorStops) && isAccessorBlockStart()))
        L.add(4, parseTrailingClosures(Additional));
      L.add(5, Additional
                   ? Additional
                   : emptyCollection(
                         SyntaxKind::MultipleTrailingClosureElementList));
      Base = make(L);
      continue;
    }
    // A call may consist of a closure alone, as in 'f { ... }'. It gets no parenthesis tokens and
    // an empty argument list. A closure literal as Base is excluded, so two adjacent blocks do not
    // become a call of the first with the second.
    if (T.tokKind() == TokenKind::leftBrace &&
        !(Flags & EF_NoTrailingClosure) &&
        !((Flags & EF_AccessorStops) && isAccessorBlockStart()) &&
        Base->Kind != SyntaxKind::ClosureExpr) {
      DepthGuard DG(*this);
      Layout L(SyntaxKind::FunctionCallExpr);
      L.add(slots::FunctionCallExpr::calledExpression, Base);
      L.add(slots::FunctionCallExpr::arguments,
            emptyCollection(SyntaxKind::LabeledExprList));
      G Additional = nullptr;
      L.add(slots::FunctionCallExpr::trailingClosure,
            parseTrailingClosures(Additional));
      L.add(slots::FunctionCallExpr::additionalTrailingClosures,
            Additional ? Additional
                       : emptyCollection(
                             SyntaxKind::MultipleTrailingClosureElementList));
      Base = make(L);
      continue;
    }
    if (T.tokKind() == TokenKind::postfixQuestionMark) {
      Base = node2(SyntaxKind::OptionalChainingExpr, Base, consume());
      continue;
    }
    if (T.tokKind() == TokenKind::exclamationMark) {
      Base = node2(SyntaxKind::ForceUnwrapExpr, Base, consume());
      continue;
    }
    if (T.tokKind() == TokenKind::postfixOperator) {
      Base = node2(SyntaxKind::PostfixOperatorExpr, Base, consume());
      continue;
    }
    // Only a bare name can take type arguments here, as in 'Array<Int>()'. Member names had their
    // attempt in the period branch. For other bases a '<' is left to be read as an operator.
    if (atGenericOpen() && attached() &&
        (Base->Kind == SyntaxKind::DeclReferenceExpr)) {
      G GA;
      if (tryGenericArgsInExpr(GA)) {
        Base = node2(SyntaxKind::GenericSpecializationExpr, Base, GA);
        continue;
      }
    }
    return Base;
  }
}

G ParserImpl::parseDeclNameArgsIfAny() {
  // '(' (name ':')+ ')' directly attached: a compound name.
  if (!at(TokenKind::leftParen) || HasPending || cur().leadLen() != 0)
    return nullptr;
  size_t I = Idx + 1;
  unsigned N = 0;
  while (true) {
    const GreenToken &A = tokAt(I);
    if (A.tokKind() == TokenKind::rightParen)
      break;
    if (!(A.tokKind() == TokenKind::identifier ||
          A.tokKind() == TokenKind::keyword ||
          A.tokKind() == TokenKind::wildcard) ||
        tokAt(I + 1).tokKind() != TokenKind::colon)
      return nullptr;
    I += 2;
    ++N;
  }
  if (!N)
    return nullptr;
  Layout L(SyntaxKind::DeclNameArguments);
  L.add(0, consume());
  GList Args;
  // No end-of-file test is needed: the scan above has already proved that pairs of name and colon
  // run up to a closing parenthesis.
  while (!at(TokenKind::rightParen)) {
    Layout A(SyntaxKind::DeclNameArgument);
    A.add(0, at(TokenKind::wildcard) ? consume() : consumeAsIdentifier());
    A.add(1, consume());
    Args.push_back(make(A));
  }
  L.add(1, makeList(SyntaxKind::DeclNameArgumentList, Args));
  L.add(2, consume());
  return make(L);
}

G ParserImpl::parseLabeledExprList(TokenKind Closer, unsigned Flags) {
  // Shared by calls, tuples, subscripts, macro arguments and string interpolation. The closer is
  // only looked for, never consumed, so each caller must consume it and report its absence.
  GList Elems;
  while (!at(Closer) && !atEOF()) {
    size_t Before = Idx;
    bool BP = HasPending;
    Layout L(SyntaxKind::LabeledExpr);
    const GreenToken &T = cur();
    bool Labelable = T.tokKind() == TokenKind::identifier ||
                     T.tokKind() == TokenKind::keyword ||
                     T.tokKind() == TokenKind::wildcard;
    if (Labelable && !HasPending && peekTok(1).tokKind() == TokenKind::colon) {
      L.add(0, at(TokenKind::wildcard) ? consume() : consumeAsIdentifier());
      L.add(1, consume());
    }
    // This is worked out after the label has been consumed, so it describes the value itself.
    // 'sort(by: <)' is therefore recognised as passing the operator.
    bool Bare = !HasPending && (peekTok(1).tokKind() == TokenKind::comma ||
                                peekTok(1).tokKind() == Closer);
    // A bare operator argument: f(0, +)
    if (isOperatorKind(kind()) && Bare)
      L.add(2, node2(SyntaxKind::DeclReferenceExpr,
                     consumeAs(TokenKind::binaryOperator), nullptr));
    // A reserved word as an attribute's bare argument: @attached(extension)
    else if ((Flags & EF_AttributeArgs) && at(TokenKind::keyword) && Bare)
      L.add(2, node2(SyntaxKind::DeclReferenceExpr, consumeAsIdentifier(),
                     nullptr));
    else
      L.add(2, parseExpr(Flags & EF_Pattern));
    bool More = accept(L, slots::LabeledExpr::trailingComma, TokenKind::comma);
    // Nothing could be read as an argument. One unit is skipped and stored behind the element's
    // four children, and if even that yields nothing the loop ends, which keeps it from spinning.
    if (Idx == Before && BP == HasPending) {
      GList U;
      skipOneUnit(U);
      if (U.empty())
        break;
      addUnexpected(L, 4, U);
      Elems.push_back(make(L));
      continue;
    }
    Elems.push_back(make(L));
    if (!More) {
      // With no comma, input that is neither a closer nor strong enough to belong to an outer
      // construct is gathered onto the last element. If a comma comes next the list resumes, and
      // that comma goes to a new element whose expression is missing. Closers of any kind stop the
      // skipping, so an outer bracket keeps its match.
      if (!at(Closer) && !atEOF() && !at(TokenKind::rightBrace) &&
          !at(TokenKind::rightParen) && !at(TokenKind::rightSquare) &&
          strength(cur()) < 5) {
        // Junk before the closer: keep it with this element.
        GList U;
        while (!at(Closer) && !atEOF() && !at(TokenKind::rightBrace) &&
               !at(TokenKind::rightParen) && !at(TokenKind::rightSquare) &&
               strength(cur()) < 5)
          skipOneUnit(U);
        Elems.back() = withTrailingUnexpected(Elems.back(), U);
        if (at(TokenKind::comma))
          continue;
      }
      break;
    }
  }
  return makeList(SyntaxKind::LabeledExprList, Elems);
}

// Chooses by the first token. Cases that leave the switch with 'break' continue to the recovery
// code at the end, which yields a missing expression unless a pattern or a stray keyword can be
// consumed.
G ParserImpl::parsePrimary(unsigned Flags) {
  const GreenToken &T = cur();
  switch (T.tokKind()) {
  case TokenKind::identifier:
  case TokenKind::dollarIdentifier: {
    Layout L(SyntaxKind::DeclReferenceExpr);
    L.add(0, consume());
    if (G Args = parseDeclNameArgsIfAny())
      L.add(1, Args);
    return make(L);
  }
  case TokenKind::keyword:
    // The token stores the keyword's enum value plus one, hence the subtraction. parseLabeledStmt
    // decodes it in the same way.
    switch (Keyword(T.kwPlusOne() - 1)) {
    case Keyword::self:
    case Keyword::Self:
    case Keyword::Any:
    case Keyword::init:
      return node2(SyntaxKind::DeclReferenceExpr, consume(), nullptr);
    case Keyword::super:
      return node1(SyntaxKind::SuperExpr, consume());
    case Keyword::true_:
    case Keyword::false_:
      return node1(SyntaxKind::BooleanLiteralExpr, consume());
    case Keyword::nil:
      return node1(SyntaxKind::NilLiteralExpr, consume());
    case Keyword::if_:
      return parseIfExpr();
    case Keyword::switch_:
      return parseSwitchExpr();
    default:
      break;
    }
    break;
  case TokenKind::integerLiteral:
    return node1(SyntaxKind::IntegerLiteralExpr, consume());
  case TokenKind::floatLiteral:
    return node1(SyntaxKind::FloatLiteralExpr, consume());
  case TokenKind::stringQuote:
  case TokenKind::multilineStringQuote:
  case TokenKind::rawStringPoundDelimiter:
    return parseStringLiteral();
  case TokenKind::regexLiteral:
    return node1(SyntaxKind::RegexLiteralExpr, consume());
  case TokenKind::wildcard:
    return node1(SyntaxKind::DiscardAssignmentExpr, consume());
  // An implicit member such as '.red' is a MemberAccessExpr whose base, child 0, is left unset.
  // The period is consumed only once a name is known to follow.
  case TokenKind::period: {
    if (HasPending)
      break;
    const GreenToken &N = peekTok(1);
    if (N.tokKind() != TokenKind::identifier &&
        N.tokKind() != TokenKind::keyword)
      break;
    Layout L(SyntaxKind::MemberAccessExpr);
    L.add(1, consume());
    Layout D(SyntaxKind::DeclReferenceExpr);
    if (atKw(Keyword::init) || atKw(Keyword::self) || atKw(Keyword::Self))
      D.add(0, consume());
    else if (at(TokenKind::keyword))
      D.add(0, consumeAsIdentifier());
    else
      D.add(0, consume());
    if (G Args = parseDeclNameArgsIfAny())
      D.add(1, Args);
    L.add(2, make(D));
    return make(L);
  }
  // Parentheses always give a TupleExpr, even around one value, so '(a)' is a tuple with a single
  // unlabeled element. EF_Pattern is kept so that '(let x, 1)' works inside a case.
  case TokenKind::leftParen: {
    DepthGuard DG(*this);
    Layout L(SyntaxKind::TupleExpr);
    L.add(0, consume());
    L.add(1, parseLabeledExprList(TokenKind::rightParen, Flags & EF_Pattern));
    expect(L, slots::TupleExpr::rightParen, TokenKind::rightParen);
    return make(L);
  }
  case TokenKind::leftSquare:
    return parseCollectionExpr();
  case TokenKind::leftBrace:
    return parseClosure();
  case TokenKind::backslash:
    return parseKeyPath();
  case TokenKind::pound:
    return parseMacroExpansionExpr(Flags);
  case TokenKind::binaryOperator:
  case TokenKind::postfixOperator:
    // An operator used as a value (f(0, +), reduce(0, +)).
    if (!HasPending && (peekTok(1).tokKind() == TokenKind::comma ||
                        peekTok(1).tokKind() == TokenKind::rightParen))
      return node2(SyntaxKind::DeclReferenceExpr, consume(), nullptr);
    break;
  default:
    break;
  }
  // 'is T' without a left operand is a type test and is valid only in patterns, as in 'case is
  // Int'. In ordinary expressions 'is' always follows an operand and is handled by parseExpr.
  if ((Flags & EF_Pattern) && atKw(Keyword::is)) {
    Layout L(SyntaxKind::IsTypePattern);
    L.add(0, consume());
    L.add(1, parseType());
    return node1(SyntaxKind::PatternExpr, make(L));
  }
  // A reserved word on the same line: keep it as unexpected.
  if (at(TokenKind::keyword) && !atLineStart() && !isStmtStart() &&
      !isDeclStart(true) && !atKw(Keyword::else_) && !atKw(Keyword::in) &&
      !atKw(Keyword::where) && !atKw(Keyword::case_) &&
      !atKw(Keyword::default_) && !atKw(Keyword::catch_)) {
    // The words ruled out above begin a statement, declaration or clause that an outer method can
    // still parse. Only a word with no such role is consumed here, and just one at a time.
    return missingAfter(SyntaxKind::MissingExpr, consume());
  }
  return missingExpr();
}

G ParserImpl::parseCollectionExpr() {
  DepthGuard DG(*this);
  // The bracket is held in LS until the kind of literal is known. '[:]' and '[]' are settled by
  // lookahead; otherwise the first expression is parsed and a colon behind it means a dictionary.
  G LS = consume();
  if (at(TokenKind::colon) && !HasPending &&
      peekTok(1).tokKind() == TokenKind::rightSquare) {
    Layout L(SyntaxKind::DictionaryExpr);
    L.add(0, LS);
    L.add(1, consume());
    L.add(2, consume());
    return make(L);
  }
  if (at(TokenKind::rightSquare)) {
    Layout L(SyntaxKind::ArrayExpr);
    L.add(0, LS);
    L.add(1, emptyCollection(SyntaxKind::ArrayElementList));
    L.add(2, consume());
    return make(L);
  }
  G First = parseExpr();
  if (at(TokenKind::colon)) {
    GList Elems;
    G Key = First;
    // Key always holds an expression that has been parsed but not yet stored. The first one was
    // read before the choice was made, and later ones are read at the bottom of the loop. A comma
    // directly before ']' ends the loop first, so '[a: 1,]' gets no empty element.
    while (true) {
      size_t Before = Idx;
      Layout E(SyntaxKind::DictionaryElement);
      E.add(0, Key);
      expect(E, slots::DictionaryElement::colon, TokenKind::colon);
      E.add(2, parseExpr());
      bool More =
          accept(E, slots::DictionaryElement::trailingComma, TokenKind::comma);
      Elems.push_back(make(E));
      if (!More || at(TokenKind::rightSquare) || atEOF() || (Idx == Before))
        break;
      Key = parseExpr();
    }
    Layout L(SyntaxKind::DictionaryExpr);
    L.add(0, LS);
    L.add(1, makeList(SyntaxKind::DictionaryElementList, Elems));
    expect(L, slots::DictionaryExpr::rightSquare, TokenKind::rightSquare);
    return make(L);
  }
  // The same scheme as for dictionaries: E is parsed one turn ahead, and a trailing comma before
  // ']' stays with the last element.
  GList Elems;
  G E = First;
  while (true) {
    size_t Before = Idx;
    Layout A(SyntaxKind::ArrayElement);
    A.add(0, E);
    bool More = accept(A, slots::ArrayElement::trailingComma, TokenKind::comma);
    Elems.push_back(make(A));
    if (!More || at(TokenKind::rightSquare) || atEOF())
      break;
    E = parseExpr();
    if (Idx == Before)
      break;
  }
  Layout L(SyntaxKind::ArrayExpr);
  L.add(0, LS);
  L.add(1, makeList(SyntaxKind::ArrayElementList, Elems));
  expect(L, slots::ArrayExpr::rightSquare, TokenKind::rightSquare);
  return make(L);
}

G ParserImpl::parseStringLiteral() {
  Layout L(SyntaxKind::StringLiteralExpr);
  bool Raw = at(TokenKind::rawStringPoundDelimiter);
  if (Raw)
    L.add(slots::StringLiteralExpr::openingPounds, consume());
  bool Multi = at(TokenKind::multilineStringQuote);
  // The opening delimiter fixes which quote can close the literal. A literal opened with three
  // quotes is not closed by a single one.
  TokenKind QK =
      Multi ? TokenKind::multilineStringQuote : TokenKind::stringQuote;
  L.add(slots::StringLiteralExpr::openingQuote,
        at(QK) ? consume() : missing(QK));
  GList Segs;
  // Text segments and interpolations may alternate in any order. An interpolation is a backslash
  // with '(' directly behind it; the first token that is neither ends the contents.
  while (true) {
    if (at(TokenKind::stringSegment)) {
      Segs.push_back(node1(SyntaxKind::StringSegment, consume()));
      continue;
    }
    if (at(TokenKind::backslash) && !HasPending &&
        peekTok(1).tokKind() == TokenKind::leftParen &&
        peekTok(1).leadLen() == 0) {
      DepthGuard DG(*this);
      Layout E(SyntaxKind::ExpressionSegment);
      E.add(0, consume());
      E.add(1, consume());
      E.add(2, parseLabeledExprList(TokenKind::rightParen));
      // Tokens that the argument list did not take are kept as unexpected ones before ')'. The
      // loop also stops at a quote, so a broken interpolation such as '"\(a b"' does not swallow
      // the end of the string.
      GList U;
      while (!at(TokenKind::rightParen) && !atEOF() &&
             !at(TokenKind::stringQuote) &&
             !at(TokenKind::multilineStringQuote))
        U.push_back(consume());
      addUnexpected(E, 3, U);
      E.add(3, at(TokenKind::rightParen) ? consume()
                                         : missing(TokenKind::rightParen));
      Segs.push_back(make(E));
      continue;
    }
    break;
  }
  L.add(slots::StringLiteralExpr::segments,
        makeList(SyntaxKind::StringLiteralSegmentList, Segs));
  // The closing quote follows directly (no trivia in between).
  if (at(QK) && attached())
    L.add(slots::StringLiteralExpr::closingQuote, consume());
  else
    L.add(slots::StringLiteralExpr::closingQuote, missing(QK));
  if (Raw) {
    if (at(TokenKind::rawStringPoundDelimiter) && attached())
      L.add(slots::StringLiteralExpr::closingPounds, consume());
    else
      L.add(slots::StringLiteralExpr::closingPounds,
            missing(TokenKind::rawStringPoundDelimiter));
  }
  return make(L);
}

// Scans ahead for 'in' without consuming anything. The scan goes on only over tokens that can
// occur in a signature: '{ x in' is accepted, '{ a + b }' fails at the brace, and '{ for x in y'
// fails at 'for' before its 'in' is reached.
bool ParserImpl::closureHasSignature() const {
  // After '{': attributes, captures, parameters, effects, result and 'in'.
  size_t I = Idx;
  // The step limit bounds the work done at each opening brace. A signature longer than 512 steps
  // is not recognised, and its tokens are then parsed as statements.
  for (unsigned Steps = 0; Steps < 512; ++Steps) {
    const GreenToken &T = tokAt(I);
    switch (T.tokKind()) {
    case TokenKind::keyword:
      if (isKw(T, Keyword::in))
        return true;
      if (isKw(T, Keyword::throws) || isKw(T, Keyword::rethrows) ||
          isKw(T, Keyword::inout) || isKw(T, Keyword::Self) ||
          isKw(T, Keyword::Any) || isKw(T, Keyword::self))
        break;
      return false;
    case TokenKind::identifier:
    case TokenKind::wildcard:
    case TokenKind::comma:
    case TokenKind::colon:
    case TokenKind::period:
    case TokenKind::arrow:
    case TokenKind::atSign:
    case TokenKind::postfixQuestionMark:
    case TokenKind::exclamationMark:
    case TokenKind::binaryOperator:
    case TokenKind::postfixOperator:
    case TokenKind::prefixOperator:
    case TokenKind::equal:
      break;
    case TokenKind::leftParen:
    case TokenKind::leftSquare:
      // A bracketed group is jumped over as a whole and costs one step, so its contents can
      // neither end the scan nor supply an 'in' that belongs to something nested.
      I = skipGroupFrom(I);
      continue;
    default:
      return false;
    }
    ++I;
  }
  return false;
}

// The parts are read in the only order they may appear: attributes, captures, parameters, effects,
// result and 'in'. parseClosure calls this only after closureHasSignature() has found an 'in'.
G ParserImpl::parseClosureSignature() {
  Layout L(SyntaxKind::ClosureSignature);
  GList Attrs;
  while (at(TokenKind::atSign))
    Attrs.push_back(parseAttribute(true));
  L.add(slots::ClosureSignature::attributes,
        makeList(SyntaxKind::AttributeList, Attrs));
  if (at(TokenKind::leftSquare)) {
    Layout C(SyntaxKind::ClosureCaptureClause);
    C.add(0, consume());
    GList Items;
    while (!at(TokenKind::rightSquare) && !atEOF()) {
      size_t Before = Idx;
      Layout I(SyntaxKind::ClosureCapture);
      // 'weak' and 'unowned' can also be names of captured variables. They are modifiers only when
      // a name, 'self' or a parenthesis follows, so '[weak]' captures a variable and '[weak self]'
      // modifies self.
      if ((atCtx(Keyword::weak) || atCtx(Keyword::unowned)) && !HasPending &&
          (peekTok(1).tokKind() == TokenKind::identifier ||
           isKw(peekTok(1), Keyword::self) ||
           peekTok(1).tokKind() == TokenKind::leftParen)) {
        Layout M(SyntaxKind::DeclModifier);
        M.add(0, consumeKw(*keywordFromText(text())));
        // Matches exactly one word in parentheses, as in 'unowned(safe)'. The word becomes a
        // keyword token if keywordFromText knows it and is otherwise kept as lexed.
        if (at(TokenKind::leftParen) && !HasPending &&
            peekTok(2).tokKind() == TokenKind::rightParen) {
          Layout D(SyntaxKind::DeclModifierDetail);
          D.add(0, consume());
          auto DK = keywordFromText(text());
          D.add(1, DK ? consumeKw(*DK) : consume());
          D.add(2, consume());
          M.add(1, make(D));
        }
        I.add(0, make(M));
      }
      // '[x = value]' names the capture. Without the '=' nothing is consumed here, and the name
      // itself is parsed as the captured expression.
      if (at(TokenKind::identifier) && !HasPending &&
          peekTok(1).tokKind() == TokenKind::equal) {
        I.add(1, consume());
        I.add(2, consume());
      }
      I.add(3, parseExpr());
      bool More =
          accept(I, slots::ClosureCapture::trailingComma, TokenKind::comma);
      Items.push_back(make(I));
      if (!More || Idx == Before)
        break;
    }
    C.add(1, makeList(SyntaxKind::ClosureCaptureList, Items));
    expect(C, slots::ClosureCaptureClause::rightSquare, TokenKind::rightSquare);
    L.add(slots::ClosureSignature::capture, make(C));
  }
  if (at(TokenKind::leftParen)) {
    Layout C(SyntaxKind::ClosureParameterClause);
    C.add(0, consume());
    GList Params;
    while (!at(TokenKind::rightParen) && !atEOF()) {
      size_t Before = Idx;
      Layout P(SyntaxKind::ClosureParameter);
      P.add(slots::ClosureParameter::attributes, parseAttributeList());
      // 'in' is not accepted as a name, so an unclosed parameter list does not consume the word
      // that ends the signature. 'inout' is left out because it belongs to a type.
      auto IsName = [](const GreenToken &T) {
        return T.tokKind() == TokenKind::identifier ||
               T.tokKind() == TokenKind::wildcard ||
               (T.tokKind() == TokenKind::keyword && !isKw(T, Keyword::inout) &&
                !isKw(T, Keyword::in));
      };
      if (IsName(cur()))
        P.add(slots::ClosureParameter::firstName,
              at(TokenKind::wildcard) ? consume() : consumeAsIdentifier());
      else
        P.add(slots::ClosureParameter::firstName,
              missing(TokenKind::identifier));
      if (IsName(cur()))
        P.add(slots::ClosureParameter::secondName,
              at(TokenKind::wildcard) ? consume() : consumeAsIdentifier());
      // The type is optional: '{ (a, b) in' is as valid as '{ (a: Int, b: Int) in'. An ellipsis is
      // looked for only behind a type.
      if (at(TokenKind::colon)) {
        P.add(slots::ClosureParameter::colon, consume());
        P.add(slots::ClosureParameter::type, parseType());
        if (isOperatorKind(kind()) && text() == "...")
          P.add(slots::ClosureParameter::ellipsis,
                consumeAs(TokenKind::ellipsis));
      }
      bool More =
          accept(P, slots::ClosureParameter::trailingComma, TokenKind::comma);
      Params.push_back(make(P));
      if (!More || Idx == Before)
        break;
    }
    C.add(1, makeList(SyntaxKind::ClosureParameterList, Params));
    expect(C, slots::ClosureParameterClause::rightParen, TokenKind::rightParen);
    L.add(slots::ClosureSignature::parameterClause, make(C));
  } else if (at(TokenKind::identifier) || at(TokenKind::wildcard)) {
    GList Params;
    // The short form is a list of bare names without parentheses, as in '{ a, b in'. A name
    // without a comma is the last one, which leaves 'in', '->' or an effect word for the code
    // below.
    while (at(TokenKind::identifier) || at(TokenKind::wildcard)) {
      Layout P(SyntaxKind::ClosureShorthandParameter);
      P.add(0, consume());
      bool More = accept(P, slots::ClosureShorthandParameter::trailingComma,
                         TokenKind::comma);
      Params.push_back(make(P));
      if (!More)
        break;
    }
    L.add(slots::ClosureSignature::parameterClause,
          makeList(SyntaxKind::ClosureShorthandParameterList, Params));
  }
  if (atCtx(Keyword::async) || atKw(Keyword::throws) || atKw(Keyword::rethrows))
    L.add(slots::ClosureSignature::effectSpecifiers,
          parseEffects(SyntaxKind::TypeEffectSpecifiers));
  if (at(TokenKind::arrow))
    L.add(slots::ClosureSignature::returnClause, parseReturnClause());
  expect(L, slots::ClosureSignature::inKeyword, TokenKind::keyword,
         Keyword::in);
  return make(L);
}

G ParserImpl::parseClosure() {
  if (tooDeep())
    return deepFallback(SyntaxKind::MissingExpr);
  DepthGuard DG(*this);
  Layout L(SyntaxKind::ClosureExpr);
  L.add(slots::ClosureExpr::leftBrace, consume());
  if (closureHasSignature())
    L.add(slots::ClosureExpr::signature, parseClosureSignature());
  // Receives the tokens that parseItemList could not place. They are handed to expect() so that
  // they are kept in front of the closing brace and not lost.
  GList Trailing;
  L.add(slots::ClosureExpr::statements, parseItemList(false, Trailing));
  expect(L, slots::ClosureExpr::rightBrace, TokenKind::rightBrace, Trailing);
  return make(L);
}

// Returns the first, unlabeled closure and passes the labeled ones back through Additional. That
// is set to a list even if there are none, so callers find it null only when they did not call
// this method.
G ParserImpl::parseTrailingClosures(G &Additional) {
  G First = parseClosure();
  GList More;
  // A labeled closure needs name, colon and brace in a row, as in 'f { } onError: { }'. With fewer
  // than all three the tokens belong to whatever follows the call.
  while (!HasPending &&
         (at(TokenKind::identifier) || at(TokenKind::keyword) ||
          at(TokenKind::wildcard)) &&
         peekTok(1).tokKind() == TokenKind::colon &&
         peekTok(2).tokKind() == TokenKind::leftBrace) {
    Layout M(SyntaxKind::MultipleTrailingClosureElement);
    M.add(0, at(TokenKind::wildcard) ? consume() : consumeAsIdentifier());
    M.add(1, consume());
    M.add(2, parseClosure());
    More.push_back(make(M));
  }
  Additional = makeList(SyntaxKind::MultipleTrailingClosureElementList, More);
  return First;
}

G ParserImpl::parseKeyPath() {
  Layout L(SyntaxKind::KeyPathExpr);
  L.add(slots::KeyPathExpr::backslash, consume());
  // A root type must touch the backslash. '\.name' has none, since a period is not among the
  // accepted starts.
  if (attached() && (at(TokenKind::identifier) || atKw(Keyword::Self) ||
                     at(TokenKind::leftSquare) || at(TokenKind::leftParen))) {
    // Only a single name with its type arguments is read as the root. Parsing a full type here
    // would take '.bar' in '\Foo.bar' as a member type and leave no components.
    if (at(TokenKind::identifier) || atKw(Keyword::Self)) {
      Layout T(SyntaxKind::IdentifierType);
      T.add(0, consume());
      if (atGenericOpen() && attached())
        T.add(1, parseGenericArgumentClause());
      L.add(slots::KeyPathExpr::rootType, make(T));
    } else if (at(TokenKind::leftParen)) {
      L.add(slots::KeyPathExpr::rootType, parsePrimaryType());
    } else {
      L.add(slots::KeyPathExpr::rootType, parsePrimaryType());
    }
  }
  GList Comps;
  while (true) {
    if (at(TokenKind::period) && !HasPending) {
      const GreenToken &N = peekTok(1);
      Layout C(SyntaxKind::KeyPathComponent);
      // The '.[' form stores the period in child 0 of the component. The forms without a period
      // further down leave that child unset.
      if (N.tokKind() == TokenKind::leftSquare) {
        C.add(0, consume());
        Layout S(SyntaxKind::KeyPathSubscriptComponent);
        S.add(0, consume());
        S.add(1, parseLabeledExprList(TokenKind::rightSquare));
        expect(S, slots::KeyPathSubscriptComponent::rightSquare,
               TokenKind::rightSquare);
        C.add(1, make(S));
        Comps.push_back(make(C));
        continue;
      }
      if (N.tokKind() == TokenKind::identifier ||
          N.tokKind() == TokenKind::keyword ||
          N.tokKind() == TokenKind::integerLiteral) {
        C.add(0, consume());
        Layout P(SyntaxKind::KeyPathPropertyComponent);
        Layout D(SyntaxKind::DeclReferenceExpr);
        if (atKw(Keyword::self) || atKw(Keyword::init))
          D.add(0, consume());
        else if (at(TokenKind::keyword))
          D.add(0, consumeAsIdentifier());
        else
          D.add(0, consume());
        if (G Args = parseDeclNameArgsIfAny())
          D.add(1, Args);
        P.add(0, make(D));
        // If the type arguments are rejected the cursor is back at '<', and the component is
        // stored without them.
        if (atGenericOpen() && attached()) {
          G GA;
          if (tryGenericArgsInExpr(GA))
            P.add(1, GA);
        }
        C.add(1, make(P));
        Comps.push_back(make(C));
        continue;
      }
      break;
    }
    // A subscript without a period needs an earlier component: '\.a[0]' has two components.
    // Directly after a root the bracket is not taken.
    if (at(TokenKind::leftSquare) && attached() && !Comps.empty()) {
      Layout C(SyntaxKind::KeyPathComponent);
      Layout S(SyntaxKind::KeyPathSubscriptComponent);
      S.add(0, consume());
      S.add(1, parseLabeledExprList(TokenKind::rightSquare));
      expect(S, slots::KeyPathSubscriptComponent::rightSquare,
             TokenKind::rightSquare);
      C.add(1, make(S));
      Comps.push_back(make(C));
      continue;
    }
    if ((at(TokenKind::postfixQuestionMark) ||
         at(TokenKind::exclamationMark)) &&
        attached()) {
      Layout C(SyntaxKind::KeyPathComponent);
      C.add(1, node1(SyntaxKind::KeyPathOptionalComponent, consume()));
      Comps.push_back(make(C));
      continue;
    }
    break;
  }
  L.add(slots::KeyPathExpr::components,
        makeList(SyntaxKind::KeyPathComponentList, Comps));
  return make(L);
}

// Laid out like a call, with optional type arguments, parentheses and trailing closures.
// Parentheses and closures must start on the same line, because the macro name alone is already a
// complete expression.
G ParserImpl::parseMacroExpansionExpr(unsigned Flags) {
  Layout L(SyntaxKind::MacroExpansionExpr);
  L.add(slots::MacroExpansionExpr::pound, consume());
  if (at(TokenKind::identifier) || at(TokenKind::keyword))
    L.add(slots::MacroExpansionExpr::macroName, consumeAsIdentifier());
  else
    L.add(slots::MacroExpansionExpr::macroName, missing(TokenKind::identifier));
  if (atGenericOpen() && attached())
    L.add(slots::MacroExpansionExpr::genericArgumentClause,
          parseGenericArgumentClause());
  if (at(TokenKind::leftParen) && !atLineStart()) {
    DepthGuard DG(*this);
    L.add(slots::MacroExpansionExpr::leftParen, consume());
    L.add(slots::MacroExpansionExpr::arguments,
          parseLabeledExprList(TokenKind::rightParen));
    expect(L, slots::MacroExpansionExpr::rightParen, TokenKind::rightParen);
  } else {
    L.add(slots::MacroExpansionExpr::arguments,
          emptyCollection(SyntaxKind::LabeledExprList));
  }
  G Additional = nullptr;
  if (at(TokenKind::leftBrace) && !atLineStart() &&
      !(Flags & EF_NoTrailingClosure) &&
      !((Flags & EF_AccessorStops) && isAccessorBlockStart()))
    L.add(slots::MacroExpansionExpr::trailingClosure,
          parseTrailingClosures(Additional));
  L.add(slots::MacroExpansionExpr::additionalTrailingClosures,
        Additional
            ? Additional
            : emptyCollection(SyntaxKind::MultipleTrailingClosureElementList));
  return make(L);
}

//===----------------------------------------------------------------------===//
// Conditions and control flow
//===----------------------------------------------------------------------===//

G ParserImpl::parseCondition() {
  // Each form passes EF_NoTrailingClosure to the expression it reads. Without it, the brace that
  // opens the body in 'if let x = y {' would become a closure argument of y.
  if (atKw(Keyword::let) || atKw(Keyword::var) || atKw(Keyword::inout)) {
    Layout L(SyntaxKind::OptionalBindingCondition);
    L.add(0, consume());
    // parsePattern does not bind reserved words, so 'if let self' needs this case of its own. The
    // '=' is optional below because 'if let x' is a complete condition.
    if (atKw(Keyword::self))
      L.add(1, node1(SyntaxKind::IdentifierPattern, consume()));
    else
      L.add(1, parsePattern());
    if (at(TokenKind::colon))
      L.add(2, parseTypeAnnotation());
    if (at(TokenKind::equal))
      L.add(3, parseInitializerClause(EF_NoTrailingClosure));
    return make(L);
  }
  if (atKw(Keyword::case_)) {
    Layout L(SyntaxKind::MatchingPatternCondition);
    L.add(0, consume());
    L.add(1, parseMatchPattern(EF_NoTrailingClosure));
    if (at(TokenKind::colon))
      L.add(2, parseTypeAnnotation());
    Layout I(SyntaxKind::InitializerClause);
    G Eq = expect(I, slots::InitializerClause::equal, TokenKind::equal);
    // The value is parsed only if the '=' was found. The flag stops trailing closures but not a
    // closure in operand position, so parsing at '{' would consume the statement's body as the
    // value.
    I.add(1, Eq->isMissing() ? missingExpr() : parseExpr(EF_NoTrailingClosure));
    L.add(3, make(I));
    return make(L);
  }
  if (at(TokenKind::poundAvailable) || at(TokenKind::poundUnavailable)) {
    Layout L(SyntaxKind::AvailabilityCondition);
    L.add(0, consume());
    expect(L, slots::AvailabilityCondition::leftParen, TokenKind::leftParen);
    L.add(2, parseAvailabilityArgs(TokenKind::rightParen));
    expect(L, slots::AvailabilityCondition::rightParen, TokenKind::rightParen);
    return make(L);
  }
  return parseExpr(EF_NoTrailingClosure);
}

G ParserImpl::parseConditions() {
  GList Elems;
  while (true) {
    size_t Before = Idx;
    Layout E(SyntaxKind::ConditionElement);
    E.add(0, parseCondition());
    bool More =
        accept(E, slots::ConditionElement::trailingComma, TokenKind::comma);
    Elems.push_back(make(E));
    if (!More || Idx == Before)
      break;
  }
  return makeList(SyntaxKind::ConditionElementList, Elems);
}

// Reads the pattern as an expression with EF_Pattern set, then sorts the result. 'let x' comes
// back as a PatternExpr, whose binding is taken out. '.some(let x)' is a call with a binding
// inside and is wrapped in an ExpressionPattern.
G ParserImpl::parseMatchPattern(unsigned Flags) {
  G E = parseExpr(Flags | EF_Pattern);
  // A pattern expression made only of a binding stays a pattern.
  if (E->Kind == SyntaxKind::PatternExpr)
    return asNode(E)->childAt(0);
  return node1(SyntaxKind::ExpressionPattern, E);
}

G ParserImpl::parseWhereClause(unsigned Flags) {
  Layout L(SyntaxKind::WhereClause);
  L.add(0, consume());
  L.add(1, parseExpr(Flags));
  return make(L);
}

// Serves both the statement and the expression, since parseLabeledStmt and parsePrimary call it
// alike. An 'else if' is a nested IfExpr in elseBody, so the recursion goes one level deeper per
// link of the chain.
G ParserImpl::parseIfExpr() {
  DepthGuard DG(*this);
  Layout L(SyntaxKind::IfExpr);
  L.add(slots::IfExpr::ifKeyword, consume());
  L.add(slots::IfExpr::conditions, parseConditions());
  L.add(slots::IfExpr::body, parseCodeBlock());
  if (atKw(Keyword::else_)) {
    L.add(slots::IfExpr::elseKeyword, consume());
    // Too long a chain ends in a block that keeps the rest as unexpected.
    if (atKw(Keyword::if_) && !tooDeep())
      L.add(slots::IfExpr::elseBody, parseIfExpr());
    else
      L.add(slots::IfExpr::elseBody, parseCodeBlock());
  }
  return make(L);
}

G ParserImpl::parseSwitchExpr() {
  DepthGuard DG(*this);
  Layout L(SyntaxKind::SwitchExpr);
  L.add(slots::SwitchExpr::switchKeyword, consume());
  L.add(slots::SwitchExpr::subject, parseExpr(EF_NoTrailingClosure));
  // Without the opening brace no cases are read, because the loop in parseSwitchCases would
  // otherwise skip through the code that follows in search of them. LB is also passed to
  // expectCloser along with the skipped tokens.
  G LB = expect(L, slots::SwitchExpr::leftBrace, TokenKind::leftBrace);
  GList Trailing;
  L.add(slots::SwitchExpr::cases,
        LB->isMissing() ? emptyCollection(SyntaxKind::SwitchCaseList)
                        : parseSwitchCases(Trailing));
  expectCloser(L, slots::SwitchExpr::rightBrace, TokenKind::rightBrace, LB,
               Trailing);
  return make(L);
}

G ParserImpl::parseSwitchCases(GList &Trailing) {
  // Input that starts no case waits in Pending and is attached in front of the next case. What
  // remains when the loop ends has no case to go to and is returned through Trailing.
  GList Cases, Pending;
  // The conditional-compilation words end the list too, so that a branch inside '#if' stops where
  // the next branch or the '#endif' begins.
  while (!at(TokenKind::rightBrace) && !atEOF() &&
         !at(TokenKind::poundElseif) && !at(TokenKind::poundElse) &&
         !at(TokenKind::poundEndif)) {
    if (at(TokenKind::poundIf) && !tooDeep()) {
      Cases.push_back(prependUnexpected(
          parseIfConfig(ConfigContext::SwitchCases), Pending));
      continue;
    }
    if (atKw(Keyword::case_) || atKw(Keyword::default_) ||
        at(TokenKind::atSign)) {
      Cases.push_back(prependUnexpected(parseSwitchCase(), Pending));
      continue;
    }
    skipOneUnit(Pending);
  }
  Trailing.append(Pending.begin(), Pending.end());
  return makeList(SyntaxKind::SwitchCaseList, Cases);
}

G ParserImpl::parseSwitchCase() {
  Layout L(SyntaxKind::SwitchCase);
  if (at(TokenKind::atSign))
    L.add(slots::SwitchCase::attribute, parseAttribute());
  if (atKw(Keyword::default_)) {
    Layout D(SyntaxKind::SwitchDefaultLabel);
    D.add(0, consume());
    expect(D, slots::SwitchDefaultLabel::colon, TokenKind::colon);
    L.add(slots::SwitchCase::label, make(D));
  } else {
    // An attribute can lead here with neither 'case' nor 'default' behind it, so the keyword is
    // checked with expect() and not simply consumed.
    Layout C(SyntaxKind::SwitchCaseLabel);
    expect(C, slots::SwitchCaseLabel::caseKeyword, TokenKind::keyword,
           Keyword::case_);
    GList Items;
    while (true) {
      size_t Before = Idx;
      Layout I(SyntaxKind::SwitchCaseItem);
      // No flag against trailing closures is needed: a colon, not a brace, ends the label, so
      // 'case f { 1 }:' is unambiguous.
      I.add(0, parseMatchPattern(EF_None));
      if (atKw(Keyword::where))
        I.add(1, parseWhereClause(EF_None));
      bool More =
          accept(I, slots::SwitchCaseItem::trailingComma, TokenKind::comma);
      Items.push_back(make(I));
      if (!More || Idx == Before)
        break;
    }
    C.add(1, makeList(SyntaxKind::SwitchCaseItemList, Items));
    expect(C, slots::SwitchCaseLabel::colon, TokenKind::colon);
    L.add(slots::SwitchCase::label, make(C));
  }
  GList Trailing;
  G Stmts = parseItemList(true, Trailing);
  L.add(slots::SwitchCase::statements, Stmts);
  addUnexpected(L, slots::SwitchCase::NumChildren, Trailing);
  return make(L);
}

G ParserImpl::parseLabeledStmt() {
  if (tooDeep())
    return deepFallback(SyntaxKind::MissingExpr);
  DepthGuard DG(*this);
  if (at(TokenKind::identifier) && !HasPending &&
      peekTok(1).tokKind() == TokenKind::colon) {
    Layout L(SyntaxKind::LabeledStmt);
    L.add(0, consume());
    L.add(1, consume());
    L.add(2, parseLabeledStmt());
    return make(L);
  }
  const GreenToken &T = cur();
  if (T.tokKind() == TokenKind::identifier) {
    // yield / discard / then
    Layout L(SyntaxKind::KeywordExprStmt);
    L.add(0, consumeKw(*keywordFromText(T.text())));
    L.add(1, parseExpr());
    return make(L);
  }
  switch (Keyword(T.kwPlusOne() - 1)) {
  case Keyword::if_:
    return parseIfExpr();
  case Keyword::switch_:
    return parseSwitchExpr();
  case Keyword::guard: {
    Layout L(SyntaxKind::GuardStmt);
    L.add(0, consume());
    L.add(1, parseConditions());
    expect(L, slots::GuardStmt::elseKeyword, TokenKind::keyword,
           Keyword::else_);
    L.add(3, parseCodeBlock());
    return make(L);
  }
  case Keyword::while_: {
    Layout L(SyntaxKind::WhileStmt);
    L.add(0, consume());
    L.add(1, parseConditions());
    L.add(2, parseCodeBlock());
    return make(L);
  }
  case Keyword::repeat: {
    Layout L(SyntaxKind::RepeatStmt);
    L.add(0, consume());
    L.add(1, parseCodeBlock());
    G W = expect(L, slots::RepeatStmt::whileKeyword, TokenKind::keyword,
                 Keyword::while_);
    L.add(3, W->isMissing() ? missingExpr() : parseExpr());
    return make(L);
  }
  case Keyword::for_: {
    Layout L(SyntaxKind::ForStmt);
    L.add(slots::ForStmt::forKeyword, consume());
    if (atKw(Keyword::try_))
      L.add(slots::ForStmt::tryKeyword, consume());
    if (atCtx(Keyword::await))
      L.add(slots::ForStmt::awaitKeyword, consumeKw(Keyword::await));
    bool Case = atKw(Keyword::case_);
    if (Case) {
      L.add(slots::ForStmt::caseKeyword, consume());
      L.add(slots::ForStmt::pattern, parseMatchPattern(EF_NoTrailingClosure));
    } else {
      L.add(slots::ForStmt::pattern, parsePattern());
    }
    if (at(TokenKind::colon))
      L.add(slots::ForStmt::typeAnnotation, parseTypeAnnotation());
    expect(L, slots::ForStmt::inKeyword, TokenKind::keyword, Keyword::in);
    L.add(slots::ForStmt::sequence, parseExpr(EF_NoTrailingClosure));
    if (atKw(Keyword::where))
      L.add(slots::ForStmt::whereClause,
            parseWhereClause(EF_NoTrailingClosure));
    L.add(slots::ForStmt::body, parseCodeBlock());
    return make(L);
  }
  case Keyword::do_: {
    Layout L(SyntaxKind::DoStmt);
    L.add(0, consume());
    if (atKw(Keyword::throws))
      L.add(1, parseThrowsClause());
    L.add(2, parseCodeBlock());
    GList Catches;
    while (atKw(Keyword::catch_)) {
      Layout C(SyntaxKind::CatchClause);
      C.add(0, consume());
      GList Items;
      while (!at(TokenKind::leftBrace) && !atEOF()) {
        size_t Before = Idx;
        Layout I(SyntaxKind::CatchItem);
        I.add(0, parseMatchPattern(EF_NoTrailingClosure));
        if (atKw(Keyword::where))
          I.add(1, parseWhereClause(EF_NoTrailingClosure));
        bool More =
            accept(I, slots::CatchItem::trailingComma, TokenKind::comma);
        Items.push_back(make(I));
        if (!More || Idx == Before)
          break;
      }
      C.add(1, makeList(SyntaxKind::CatchItemList, Items));
      C.add(2, parseCodeBlock());
      Catches.push_back(make(C));
    }
    L.add(3, makeList(SyntaxKind::CatchClauseList, Catches));
    return make(L);
  }
  case Keyword::return_: {
    Layout L(SyntaxKind::ReturnStmt);
    L.add(0, consume());
    bool NoExpr = atEOF() || at(TokenKind::rightBrace) ||
                  at(TokenKind::semicolon) || atKw(Keyword::case_) ||
                  atKw(Keyword::default_) || at(TokenKind::poundIf) ||
                  at(TokenKind::poundElse) || at(TokenKind::poundElseif) ||
                  at(TokenKind::poundEndif) ||
                  (atLineStart() && (isDeclStart(false) || isStmtStart()));
    // On the line of the return, a word such as yield is no statement's
    // start: `return yield()` returns a call.
    if (!NoExpr && at(TokenKind::keyword) &&
        !(atKw(Keyword::if_) || atKw(Keyword::switch_)) && isStmtStart())
      NoExpr = true;
    if (!NoExpr)
      L.add(1, parseExpr());
    return make(L);
  }
  case Keyword::throw_: {
    Layout L(SyntaxKind::ThrowStmt);
    L.add(0, consume());
    L.add(1, parseExpr());
    return make(L);
  }
  case Keyword::break_:
  case Keyword::continue_: {
    Layout L(Keyword(T.kwPlusOne() - 1) == Keyword::break_
                 ? SyntaxKind::BreakStmt
                 : SyntaxKind::ContinueStmt);
    L.add(0, consume());
    if (at(TokenKind::identifier) && !atLineStart())
      L.add(1, consume());
    return make(L);
  }
  case Keyword::fallthrough:
    return node1(SyntaxKind::FallThroughStmt, consume());
  case Keyword::defer: {
    Layout L(SyntaxKind::DeferStmt);
    L.add(0, consume());
    L.add(1, parseCodeBlock());
    return make(L);
  }
  default:
    break;
  }
  return parseExpr();
}
