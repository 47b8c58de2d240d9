//===- Target.h - What a target triple names --------------------*- C++ -*-===//
//
// The platform a scan is for, read from -target: what #if conditions ask
// (os, arch, environment, endianness, pointer width) and the names under
// which module directories keep per-target files. What a module map's
// `requires` may test is ModuleMapFeatures'.
//
//===----------------------------------------------------------------------===//

#ifndef TOVIKSCAN_TARGET_H
#define TOVIKSCAN_TARGET_H

#include "llvm/ADT/StringRef.h"

#include <string>
#include <vector>

namespace tovikscan {

struct TargetInfo {
  std::string Triple; // as given
  /// The components as written; OSName without its version.
  std::string ArchName, Vendor, OSName, Environment;
  /// The names conditions use (os(iOS), arch(arm64)); empty when the triple
  /// names something this table does not know.
  std::string OS, Arch;
  /// targetEnvironment(): "simulator", "macCatalyst" or empty.
  std::string TargetEnvironment;
  bool LittleEndian = true;
  unsigned PointerBitWidth = 64; // 0 when the architecture is unknown

  bool isApple() const { return Vendor == "apple"; }
  /// The file names (without extension) that a module directory may hold
  /// for this target, the preferred first: the triple without its OS
  /// version, `aarch64` written `arm64` on Apple platforms.
  std::vector<std::string> moduleDirectoryNames() const;
};

/// Reads a triple `ARCH-VENDOR-OS[VERSION][-ENV]`.
TargetInfo parseTarget(llvm::StringRef Triple);

/// The triple of the machine the scanner runs on.
std::string hostTriple();

} // namespace tovikscan

#endif // TOVIKSCAN_TARGET_H
