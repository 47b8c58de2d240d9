//===- FileCache.h - What a scanner keeps between scans ---------*- C++ -*-===//
//
// Files are read and summarised once per path and modification time in a
// cache that every worker of a scanner shares.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIKSCAN_DEPS_FILECACHE_H
#define TOVIKSCAN_DEPS_FILECACHE_H

#include "ImportReader.h"
#include "ModuleMap.h"
#include "frontend/Frontend.h"
#include "store/Store.h"

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/StringMap.h"
#include "llvm/ADT/StringSet.h"
#include "llvm/Support/Allocator.h"
#include "llvm/Support/Chrono.h"
#include "llvm/Support/FileSystem.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovikscan {

/// What a scan takes from one Tovik source or textual interface.
struct SourceSummary {
  std::string ReadError; // empty when the file was read
  ImportSummary Imports;
  /// The text after `// tovik-module-flags:` in the file's leading comments.
  std::string ModuleFlags;
  /// Its words as the interface's command line carries them (a bridging
  /// header's path made absolute), and what they say; read once per file.
  std::vector<std::string> ModuleFlagsArgs;
  std::optional<FrontendInvocation> Flags;
  std::string FlagsError; // the flags line cannot be read
};

struct ModuleMapSummary {
  std::string ReadError;
  ModuleMapFile File;
};

/// The names in one directory: its subdirectories apart from the rest.
/// A symbolic link counts as what it leads to.
struct DirectoryListing {
  llvm::StringSet<> Names;
  llvm::StringSet<> Directories;
};

/// Values computed once per (path, modification time, size). Concurrent
/// requests for the same file wait for the one computation instead of
/// repeating it; a file that changed on disk gets a fresh slot.
///
/// A scanner lives as long as the process that links the library, which
/// may scan for days while files come and go: paths that no scan has asked
/// for in a while are dropped, so what is kept is bounded by what recent
/// scans use.
template <typename T> class StampedCache {
public:
  /// Every this many scans, the paths that none of them asked for are
  /// dropped: a path lives at most twice as many scans unused.
  static constexpr uint32_t SweepInterval = 32;

private:
  enum : uint8_t { Empty, Computing, Ready };
  static constexpr std::chrono::milliseconds PatienceLimit{5};
  struct Slot {
    llvm::sys::TimePoint<> MTime;
    uint64_t Size = 0;
    std::atomic<uint8_t> State{Empty};
    T Value;
  };
  struct Entry {
    std::shared_ptr<Slot> S;
    uint32_t LastScan = 0;
  };
  std::mutex Lock;
  llvm::StringMap<Entry> Slots;
  uint32_t Scan = 0;

  std::shared_ptr<Slot> slot(llvm::StringRef Path,
                             const llvm::sys::fs::file_status &St) {
    std::lock_guard<std::mutex> Guard(Lock);
    Entry &E = Slots[Path];
    E.LastScan = Scan;
    if (!E.S || E.S->MTime != St.getLastModificationTime() ||
        E.S->Size != St.getSize()) {
      E.S = std::make_shared<Slot>();
      E.S->MTime = St.getLastModificationTime();
      E.S->Size = St.getSize();
    }
    return E.S;
  }

  /// Computes the value if nobody has started to; false when another thread
  /// has.
  template <typename Fn> static bool claim(Slot &S, Fn &Compute) {
    uint8_t Expected = Empty;
    if (!S.State.compare_exchange_strong(Expected, Computing))
      return false;
    S.Value = Compute();
    S.State.store(Ready, std::memory_order_release);
    return true;
  }

public:
  /// Called as each scan starts. A value still held by a scan outlives its
  /// dropping.
  void startScan() {
    std::lock_guard<std::mutex> Guard(Lock);
    if (++Scan % SweepInterval != 0)
      return;
    for (auto It = Slots.begin(), End = Slots.end(); It != End;) {
      auto Next = std::next(It);
      if (Scan - It->second.LastScan >= SweepInterval)
        Slots.erase(It);
      It = Next;
    }
  }

  /// Paths kept, for tests.
  size_t size() {
    std::lock_guard<std::mutex> Guard(Lock);
    return Slots.size();
  }

  /// The returned pointer keeps the value alive for as long as it is held.
  /// When another thread is computing the value, this one computes its own
  /// copy rather than wait, unless it is Patient: on a busy machine the
  /// other thread may not run again for a whole time slice, while a file
  /// takes microseconds. A patient caller yields for a while first.
  template <typename Fn>
  std::shared_ptr<const T> get(llvm::StringRef Path,
                               const llvm::sys::fs::file_status &St, Fn Compute,
                               bool Patient = false) {
    std::shared_ptr<Slot> S = slot(Path, St);
    if (S->State.load(std::memory_order_acquire) == Ready || claim(*S, Compute))
      return std::shared_ptr<const T>(S, &S->Value);
    if (Patient) {
      auto Deadline = std::chrono::steady_clock::now() + PatienceLimit;
      do {
        std::this_thread::yield();
        if (S->State.load(std::memory_order_acquire) == Ready)
          return std::shared_ptr<const T>(S, &S->Value);
      } while (std::chrono::steady_clock::now() < Deadline);
    }
    return std::make_shared<const T>(Compute());
  }

  /// Computes the value unless it is known or being computed: workers that
  /// walk the same graph share its files this way instead of queueing on
  /// the same one.
  template <typename Fn>
  void prefetch(llvm::StringRef Path, const llvm::sys::fs::file_status &St,
                Fn Compute) {
    std::shared_ptr<Slot> S = slot(Path, St);
    if (S->State.load(std::memory_order_acquire) == Empty)
      claim(*S, Compute);
  }
};

class GraphBuilder;
class PlanFacts;

/// A graph handed out: the plan that holds its records. The graph is this
/// object's base, so that disposing of it finds its plan and scanner.
struct GraphArena : tovikscan_dependency_graph_s {
  explicit GraphArena(tovikscan_scanner_s &Owner)
      : tovikscan_dependency_graph_s(), Owner(Owner) {}
  tovikscan_scanner_s &Owner;
  std::shared_ptr<const GraphBuilder> Plan;
};

/// The value of the `// tovik-module-flags:` line among the comment lines
/// that open an interface.
std::string findModuleFlags(llvm::StringRef Text);

/// What a worker does while another makes the plan it waits for: walks the
/// same textual interfaces level by level and reads those that nobody has
/// started to, so that the two split the reading. It stops when the plan is
/// done; it reports nothing, the plan does.
void warmFiles(tovikscan_scanner_s &Scanner, const FrontendInvocation &Inv,
               llvm::StringRef WorkingDirectory, const std::atomic<bool> &Done);

} // namespace tovikscan

/// The scanner: the file cache that every worker shares, the graphs it
/// keeps, and the plans being made.
struct tovikscan_scanner_s {
  tovikscan::StampedCache<tovikscan::SourceSummary> Sources;
  tovikscan::StampedCache<tovikscan::ModuleMapSummary> ModuleMaps;
  tovikscan::StampedCache<tovikscan::DirectoryListing> Directories;

  /// The graphs handed out and not yet disposed of.
  std::mutex GraphsLock;
  llvm::DenseMap<const tovikscan::GraphArena *,
                 std::unique_ptr<tovikscan::GraphArena>>
      Graphs;

  /// What a scan does first: the file caches count scans to know which
  /// paths are no longer asked for, and so do the plans kept.
  void startScan() {
    Sources.startScan();
    ModuleMaps.startScan();
    Directories.startScan();
    sweepPlans();
  }

  /// The last plan of each command line scanned of late, to be checked and
  /// emitted again when the line is scanned again: a warm re-scan of an
  /// unchanged project then costs a status per path the plan looked at, not
  /// a plan. What is kept is bounded like the file caches (lines no recent
  /// scan asked for are dropped) and by the modules it holds.
  static constexpr size_t KeptModulesLimit = size_t(1) << 15;
  std::shared_ptr<tovikscan::GraphBuilder> keptPlan(const std::string &Key);
  void keepPlan(const std::string &Key,
                std::shared_ptr<tovikscan::GraphBuilder> Plan);
  /// Scans answered by a kept plan, for tests.
  std::atomic<uint64_t> PlansReused{0};
  /// Plans kept, for tests.
  size_t keptPlans() {
    std::lock_guard<std::mutex> Guard(KeptLock);
    return Kept.size();
  }

  /// Scans of one invocation running at the same time share one plan: the
  /// first worker to ask makes it, the others help read its files and then
  /// emit their own records from it.
  struct SharedPlan {
    std::mutex Lock;
    std::condition_variable Finished;
    std::atomic<bool> Done{false};
    std::shared_ptr<tovikscan::GraphBuilder> Builder;
    bool Made = false;
    std::string FailureReason;
    ~SharedPlan();
  };
  std::mutex PlansLock;
  std::map<std::string, std::shared_ptr<SharedPlan>> Plans;

private:
  struct KeptPlan {
    std::shared_ptr<tovikscan::GraphBuilder> Plan;
    uint32_t LastScan = 0;
  };
  std::mutex KeptLock;
  std::map<std::string, KeptPlan> Kept;
  size_t KeptModules = 0;
  uint32_t Scans = 0;
  void sweepPlans();
  std::shared_ptr<tovikscan::GraphBuilder>
  dropPlan(std::map<std::string, KeptPlan>::iterator It);

public:
  /// The on-disk stores that scanned command lines name (-cas-path), each
  /// opened once, by the path as written.
  std::mutex StoresLock;
  llvm::StringMap<std::unique_ptr<tovikscan_cas_s>> Stores;
  llvm::Expected<tovikscan_cas_s *> openStore(llvm::StringRef Path);

  static tovikscan::SourceSummary readSource(llvm::StringRef Path);
  std::shared_ptr<const tovikscan::SourceSummary>
  summarizeSource(llvm::StringRef Path, const llvm::sys::fs::file_status &St,
                  bool Patient = false) {
    return Sources.get(
        Path, St, [&] { return readSource(Path); }, Patient);
  }
  void prefetchSource(llvm::StringRef Path,
                      const llvm::sys::fs::file_status &St) {
    Sources.prefetch(Path, St, [&] { return readSource(Path); });
  }

  /// Resolution looks names up in listings instead of asking the file
  /// system about every candidate path: a change of a directory's entries
  /// changes its modification time, so the listing is cached like a file.
  /// Not while that time is recent, though: it has a coarse clock, and an
  /// entry added within the same tick would leave it as it was.
  /// Facts, when given, learn the directory's stamp.
  std::shared_ptr<const tovikscan::DirectoryListing>
  listDirectory(llvm::StringRef Path, tovikscan::PlanFacts *Facts = nullptr);

  std::shared_ptr<const tovikscan::ModuleMapSummary>
  summarizeModuleMap(llvm::StringRef Path,
                     const llvm::sys::fs::file_status &St);
};

struct tovikscan_scan_invocation_s {
  std::string WorkingDirectory;
  std::vector<std::string> Args;
};

#endif // TOVIKSCAN_DEPS_FILECACHE_H
