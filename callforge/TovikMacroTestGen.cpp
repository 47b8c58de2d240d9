//===- TovikMacroTestGen.cpp - The declaration visitor and the run --------===//

#include "TovikMacroTestGen.h"
#include "CallBuilding.h"
#include "FileReading.h"
#include "NameComparison.h"
#include "Predicates.h"
#include "SyntaxSupport.h"
#include "SyntaxWarnings.h"

#include "tovik/syntax/OutOfMemory.h"
#include "tovik/syntax/Parser.h"
#include "llvm/ADT/StringExtras.h"
#include "llvm/Support/FileSystem.h"

#include <algorithm>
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
  // Out of memory from here on is the input's size, not a crash. The size
  // is that of the file until it has been read.
  uint64_t Size;
  if (!sys::fs::file_size(Args[2], Size))
    exitOnOutOfMemory(Args[2], Size);
  std::unique_ptr<MemoryBuffer> Source = readFile(Args[2]);
  exitOnOutOfMemory(Args[2], Source->getBufferSize());

  // Wrappers are written a few tokens at a time: fewer, larger writes.
  outs().SetBufferSize(size_t(1) << 16);
  SyntaxWarnings Warnings(Args[2], Source->getBuffer());
  generateByItem(ModuleName, Source->getBuffer(), outs(), {}, &Warnings);
  outs().flush();
}

void TovikMacroTestGen::generateByItem(StringRef ModuleName, StringRef Source,
                                       raw_ostream &OS,
                                       const ParserOptions &Opts,
                                       SyntaxWarnings *Warnings) {
  OS << "import " << ModuleName << "\n\n";
  TovikMacroTestGen Generator(SyntaxTreeViewMode::all, OS);
  Generator.ModuleName = ModuleName.str();
  // A second pass over the text, made only when an extension needs it.
  Generator.CollectTypes = [&](DeclaredTypes &Types) {
    Parser::parseItems(
        Source, [&](const CodeBlockItemSyntax &Item) { Types.collect(Item); },
        Opts);
  };
  Generator.SkimSource = Source;
  Generator.Opts = Opts;
  uint32_t End = 0;
  Parser::parseItems(
      Source,
      [&](const CodeBlockItemSyntax &Item) {
        if (Warnings)
          Warnings->warn(Item);
        Generator.beginItem(Item);
        Generator.walk(Item);
        Generator.Current = nullptr;
        End = Item.position() + Item.totalLength();
      },
      Opts);
  // Stray text after the last item gives no wrapper, but its errors are
  // still the input's.
  if (Warnings && End < Source.size())
    Warnings->warn(Parser::parse(Source.substr(End), Opts), End);
}

void TovikMacroTestGen::generate(StringRef ModuleName,
                                 const SourceFileSyntax &File,
                                 raw_ostream &OS) {
  OS << "import " << ModuleName << "\n\n";
  TovikMacroTestGen Generator(SyntaxTreeViewMode::all, OS);
  Generator.ModuleName = ModuleName.str();
  Generator.CollectTypes = [&](DeclaredTypes &Types) { Types.collect(File); };
  Generator.walk(File);
}

void TovikMacroTestGen::beginItem(const CodeBlockItemSyntax &Item) {
  ItemStarts.push_back(Item.position());
  ItemCollected.push_back(Item.position() >= RestFrom);
  WalkedAnError |= Item.hasError();
  Current = &Item;
  CurrentEnd = Item.position() + Item.totalLength();
}

const DeclaredTypes &TovikMacroTestGen::declaredTypes(StringRef Path) const {
  if (Collected)
    return *Types;
  if (!Types)
    Types.emplace(ModuleName);
  // A part of the text parsed on its own gives the items the whole parse
  // gives when the lexer starts it as the whole parse does: at a line
  // start, past items without errors (so no string is left open), not at
  // a '/' (which the token before decides).
  if (!SkimSource || WalkedAnError) {
    collectAll();
    return *Types;
  }
  if (!Names) {
    Names = DeclaredNames::skim(*SkimSource);
    ModuleKey = nameKey(ModuleName);
  }
  auto CollectNamed = [&](StringRef Name) {
    return collectAt(Names->positions(Name), NameDone[Name]);
  };
  // Whether the module's name is a type's decides every canonical path.
  bool Exact =
      collectAt(Names->anyName(), UnknownDone) && CollectNamed(ModuleKey);
  // A path ends with '.', and a component that is no name ("`") is never
  // declared, so splitting at every '.' misses nothing.
  for (size_t From = 0, Dot;
       Exact && (Dot = Path.find('.', From)) != StringRef::npos; From = Dot + 1)
    Exact = CollectNamed(Path.slice(From, Dot));
  if (!Exact)
    collectAll();
  return *Types;
}

static bool isLineBreak(char C) { return C == '\n' || C == '\r'; }

bool TovikMacroTestGen::collectAt(ArrayRef<uint32_t> Positions,
                                  size_t &Done) const {
  for (; Done < Positions.size(); ++Done) {
    uint32_t At = Positions[Done];
    if (At >= RestFrom)
      break;
    if (At >= CurrentEnd) {
      if (!collectRest())
        return false;
      break;
    }
    size_t Index = std::upper_bound(ItemStarts.begin(), ItemStarts.end(), At) -
                   ItemStarts.begin() - 1;
    if (!ItemCollected[Index] && !collectItem(Index))
      return false;
  }
  Done = Positions.size();
  return true;
}

bool TovikMacroTestGen::collectItem(size_t Index) const {
  ItemCollected[Index] = true;
  if (Index + 1 == ItemStarts.size()) {
    Types->collect(*Current);
    return true;
  }
  // The item with the line break after it, which the lexer saw too.
  StringRef Source = *SkimSource;
  uint32_t Start = ItemStarts[Index], Length = ItemStarts[Index + 1] - Start;
  if ((Start && !isLineBreak(Source[Start])) ||
      !isLineBreak(Source[Start + Length]))
    return false;
  StringRef Text = Source.substr(Start, Length + 1);
  unsigned Items = 0;
  bool Same = true;
  Parser::parseItems(
      Text,
      [&](const CodeBlockItemSyntax &Item) {
        if (Items++ || Item.totalLength() != Length || Item.hasError() ||
            (Start && Text[Item.positionAfterSkippingLeadingTrivia()] == '/'))
          Same = false;
        else
          Types->collect(Item);
      },
      Opts);
  return Same && Items == 1;
}

bool TovikMacroTestGen::collectRest() const {
  StringRef Source = *SkimSource;
  RestFrom = CurrentEnd;
  if (RestFrom == Source.size())
    return true;
  if (!isLineBreak(Source[RestFrom]))
    return false;
  StringRef Text = Source.substr(RestFrom);
  bool First = true, Same = true;
  Parser::parseItems(
      Text,
      [&](const CodeBlockItemSyntax &Item) {
        if (First) {
          First = false;
          uint32_t At = Item.positionAfterSkippingLeadingTrivia();
          Same = At >= Text.size() || Text[At] != '/';
        }
        if (Same)
          Types->collect(Item);
      },
      Opts);
  return Same;
}

void TovikMacroTestGen::collectAll() const {
  Types.emplace(ModuleName);
  if (CollectTypes)
    CollectTypes(*Types);
  Collected = true;
}

SyntaxVisitorContinueKind
TovikMacroTestGen::visit(const TypeAliasDeclSyntax &Node) {
  // A copy: the declaration's tree may be freed before the alias is used.
  TypeAliasEntry Entry{TypeSyntax(Node.initializer().value().detached()),
                       Node.genericParameterClause().has_value(),
                       enclosingTypePath(Node)};
  SmallVector<TypeAliasEntry, 1> &Entries =
      typeAlias[nameKey(Node.name().text())];
  // An owner's later alias replaces its earlier one.
  llvm::erase_if(
      Entries, [&](const TypeAliasEntry &E) { return E.Owner == Entry.Owner; });
  Entries.push_back(std::move(Entry));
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

/// The wrapper without its mutating and nonmutating modifiers (nonmutating
/// has no meaning on a free function either). Their trivia goes with them,
/// except the line break that separated the tokens on either side, which
/// would otherwise join.
static FunctionDeclSyntax
withoutMutatingModifiers(const FunctionDeclSyntax &Wrapper) {
  DeclModifierListSyntax Modifiers = Wrapper.modifiers();
  auto IsRemoved = [](const DeclModifierSyntax &Modifier) {
    return isKeywordModifier(Modifier, Keyword::mutating) ||
           isKeywordModifier(Modifier, Keyword::nonmutating);
  };
  if (llvm::none_of(Modifiers, IsRemoved))
    return Wrapper;
  std::vector<DeclModifierSyntax> Kept;
  std::optional<TokenSyntax> Before = Wrapper.attributes().lastToken();
  std::optional<Trivia> Removed;
  auto Rejoin = [&](const TokenSyntax &After) -> std::optional<Trivia> {
    if (!Removed || !Before)
      return std::nullopt;
    std::string Joint =
        (Before->trailingTriviaText() + After.leadingTriviaText()).str();
    if (joinsLike(Before->text(), Joint, After.text(), Before->text(), " ",
                  After.text()))
      return std::nullopt;
    std::vector<TriviaPiece> Pieces = Removed->pieces();
    for (const TriviaPiece &P : After.leadingTrivia())
      Pieces.push_back(P);
    return Trivia(std::move(Pieces));
  };
  for (DeclModifierSyntax Modifier : Modifiers) {
    if (IsRemoved(Modifier)) {
      if (!Removed)
        if (std::optional<TokenSyntax> First = Modifier.firstToken())
          Removed = First->leadingTrivia();
      continue;
    }
    if (std::optional<TokenSyntax> First = Modifier.firstToken())
      if (std::optional<Trivia> Leading = Rejoin(*First))
        Modifier = Modifier.withLeadingTrivia(*Leading);
    Removed.reset();
    Kept.push_back(Modifier);
    if (std::optional<TokenSyntax> Last = Modifier.lastToken())
      Before = Last;
  }
  FunctionDeclSyntax Result =
      Wrapper.withModifiers(DeclModifierListSyntax::make(Kept));
  TokenSyntax Func = Result.funcKeyword();
  if (std::optional<Trivia> Leading = Rejoin(Func))
    Result = Result.withFuncKeyword(Func.withLeadingTrivia(*Leading));
  return Result;
}

/// Whether Node stands in a body of any kind (of a function, accessor,
/// initializer, subscript or closure): whatever it declares is local.
static bool isInBody(const Syntax &Node) {
  for (std::optional<Syntax> Parent = Node.parent(); Parent;
       Parent = Parent->parent())
    switch (Parent->kind()) {
    case SyntaxKind::CodeBlock:
    case SyntaxKind::AccessorBlock:
    case SyntaxKind::ClosureExpr:
      return true;
    default:
      break;
    }
  return false;
}

SyntaxVisitorContinueKind
TovikMacroTestGen::visit(const FunctionDeclSyntax &Node) {
  // A local function can never be called from outside.
  if (isInBody(Node))
    return SyntaxVisitorContinueKind::skipChildren;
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
  // A name on the line after the func keyword keeps the line break that
  // separates the two.
  Trivia NameLeading;
  if (!nameJoinsFuncKeyword(Node))
    NameLeading = Node.name().leadingTrivia();
  Wrapper = Wrapper.withName(TokenSyntax::makeIdentifier(
      spelledLike(Node.name(), "call_" + withoutBackticksText(Wrapper.name())),
      NameLeading));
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
    FunctionParameterListSyntax Parameters =
        addSelfParam(Clause.parameters(), *ParentType, *SelfParam, IsMutating);
    // After a line comment the receiver starts a line of its own.
    if (endsInLineComment(Clause.leftParen().trailingTriviaText()))
      Parameters = Parameters.replacing(
          0, Parameters[0].withLeadingTrivia(Trivia{TriviaPiece::newlines(1)}));
    Wrapper = Wrapper.withSignature(
        Signature.withParameterClause(Clause.withParameters(Parameters)));
    Wrapper = Wrapper.withLeadingTrivia(Trivia{TriviaPiece::newlines(1)});
    Wrapper = withoutMutatingModifiers(Wrapper);
  }

  // A wrapper that follows a clause header or an #endif on its line would
  // join it: it starts a line of its own.
  if (!AtLineStart && Wrapper.firstTokenLeadingTriviaText().find_first_of(
                          "\n\r") == StringRef::npos)
    Wrapper = Wrapper.withLeadingTrivia(Trivia{TriviaPiece::newlines(1)});

  Wrapper.write(OS);
  OS << '\n';
  AtLineStart = true;
  return SyntaxVisitorContinueKind::skipChildren;
}

SyntaxVisitorContinueKind
TovikMacroTestGen::visit(const IfConfigDeclSyntax &Node) {
  for (IfConfigClauseSyntax Clause : Node.clauses())
    walk(Clause);
  Node.poundEndif().write(OS);
  AtLineStart = false;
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
  AtLineStart = false;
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
