//===- StandardStreams.h - Standard streams that are there ------*- C++ -*-===//
//
// A process started with standard output or standard error closed hands the
// lowest free descriptors to the first files it opens: the store's lock and
// database files among them, which would then receive the results and
// messages meant for the streams. Each closed stream is reopened on the null
// device first. Output that nobody can read still fails as a write to a closed
// stream does (the descriptor is read-only); messages are dropped.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIK_TOOLS_STANDARDSTREAMS_H
#define TOVIK_TOOLS_STANDARDSTREAMS_H

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tovik {

inline void reopenClosedStandardStreams() {
  for (int FD = 0; FD <= 2; ++FD) {
    if (::fcntl(FD, F_GETFD) != -1 || errno != EBADF)
      continue;
    int Null = ::open("/dev/null", FD == 2 ? O_WRONLY : O_RDONLY);
    if (Null >= 0 && Null != FD) {
      ::dup2(Null, FD);
      ::close(Null);
    }
  }
}

} // namespace tovik

#endif // TOVIK_TOOLS_STANDARDSTREAMS_H
