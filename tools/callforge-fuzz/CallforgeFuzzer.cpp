//===- CallforgeFuzzer.cpp - libFuzzer entry: wrappers for any bytes ------===//
//
// Any byte string must give wrappers without a crash, and the item-by-item
// walk, with windows small enough that items straddle their ends, must print
// exactly what the walk over the whole tree prints. A difference aborts, so
// libFuzzer saves the input.
//
//===----------------------------------------------------------------------===//

#include "FileReading.h"
#include "SyntaxSupport.h"
#include "TovikMacroTestGen.h"

#include "llvm/Support/raw_ostream.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace callforge;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Text(reinterpret_cast<const char *>(Data), Size);
  repairUTF8(Text); // as the file reader does

  std::string Whole;
  llvm::raw_string_ostream WholeOS(Whole);
  TovikMacroTestGen::generate("M", parseSourceFile(llvm::StringRef(Text)),
                              WholeOS);

  for (size_t Window : {size_t(0), size_t(64)}) {
    std::string ByItem;
    llvm::raw_string_ostream ByItemOS(ByItem);
    tovik::syntax::ParserOptions Opts;
    Opts.ItemWindowBytes = Window;
    TovikMacroTestGen::generateByItem("M", Text, ByItemOS, Opts);
    if (ByItem != Whole) {
      fprintf(stderr,
              "item-by-item output differs (window %zu): %zu bytes vs %zu\n",
              Window, ByItem.size(), Whole.size());
      abort();
    }
  }
  return 0;
}
