//===- FileReadingTest.cpp - UTF-8 repair of the interface text -----------===//

#include "FileReading.h"

#include "gtest/gtest.h"

using callforge::repairUTF8;

namespace {

struct RepairCase {
  const char *Name;
  std::string Input;
  std::string Expected;
};

#define FFFD "\xEF\xBF\xBD"

// One replacement per maximal subpart: the longest prefix of an ill-formed
// sequence that could still have been completed.
const RepairCase Cases[] = {
    {"ascii", "func f()", "func f()"},
    {"wellFormed", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
     "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
    {"latin1", "caf\xE9()", "caf" FFFD "()"},
    {"loneContinuation",
     "a\x80"
     "b",
     "a" FFFD "b"},
    {"twoInvalidLeads", "y\xFF\xFE", "y" FFFD FFFD},
    {"truncatedThree", "x\xE2\x82(", "x" FFFD "("},
    {"truncatedAtEnd", "x\xF0\x9F\x98", "x" FFFD},
    {"overlongTwo", "\xC0\xAF", FFFD FFFD},
    {"surrogate", "\xED\xA0\x80", FFFD FFFD FFFD},
    {"beyondMax", "\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
    {"fiveByteLead", "\xF8\x88\x80\x80\x80", FFFD FFFD FFFD FFFD FFFD},
    {"nulKept", std::string("a\0\xE9", 3), std::string("a\0" FFFD, 5)},
};

TEST(RepairUTF8, MaximalSubparts) {
  for (const RepairCase &C : Cases) {
    std::string Text = C.Input;
    repairUTF8(Text);
    EXPECT_EQ(C.Expected, Text) << C.Name;
  }
}

} // namespace
