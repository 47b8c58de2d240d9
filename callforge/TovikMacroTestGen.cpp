//===- TovikMacroTestGen.cpp - The declaration visitor and the run --------===//

#include "TovikMacroTestGen.h"
#include "CallBuilding.h"
#include "FileReading.h"
#include "Predicates.h"
#include "SyntaxSupport.h"

#include "tovik/syntax/Parser.h"

#include <cstdlib>

using namespace llvm;
using namespace tovik::syntax;

namespace callforge {

TovikMacroTestGen::TovikMacroTestGen(SyntaxTreeViewMode ViewMode,
                                     raw_ostream &OS)
    : SyntaxVisitor(ViewMode), OS(OS) {}

void TovikMacroTestGen::main(ArrayRef<char *> Args) {
  if (Args.size() < 2) {
    printError("missing module name (passed 0 arguments, expected 2)");
    std::exit(1);
  }
  if (Args.size() < 3) {
    printError("missing file name (passed 1 argument, expected 2)");
    std::exit(1);
  }
  StringRef ModuleName = Args[1];
  std::unique_ptr<MemoryBuffer> Source = readFile(Args[2]);

  // Wrappers are written a few tokens at a time: fewer, larger writes.
  outs().SetBufferSize(size_t(1) << 16);
  generateByItem(ModuleName, Source->getBuffer(), outs());
  outs().flush();
}

void TovikMacroTestGen::generateByItem(StringRef ModuleName, StringRef Source,
                                       raw_ostream &OS,
                                       const ParserOptions &Opts) {
  OS << "import " << ModuleName << "\n\n";
  TovikMacroTestGen Generator(SyntaxTreeViewMode::all, OS);
  Parser::parseItems(
      Source, [&](const CodeBlockItemSyntax &Item) { Generator.walk(Item); },
      Opts);
}

void TovikMacroTestGen::generate(StringRef ModuleName,
                                 const SourceFileSyntax &File,
                                 raw_ostream &OS) {
  OS << "import " << ModuleName << "\n\n";
  TovikMacroTestGen Generator(SyntaxTreeViewMode::all, OS);
  Generator.walk(File);
}

SyntaxVisitorContinueKind
TovikMacroTestGen::visit(const TypeAliasDeclSyntax &Node) {
  // A copy: the declaration's tree may be freed before the alias is used.
  typeAlias.insert_or_assign(Node.name().text(),
                             TypeSyntax(Node.initializer().value().detached()));
  return SyntaxVisitorContinueKind::skipChildren;
}

/// Calls F on each attribute of the list, passing over conditional blocks,
/// until F returns true; returns whether it did.
template <typename Fn>
static bool anyAttribute(const AttributeListSyntax &Attributes, Fn F) {
  for (Syntax Element : Attributes)
    if (auto Attribute = Element.asOpt<AttributeSyntax>())
      if (F(*Attribute))
        return true;
  return false;
}

static bool isObsoleted(const AttributeSyntax &Attribute) {
  auto List = availabilityArguments(Attribute);
  if (!List)
    return false;
  for (AvailabilityArgumentSyntax Argument : *List)
    if (auto Labeled =
            Argument.argument().asOpt<AvailabilityLabeledArgumentSyntax>())
      if (Labeled->label().text() == "obsoleted")
        return true;
  return false;
}

static bool isKeywordModifier(const DeclModifierSyntax &Modifier,
                              Keyword Word) {
  TokenSyntax Name = Modifier.name();
  return Name.tokenKind() == TokenKind::keyword && Name.keyword() == Word;
}

SyntaxVisitorContinueKind
TovikMacroTestGen::visit(const FunctionDeclSyntax &Node) {
  if (anyAttribute(Node.attributes(), [](const AttributeSyntax &Attribute) {
        return isObsoleted(Attribute) || isUnavailable(Attribute);
      }))
    return SyntaxVisitorContinueKind::skipChildren;

  std::optional<TokenSyntax> ParentType = getParentType(Node);
  bool IsMutating = false;
  for (DeclModifierSyntax Modifier : Node.modifiers())
    IsMutating |= isKeywordModifier(Modifier, Keyword::mutating);
  // Tokens are values: one made from "self" serves every method.
  static const TokenSyntax SelfToken = makeToken("self");
  std::optional<TokenSyntax> SelfParam;
  if (ParentType)
    SelfParam = SelfToken;

  FunctionDeclSyntax Wrapper = createFunctionSignature(Node);
  Wrapper = Wrapper.withBody(createBody(Wrapper, SelfParam));
  Wrapper = Wrapper.withName(TokenSyntax::makeIdentifier(
      "call_" + withoutBackticksText(Wrapper.name())));
  // A method's leading trivia is replaced below; a free function's only
  // needs setting when it held a comment.
  if (!ParentType)
    if (std::optional<TokenSyntax> First = Wrapper.firstToken();
        First && First->leadingTriviaText().contains('/')) {
      // Every comment starts with a slash.
      Trivia Leading = First->leadingTrivia();
      Trivia Kept = withoutComments(Leading);
      if (Kept.size() != Leading.size())
        Wrapper = Wrapper.withLeadingTrivia(Kept);
    }

  if (ParentType) {
    FunctionSignatureSyntax Signature = Wrapper.signature();
    FunctionParameterClauseSyntax Clause = Signature.parameterClause();
    Wrapper = Wrapper.withSignature(
        Signature.withParameterClause(Clause.withParameters(addSelfParam(
            Clause.parameters(), *ParentType, *SelfParam, IsMutating))));
    Wrapper = Wrapper.withLeadingTrivia(Trivia{TriviaPiece::newlines(1)});
    // nonmutating has no meaning on a free function either.
    DeclModifierListSyntax Modifiers = Wrapper.modifiers();
    std::vector<DeclModifierSyntax> Kept;
    for (DeclModifierSyntax Modifier : Modifiers)
      if (!isKeywordModifier(Modifier, Keyword::mutating) &&
          !isKeywordModifier(Modifier, Keyword::nonmutating))
        Kept.push_back(Modifier);
    if (Kept.size() != Modifiers.size())
      Wrapper = Wrapper.withModifiers(DeclModifierListSyntax::make(Kept));
  }

  Wrapper.write(OS);
  OS << '\n';
  return SyntaxVisitorContinueKind::skipChildren;
}

SyntaxVisitorContinueKind
TovikMacroTestGen::visit(const IfConfigDeclSyntax &Node) {
  for (IfConfigClauseSyntax Clause : Node.clauses())
    walk(Clause);
  Node.poundEndif().write(OS);
  return SyntaxVisitorContinueKind::skipChildren;
}

SyntaxVisitorContinueKind
TovikMacroTestGen::visit(const IfConfigClauseSyntax &Node) {
  // The header is the clause without its elements, whose text is that of
  // the other children in order: written directly, it needs no copy.
  std::optional<Syntax> Elements = Node.elements();
  for (unsigned I = 0, N = Node.numChildren(); I != N; ++I)
    if (!Elements || I != Elements->indexInParent())
      Node.child(I).write(OS);
  if (Elements)
    walk(*Elements);
  return SyntaxVisitorContinueKind::skipChildren;
}

SyntaxVisitorContinueKind
TovikMacroTestGen::visit(const ClassDeclSyntax &Node) {
  if (anyAttribute(Node.attributes(), isUnavailable))
    return SyntaxVisitorContinueKind::skipChildren;
  return SyntaxVisitorContinueKind::visitChildren;
}

SyntaxVisitorContinueKind
TovikMacroTestGen::visit(const StructDeclSyntax &Node) {
  if (anyAttribute(Node.attributes(), isUnavailable))
    return SyntaxVisitorContinueKind::skipChildren;
  return SyntaxVisitorContinueKind::visitChildren;
}

} // namespace callforge
