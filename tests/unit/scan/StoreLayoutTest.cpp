//===- StoreLayoutTest.cpp - Every record layout and trie shape LLVM writes
//===//
//
// The store's checks read LLVM's files themselves, so each layout a record
// can take, and each shape concurrent writers give the hash trie, must read
// as intact: a false alarm sets a healthy store aside.
//
//===----------------------------------------------------------------------===//

#include "store/Store.h"

#include "llvm/ADT/SmallString.h"
#include "llvm/Support/Endian.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/raw_ostream.h"

#include "gtest/gtest.h"

#include <cstring>
#include <string>
#include <vector>

using namespace llvm;
using namespace tovikscan;

namespace {

class StoreLayoutTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(sys::fs::createUniqueDirectory("tovikscan-layout", Dir));
    Path = (Dir + "/cas").str();
  }
  void TearDown() override { sys::fs::remove_directories(Dir); }

  uint64_t damagedObjects() {
    uint64_t Damaged = 0;
    Expected<uint64_t> Checked = validateStore(Path, [&](const Twine &What) {
      ++Damaged;
      ADD_FAILURE() << What.str();
    });
    EXPECT_TRUE(!!Checked) << toString(Checked.takeError());
    return Damaged;
  }

  SmallString<128> Dir;
  std::string Path;
};

// Reference counts and data sizes around each width a record's header
// gives them (one, two, four bytes), in every combination.
TEST_F(StoreLayoutTest, EveryReferenceCountAndDataSize) {
  std::vector<std::string> IDs;
  {
    tovikscan_cas_s Store;
    ASSERT_FALSE(errorToBool(openOnDiskStore(Path, Store)));
    std::vector<cas::ObjectRef> Leaves;
    // Up to a count that takes four bytes after the header.
    for (int I = 0; I < 65536; ++I)
      Leaves.push_back(cantFail(
          Store.CAS->storeFromString({}, "leaf " + std::to_string(I))));
    // Sizes up to one kept in a file of its own.
    for (size_t Refs : {0, 1, 2, 255, 256, 300, 65536})
      for (size_t Size : {0, 1, 255, 256, 300, 65535, 65536, 70000, 300000}) {
        SCOPED_TRACE(std::to_string(Refs) + " references, " +
                     std::to_string(Size) + " bytes");
        std::string Data(Size, char('a' + (Refs + Size) % 26));
        cas::ObjectRef Ref = cantFail(Store.CAS->storeFromString(
            ArrayRef(Leaves).take_front(Refs), Data));
        EXPECT_FALSE(errorToBool(verifyObject(*Store.CAS, Ref, &Store)));
        IDs.push_back(Store.CAS->getID(Ref).toString());
      }
  }
  EXPECT_EQ(damagedObjects(), 0u);
  // Reopened, the store is the same one: nothing was set aside.
  tovikscan_cas_s Store;
  ASSERT_FALSE(errorToBool(openOnDiskStore(Path, Store)));
  for (const std::string &ID : IDs)
    EXPECT_TRUE(Store.CAS->getReference(cantFail(Store.CAS->parseID(ID))))
        << ID;
}

// Writers that fill the trie's slots at once lose races for them and keep
// the subtries they made for later ones, deeper down: a subtrie may then lie
// before its parent. Made here by swapping a subtrie with its child in the
// index, pointers mended, which LLVM reads as before.
TEST_F(StoreLayoutTest, ASubtrieBeforeItsParentIsIntact) {
  std::vector<std::string> IDs;
  {
    tovikscan_cas_s Store;
    ASSERT_FALSE(errorToBool(openOnDiskStore(Path, Store)));
    for (int I = 0; I < 4000; ++I)
      IDs.push_back(Store.CAS
                        ->getID(cantFail(Store.CAS->storeFromString(
                            {}, "object " + std::to_string(I))))
                        .toString());
  }
  std::vector<std::string> Generations = storeGenerations(Path);
  ASSERT_EQ(Generations.size(), 1u);
  std::string Index = Generations[0] + "/index.v1";
  std::string Bytes;
  {
    auto Buffer = MemoryBuffer::getFile(Index, false, false);
    ASSERT_TRUE(!!Buffer);
    Bytes = (*Buffer)->getBuffer().str();
  }
  auto At = [&](uint64_t Offset) -> char * { return Bytes.data() + Offset; };
  auto Read64 = [&](uint64_t Offset) {
    return support::endian::read64le(At(Offset));
  };
  auto Bits = [&](uint64_t Subtrie) { return uint8_t(*At(Subtrie + 2)); };
  auto Slot = [&](uint64_t Subtrie, uint64_t I) { return Subtrie + 8 + I * 8; };
  // The header names the table, the table its trie's root.
  uint64_t Root = Read64(Read64(8) + 16);
  // A subtrie below the root and one below it, of the same size.
  uint64_t ParentSlot = 0, Parent = 0, ChildSlot = 0, Child = 0;
  for (uint64_t I = 0; I < (uint64_t(1) << Bits(Root)) && !Child; ++I) {
    int64_t P = int64_t(Read64(Slot(Root, I)));
    if (P >= 0)
      continue;
    for (uint64_t J = 0; J < (uint64_t(1) << Bits(-P)) && !Child; ++J) {
      int64_t C = int64_t(Read64(Slot(-P, J)));
      if (C < 0 && Bits(-C) == Bits(-P)) {
        ParentSlot = Slot(Root, I), Parent = -P;
        ChildSlot = Slot(Parent, J) - Parent, Child = -C;
      }
    }
  }
  ASSERT_NE(Child, 0u) << "no subtrie two levels down";
  ASSERT_LT(Parent, Child);
  size_t Size = 8 + (size_t(8) << Bits(Parent));
  std::string P(At(Parent), Size), C(At(Child), Size);
  memcpy(At(Parent), C.data(), Size);
  memcpy(At(Child), P.data(), Size);
  support::endian::write64le(At(ParentSlot), uint64_t(-int64_t(Child)));
  support::endian::write64le(At(Child + ChildSlot), uint64_t(-int64_t(Parent)));
  {
    std::error_code EC;
    raw_fd_ostream OS(Index, EC);
    ASSERT_FALSE(EC);
    OS << Bytes;
  }

  EXPECT_EQ(damagedObjects(), 0u);
  tovikscan_cas_s Store;
  ASSERT_FALSE(errorToBool(openOnDiskStore(Path, Store)));
  for (const std::string &ID : IDs)
    ASSERT_TRUE(Store.CAS->getReference(cantFail(Store.CAS->parseID(ID))))
        << "lost, or set aside: " << ID;
}

} // namespace
