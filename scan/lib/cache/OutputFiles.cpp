//===- OutputFiles.cpp - Writing a replay's outputs -----------------------===//
//
// Every destination is checked and opened before the first byte is written,
// and every replaced file is staged in full before the first rename, so that
// a failure leaves the outputs as they were. A staged file is unnamed
// (O_TMPFILE) until it is linked in at the end: a process killed while
// writing leaves nothing behind.
//
//===----------------------------------------------------------------------===//

#include "OutputFiles.h"

#include "llvm/ADT/ScopeExit.h"
#include "llvm/ADT/SmallString.h"
#include "llvm/ADT/Twine.h"
#include "llvm/Support/Errno.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/Signals.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace llvm;
using namespace tovikscan;

namespace {

std::error_code lastError() {
  return std::error_code(errno, std::generic_category());
}

/// Where an output goes once symbolic links are followed.
struct Destination {
  const OutputRequest *Request;
  std::string Target; // the path with every link resolved
  bool Exists = false;
  struct stat St {};

  bool replacedByRename() const { return !Exists || S_ISREG(St.st_mode); }
};

/// A file to be renamed into place: an unnamed one (Named empty), or a named
/// temporary one when the file system has no unnamed files.
struct Staged {
  const Destination *Dest = nullptr;
  int FD = -1;
  std::optional<sys::fs::TempFile> Named;
};

Error outputError(const OutputRequest &R, const Twine &Why) {
  return createStringError(inconvertibleErrorCode(),
                           "cannot write the " + R.Kind + " output to '" +
                               R.Path + "': " + Why);
}

/// Follows symbolic links the way opening the path would; the final path
/// need not exist.
Expected<std::string> resolveLinks(StringRef Path) {
  SmallString<256> Current(Path);
  for (unsigned Hops = 0; Hops < 40; ++Hops) {
    struct stat St;
    if (::lstat(Current.c_str(), &St) != 0) {
      if (errno == ENOENT)
        return std::string(Current);
      return errorCodeToError(lastError());
    }
    if (!S_ISLNK(St.st_mode))
      return std::string(Current);
    char Buf[4096];
    ssize_t N = ::readlink(Current.c_str(), Buf, sizeof(Buf));
    if (N < 0)
      return errorCodeToError(lastError());
    if (size_t(N) == sizeof(Buf))
      return errorCodeToError(
          std::make_error_code(std::errc::filename_too_long));
    StringRef Link(Buf, N);
    SmallString<256> Next;
    if (!sys::path::is_absolute(Link))
      Next = sys::path::parent_path(Current);
    sys::path::append(Next, Link);
    Current = Next;
  }
  return errorCodeToError(
      std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

/// The path made absolute and without dot components: two absent files are
/// the same file when these are equal.
std::string normalised(StringRef Path) {
  SmallString<256> P(Path);
  sys::fs::make_absolute(P);
  sys::path::remove_dots(P, /*remove_dot_dot=*/true);
  return std::string(P);
}

bool sameFile(const Destination &D, bool Exists, const struct stat &St,
              StringRef Normalised) {
  if (D.Exists != Exists)
    return false;
  if (Exists)
    return D.St.st_dev == St.st_dev && D.St.st_ino == St.st_ino;
  return normalised(D.Target) == Normalised;
}

/// Writes all of Data at the file's position. A FIFO whose reader has gone
/// gives EPIPE here instead of a SIGPIPE that would end the process.
std::error_code writeAll(int FD, StringRef Data) {
  sigset_t Pipe, Old;
  sigemptyset(&Pipe);
  sigaddset(&Pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &Pipe, &Old);
  std::error_code EC;
  while (!Data.empty()) {
    ssize_t N = sys::RetryAfterSignal(-1, ::write, FD, Data.data(),
                                      std::min<size_t>(Data.size(), 1 << 30));
    if (N < 0) {
      EC = lastError();
      break;
    }
    Data = Data.drop_front(N);
  }
  if (EC == std::errc::broken_pipe && !sigismember(&Old, SIGPIPE)) {
    // Take the SIGPIPE this thread raised before unblocking it.
    struct timespec Zero = {0, 0};
    sigtimedwait(&Pipe, nullptr, &Zero);
  }
  pthread_sigmask(SIG_SETMASK, &Old, nullptr);
  return EC;
}

Expected<Staged> stage(const Destination &D) {
  const OutputRequest &R = *D.Request;
  Staged S;
  S.Dest = &D;
  StringRef Dir = sys::path::parent_path(D.Target);
  SmallString<256> DirPath(Dir.empty() ? StringRef(".") : Dir);
  S.FD = ::open(DirPath.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (S.FD < 0) {
    int Errno = errno;
    // Only these say the file system (or kernel) has no unnamed files.
    if (Errno != EOPNOTSUPP && Errno != EISDIR && Errno != EINVAL)
      return outputError(
          R, std::error_code(Errno, std::generic_category()).message());
    auto Temp = sys::fs::TempFile::create(D.Target + ".tmp-%%%%%%%%");
    if (!Temp)
      return outputError(R, toString(Temp.takeError()));
    S.Named.emplace(std::move(*Temp));
  }
  int FD = S.Named ? S.Named->FD : S.FD;
  if (std::error_code EC = writeAll(FD, R.Content)) {
    if (S.Named)
      consumeError(S.Named->discard());
    else
      ::close(S.FD);
    return outputError(R, EC.message());
  }
  return S;
}

void discard(Staged &S) {
  if (S.Named)
    consumeError(S.Named->discard());
  else if (S.FD >= 0)
    ::close(S.FD);
  S.FD = -1;
}

/// The signals that end a process and that it may catch.
sigset_t terminationSignals() {
  sigset_t Set;
  sigemptyset(&Set);
  for (int Sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                  SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ})
    sigaddset(&Set, Sig);
  return Set;
}

/// Gives an unnamed file a temporary name beside its target, then renames
/// it over the target. The name lives between the two; a signal that ends
/// the process meanwhile must not leave it behind. Only SIGKILL can, and
/// then the name holds the whole new output.
std::error_code linkIn(int FD, StringRef Target) {
  SmallString<64> Self;
  ("/proc/self/fd/" + Twine(FD)).toVector(Self);
  // Sent to this thread, the signal waits until the name is gone. Sent to
  // another one, LLVM's handler there removes the files registered below,
  // having first put back the signals' earlier handlers: a link made after
  // that removal sees its handler gone and removes itself.
  sigset_t Blocked = terminationSignals(), Old;
  pthread_sigmask(SIG_BLOCK, &Blocked, &Old);
  scope_exit Unblock([&] { pthread_sigmask(SIG_SETMASK, &Old, nullptr); });
  // A new output needs no other name: linked in whole, or not at all, even
  // by a kill.
  SmallString<256> TargetPath(Target);
  if (::linkat(AT_FDCWD, Self.c_str(), AT_FDCWD, TargetPath.c_str(),
               AT_SYMLINK_FOLLOW) == 0)
    return std::error_code();
  for (unsigned Attempt = 0; Attempt < 16; ++Attempt) {
    SmallString<256> Temp;
    sys::fs::createUniquePath(Target + ".tmp-%%%%%%%%", Temp,
                              /*MakeAbsolute=*/false);
    sys::RemoveFileOnSignal(Temp);
    scope_exit Forget([&] { sys::DontRemoveFileOnSignal(Temp); });
    struct sigaction Before;
    sigaction(SIGTERM, nullptr, &Before);
    int Linked = ::linkat(AT_FDCWD, Self.c_str(), AT_FDCWD, Temp.c_str(),
                          AT_SYMLINK_FOLLOW);
    if (Linked != 0 && errno == ENOENT)
      // No /proc: the direct form needs more privilege, but may be allowed.
      Linked = ::linkat(FD, "", AT_FDCWD, Temp.c_str(), AT_EMPTY_PATH);
    if (Linked != 0) {
      if (errno == EEXIST)
        continue;
      return lastError();
    }
    struct sigaction After;
    if (sigaction(SIGTERM, nullptr, &After) == 0 &&
        After.sa_handler != Before.sa_handler) {
      // The process is being ended: what is written stays as it was.
      ::unlink(Temp.c_str());
      return std::make_error_code(std::errc::interrupted);
    }
    if (::rename(Temp.c_str(), TargetPath.c_str()) != 0) {
      std::error_code EC = lastError();
      ::unlink(Temp.c_str());
      return EC;
    }
    return std::error_code();
  }
  return std::make_error_code(std::errc::file_exists);
}

Error commit(Staged &S) {
  StringRef Target = S.Dest->Target;
  std::error_code EC;
  if (S.Named) {
    if (Error E = S.Named->keep(Target))
      EC = errorToErrorCode(std::move(E));
  } else {
    EC = linkIn(S.FD, Target);
    ::close(S.FD);
    S.FD = -1;
  }
  if (EC)
    return createStringError(inconvertibleErrorCode(),
                             "cannot write output '" + S.Dest->Request->Path +
                                 "': " + EC.message());
  return Error::success();
}

} // namespace

Error tovikscan::writeOutputs(ArrayRef<OutputRequest> Outputs,
                              ArrayRef<std::string> Inputs) {
  std::vector<Destination> Dests;
  Dests.reserve(Outputs.size());
  for (const OutputRequest &R : Outputs) {
    Destination &D = Dests.emplace_back();
    D.Request = &R;
    SmallString<256> PathText(R.Path);
    // What is written in place is opened by its own path: links such as
    // /dev/stdout lead to a pipe or a terminal through names that only the
    // kernel can follow.
    if (::stat(PathText.c_str(), &D.St) == 0 && !S_ISREG(D.St.st_mode) &&
        !S_ISDIR(D.St.st_mode)) {
      D.Target = R.Path.str();
      D.Exists = true;
      continue;
    }
    auto Target = resolveLinks(R.Path);
    if (!Target)
      return outputError(R, toString(Target.takeError()));
    D.Target = std::move(*Target);
    SmallString<256> TargetPath(D.Target);
    D.Exists = ::stat(TargetPath.c_str(), &D.St) == 0;
    if (!D.Exists && errno != ENOENT)
      return outputError(R, lastError().message());
    if (D.Exists && S_ISDIR(D.St.st_mode))
      return outputError(
          R, std::make_error_code(std::errc::is_a_directory).message());
  }

  for (size_t I = 0; I < Dests.size(); ++I) {
    const Destination &D = Dests[I];
    // Writing twice to a character device such as /dev/null harms nothing.
    if (D.Exists && S_ISCHR(D.St.st_mode))
      continue;
    std::string Norm = normalised(D.Target);
    for (size_t J = 0; J < I; ++J)
      if (sameFile(Dests[J], D.Exists, D.St, Norm))
        return createStringError(
            inconvertibleErrorCode(),
            "the " + Dests[J].Request->Kind + " and " + D.Request->Kind +
                " outputs are the same file '" + D.Request->Path + "'");
  }

  for (const std::string &Input : Inputs) {
    SmallString<256> InputPath(Input);
    struct stat St;
    bool Exists = ::stat(InputPath.c_str(), &St) == 0;
    std::string Norm = normalised(Input);
    for (const Destination &D : Dests)
      if (!(D.Exists && S_ISCHR(D.St.st_mode)) && sameFile(D, Exists, St, Norm))
        return createStringError(inconvertibleErrorCode(),
                                 "the " + D.Request->Kind + " output '" +
                                     D.Request->Path + "' is the input '" +
                                     Input + "'");
  }

  // In-place destinations are opened before anything is written: a FIFO
  // without a reader is refused at once instead of blocking forever.
  std::vector<std::pair<const Destination *, int>> InPlace;
  auto CloseInPlace = [&] {
    for (auto &[D, FD] : InPlace)
      ::close(FD);
  };
  for (const Destination &D : Dests) {
    if (D.replacedByRename())
      continue;
    SmallString<256> TargetPath(D.Target);
    int FD =
        sys::RetryAfterSignal(-1, ::open, TargetPath.c_str(),
                              O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (FD < 0) {
      std::string Why = errno == ENXIO && S_ISFIFO(D.St.st_mode)
                            ? "no process reads from the FIFO"
                            : lastError().message();
      CloseInPlace();
      return outputError(*D.Request, Why);
    }
    // The reader sets the pace from here on.
    ::fcntl(FD, F_SETFL, ::fcntl(FD, F_GETFL) & ~O_NONBLOCK);
    InPlace.push_back({&D, FD});
  }

  std::vector<Staged> Pending;
  auto DiscardAll = [&](Error E) {
    for (Staged &S : Pending)
      discard(S);
    CloseInPlace();
    return E;
  };
  for (const Destination &D : Dests) {
    if (!D.replacedByRename())
      continue;
    auto S = stage(D);
    if (!S)
      return DiscardAll(S.takeError());
    Pending.push_back(std::move(*S));
  }
  for (auto &[D, FD] : InPlace)
    if (std::error_code EC = writeAll(FD, D->Request->Content))
      return DiscardAll(outputError(*D->Request, EC.message()));
  CloseInPlace();
  InPlace.clear();

  Error Failure = Error::success();
  for (Staged &S : Pending) {
    if (Failure)
      discard(S);
    else
      Failure = commit(S);
  }
  return Failure;
}
