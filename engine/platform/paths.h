// File-name rules of this platform: "/" separates directories; the last name
// of an existing file resolves without regard to case when the exact name is
// absent;
// companion files take their extension in the case of the table's extension.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::platform {

constexpr char kPathSeparator = '/';

// The exact name when it exists; otherwise the unique entry of the same
// directory whose name matches the last name without regard to case;
// otherwise the name unchanged. Folders are never resolved so: they must
// exist as written. Only opening an existing file resolves; creating,
// replacing and deleting use the exact name.
std::string ResolveExistingName(const std::string& path);

// What the exact name (symbolic links followed) is on disk.
enum class PathKind { kMissing, kFile, kDirectory, kOther };
PathKind KindOfPath(const std::string& path);

// `table` with its extension replaced by `ext` (given without dot, any case),
// written in upper case when the table's extension is all upper case and in
// lower case otherwise: "newone.dbf" + "DBT" -> "newone.dbt".
std::string CompanionName(const std::string& table, const std::string& ext);

// When the file (links followed) was last written, in nanoseconds since the
// epoch; false when it cannot be had.
bool ModificationTime(const std::string& path, int64_t* nanoseconds);

std::string CurrentDirectory();
// Absolute form of a name against the current directory, "." and ".." removed.
std::string AbsolutePath(const std::string& name);

struct DirEntry {
  std::string name;  // without directory
  bool is_dir = false;
  bool hidden = false;  // name starts with "."
  bool is_link = false;  // the name is a symbolic link (is_dir and size are its target's)
  bool own = false;      // the name itself belongs to this user
  uint64_t size = 0;
};
// Entries of `dir` whose names match the shell mask (fnmatch, "*" and "?").
// Returns 0, or kFileNotFound / kPathNotFound style codes (18 "no more files"
// when nothing matched).
uint16_t FindFiles(const std::string& dir, const std::string& mask, std::vector<DirEntry>* out);

}  // namespace qv::platform
