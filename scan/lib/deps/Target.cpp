//===- Target.cpp - What a target triple names ----------------------------===//

#include "Target.h"

#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringExtras.h"
#include "llvm/ADT/StringSwitch.h"
#include "llvm/Config/llvm-config.h"

using namespace llvm;
using namespace tovikscan;

namespace {

// Splits a target triple into its parts and derives the canonical architecture, pointer width,
// byte order, platform name and environment from fixed tables. Parsing never fails: a missing or
// unrecognised part gives empty strings, and an unknown architecture a pointer width of 0. The
// written spellings are kept beside the canonical ones, because module directory names are built
// from them.
struct ArchFacts {
  StringRef Name;
  unsigned PointerBitWidth;
  bool LittleEndian;
};

// The first match wins, and only the "armv" case matches by prefix, so armv7 and armv7k both give
// 32-bit "arm", while arm64_32 needs its own entry.
ArchFacts archFacts(StringRef Arch) {
  return StringSwitch<ArchFacts>(Arch)
      .Cases({"aarch64", "arm64", "arm64e"}, {"arm64", 64, true})
      .Case("x86_64", {"x86_64", 64, true})
      .Cases({"i386", "i486", "i586", "i686"}, {"i386", 32, true})
      .StartsWith("armv", {"arm", 32, true})
      .Case("arm", {"arm", 32, true})
      .Cases({"arm64_32", "aarch64_32"}, {"arm64_32", 32, true})
      .Case("wasm32", {"wasm32", 32, true})
      .Cases({"powerpc64le", "ppc64le"}, {"powerpc64le", 64, true})
      .Case("s390x", {"s390x", 64, false})
      .Case("riscv64", {"riscv64", 64, true})
      .Default({"", 0, true});
}

} // namespace

TargetInfo tovikscan::parseTarget(StringRef Triple) {
  TargetInfo T;
  T.Triple = Triple.str();
  SmallVector<StringRef, 4> Parts;
  // Empty parts are kept, so a triple with nothing between two dashes still has its OS at index 2.
  Triple.split(Parts, '-');
  auto Part = [&](size_t I) { return I < Parts.size() ? Parts[I] : ""; };
  T.ArchName = Part(0).str();
  T.Vendor = Part(1).str();
  StringRef OS = Part(2);
  // The version runs from the first digit on: ios14.0, macosx10.15.
  T.OSName = OS.take_until([](char C) { return isDigit(C); }).str();
  T.Environment = Part(3).str();

  ArchFacts A = archFacts(T.ArchName);
  T.Arch = A.Name.str();
  T.PointerBitWidth = A.PointerBitWidth;
  T.LittleEndian = A.LittleEndian;

  StringRef Env = T.Environment;
  // Android is told from Linux by prefix, since an API level may follow, as in android21.
  T.OS = StringSwitch<std::string>(T.OSName)
             .Case("ios", "iOS")
             .Cases({"macos", "macosx", "darwin"}, "macOS")
             .Case("tvos", "tvOS")
             .Case("watchos", "watchOS")
             .Cases({"xros", "visionos"}, "visionOS")
             .Case("linux", Env.starts_with("android") ? "Android" : "Linux")
             .Case("windows", "Windows")
             .Case("freebsd", "FreeBSD")
             .Case("openbsd", "OpenBSD")
             .Case("wasi", "WASI")
             .Default("");
  if (Env == "simulator")
    T.TargetEnvironment = "simulator";
  else if (Env == "macabi")
    T.TargetEnvironment = "macCatalyst";
  return T;
}

// The written spelling goes first: arm64-apple-macosx10.15 gives arm64-apple-macosx, then the
// macos and darwin forms, all without the version.
std::vector<std::string> TargetInfo::moduleDirectoryNames() const {
  std::string Arch = ArchName;
  if (isApple() && Arch == "aarch64")
    Arch = "arm64";
  auto Name = [&](StringRef OS) {
    std::string N = Arch + "-" + Vendor + "-" + OS.str();
    if (!Environment.empty())
      N += "-" + Environment;
    return N;
  };
  std::vector<std::string> Names{Name(OSName)};
  // macOS goes by three names in triples; a module directory may use any.
  if (isApple() && OS == "macOS")
    for (StringRef Alias : {"macos", "macosx", "darwin"})
      if (Alias != OSName)
        Names.push_back(Name(Alias));
  return Names;
}

// Fixed when LLVM was configured, not detected at run time.
std::string tovikscan::hostTriple() { return LLVM_HOST_TRIPLE; }
