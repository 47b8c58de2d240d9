//===- main.cpp - callforge process entry ---------------------------------===//
//
// callforge MODULE INTERFACE: prints a Tovik source file that imports MODULE
// and defines a call_NAME wrapper for every available function of INTERFACE.
//
//===----------------------------------------------------------------------===//

#include "TovikMacroTestGen.h"
#include "tovik/TovikVersion.h"

int main(int Argc, char **Argv) {
  if (Argc == 2 && (llvm::StringRef(Argv[1]) == "--version" ||
                    llvm::StringRef(Argv[1]) == "-version")) {
    tovik::printToolVersion(llvm::outs(), "callforge");
    return 0;
  }
  callforge::TovikMacroTestGen::main(llvm::ArrayRef<char *>(Argv, Argc));
  return 0;
}
