// File names and files: splitting and extending names, existence, temporary
// names, erasing by mask, free disk space. "/" separates directories.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/platform/paths.h"

namespace qv {

// Full path of a name against the current directory.
std::string ExpandName(const std::string& name);
// Directory (with its trailing "/" when not empty), name (at most 64
// characters) and extension (with its dot, at most 64 characters).
void SplitName(const std::string& path, std::string& dir, std::string& name, std::string& ext);
// The name unchanged when it has an extension; otherwise directory + name
// without trailing blanks + "." + ext.
std::string DefaultExt(const std::string& name, const std::string& ext);
// As DefaultExt, but the added extension takes the case of the name, as
// companion files do: "newone" + "DBF" -> "newone.dbf", "CUST" -> "CUST.DBF".
std::string DefaultExtInCase(const std::string& name, const std::string& ext);
// The extension replaced by "." + ext (ext cut to 64 characters).
std::string ForceExt(const std::string& name, const std::string& ext);
// The extension removed.
std::string StripExt(const std::string& name);

// Whether a file (not a directory; hidden ones included) of that name exists.
// An existing file is found without regard to case when the exact name is
// absent.
bool FileExists(const std::string& name);

// Creates a new empty temporary file "QVP..." in the system's temporary
// directory and answers its name; "" (error reported) on failure.
std::string UniqueFilename();

// Erases one file, or every file (not hidden, not directories) matching a
// mask with "*" or "?". See filenames.cpp for the error rules.
void EraseFiles(const std::string& name);
struct FileNameState {
  // The entries that the last EraseFiles could not erase.
  std::vector<platform::DirEntry> EraseFailures;
};
inline FileNameState& FileNames() {
  return EngineState<FileNameState, EnginePart::kFileNames>();
}

// Free kilobytes on the file system of the directory (the current one when
// empty); 2147483647 when the query fails.
int32_t DiskFreeKB(const std::string& path);
// Drive-number form: 0 is the current directory's file system; there are no
// drive letters here, so every other number means the root file system.
int32_t DiskFreeKB(int drive);

}  // namespace qv
