//===- StoreLayoutTest.cpp - validate reads every record layout -----------===//
//
// The store packs a record's data size and reference count into slots whose
// widths depend on both; validate reads them by hand. A table of objects of
// every size class and reference count, stored through LLVM, must validate
// with nothing damaged, and a byte of each changed must be reported.
//
//===----------------------------------------------------------------------===//

#include "store/Store.h"
#include "tovikscan/TovikScan.h"

#include "llvm/ADT/SmallString.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/raw_ostream.h"

#include "gtest/gtest.h"

#include <string>
#include <vector>

using namespace llvm;

namespace {

struct Shape {
  size_t Size, Refs;
};

TEST(StoreLayout, ValidateReadsEverySizeClassAndReferenceCount) {
  SmallString<128> Dir;
  ASSERT_FALSE(sys::fs::createUniqueDirectory("store-layout", Dir));
  std::string Path = (Dir + "/cas").str();
  // Sizes around each width (1, 2, 4 bytes, and a file of its own), and
  // reference counts around each too.
  std::vector<Shape> Shapes;
  for (size_t Size : {0, 1, 100, 255, 256, 4000, 65535, 65536, 70000, 300000})
    for (size_t Refs : {0, 1, 2, 40, 255, 256, 300})
      Shapes.push_back({Size, Refs});
  Shapes.push_back({10, 65536});
  Shapes.push_back({70000, 65536});
  uint64_t Stored = 0;
  {
    tovikscan_cas_s CAS;
    ASSERT_FALSE(bool(tovikscan::openStore(Path, CAS)));
    std::vector<cas::ObjectRef> Leaves;
    for (size_t I = 0; I < 65536; ++I) {
      auto Ref = CAS.CAS->storeFromString({}, "leaf " + std::to_string(I));
      ASSERT_TRUE(bool(Ref));
      Leaves.push_back(*Ref);
    }
    Stored += Leaves.size();
    for (const Shape &S : Shapes) {
      std::string Data(S.Size, 'd');
      for (size_t I = 0; I < Data.size(); I += 97)
        Data[I] = char(S.Refs + I);
      auto Ref =
          CAS.CAS->storeFromString(ArrayRef(Leaves).take_front(S.Refs), Data);
      ASSERT_TRUE(bool(Ref)) << S.Size << " bytes, " << S.Refs << " refs";
      // Read back through LLVM as a reader would: the same check passes.
      EXPECT_FALSE(bool(tovikscan::verifyObject(*CAS.CAS, *Ref, &CAS)))
          << S.Size << " bytes, " << S.Refs << " refs";
      ++Stored;
    }
  }
  std::vector<std::string> Reports;
  Expected<uint64_t> Checked = tovikscan::validateStore(
      Path, [&](const Twine &What) { Reports.push_back(What.str()); });
  ASSERT_TRUE(bool(Checked)) << toString(Checked.takeError());
  EXPECT_EQ(*Checked, Stored);
  EXPECT_EQ(Reports, std::vector<std::string>());

  // The same objects, one data byte of the pool changed: reported.
  SmallString<128> Data(Path);
  sys::path::append(Data, "v1.1", "data.v1");
  {
    auto Buffer = MemoryBuffer::getFile(Data);
    ASSERT_TRUE(bool(Buffer));
    std::string Content = (*Buffer)->getBuffer().str();
    size_t At = Content.rfind(std::string(50, 'd'));
    ASSERT_NE(At, std::string::npos);
    Content[At + 10] ^= 1;
    std::error_code EC;
    raw_fd_ostream OS(Data, EC);
    ASSERT_FALSE(EC);
    OS << Content;
  }
  Reports.clear();
  Checked = tovikscan::validateStore(
      Path, [&](const Twine &What) { Reports.push_back(What.str()); });
  ASSERT_TRUE(bool(Checked)) << toString(Checked.takeError());
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_NE(Reports[0].find("its content hashes to"), std::string::npos)
      << Reports[0];
  sys::fs::remove_directories(Dir);
}

} // namespace
