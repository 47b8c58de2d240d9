//===- GeneratedOutputTest.cpp - Wrappers parse as well as their input ---===//
//
// For every interface of the lit suite that parses without error, the
// generated source must parse without error too.
//
//===----------------------------------------------------------------------===//

#include "FileReading.h"
#include "SyntaxSupport.h"
#include "TovikMacroTestGen.h"

#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Path.h"
#include "gtest/gtest.h"

using namespace callforge;
using namespace llvm;

namespace {

TEST(GeneratedOutput, ParsesWhenTheInterfaceDoes) {
  SmallString<256> Dir(TOVIK_SOURCE_ROOT);
  sys::path::append(Dir, "tests", "callforge", "Inputs");
  std::error_code EC;
  unsigned Clean = 0;
  for (sys::fs::directory_iterator It(Dir, EC), End; !EC && It != End;
       It.increment(EC)) {
    if (sys::path::extension(It->path()) != ".tovik")
      continue;
    auto Interface = parseSourceFile(readFile(It->path()));
    if (Interface.hasError())
      continue;
    ++Clean;
    std::string Output;
    raw_string_ostream OS(Output);
    TovikMacroTestGen::generate("M", Interface, OS);
    EXPECT_FALSE(parseSourceFile(Output).hasError())
        << It->path() << " gives:\n"
        << Output;
  }
  ASSERT_FALSE(EC) << EC.message();
  EXPECT_GE(Clean, 8u) << "the suite's interfaces should parse cleanly";
}

} // namespace
