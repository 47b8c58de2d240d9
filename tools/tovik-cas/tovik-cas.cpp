//===- tovik-cas.cpp - Operate an on-disk CAS -----------------------------===//
//
// Looks inside a store (stats), checks every object against its ID
// (validate), collects it down to its size limit (prune), empties it
// (clear), or lists the files of a CAS tree (ls-tree).
//
//===----------------------------------------------------------------------===//

#include "StandardStreams.h"
#include "casfs/CASFS.h"
#include "store/Store.h"
#include "tovik/TovikVersion.h"

#include "llvm/ADT/StringSwitch.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Support/InitLLVM.h"
#include "llvm/Support/WithColor.h"
#include "llvm/Support/raw_ostream.h"

using namespace llvm;
using namespace tovikscan;

namespace {

// Runs one maintenance action on the store named by -cas-path. The command line is parsed into an
// action word and its operands, and both are checked before the store is touched. A single switch
// then hands the path to the store functions and prints what they return. Results go to standard
// output, while errors go through one helper to standard error and end the run with status 1.
cl::OptionCategory Category("tovik-cas Options", "");

enum class Action { Stats, Validate, Prune, Clear, LsTree };

// A plain positional: the values of an unnamed enumerated option would
// each become a flag, and -stats is LLVM's own.
cl::opt<std::string> ActionName(
    cl::Positional, cl::Required, cl::value_desc("action"),
    cl::desc("<action>: stats (size on disk, limit, generations, objects, "
             "records), validate (every object against its ID, changing "
             "nothing; exit 1 listing the damaged ones), prune (collect down "
             "to the size limit now), clear (empty the store; refused "
             "while another process uses it) or ls-tree ID (the files of a "
             "CAS tree, one 'KIND ID<TAB>PATH' line each, sorted by path)"),
    cl::cat(Category));
// Positionals are filled in order, so the first word becomes the action and the words after it
// land here. How many are allowed depends on the action, which main checks after parsing.
cl::list<std::string> Operands(cl::Positional, cl::value_desc("ID"),
                               cl::desc("[ID]: the tree that ls-tree lists"),
                               cl::cat(Category));
cl::opt<std::string> CASPath("cas-path", cl::desc("The on-disk CAS"),
                             cl::value_desc("dir"), cl::Required,
                             cl::cat(Category));

// Takes ownership of the error, since toString consumes it, and returns the exit status so that
// callers can write "return fail(...)".
int fail(Error E) {
  WithColor::error(errs(), "tovik-cas") << toString(std::move(E)) << "\n";
  return 1;
}

} // namespace

int main(int argc, char **argv) {
  // Must come before anything that opens a file, or a store file could take descriptor 0, 1 or 2.
  tovik::reopenClosedStandardStreams();
  InitLLVM X(argc, argv);
  // This and the version printer have to be set before parsing, because -help and --version print
  // and exit from inside the parse.
  cl::HideUnrelatedOptions(Category);
  tovik::setToolVersionPrinter("tovik-cas");
  cl::ParseCommandLineOptions(
      argc, argv,
      "Operates an on-disk CAS.\n\n"
      "  tovik-cas stats|validate|prune|clear -cas-path DIR\n"
      "  tovik-cas ls-tree ID -cas-path DIR\n\n"
      "The size limit is TOVIK_CAS_SIZE_LIMIT (bytes, or a number followed "
      "by K, M or G;\n10G when unset, 0 for none).\n");

  std::optional<Action> Chosen = StringSwitch<std::optional<Action>>(ActionName)
                                     .Case("stats", Action::Stats)
                                     .Case("validate", Action::Validate)
                                     .Case("prune", Action::Prune)
                                     .Case("clear", Action::Clear)
                                     .Case("ls-tree", Action::LsTree)
                                     .Default(std::nullopt);
  // Tests whether a value is present, not the value itself: Stats is enumerator 0 and still counts
  // as chosen.
  if (!Chosen)
    return fail(createStringError(
        inconvertibleErrorCode(),
        "unknown action '" + ActionName +
            "' (expected stats, validate, prune, clear or ls-tree)"));
  size_t WantOperands = *Chosen == Action::LsTree ? 1 : 0;
  // "stats abc" gives 1 against 0 and "ls-tree" alone gives 0 against 1. In the branch that reads
  // Operands.front(), none were wanted, so the mismatch means there is at least one.
  if (Operands.size() != WantOperands)
    return fail(createStringError(
        inconvertibleErrorCode(),
        WantOperands ? Twine("ls-tree takes one tree ID")
                     : "'" + ActionName + "' takes no operand, given '" +
                           Operands.front() + "'"));
  switch (*Chosen) {
  case Action::Stats: {
    uint64_t Limit = storeSizeLimit();
    Expected<StoreStatistics> Stats = storeStatistics(CASPath);
    if (!Stats)
      return fail(Stats.takeError());
    outs() << "size on disk: " << Stats->DiskBytes << " bytes\n";
    // A limit of 0 means unlimited, so it is printed as "none" rather than as zero bytes.
    if (Limit)
      outs() << "limit: " << Limit << " bytes\n";
    else
      outs() << "limit: none\n";
    outs() << "generations: " << Stats->Generations << "\n"
           << "objects: " << Stats->Objects << "\n"
           << "records: " << Stats->Records << "\n";
    return 0;
  }
  case Action::Validate: {
    unsigned Damaged = 0;
    // The callback prints and counts each damaged object as it is reported, so these lines may
    // already be out if validation itself then fails.
    Expected<uint64_t> Checked = validateStore(CASPath, [&](const Twine &What) {
      ++Damaged;
      outs() << "damaged: " << What << "\n";
    });
    if (!Checked)
      return fail(Checked.takeError());
    outs() << *Checked << " objects checked, " << Damaged << " damaged\n";
    // The count is reduced to 0 or 1 because an exit status keeps only its low eight bits: 256
    // damaged objects would otherwise read as success.
    return Damaged ? 1 : 0;
  }
  case Action::Prune:
    if (Error E = pruneStore(CASPath, storeSizeLimit()))
      return fail(std::move(E));
    return 0;
  case Action::Clear:
    if (Error E = clearStore(CASPath))
      return fail(std::move(E));
    return 0;
  case Action::LsTree: {
    if (Error E = checkIsStore(CASPath))
      return fail(std::move(E));
    tovikscan_cas_s Store;
    if (Error E = openOnDiskStore(CASPath, Store))
      return fail(std::move(E));
    // The listing is complete before the first line is printed, so a failure leaves standard
    // output empty.
    Expected<std::vector<TreeFile>> Files = listTree(Store, Operands.front());
    if (!Files)
      return fail(Files.takeError());
    for (const TreeFile &F : *Files)
      outs() << (F.K == TreeFile::Symlink      ? "symlink"
                 : F.K == TreeFile::Executable ? "exec"
                                               : "file")
             << " " << F.ID << "\t" << F.Path << "\n";
    return 0;
  }
  }
  return 0;
}
