//===- GeneratedProject.h - A large generated module graph -----*- C++ -*-===//
//
// A project of textual interfaces (about 200 lines each, each importing five
// others) and Clang modules (one module map, each module using another), with
// a main source that reaches all of them. Shared by the scan benchmarks so
// that each measures the same shape.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIK_BENCH_SCAN_GENERATEDPROJECT_H
#define TOVIK_BENCH_SCAN_GENERATEDPROJECT_H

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

struct GeneratedProject {
  unsigned NumModules = 2000; // textual interfaces
  unsigned NumClang = 500;

  /// All modules of the graph: interfaces, Clang modules and main.
  unsigned total() const { return NumModules + NumClang + 1; }

  static bool writeFile(const llvm::Twine &Path, llvm::StringRef Text) {
    std::error_code EC;
    llvm::raw_fd_ostream OS(Path.str(), EC);
    if (EC) {
      llvm::errs() << "bench: cannot write " << Path << ": " << EC.message()
                   << "\n";
      return false;
    }
    OS << Text;
    return true;
  }

  /// Module I imports five modules with higher numbers (fewer near the end):
  /// the next one, so that the main module reaches all of them through M0,
  /// and four picked at random, so that the graph is a web rather than a
  /// chain. Every fourth one also imports a Clang module. Revision changes
  /// a comment only: the file changes, its imports do not.
  std::string interfaceText(unsigned I, unsigned Revision = 0) const {
    std::string S;
    llvm::raw_string_ostream OS(S);
    OS << "// tovik-interface-format-version: 1.0\n"
       << "// tovik-module-flags: -module-name M" << I
       << " -user-module-version " << I % 7 << ".0\n";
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
    for (unsigned R = 0; R < Revision % 3; ++R)
      OS << "// revision " << Revision << "\n";
    // About 190 lines of declarations.
    for (unsigned T = 0; T < 10; ++T) {
      OS << "/// A type of module " << I << ", number " << T << ".\n"
         << "public struct S" << T << " {\n"
         << "  public var name: String { get }\n"
         << "  public var count: Int\n"
         << "  public init(name: String, count: Int = 0)\n"
         << "  @discardableResult\n"
         << "  public mutating func add(_ value: Int, label: String = \"x\") "
            "-> Int\n"
         << "  public func describe() -> String\n"
         << "  @available(*, deprecated, message: \"use describe()\")\n"
         << "  public func text() -> String\n"
         << "  public static func make(_ values: [Int]) throws -> S" << T
         << "\n"
         << "  @inlinable public func twice() -> Int { return count * 2 }\n"
         << "  public subscript(index: Int) -> Int { get set }\n"
         << "}\n"
         << "extension S" << T << ": Equatable {\n"
         << "  public static func == (a: S" << T << ", b: S" << T
         << ") -> Bool\n"
         << "}\n"
         << "public typealias Alias" << T << " = [String: S" << T << "]\n"
         << "public func free" << T << "(_ s: S" << T
         << ", _ f: (Int) -> Void) async throws\n";
    }
    return S;
  }

  std::string interfacePath(llvm::StringRef Root, unsigned I) const {
    return (Root + "/Interfaces/M" + llvm::Twine(I) + ".tovikinterface").str();
  }

  bool generate(llvm::StringRef Root) const {
    llvm::SmallString<256> Ifaces(Root), Clang(Root);
    llvm::sys::path::append(Ifaces, "Interfaces");
    llvm::sys::path::append(Clang, "Clang");
    if (llvm::sys::fs::create_directories(Ifaces) ||
        llvm::sys::fs::create_directories(Clang))
      return false;
    for (unsigned I = 0; I < NumModules; ++I)
      if (!writeFile(interfacePath(Root, I), interfaceText(I)))
        return false;
    std::string Map;
    for (unsigned I = 0; I < NumClang; ++I) {
      Map += "module C" + std::to_string(I) + " {\n  header \"C" +
             std::to_string(I) + ".h\"\n";
      if (I + 1 < NumClang)
        Map += "  use C" + std::to_string(I + 1) + "\n";
      Map += "  link \"c" + std::to_string(I) + "\"\n  export *\n}\n";
      if (!writeFile(Clang + "/C" + llvm::Twine(I) + ".h",
                     "int c" + std::to_string(I) + "(void);\n"))
        return false;
    }
    return writeFile(Clang + "/module.modulemap", Map) &&
           writeFile(Root + "/main.tovik",
                     "import M0\nimport C0\npublic func main() {}\n");
  }

  std::vector<std::string> files(llvm::StringRef Root) const {
    std::vector<std::string> Files{(Root + "/main.tovik").str(),
                                   (Root + "/Clang/module.modulemap").str()};
    for (unsigned I = 0; I < NumModules; ++I)
      Files.push_back(interfacePath(Root, I));
    return Files;
  }

  /// The driver's arguments, each in its pair of quotes.
  static std::vector<std::string> quotedArgs() {
    std::vector<std::string> Quoted;
    for (const char *A : {"-module-name", "Bench", "-I", "Interfaces", "-I",
                          "Clang", "main.tovik"})
      Quoted.push_back("\"" + std::string(A) + "\"");
    return Quoted;
  }
};

} // namespace tovik::bench

#endif // TOVIK_BENCH_SCAN_GENERATEDPROJECT_H
