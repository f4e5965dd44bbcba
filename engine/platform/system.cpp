// Temporary files, free disk space, processes and cores.
#include "engine/platform/system.h"

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "engine/core/engine.h"
#include "engine/platform/files.h"

namespace qv::platform {

int32_t ProcessId() {
  return static_cast<int32_t>(getpid());
}

bool ProcessAlive(int32_t pid) {
  // kill reads 0 and negative numbers as process groups, so they are ruled out first. Signal 0
  // below sends nothing and only tests for existence.
  if (pid <= 0) return false;
  // EPERM: it runs, under another user.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  // Reached when the affinity call fails; hardware_concurrency may itself answer 0 for unknown.
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

uint64_t PhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  // sysconf answers -1 for a value it cannot give; the casts below would turn that into a huge
  // count.
  if (pages <= 0 || page <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
}

std::string TempPath() {
  const char* dir = getenv("TMPDIR");
  // An empty TMPDIR counts as unset, which also gives back() a character to read.
  std::string path = dir && *dir ? dir : "/tmp";
  if (path.back() != '/') path += '/';
  return path;
}

std::string MakeTempFile(const std::string& dir, const std::string& prefix, uint16_t* err) {
  if (err) *err = kOk;
  std::string name = dir.empty() ? TempPath() : dir;
  if (name.back() != '/') name += '/';
  name += prefix;
  name += "XXXXXX";
  // mkstemp writes the chosen letters over the six X in place, so it needs a writable,
  // null-terminated copy.
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  int fd = mkstemp(buf.data());
  if (fd < 0) {
    int e = errno;
    // The file is yet to be created, so ENOENT points to the directory.
    if (err) *err = e == ENOENT ? uint16_t{kPathNotFound} : ErrorCodeFromErrno(e);
    return {};
  }
  // mkstemp already creates the file for the owner only; say so explicitly
  // so that no umask or library default can widen it.
  fchmod(fd, S_IRUSR | S_IWUSR);
  ::close(fd);
  return std::string(buf.data());
}

namespace {
// The disk-space seam of the current engine.
struct SystemSeamState {
  std::optional<int32_t> disk_free_override;
};
SystemSeamState& SystemSeams() {
  return EngineState<SystemSeamState, EnginePart::kSystem>();
}
}  // namespace

void SetDiskFreeOverride(std::optional<int32_t> kb) {
  SystemSeams().disk_free_override = kb;
}

bool DiskFreeKB(const std::string& dir, int32_t* kb) {
  // The override wins before the directory is looked at, so even a missing one succeeds.
  if (SystemSeams().disk_free_override) {
    *kb = *SystemSeams().disk_free_override;
    return true;
  }
  struct statvfs sv;
  if (statvfs(dir.empty() ? "." : dir.c_str(), &sv) != 0) return false;
  *kb = FreeKilobytes(sv.f_bavail, sv.f_frsize);
  return true;
}

int32_t FreeKilobytes(uint64_t blocks, uint64_t block_size) {
  // The product of two 64-bit numbers may need 128 bits. Multiplying before dividing keeps small
  // blocks right: 3 blocks of 512 bytes give 1.
  unsigned __int128 k = static_cast<unsigned __int128>(blocks) * block_size / 1024;
  return k > 2147483647u ? 2147483647 : static_cast<int32_t>(k);
}

}  // namespace qv::platform
