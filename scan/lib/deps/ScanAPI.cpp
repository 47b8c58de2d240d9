//===- ScanAPI.cpp - Dependency scans' C interface
//-------------------------===//

#include "GraphBuilder.h"
#include "GraphRecords.h"
#include "deps/Deps.h"

#include "llvm/Support/raw_ostream.h"

#include <cassert>

using namespace llvm;
using namespace tovikscan;

/// The reason a scan gives no graph. The C interface can only answer null,
/// so the reason goes to standard error, in one write so that the lines of
/// concurrent workers do not mix.
static void reportNoGraph(const Twine &Reason) {
  errs() << ("tovikscan: " + Reason + "\n").str();
}

tovikscan_scanner_t tovikscan_scanner_create(void) {
  return new tovikscan_scanner_s();
}
void tovikscan_scanner_dispose(tovikscan_scanner_t Scanner) { delete Scanner; }

tovikscan_scan_invocation_t tovikscan_scan_invocation_create(void) {
  return new tovikscan_scan_invocation_s();
}
void tovikscan_scan_invocation_set_working_directory(
    tovikscan_scan_invocation_t Inv, const char *Dir) {
  Inv->WorkingDirectory = Dir ? Dir : "";
}
void tovikscan_scan_invocation_set_argv(tovikscan_scan_invocation_t Inv,
                                        int Argc, const char **Argv) {
  Inv->Args.clear();
  for (int I = 0; I < Argc; ++I)
    Inv->Args.push_back(Argv[I] ? Argv[I] : "");
}
void tovikscan_scan_invocation_dispose(tovikscan_scan_invocation_t Inv) {
  delete Inv;
}

Expected<tovikscan_cas_s *> tovikscan_scanner_s::openStore(StringRef Path) {
  std::lock_guard<std::mutex> Guard(StoresLock);
  std::unique_ptr<tovikscan_cas_s> &Store = Stores[Path];
  if (!Store) {
    auto Opened = std::make_unique<tovikscan_cas_s>();
    if (Error E = openOnDiskStore(Path, *Opened)) {
      Stores.erase(Path);
      return E;
    }
    Store = std::move(Opened);
  }
  return Store.get();
}

std::shared_ptr<GraphBuilder>
tovikscan_scanner_s::keptPlan(const std::string &Key) {
  std::shared_ptr<GraphBuilder> Plan;
  {
    std::lock_guard<std::mutex> Guard(KeptLock);
    auto It = Kept.find(Key);
    if (It == Kept.end())
      return nullptr;
    It->second.LastScan = Scans;
    Plan = It->second.Plan;
  }
  // Checked outside the lock: it asks the file system about every path.
  if (Plan->stillHolds()) {
    ++PlansReused;
    return Plan;
  }
  std::lock_guard<std::mutex> Guard(KeptLock);
  auto It = Kept.find(Key);
  if (It != Kept.end() && It->second.Plan == Plan)
    Plan = dropPlan(It);
  return nullptr; // the stale plan is freed here, outside the lock
}

void tovikscan_scanner_s::keepPlan(const std::string &Key,
                                   std::shared_ptr<GraphBuilder> Plan) {
  if (Plan->modules() > KeptModulesLimit)
    return;
  // Plans dropped are freed once the lock is released: a large one takes
  // a while, and other workers may be asking for theirs.
  std::vector<std::shared_ptr<GraphBuilder>> Dropped;
  std::lock_guard<std::mutex> Guard(KeptLock);
  if (auto It = Kept.find(Key); It != Kept.end())
    Dropped.push_back(dropPlan(It));
  // The least recently used go first.
  while (KeptModules + Plan->modules() > KeptModulesLimit) {
    auto Oldest = Kept.begin();
    for (auto It = Kept.begin(); It != Kept.end(); ++It)
      if (It->second.LastScan < Oldest->second.LastScan)
        Oldest = It;
    Dropped.push_back(dropPlan(Oldest));
  }
  KeptModules += Plan->modules();
  Kept[Key] = {std::move(Plan), Scans};
}

std::shared_ptr<GraphBuilder>
tovikscan_scanner_s::dropPlan(std::map<std::string, KeptPlan>::iterator It) {
  std::shared_ptr<GraphBuilder> Plan = std::move(It->second.Plan);
  KeptModules -= Plan->modules();
  Kept.erase(It);
  return Plan;
}

void tovikscan_scanner_s::sweepPlans() {
  std::vector<std::shared_ptr<GraphBuilder>> Dropped;
  std::lock_guard<std::mutex> Guard(KeptLock);
  constexpr uint32_t Interval = StampedCache<SourceSummary>::SweepInterval;
  if (++Scans % Interval != 0)
    return;
  for (auto It = Kept.begin(); It != Kept.end();) {
    auto Next = std::next(It);
    if (Scans - It->second.LastScan >= Interval)
      Dropped.push_back(dropPlan(It));
    It = Next;
  }
}

/// The plan of a scan, made by the first of the workers that ask for it at
/// the same time, the others helping to read its files. CAS, when given,
/// stores the roots and keys; otherwise the line's -cas-path names it.
static std::shared_ptr<tovikscan_scanner_s::SharedPlan>
sharedPlan(tovikscan_scanner_s &Scanner, StringRef WorkingDirectory,
           ArrayRef<std::string> QuotedArgs, tovikscan_cas_s *CAS) {
  std::string Key = WorkingDirectory.str();
  // Plans with roots in a given CAS are not plans without.
  Key += '\0' + std::to_string(reinterpret_cast<uintptr_t>(CAS));
  for (const std::string &Arg : QuotedArgs)
    Key += '\0' + Arg;

  std::shared_ptr<tovikscan_scanner_s::SharedPlan> Plan;
  bool Leader = false;
  {
    std::lock_guard<std::mutex> Guard(Scanner.PlansLock);
    auto &Entry = Scanner.Plans[Key];
    if (!Entry) {
      Entry = std::make_shared<tovikscan_scanner_s::SharedPlan>();
      Leader = true;
    }
    Plan = Entry;
  }

  std::vector<const char *> Argv;
  for (const std::string &Arg : QuotedArgs)
    Argv.push_back(Arg.c_str());
  Expected<FrontendInvocation> Inv = parseFrontendArgs(Argv, /*Quoted=*/true);
  if (Leader) {
    Scanner.startScan();
    if (!Inv) {
      Plan->FailureReason = toString(Inv.takeError());
    } else if (Expected<tovikscan_cas_s *> Store =
                   CAS || Inv->CASPath.empty()
                       ? Expected<tovikscan_cas_s *>(CAS)
                       : Scanner.openStore(Inv->CASPath);
               !Store) {
      Plan->FailureReason = toString(Store.takeError());
    } else {
      // A plan that stores roots reads every file's content into the
      // store, which no stamp vouches for: those are made each time.
      bool Keepable = !*Store;
      if (Keepable)
        Plan->Builder = Scanner.keptPlan(Key);
      if (Plan->Builder) {
        Plan->Made = true;
      } else {
        // The module's command line, as the front end would see it: unquoted.
        std::vector<std::string> Args;
        for (const std::string &Arg : QuotedArgs)
          Args.push_back(Arg.substr(1, Arg.size() - 2));
        Plan->Builder = std::make_shared<GraphBuilder>(
            Scanner, *Inv, WorkingDirectory.str(), std::move(Args), *Store);
        // A key's errors name the inputs as its line does.
        Plan->Builder->InputsAsWritten = CAS != nullptr;
        Plan->Made = Plan->Builder->plan();
        Plan->FailureReason = Plan->Builder->FailureReason;
        if (Keepable && Plan->Made && Plan->Builder->reusable())
          Scanner.keepPlan(Key, Plan->Builder);
      }
    }
    {
      std::lock_guard<std::mutex> Guard(Plan->Lock);
      Plan->Done = true;
    }
    Plan->Finished.notify_all();
    std::lock_guard<std::mutex> Guard(Scanner.PlansLock);
    auto It = Scanner.Plans.find(Key);
    if (It != Scanner.Plans.end() && It->second == Plan)
      Scanner.Plans.erase(It);
  } else {
    if (Inv)
      warmFiles(Scanner, *Inv, WorkingDirectory, Plan->Done);
    else
      consumeError(Inv.takeError());
    std::unique_lock<std::mutex> Wait(Plan->Lock);
    Plan->Finished.wait(Wait, [&] { return Plan->Done.load(); });
  }
  return Plan;
}

tovikscan_dependency_graph_s *
tovikscan::scanDependencies(tovikscan_scanner_s &Scanner,
                            StringRef WorkingDirectory,
                            ArrayRef<std::string> QuotedArgs) {
  std::shared_ptr<tovikscan_scanner_s::SharedPlan> Plan =
      sharedPlan(Scanner, WorkingDirectory, QuotedArgs, nullptr);
  if (!Plan->Made) {
    reportNoGraph(Plan->FailureReason);
    return nullptr;
  }
  return Plan->Builder->emit();
}

Expected<std::vector<std::string>> tovikscan::scanKeyedCommandLine(
    tovikscan_scanner_s &Scanner, tovikscan_cas_s &CAS,
    StringRef WorkingDirectory, ArrayRef<const char *> Args) {
  std::vector<std::string> Quoted;
  for (const char *Arg : Args)
    Quoted.push_back("\"" + std::string(Arg ? Arg : "") + "\"");
  std::shared_ptr<tovikscan_scanner_s::SharedPlan> Plan =
      sharedPlan(Scanner, WorkingDirectory, Quoted, &CAS);
  if (!Plan->Made)
    return createStringError(inconvertibleErrorCode(), Plan->FailureReason);
  const ModuleNode &Main = Plan->Builder->mainModule();
  if (Main.CacheKey.empty())
    return createStringError(inconvertibleErrorCode(), Main.KeyError);
  return std::vector<std::string>(Main.CommandLine.begin(),
                                  Main.CommandLine.end());
}

tovikscan_dependency_graph_s *
tovikscan_dependency_graph_create(tovikscan_scanner_t Scanner,
                                  tovikscan_scan_invocation_t Invocation) {
  if (!Scanner || !Invocation)
    return nullptr;
  return scanDependencies(*Scanner, Invocation->WorkingDirectory,
                          Invocation->Args);
}

void tovikscan_dependency_graph_dispose(tovikscan_dependency_graph_s *Graph) {
  if (!Graph)
    return;
  auto *Arena = static_cast<GraphArena *>(Graph);
  tovikscan_scanner_s &Owner = Arena->Owner;
  std::unique_ptr<GraphArena> Doomed;
  {
    std::lock_guard<std::mutex> Guard(Owner.GraphsLock);
    auto It = Owner.Graphs.find(Arena);
    assert(It != Owner.Graphs.end() && "graph disposed of twice");
    if (It == Owner.Graphs.end())
      return;
    Doomed = std::move(It->second);
    Owner.Graphs.erase(It);
  }
  // Freed outside the lock: other workers may be handing out graphs.
}

tovikscan_diagnostic_set_t *
tovikscan_dependency_graph_get_diagnostics(tovikscan_dependency_graph_s *G) {
  return G->diagnostics;
}
tovikscan_dependency_set_t *
tovikscan_dependency_graph_get_dependencies(tovikscan_dependency_graph_s *G) {
  return G->dependencies;
}
tovikscan_string_ref_t
tovikscan_diagnostic_get_message(tovikscan_diagnostic_info_t D) {
  return D->Message;
}
uint32_t tovikscan_diagnostic_get_severity(tovikscan_diagnostic_info_t D) {
  return D->Severity;
}
tovikscan_module_detail_s *
tovikscan_module_info_get_details(tovikscan_module_info_s *Info) {
  return Info->details;
}
int32_t tovikscan_module_detail_get_kind(tovikscan_module_detail_s *D) {
  return D->kind;
}
tovikscan_string_ref_t
tovikscan_tovik_textual_detail_get_chained_bridging_header_content(
    tovikscan_module_detail_s *D) {
  return D->textual_detail.chained_bridging_header_content;
}
