// Temporary files, disk space, processes and cores.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qv::platform {

// $TMPDIR, else "/tmp", with a trailing "/".
std::string TempPath();
// Creates a new empty file "<dir>/<prefix>XXXXXX" atomically with mode 0600
// and returns its name; on failure returns "" and sets *err (errno-mapped code).
std::string MakeTempFile(const std::string& dir, const std::string& prefix, uint16_t* err);
// Free kilobytes of the file system holding `dir` (f_bavail * f_frsize / 1024,
// capped at 2147483647); false when the query fails.
bool DiskFreeKB(const std::string& dir, int32_t* kb);
// Makes DiskFreeKB answer `kb` for every directory (a full disk, for tests);
// nullopt asks the file system again.
void SetDiskFreeOverride(std::optional<int32_t> kb);
// This process's number, and whether a process of that number still runs
// (tells stale work files of a killed program from those of a running one).
int32_t ProcessId();
bool ProcessAlive(int32_t pid);
// The cores this process may run on (its CPU affinity, which `taskset` or a
// container narrows), at least 1; every core of the machine when the
// system does not say.
int UsableCores();
// The machine's memory in bytes (0 when the system does not say).
uint64_t PhysicalMemory();
// The kilobytes in `blocks` blocks of `block_size` bytes, capped as above.
int32_t FreeKilobytes(uint64_t blocks, uint64_t block_size);

}  // namespace qv::platform
