// File-name rules: case-insensitive resolution of existing names, companion
// names, absolute paths and directory search.
#include "engine/platform/paths.h"

#include <dirent.h>
#include <errno.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/platform/codepage.h"
#include "engine/platform/files.h"

namespace qv::platform {

namespace {

// lstat looks at the name itself, so a symbolic link with a missing target still exists here. Any
// failure of the call counts as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (CharUpper(a[i]) != CharUpper(b[i])) return false;
  return true;
}

// The one entry of `dir` whose name equals `name` without regard to case;
// empty when there is none or more than one.
std::string UniqueCaseMatch(const std::string& dir, const std::string& name) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  // A folder that cannot be opened looks the same as one without a match.
  if (!d) return {};
  std::string found;
  int matches = 0;
  while (struct dirent* e = readdir(d)) {
    std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    if (SameIgnoringCase(entry, name)) {
      found = entry;
      ++matches;
    }
  }
  closedir(d);
  // With both "Data.dbf" and "DATA.DBF" present, "data.dbf" matches neither, so the result never
  // depends on the order readdir happens to use.
  return matches == 1 ? found : std::string();
}

}  // namespace

// An exact name wins over names differing in case. When nothing matches, the path comes back as
// given, so callers need no separate failure case.
std::string ResolveExistingName(const std::string& path) {
  if (path.empty() || IsMemoryPath(path) || Exists(path)) return path;
  // Only the last name is looked up without regard to case; the folders
  // must exist as written, so that "Data/" and "data/" stay two folders.
  const size_t slash = path.rfind('/');
  // Keeps the trailing slash, so that dir + match needs no separator: "Data/cust.dbf" with an
  // entry "CUST.DBF" gives "Data/CUST.DBF".
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return path;
  const std::string match = UniqueCaseMatch(dir.empty() ? "." : dir, last);
  return match.empty() ? path : dir + match;
}

PathKind KindOfPath(const std::string& path) {
  if (IsMemoryPath(path)) return FileExists(path) ? PathKind::kFile : PathKind::kMissing;
  struct stat st;
  // stat follows links: a link to a regular file is kFile, and one whose target is gone is
  // kMissing.
  if (path.empty() || stat(path.c_str(), &st) != 0) return PathKind::kMissing;
  if (S_ISREG(st.st_mode)) return PathKind::kFile;
  if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
  return PathKind::kOther;
}

// "data/CUST.DBF" with ".fpt" gives "data/CUST.FPT", and "CUST.dbf" gives "CUST.fpt".
std::string CompanionName(const std::string& table, const std::string& ext) {
  size_t slash = table.rfind('/');
  size_t base_start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = table.rfind('.');
  // A dot in a folder name is no extension: in "my.dir/table" the dot is at 2 but the base name
  // starts at 7.
  bool has_ext = dot != std::string::npos && dot >= base_start;
  std::string stem = has_ext ? table.substr(0, dot) : table;
  // The case of the table's extension decides; a table without extension
  // goes by the case of its base name.
  std::string model = has_ext ? table.substr(dot + 1) : table.substr(base_start);
  bool has_lower = false;
  bool has_letter = false;
  for (char c : model) {
    if (IsCharAlpha(c)) {
      has_letter = true;
      if (CharUpper(c) != c) has_lower = true;
    }
  }
  // A mixed-case model, or one without letters such as "001", gives a lower-case extension.
  bool upper = has_letter && !has_lower;
  std::string e = ext;
  if (!e.empty() && e[0] == '.') e.erase(0, 1);
  for (char& c : e) c = upper ? CharUpper(c) : CharLower(c);
  return stem + "." + e;
}

std::string CurrentDirectory() {
  std::string buf(4096, '\0');
  // ERANGE means the buffer is too small, so it doubles from 4096 to 8192 and so on; other errors,
  // such as a removed directory, end the loop with ".".
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return ".";
    buf.resize(buf.size() * 2);
  }
  buf.resize(buf.find('\0'));
  return buf;
}

// Works on the text alone and resolves no links: "/a/./b//../c/" keeps a, drops b at "..", adds c
// and gives "/a/c/".
std::string AbsolutePath(const std::string& name) {
  std::string full = !name.empty() && name[0] == '/' ? name : CurrentDirectory() + "/" + name;
  std::vector<std::string> parts;
  size_t pos = 0;
  // The last part sets pos to size + 1, which ends the loop; an empty part after a final slash is
  // simply dropped.
  while (pos <= full.size()) {
    size_t next = full.find('/', pos);
    if (next == std::string::npos) next = full.size();
    std::string part = full.substr(pos, next - pos);
    if (part == "..") {
      // At the root, ".." has nothing to remove and is ignored.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = next + 1;
  }
  std::string out;
  for (const std::string& p : parts) {
    out += '/';
    out += p;
  }
  if (out.empty()) out.push_back('/');
  // A trailing slash in the name is kept, but the root is not doubled.
  if (!name.empty() && name.back() == '/' && out != "/") out += "/";
  return out;
}

// Follows links to the target's time; on failure *nanoseconds is left untouched.
bool ModificationTime(const std::string& path, int64_t* nanoseconds) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *nanoseconds = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

// Clears earlier results first, even when the search then fails. An existing folder without a
// match gives kNoMoreFiles and an empty list.
uint16_t FindFiles(const std::string& dir, const std::string& mask, std::vector<DirEntry>* out) {
  out->clear();
  std::string d = dir.empty() ? "." : dir;
  DIR* h = opendir(d.c_str());
  if (!h) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return kPathNotFound;
    return ErrorCodeFromErrno(err);
  }
  // "*.*" means every name, with or without an extension, as it always has.
  std::string pattern = mask.empty() || mask == "*.*" ? "*" : mask;
  while (struct dirent* e = readdir(h)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // Without FNM_PERIOD, "*" also matches names that start with a dot; they are listed and marked
    // hidden.
    if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
    DirEntry entry;
    entry.name = name;
    entry.hidden = name[0] == '.';
    struct stat st;
    std::string full = d + (d.back() == '/' ? "" : "/") + name;
    // lstat describes the entry itself, the stat below what it leads to. A link to a folder thus
    // has both is_link and is_dir set.
    if (lstat(full.c_str(), &st) == 0) {
      entry.is_link = S_ISLNK(st.st_mode);
      entry.own = st.st_uid == geteuid();
    }
    // When the target is gone this fails, and the entry is still listed, without a type or size
    // from the disk.
    if (stat(full.c_str(), &st) == 0) {
      entry.is_dir = S_ISDIR(st.st_mode);
      entry.size = static_cast<uint64_t>(st.st_size);
    }
    out->push_back(std::move(entry));
  }
  closedir(h);
  return out->empty() ? kNoMoreFiles : kOk;
}

}  // namespace qv::platform
