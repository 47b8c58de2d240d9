//===- PlanFacts.h - What a plan learnt from the file system ----*- C++ -*-===//
//
// A plan depends on nothing but the command line, the process's directory
// and environment, and what the file system said of each path it looked at:
// a file's stamp (its content is cached by stamp), a directory's (a change
// of its entries changes it), or that a path is missing. When every path
// still says the same, planning again would give the same plan, so a
// scanner that keeps the plan checks those paths instead of planning again.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIKSCAN_DEPS_PLANFACTS_H
#define TOVIKSCAN_DEPS_PLANFACTS_H

#include "llvm/ADT/StringMap.h"
#include "llvm/Support/Chrono.h"
#include "llvm/Support/ErrorOr.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/VirtualFileSystem.h"

#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tovikscan {

class PlanFacts {
public:
  PlanFacts();

  /// Notes what a status of Path said, whose content or entries the plan
  /// read: its stamp counts. The first word on a path is the fact; a path
  /// that says something else later in the same plan changed while it was
  /// being made.
  void saw(llvm::StringRef Path, std::error_code EC,
           const llvm::sys::fs::file_status &St);
  void saw(llvm::StringRef Path, const llvm::ErrorOr<llvm::vfs::Status> &St);
  /// The same for a path of which the plan only asked whether it is there
  /// and what it is: a working directory that a build writes into, or a
  /// header, is no other plan for having its stamp changed.
  void sawKind(llvm::StringRef Path, std::error_code EC,
               const llvm::sys::fs::file_status &St);
  void sawKind(llvm::StringRef Path,
               const llvm::ErrorOr<llvm::vfs::Status> &St);

  /// Whether the facts can vouch for the plan: not when a path changed
  /// during it, nor when one was modified so recently that a change within
  /// the same tick of a coarse clock would leave its stamp as it is.
  bool sure() const { return Sure; }

  /// Asks the file system again about every path: true when each says what
  /// it said.
  bool stillHold() const;
  /// Called once the plan is made, which notes nothing more: puts the facts
  /// in the order of their inodes, about the order the files were made in
  /// and the one in which the file system's caches are cheapest to walk,
  /// with their paths side by side, so that a check reads memory in order.
  void seal();

  size_t size() const { return Facts.size(); }

  /// How old a modification must be for its stamp to vouch for it.
  static constexpr std::chrono::seconds Settled{2};

private:
  struct Fact {
    int Error = 0; // the status's error, 0 when the path exists
    llvm::sys::fs::file_type Type = llvm::sys::fs::file_type::status_error;
    /// A file made unreadable keeps its stamp.
    llvm::sys::fs::perms Perms = llvm::sys::fs::perms_not_known;
    llvm::sys::TimePoint<> MTime;
    uint64_t Size = 0;
    uint64_t Inode = 0;   // the order to check in, not a fact
    bool Stamped = false; // MTime and Size count
    /// Whether Now, as a status said it, is still this fact.
    bool heldBy(const Fact &Now) const {
      return Error == Now.Error && Type == Now.Type && Perms == Now.Perms &&
             (!Stamped || (MTime == Now.MTime && Size == Now.Size));
    }
  };
  static Fact factOf(std::error_code EC, const llvm::sys::fs::file_status &St);
  static Fact factOf(const llvm::ErrorOr<llvm::vfs::Status> &St);
  void record(llvm::StringRef Path, Fact F, bool Stamped);

  /// Each path is the key of its entry in Index until sealed, then in
  /// Sealed, one after another in the order they are checked in.
  std::vector<std::pair<const char *, Fact>> Facts;
  llvm::StringMap<unsigned> Index;
  std::vector<char> Sealed;
  std::chrono::system_clock::time_point Started;
  bool Sure = true;
};

} // namespace tovikscan

#endif // TOVIKSCAN_DEPS_PLANFACTS_H
