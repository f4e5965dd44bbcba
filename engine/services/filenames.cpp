#include "engine/services/filenames.h"

#include "engine/platform/files.h"
#include "engine/platform/system.h"
#include "engine/services/errors.h"
#include "engine/services/text.h"

namespace qv {

namespace {

constexpr size_t kNamePartLimit = 64;

struct NameParts {
  std::string dir, name, ext;
};

// Splits without cutting any part: the directory runs to the last "/", the
// extension from the last "." after it.
NameParts Split(const std::string& path) {
  NameParts p;
  size_t slash = path.rfind(platform::kPathSeparator);
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  p.dir = path.substr(0, base);
  size_t dot = path.rfind('.');
  // A dot before base belongs to a directory: "a.b/c" has no extension, while "/x/.cfg" has an
  // empty name and the extension ".cfg".
  if (dot != std::string::npos && dot >= base) {
    p.name = path.substr(base, dot - base);
    p.ext = path.substr(dot);
  } else {
    p.name = path.substr(base);
  }
  return p;
}

bool HasWildcard(const std::string& s) {
  return s.find_first_of("*?") != std::string::npos;
}

// A search mask where only "*" and "?" are wildcards: brackets and
// backslashes of a name match themselves.
std::string SearchMask(const std::string& s) {
  std::string mask;
  for (char c : s) {
    if (c == '[' || c == ']' || c == '\\') mask += '\\';
    mask += c;
  }
  return mask;
}

}  // namespace

std::string ExpandName(const std::string& name) {
  return platform::AbsolutePath(name);
}

void SplitName(const std::string& path, std::string& dir, std::string& name, std::string& ext) {
  NameParts p = Split(path);
  dir = p.dir;
  name = p.name.substr(0, kNamePartLimit);
  ext = p.ext.substr(0, kNamePartLimit);
}

std::string DefaultExt(const std::string& name, const std::string& ext) {
  NameParts p = Split(name);
  // A trailing dot counts as an extension, so "CUST." comes back unchanged.
  if (!p.ext.empty()) return name;
  return p.dir + TrimRight(p.name) + "." + ext;
}

std::string DefaultExtInCase(const std::string& name, const std::string& ext) {
  NameParts p = Split(name);
  if (!p.ext.empty()) return name;
  return platform::CompanionName(p.dir + TrimRight(p.name), ext);
}

std::string ForceExt(const std::string& name, const std::string& ext) {
  NameParts p = Split(name);
  return p.dir + p.name + "." + ext.substr(0, kNamePartLimit);
}

std::string StripExt(const std::string& name) {
  NameParts p = Split(name);
  return p.dir + p.name;
}

bool FileExists(const std::string& name) {
  if (name.empty()) return false;
  NameParts p = Split(platform::ResolveExistingName(name));
  // A name that ends in a directory separator names no file; an empty mask
  // would otherwise match every entry of that directory.
  if (p.name.empty() && p.ext.empty()) return false;
  std::vector<platform::DirEntry> found;
  // Split leaves the directory empty for a bare name, which means the current one.
  std::string dir = p.dir.empty() ? std::string(".") : p.dir;
  if (platform::FindFiles(dir, SearchMask(p.name + p.ext), &found) != 0) return false;
  for (const auto& e : found)
    if (!e.is_dir) return true;
  return false;
}

std::string UniqueFilename() {
  const std::string dir = platform::TempPath();
  uint16_t err = 0;
  std::string made;
  if (!dir.empty() && dir.size() <= 256) {
    made = platform::MakeTempFile(dir, "QVP", &err);
  } else {
    err = platform::kPathNotFound;
  }
  if (made.empty()) {
    // An empty name without a code still has to be reported as a failure, hence the replacement
    // for 0.
    ReportError(err != 0 ? err : static_cast<uint16_t>(platform::kPathNotFound),
                "Error requesting unique file name [UniqueFilename]");
    return "";
  }
  return made;
}

void EraseFiles(const std::string& name) {
  Errors().ErrorCode = 0;
  FileNames().EraseFailures.clear();
  if (!HasWildcard(name)) {
    uint16_t rc = platform::DeleteFile(name);
    if (rc != 0) ReportError(rc, "Error erasing " + name);
    return;
  }
  NameParts p = Split(ExpandName(name));
  std::vector<platform::DirEntry> found;
  Errors().ErrorCode = platform::FindFiles(p.dir, SearchMask(p.name + p.ext), &found);
  // Hidden files and directories are not part of the search: when they are
  // all it found, the search found nothing.
  std::erase_if(found, [](const platform::DirEntry& e) { return e.is_dir || e.hidden; });
  if (Errors().ErrorCode == 0 && found.empty()) Errors().ErrorCode = platform::kNoMoreFiles;
  for (const auto& e : found)
    if (platform::DeleteFile(p.dir + e.name) != 0) FileNames().EraseFailures.push_back(e);
  if (!FileNames().EraseFailures.empty())
    ReportError(platform::kAccessDenied, "Could not erase " +
                                             std::to_string(FileNames().EraseFailures.size()) +
                                             " files like " + name);
}

int32_t DiskFreeKB(const std::string& path) {
  std::string dir = AllTrim(path);
  if (dir.empty()) dir = platform::CurrentDirectory();
  if (dir.back() != platform::kPathSeparator) dir += platform::kPathSeparator;
  int32_t kb = 0;
  // A failed query answers the largest value, so a caller's check for enough room passes.
  if (!platform::DiskFreeKB(dir, &kb)) return 2147483647;
  return kb;
}

int32_t DiskFreeKB(int drive) {
  return DiskFreeKB(drive == 0 ? std::string() : std::string(1, platform::kPathSeparator));
}

}  // namespace qv
