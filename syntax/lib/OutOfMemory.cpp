//===- OutOfMemory.cpp - Running out of memory as an error ----------------===//

#include "tovik/syntax/OutOfMemory.h"
#include "llvm/ADT/Twine.h"
#include "llvm/Support/ErrorHandling.h"

#include <cstdlib>
#include <new>
#include <string>
#include <unistd.h>

using namespace llvm;

namespace {
// Made before memory runs out: the handler allocates nothing.
std::string *Message = nullptr;

[[noreturn]] void exitWithMessage() {
  if (Message) {
    const char *P = Message->data();
    size_t Left = Message->size();
    while (Left) {
      ssize_t N = ::write(2, P, Left);
      if (N <= 0)
        break;
      P += N;
      Left -= size_t(N);
    }
  }
  // Destructors and exit handlers may allocate; buffered output of a run
  // that failed is not wanted either.
  ::_exit(1);
}

void onBadAlloc(void *, const char *, bool) { exitWithMessage(); }
void onNewFailure() { exitWithMessage(); }
} // namespace

void tovik::syntax::exitOnOutOfMemory(StringRef Path, uint64_t Bytes) {
  std::string Text = ("error: " + Path + ": not enough memory to parse " +
                      Twine(Bytes) + " bytes\n")
                         .str();
  if (Message) {
    *Message = std::move(Text);
    return;
  }
  Message = new std::string(std::move(Text));
  install_bad_alloc_error_handler(onBadAlloc);
  std::set_new_handler(onNewFailure);
}
