//===- DeclaredTypes.cpp - The file's types and their generic parameters --===//

#include "DeclaredTypes.h"
#include "NameComparison.h"
#include "Predicates.h"

#include "tovik/syntax/SyntaxVisitor.h"
#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/StringExtras.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

using namespace llvm;
using namespace tovik::syntax;

namespace callforge {

std::string parameterKey(const TokenSyntax &Name) {
  return nameKey(Name.identifier() ? withoutBackticksText(Name)
                                   : Name.text().str());
}

void addParameters(GenericParameterNames &Names,
                   const std::optional<GenericParameterClauseSyntax> &Clause) {
  if (Clause)
    for (GenericParameterSyntax Parameter : Clause->parameters())
      Names.insert(parameterKey(Parameter.name()));
}

namespace {
/// An associated type stands only among a protocol's members, also in their
/// conditional blocks: the walk may enter everything.
class AssociatedTypes : public SyntaxVisitor {
public:
  explicit AssociatedTypes(GenericParameterNames &Names)
      : SyntaxVisitor(SyntaxTreeViewMode::sourceAccurate), Names(Names) {}

  SyntaxVisitorContinueKind visit(const AssociatedTypeDeclSyntax &D) override {
    Names.insert(parameterKey(D.name()));
    return SyntaxVisitorContinueKind::skipChildren;
  }

private:
  GenericParameterNames &Names;
};
} // namespace

void addAssociatedTypes(GenericParameterNames &Names,
                        const ProtocolDeclSyntax &Protocol) {
  AssociatedTypes(Names).walk(Protocol.memberBlock());
}

static void appendComponent(std::string &Path, const TokenSyntax &Name) {
  Path += parameterKey(Name);
  Path += '.';
}

std::string namedTypePath(const TypeSyntax &Type) {
  if (auto Id = Type.asOpt<IdentifierTypeSyntax>()) {
    std::string Path;
    appendComponent(Path, Id->name());
    return Path;
  }
  if (auto Member = Type.asOpt<MemberTypeSyntax>()) {
    std::string Path = namedTypePath(Member->baseType());
    appendComponent(Path, Member->name());
    return Path;
  }
  // No name has a backtick in it.
  return "`.";
}

/// The name of a type declaration, or none for other nodes.
static std::optional<TokenSyntax> typeName(const Syntax &Node) {
  switch (Node.kind()) {
  case SyntaxKind::StructDecl:
    return StructDeclSyntax(Node).name();
  case SyntaxKind::ClassDecl:
    return ClassDeclSyntax(Node).name();
  case SyntaxKind::EnumDecl:
    return EnumDeclSyntax(Node).name();
  case SyntaxKind::ActorDecl:
    return ActorDeclSyntax(Node).name();
  case SyntaxKind::ProtocolDecl:
    return ProtocolDeclSyntax(Node).name();
  default:
    return std::nullopt;
  }
}

std::string enclosingTypePath(const Syntax &Node) {
  std::string Path;
  for (std::optional<Syntax> Parent = Node.parent(); Parent;
       Parent = Parent->parent()) {
    if (std::optional<TokenSyntax> Name = typeName(*Parent)) {
      Path.insert(0, parameterKey(*Name) + ".");
    } else if (auto Extension = Parent->asOpt<ExtensionDeclSyntax>()) {
      Path.insert(0, namedTypePath(Extension->extendedType()));
      break;
    }
  }
  return Path;
}

namespace {
/// Records each type declaration under its path, keeping a stack of the
/// paths around the walk.
class Collector : public SyntaxVisitor {
public:
  explicit Collector(StringMap<GenericParameterNames> &Types)
      : SyntaxVisitor(SyntaxTreeViewMode::sourceAccurate), Types(Types) {}

#define TYPE_DECL(Kind, Clause)                                                \
  SyntaxVisitorContinueKind visit(const Kind##Syntax &D) override {            \
    GenericParameterNames &Names = enter(D.name());                            \
    addParameters(Names, D.Clause());                                          \
    return SyntaxVisitorContinueKind::visitChildren;                           \
  }                                                                            \
  void visitPost(const Kind##Syntax &) override { Paths.pop_back(); }
  TYPE_DECL(StructDecl, genericParameterClause)
  TYPE_DECL(ClassDecl, genericParameterClause)
  TYPE_DECL(EnumDecl, genericParameterClause)
  TYPE_DECL(ActorDecl, genericParameterClause)
  TYPE_DECL(ProtocolDecl, primaryAssociatedTypeClause)
#undef TYPE_DECL

  SyntaxVisitorContinueKind visit(const AssociatedTypeDeclSyntax &D) override {
    if (!Paths.empty())
      Types[Paths.back()].insert(parameterKey(D.name()));
    return SyntaxVisitorContinueKind::skipChildren;
  }
  SyntaxVisitorContinueKind visit(const ExtensionDeclSyntax &D) override {
    Paths.push_back(namedTypePath(D.extendedType()));
    return SyntaxVisitorContinueKind::visitChildren;
  }
  void visitPost(const ExtensionDeclSyntax &) override { Paths.pop_back(); }

  // What is declared in a body is local, and signatures declare no types.
#define SKIP(Kind)                                                             \
  SyntaxVisitorContinueKind visit(const Kind##Syntax &) override {             \
    return SyntaxVisitorContinueKind::skipChildren;                            \
  }
  SKIP(CodeBlock)
  SKIP(AccessorBlock)
  SKIP(ClosureExpr)
  SKIP(FunctionDecl)
  SKIP(TypeAliasDecl)
#undef SKIP

private:
  GenericParameterNames &enter(const TokenSyntax &Name) {
    std::string Path = Paths.empty() ? std::string() : Paths.back();
    appendComponent(Path, Name);
    Paths.push_back(std::move(Path));
    return Types[Paths.back()];
  }
  StringMap<GenericParameterNames> &Types;
  std::vector<std::string> Paths;
};
} // namespace

DeclaredTypes::DeclaredTypes(StringRef ModuleName)
    : ModulePrefix(nameKey(ModuleName) + ".") {}

void DeclaredTypes::collect(const Syntax &Tree) {
  Collector(Types).walk(Tree);
  Pooled.clear();
}

std::string DeclaredTypes::canonical(StringRef Path) const {
  if (Path.size() > ModulePrefix.size() && Path.starts_with(ModulePrefix) &&
      !moduleIsAType())
    return Path.drop_front(ModulePrefix.size()).str();
  return Path.str();
}

const GenericParameterNames *DeclaredTypes::find(StringRef Path) const {
  auto Lookup = [&](StringRef Key) -> const GenericParameterNames * {
    auto It = Types.find(Key);
    return It == Types.end() ? nullptr : &It->second;
  };
  if (moduleIsAType())
    return Lookup(Path);
  // A path with the module's name is found without it, once.
  const GenericParameterNames *Plain =
      Path.starts_with(ModulePrefix) ? nullptr : Lookup(Path);
  const GenericParameterNames *Qualified = Lookup(ModulePrefix + Path.str());
  if (!Plain || !Qualified)
    return Plain ? Plain : Qualified;
  auto [It, New] = Pooled.try_emplace(Path);
  if (New)
    for (const GenericParameterNames *Names : {Plain, Qualified})
      for (const auto &Name : *Names)
        It->second.insert(Name.getKey());
  return &It->second;
}

namespace {
bool isAsciiWordChar(unsigned char C) { return isAlnum(C) || C == '_'; }

enum class Word { None, TypeDecl, Extension, AssociatedType };

/// Whether the word from P to End is a raw identifier's text (`class`):
/// between backticks, the one before it opening one, as an odd count of
/// them before it on its line says.
bool inRawIdentifier(const char *Begin, const char *P, const char *End,
                     const char *E) {
  if (P == Begin || P[-1] != '`' || End == E || *End != '`')
    return false;
  unsigned Backticks = 0;
  for (const char *Q = P; Q > Begin && Q[-1] != '\n' && Q[-1] != '\r'; --Q)
    Backticks += Q[-1] == '`';
  return Backticks % 2;
}

/// The declaration keyword at P, if the lexer can have made a token of it:
/// no identifier letter before it, none after it (a byte past ASCII may be
/// either, so it does not rule the word out). End is set past it.
Word keywordAt(const char *Begin, const char *P, const char *E,
               const char *&End) {
  if (P > Begin && (isAlpha(P[-1]) || P[-1] == '_' || P[-1] == '$'))
    return Word::None;
  static constexpr std::pair<StringLiteral, Word> Words[] = {
      {"struct", Word::TypeDecl},
      {"class", Word::TypeDecl},
      {"enum", Word::TypeDecl},
      {"actor", Word::TypeDecl},
      {"protocol", Word::TypeDecl},
      {"extension", Word::Extension},
      {"associatedtype", Word::AssociatedType}};
  StringRef Rest(P, E - P);
  for (const auto &[Text, Kind] : Words)
    if (Rest.starts_with(Text) &&
        (Rest.size() == Text.size() ||
         (!isAsciiWordChar(Rest[Text.size()]) && Rest[Text.size()] != '$'))) {
      End = P + Text.size();
      return inRawIdentifier(Begin, P, End, E) ? Word::None : Kind;
    }
  return Word::None;
}

class Skimmer {
public:
  Skimmer(StringRef Source, StringMap<SmallVector<uint32_t, 1>> &Names,
          SmallVectorImpl<uint32_t> &Unknown)
      : Begin(Source.begin()), E(Source.end()), Names(Names), Unknown(Unknown) {
  }

  void run() {
    const char *P = Begin;
#ifdef __SSE2__
    // Sixteen places at a time, only those where the first two letters of
    // a keyword begin go on to the word's test.
    static constexpr char Pairs[][2] = {{'s', 't'}, {'c', 'l'}, {'e', 'n'},
                                        {'a', 'c'}, {'p', 'r'}, {'e', 'x'},
                                        {'a', 's'}};
    while (E - P >= 17) {
      __m128i First = _mm_loadu_si128(reinterpret_cast<const __m128i *>(P));
      __m128i Second =
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(P + 1));
      __m128i Hit = _mm_setzero_si128();
      for (const auto &Pair : Pairs)
        Hit = _mm_or_si128(
            Hit, _mm_and_si128(_mm_cmpeq_epi8(First, _mm_set1_epi8(Pair[0])),
                               _mm_cmpeq_epi8(Second, _mm_set1_epi8(Pair[1]))));
      unsigned Mask = unsigned(_mm_movemask_epi8(Hit));
      const char *Next = P + 16;
      while (Mask) {
        const char *At = P + __builtin_ctz(Mask);
        Mask &= Mask - 1;
        if (At >= Resume)
          test(At);
      }
      P = Next;
    }
#endif
    for (; P < E; ++P)
      if (P >= Resume)
        test(P);
  }

private:
  uint32_t offset(const char *P) const { return uint32_t(P - Begin); }
  void add(StringRef Name, const char *At) {
    SmallVector<uint32_t, 1> &List = Names[Name];
    // Several names at one keyword may repeat.
    if (List.empty() || List.back() != offset(At))
      List.push_back(offset(At));
  }
  void unknown(const char *At) {
    if (Unknown.empty() || Unknown.back() != offset(At))
      Unknown.push_back(offset(At));
  }

  /// The parser names the declaration with the identifier right after its
  /// keyword at K, or gives it no name. The names are kept for the
  /// associated types the declaration may hold.
  void addName(const char *K, const char *P) {
    add("", K);
    TypeName = "";
    TypeNameKnown = true;
    while (P < E && (*P == ' ' || *P == '\t' || *P == '\n' || *P == '\r' ||
                     *P == '\v' || *P == '\f'))
      ++P;
    if (P == E)
      return;
    unsigned char C = *P;
    if (isAlpha(C) || C == '_') {
      const char *Start = P;
      while (P < E && isAsciiWordChar(*P))
        ++P;
      if (P < E && (uint8_t(*P) >= 0x80 || *P == '$'))
        TypeNameKnown = false;
      else
        TypeName = StringRef(Start, P - Start);
    } else if (C == '`') {
      const char *Start = ++P;
      while (P < E && *P != '`' && *P != '\n' && *P != '\r' &&
             uint8_t(*P) < 0x80 && *P != '.')
        ++P;
      if (P == E || *P != '`' || P == Start)
        TypeNameKnown = false;
      else
        TypeName = StringRef(Start, P - Start);
    } else if (C >= 0x80 || C == '/' || C == '$' || !isPunct(C)) {
      // A name after a comment, or one the skim cannot read.
      TypeNameKnown = false;
    }
    addTypeName(K);
  }
  void addTypeName(const char *At) {
    if (!TypeNameKnown)
      unknown(At);
    else if (!TypeName.empty())
      add(TypeName, At);
  }

  /// Looks for a keyword at P, and goes on past it.
  void test(const char *P) {
    const char *End;
    switch (keywordAt(Begin, P, E, End)) {
    case Word::None:
      return;
    case Word::TypeDecl:
      addName(P, End);
      enter(P, false);
      break;
    case Word::Extension:
      enter(P, true);
      break;
    case Word::AssociatedType:
      attribute(P);
      break;
    }
    Resume = End;
  }

  void enter(const char *P, bool IsExtension) {
    Container = P;
    ContainerIsExtension = IsExtension;
    Scanned = P;
    while (Scanned > Begin && Scanned[-1] != '\n' && Scanned[-1] != '\r')
      --Scanned;
    SawOpen = SawDirty = false;
  }

  /// An associated type is collected under its innermost type or
  /// extension, and listed at its own keyword with the names of that one's
  /// path: under a type, its name; under an extension, those of the
  /// extended type. The innermost is surely the last keyword before it
  /// only when a brace opened after that keyword, no block closed, and
  /// nothing may hide either word (a comment, string, regex literal, raw
  /// identifier or conditional block) from the keyword's line on.
  void attribute(const char *A) {
    if (!Container)
      return;
    for (; Scanned < A; ++Scanned) {
      char C = *Scanned;
      if (C == '{' && Scanned > Container)
        SawOpen = true;
      else if (C == '}' || C == '/' || C == '"' || C == '#' || C == '\'' ||
               C == '`')
        SawDirty = true;
    }
    if (!SawOpen || SawDirty) {
      unknown(A);
      return;
    }
    if (!ContainerIsExtension) {
      add("", A);
      addTypeName(A);
      return;
    }
    for (const char *P = Container; P < A;) {
      if (uint8_t(*P) >= 0x80 || *P == '$') {
        unknown(A);
        return;
      }
      if (!isAsciiWordChar(*P)) {
        ++P;
        continue;
      }
      const char *Start = P;
      while (P < A && isAsciiWordChar(*P))
        ++P;
      add(StringRef(Start, P - Start), A);
    }
  }

  const char *Begin, *E;
  StringMap<SmallVector<uint32_t, 1>> &Names;
  SmallVectorImpl<uint32_t> &Unknown;
  /// Keywords overlap no keyword: the scan goes on from past the last.
  const char *Resume = nullptr;
  /// The last type or extension keyword, and how far the span from its
  /// line's start has been looked at for the next associated type.
  const char *Container = nullptr;
  bool ContainerIsExtension = false;
  const char *Scanned = nullptr;
  bool SawOpen = false, SawDirty = false;
  /// The name read after the last type keyword, if the skim could read it.
  StringRef TypeName;
  bool TypeNameKnown = true;
};
} // namespace

DeclaredNames DeclaredNames::skim(StringRef Source) {
  DeclaredNames Result;
  Skimmer(Source, Result.Names, Result.Unknown).run();
  return Result;
}

} // namespace callforge
