# lit configuration shared by every command-line suite.
import os
import lit.formats

config.name = "tovik-" + config.suite_name
config.test_format = lit.formats.ShTest(execute_external=False)
config.suffixes = [".test"]
config.excludes = ["Inputs"]

path = [config.tovik_tools_dir, config.llvm_tools_dir, config.environment.get("PATH", os.environ.get("PATH", ""))]
config.environment["PATH"] = os.pathsep.join(path)
for var in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS", "HOME", "TMPDIR"):
    if var in os.environ:
        config.environment[var] = os.environ[var]

config.substitutions.append(("%S_root", config.tovik_src_root))
config.substitutions.append(("%project_name", config.tovik_project))
config.substitutions.append(("%project_version", config.tovik_version))
config.substitutions.append(("%examples", os.path.join(config.tovik_src_root, "examples")))
if config.tovik_benchmarks in ("ON", "TRUE", "1", "YES"):
    config.available_features.add("benchmarks")
if config.tovik_sanitize:
    config.available_features.add("sanitizer")

# The remote cache's tests run their own Redis servers.
import shutil
import sys
if shutil.which("redis-server") and shutil.which("redis-cli"):
    config.available_features.add("redis")
remote_inputs = os.path.join(config.tovik_src_root, "tests", "modscout", "Inputs", "remote")
config.substitutions.append(("%redis-harness", sys.executable + " " + os.path.join(remote_inputs, "redis-harness.py")))
config.substitutions.append(("%python", sys.executable))
config.substitutions.append(("%with-remote", "sh " + os.path.join(remote_inputs, "with-remote.sh")))

# Tests that fill a small file system need to mount one.
def can_mount_tmpfs():
    import subprocess, tempfile
    if not hasattr(os, "geteuid") or os.geteuid() != 0:
        return False
    where = tempfile.mkdtemp()
    try:
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", where],
                                 capture_output=True).returncode == 0
        if mounted:
            subprocess.run(["umount", where], capture_output=True)
        return mounted
    except OSError:
        return False
    finally:
        os.rmdir(where)

if can_mount_tmpfs():
    config.available_features.add("tmpfs-mount")
