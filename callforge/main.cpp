//===- main.cpp - callforge process entry ---------------------------------===//
//
// callforge MODULE INTERFACE: prints a Tovik source file that imports MODULE
// and defines a call_NAME wrapper for every available function of INTERFACE.
//
//===----------------------------------------------------------------------===//

#include "TovikMacroTestGen.h"

int main(int Argc, char **Argv) {
  callforge::TovikMacroTestGen::main(llvm::ArrayRef<char *>(Argv, Argc));
  return 0;
}
