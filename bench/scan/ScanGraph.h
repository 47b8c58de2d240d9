//===- ScanGraph.h - The generated module graph of the scan benches -*- C++
//-*-===//
//
// A project of NumModules textual interfaces (about 200 lines each, each
// importing five others) and NumClang Clang modules (one module map, each
// module using another), and a main module importing the first of each.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIK_BENCH_SCANGRAPH_H
#define TOVIK_BENCH_SCANGRAPH_H

#include "llvm/ADT/SmallString.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/ADT/Twine.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/raw_ostream.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tovik::bench {

using namespace llvm;

inline bool writeFile(const Twine &Path, StringRef Text) {
  std::error_code EC;
  raw_fd_ostream OS(Path.str(), EC);
  if (EC) {
    errs() << "bench: cannot write " << Path << ": " << EC.message() << "\n";
    return false;
  }
  OS << Text;
  return true;
}

/// Module I imports five modules with higher numbers (fewer near the end):
/// the next one, so that the main module reaches all of them through M0, and
/// four picked at random, so that the graph is a web rather than a chain.
/// Every fourth one also imports a Clang module.
inline std::string interfaceText(unsigned I, unsigned NumModules,
                                 unsigned NumClang) {
  std::string S;
  raw_string_ostream OS(S);
  OS << "// tovik-interface-format-version: 1.0\n"
     << "// tovik-module-flags: -module-name M" << I << " -user-module-version "
     << I % 7 << ".0\n";
  std::vector<unsigned> Deps;
  if (I + 1 < NumModules)
    Deps.push_back(I + 1);
  uint64_t Seed = I * 2654435761u + 1;
  unsigned Above = NumModules - I - 1;
  while (Deps.size() < std::min(5u, Above)) {
    Seed = Seed * 6364136223846793005ull + 1442695040888963407ull;
    unsigned D = I + 1 + (Seed >> 33) % Above;
    if (std::find(Deps.begin(), Deps.end(), D) == Deps.end())
      Deps.push_back(D);
  }
  for (size_t D = 0; D < Deps.size(); ++D)
    OS << (D % 2 ? "public import" : "import") << " M" << Deps[D] << "\n";
  if (I % 4 == 0 && NumClang)
    OS << "@_implementationOnly import C" << I % NumClang << "\n";
  OS << "#if canImport(Optional" << I << ")\nimport Optional" << I
     << "\n#endif\n";
  // About 190 lines of declarations.
  for (unsigned T = 0; T < 10; ++T) {
    OS << "/// A type of module " << I << ", number " << T << ".\n"
       << "public struct S" << T << " {\n"
       << "  public var name: String { get }\n"
       << "  public var count: Int\n"
       << "  public init(name: String, count: Int = 0)\n"
       << "  @discardableResult\n"
       << "  public mutating func add(_ value: Int, label: String = \"x\") -> "
          "Int\n"
       << "  public func describe() -> String\n"
       << "  @available(*, deprecated, message: \"use describe()\")\n"
       << "  public func text() -> String\n"
       << "  public static func make(_ values: [Int]) throws -> S" << T << "\n"
       << "  @inlinable public func twice() -> Int { return count * 2 }\n"
       << "  public subscript(index: Int) -> Int { get set }\n"
       << "}\n"
       << "extension S" << T << ": Equatable {\n"
       << "  public static func == (a: S" << T << ", b: S" << T << ") -> Bool\n"
       << "}\n"
       << "public typealias Alias" << T << " = [String: S" << T << "]\n"
       << "public func free" << T << "(_ s: S" << T
       << ", _ f: (Int) -> Void) async throws\n";
  }
  return S;
}

inline bool generate(StringRef Root, unsigned NumModules, unsigned NumClang) {
  SmallString<256> Ifaces(Root), Clang(Root);
  sys::path::append(Ifaces, "Interfaces");
  sys::path::append(Clang, "Clang");
  if (sys::fs::create_directories(Ifaces) || sys::fs::create_directories(Clang))
    return false;
  for (unsigned I = 0; I < NumModules; ++I)
    if (!writeFile(Ifaces + "/M" + Twine(I) + ".tovikinterface",
                   interfaceText(I, NumModules, NumClang)))
      return false;
  std::string Map;
  for (unsigned I = 0; I < NumClang; ++I) {
    Map += "module C" + std::to_string(I) + " {\n  header \"C" +
           std::to_string(I) + ".h\"\n";
    if (I + 1 < NumClang)
      Map += "  use C" + std::to_string(I + 1) + "\n";
    Map += "  link \"c" + std::to_string(I) + "\"\n  export *\n}\n";
    if (!writeFile(Clang + "/C" + Twine(I) + ".h",
                   "int c" + std::to_string(I) + "(void);\n"))
      return false;
  }
  return writeFile(Clang + "/module.modulemap", Map) &&
         writeFile(Root + "/main.tovik",
                   "import M0\nimport C0\npublic func main() {}\n");
}

inline std::vector<std::string> graphFiles(StringRef Root,
                                           unsigned NumModules) {
  std::vector<std::string> Files{(Root + "/main.tovik").str(),
                                 (Root + "/Clang/module.modulemap").str()};
  for (unsigned I = 0; I < NumModules; ++I)
    Files.push_back(
        (Root + "/Interfaces/M" + Twine(I) + ".tovikinterface").str());
  return Files;
}

} // namespace tovik::bench

#endif // TOVIK_BENCH_SCANGRAPH_H
