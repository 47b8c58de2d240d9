//===- tovik-graph-dot - Dependency graph JSON to Graphviz DOT ------------===//
//
// Reads the document that `modscout -action scan_dependency` prints and
// writes a Graphviz digraph: one node per module, shaped and coloured by its
// kind, the main module drawn with a double border, a solid edge for every
// direct dependency and a dashed edge for every optional import.
//
//===----------------------------------------------------------------------===//

#include "tovik/TovikVersion.h"

#include "llvm/ADT/StringMap.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Support/InitLLVM.h"
#include "llvm/Support/JSON.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/WithColor.h"
#include "llvm/Support/raw_ostream.h"

#include <cstdlib>
#include <string>
#include <vector>

using namespace llvm;

static cl::OptionCategory Category("tovik-graph-dot options");
static cl::opt<std::string> InputFile(cl::Positional,
                                      cl::desc("<scan JSON, or - for stdin>"),
                                      cl::init("-"), cl::cat(Category));

namespace {

struct KindStyle {
  StringRef Key;
  StringRef Attributes;
};

// One look per identifier key of the document; unknown keys get the last.
const KindStyle Styles[] = {
    {"tovik", "shape=box, style=\"rounded,filled\", fillcolor=\"#cfe2ff\""},
    {"tovikPrebuiltExternal",
     "shape=box3d, style=filled, fillcolor=\"#ffe0b2\""},
    {"clang", "shape=ellipse, style=filled, fillcolor=\"#d4edda\""},
    {"", "shape=octagon, style=filled, fillcolor=\"#e0e0e0\""},
};
const char *MissingStyle =
    "shape=box, style=\"rounded,dashed\", color=\"#808080\", "
    "fontcolor=\"#808080\"";

struct Module {
  std::string Id;
  std::string Name;
  const KindStyle *Style;
  const json::Object *Info;
};

void writeQuoted(raw_ostream &OS, StringRef S) {
  OS << '"';
  for (char C : S) {
    if (C == '"' || C == '\\')
      OS << '\\';
    OS << C;
  }
  OS << '"';
}

[[noreturn]] void fail(const Twine &Message) {
  WithColor::error(errs(), "tovik-graph-dot") << Message << '\n';
  std::exit(1);
}

/// The identifier object {"<kind key>": "<name>"} of a module.
bool readIdentifier(const json::Value &V, std::string &Id, std::string &Name,
                    const KindStyle *&Style) {
  const json::Object *O = V.getAsObject();
  if (!O || O->size() != 1)
    return false;
  const auto &Field = *O->begin();
  std::optional<StringRef> N = Field.second.getAsString();
  if (!N)
    return false;
  StringRef Key = Field.first;
  Style = &Styles[std::size(Styles) - 1];
  for (const KindStyle &S : Styles)
    if (S.Key == Key) {
      Style = &S;
      break;
    }
  Id = (Key + ":" + *N).str();
  Name = N->str();
  return true;
}

} // namespace

int main(int argc, char **argv) {
  InitLLVM X(argc, argv);
  cl::HideUnrelatedOptions(Category);
  tovik::setToolVersionPrinter("tovik-graph-dot");
  cl::ParseCommandLineOptions(
      argc, argv,
      "Writes a scan's dependency graph as Graphviz DOT.\n\n"
      "  modscout -action scan_dependency ... | tovik-graph-dot | "
      "dot -Tsvg > graph.svg\n");

  auto Buffer = MemoryBuffer::getFileOrSTDIN(InputFile, /*IsText=*/true);
  if (!Buffer)
    fail("cannot read '" + InputFile + "': " + Buffer.getError().message());
  Expected<json::Value> Document = json::parse((*Buffer)->getBuffer());
  if (!Document)
    fail("invalid JSON: " + toString(Document.takeError()));
  const json::Object *Root = Document->getAsObject();
  const json::Array *Entries = Root ? Root->getArray("modules") : nullptr;
  std::optional<StringRef> MainName =
      Root ? Root->getString("mainModuleName") : std::nullopt;
  if (!Entries || !MainName)
    fail("not a dependency graph: expected \"mainModuleName\" and "
         "\"modules\"");
  if (Entries->size() % 2 != 0)
    fail("\"modules\" must hold identifier and info objects in pairs");

  std::vector<Module> Modules;
  for (size_t I = 0; I < Entries->size(); I += 2) {
    Module M;
    M.Info = (*Entries)[I + 1].getAsObject();
    if (!readIdentifier((*Entries)[I], M.Id, M.Name, M.Style) || !M.Info)
      fail("module entry " + Twine(I / 2) +
           " is not an identifier object followed by an info object");
    Modules.push_back(std::move(M));
  }

  // Written out only once the whole document has been read without fault.
  std::string Text;
  raw_string_ostream OS(Text);
  OS << "digraph ";
  writeQuoted(OS, *MainName);
  OS << " {\n  rankdir=LR;\n  node [fontname=\"Helvetica\"];\n";
  // Nodes first, in the document's order; then the edges of each module.
  for (const Module &M : Modules) {
    OS << "  ";
    writeQuoted(OS, M.Id);
    OS << " [label=";
    writeQuoted(OS, M.Name);
    OS << ", " << M.Style->Attributes;
    if (M.Name == *MainName && M.Style == &Styles[0])
      OS << ", peripheries=2";
    OS << "];\n";
  }
  // Optional imports name a module, not a kind: they point at a module of
  // that name if the graph holds one, else at a dashed placeholder.
  StringMap<bool> Placeholders;
  std::vector<std::string> Edges;
  auto AddEdge = [&](StringRef From, StringRef To, StringRef Attributes) {
    std::string Edge;
    raw_string_ostream ES(Edge);
    ES << "  ";
    writeQuoted(ES, From);
    ES << " -> ";
    writeQuoted(ES, To);
    ES << Attributes << ";\n";
    Edges.push_back(std::move(Edge));
  };
  for (const Module &M : Modules) {
    if (const json::Array *Deps = M.Info->getArray("directDependencies"))
      for (const json::Value &D : *Deps) {
        std::string Id, Name;
        const KindStyle *Style;
        if (!readIdentifier(D, Id, Name, Style))
          fail("a dependency of '" + M.Name + "' is not an identifier object");
        AddEdge(M.Id, Id, "");
      }
    if (const json::Array *Optional = M.Info->getArray("optionalImports"))
      for (const json::Value &Import : *Optional) {
        const json::Object *O = Import.getAsObject();
        std::optional<StringRef> Name =
            O ? O->getString("identifier") : std::nullopt;
        if (!Name)
          fail("an optional import of '" + M.Name + "' has no identifier");
        std::string Target;
        for (const Module &Other : Modules)
          if (Other.Name == *Name) {
            Target = Other.Id;
            break;
          }
        if (Target.empty()) {
          Target = ("optional:" + *Name).str();
          if (!Placeholders.count(Target)) {
            Placeholders[Target] = true;
            OS << "  ";
            writeQuoted(OS, Target);
            OS << " [label=";
            writeQuoted(OS, *Name);
            OS << ", " << MissingStyle << "];\n";
          }
        }
        AddEdge(M.Id, Target, " [style=dashed]");
      }
  }
  for (const std::string &E : Edges)
    OS << E;
  OS << "}\n";
  outs() << Text;
  outs().flush();
  return outs().has_error() ? 1 : 0;
}
