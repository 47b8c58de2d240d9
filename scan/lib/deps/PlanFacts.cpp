//===- PlanFacts.cpp - What a plan learnt from the file system ------------===//

#include "PlanFacts.h"

#include "llvm/ADT/STLExtras.h"

#include <cassert>
#include <cstring>

using namespace llvm;
using namespace tovikscan;

PlanFacts::PlanFacts() : Started(std::chrono::system_clock::now()) {}

PlanFacts::Fact PlanFacts::factOf(std::error_code EC,
                                  const sys::fs::file_status &St) {
  Fact F;
  if (EC) {
    F.Error = EC.value() ? EC.value() : -1;
    return F;
  }
  F.Type = St.type();
  F.Perms = St.permissions();
  F.MTime = St.getLastModificationTime();
  F.Size = St.getSize();
  F.Inode = St.getUniqueID().getFile();
  return F;
}

PlanFacts::Fact PlanFacts::factOf(const ErrorOr<vfs::Status> &St) {
  if (!St)
    return factOf(St.getError(), sys::fs::file_status());
  Fact F;
  F.Type = St->getType();
  F.Perms = St->getPermissions();
  F.MTime = St->getLastModificationTime();
  F.Size = St->getSize();
  F.Inode = St->getUniqueID().getFile();
  return F;
}

void PlanFacts::record(StringRef Path, Fact F, bool Stamped) {
  assert(Sealed.empty() && "a sealed plan notes nothing more");
  F.Stamped = Stamped && !F.Error;
  // A modification time in the future, or less than two seconds before Started, cannot vouch: 1.5
  // s before clears Sure, exactly 2 s does not.
  if (F.Stamped && (F.MTime > Started || Started - F.MTime < Settled))
    Sure = false;
  auto [It, Inserted] = Index.try_emplace(Path, Facts.size());
  if (Inserted) {
    // The key sits in its own map entry, which a rehash does not move, so the pointer holds until
    // Index is cleared.
    Facts.emplace_back(It->getKeyData(), F);
    return;
  }
  Fact &Known = Facts[It->second].second;
  // Asked both ways because heldBy compares stamps only when its own side is stamped: an unstamped
  // fact met by a stamped one with another MTime fails only the second test.
  if (!Known.heldBy(F) || !F.heldBy(Known))
    Sure = false;
  Known.Stamped |= F.Stamped;
}

void PlanFacts::saw(StringRef Path, std::error_code EC,
                    const sys::fs::file_status &St) {
  record(Path, factOf(EC, St), true);
}
void PlanFacts::saw(StringRef Path, const ErrorOr<vfs::Status> &St) {
  record(Path, factOf(St), true);
}
void PlanFacts::sawKind(StringRef Path, std::error_code EC,
                        const sys::fs::file_status &St) {
  record(Path, factOf(EC, St), false);
}
void PlanFacts::sawKind(StringRef Path, const ErrorOr<vfs::Status> &St) {
  record(Path, factOf(St), false);
}

void PlanFacts::seal() {
  // Missing paths keep inode 0, so they sort to the front in the order noted.
  llvm::stable_sort(Facts, [](const auto &A, const auto &B) {
    return A.second.Inode < B.second.Inode;
  });
  size_t Bytes = 0;
  for (const auto &E : Facts)
    Bytes += strlen(E.first) + 1;
  // Sized once before copying, since growth would move the bytes E.first points to; "/a" and "/bc"
  // take 3 + 4 = 7.
  Sealed.resize(Bytes);
  char *At = Sealed.data();
  for (auto &E : Facts) {
    size_t Size = strlen(E.first) + 1;
    memcpy(At, E.first, Size);
    E.first = At;
    At += Size;
  }
  // Must follow the copying, which reads the paths from these keys.
  Index.clear();
}

bool PlanFacts::stillHold() const {
  for (const auto &[Path, F] : Facts) {
    sys::fs::file_status St;
    // A NUL-terminated path goes to the system as it is, not copied.
    std::error_code EC = sys::fs::status(Path, St);
    // The fresh fact is unstamped, but F's own flag decides whether MTime and Size count.
    if (!F.heldBy(factOf(EC, St)))
      return false;
  }
  return true;
}
