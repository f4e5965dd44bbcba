// Runs the built qvdbf program, as a user would, and collects what it prints.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/services/coding.h"
namespace qvtest {

struct ToolRun {
  int status = -1;
  std::string out;  // standard output and standard error together
};

// Runs a shell command line and collects what it prints on standard output
// (and on standard error, when the line sends it there).
inline ToolRun RunShell(const std::string& command) {
  ToolRun r;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A fixed locale: C dates (MM/dd/yy) and the code pages 1252 and 437.
inline ToolRun Qvdbf(const std::string& args) {
  return RunShell("LC_ALL=C " + std::string(QVDBF_PATH) + " " + args + " 2>&1");
}

struct ToolOutput {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// As Qvdbf, with standard output and standard error kept apart. `runner`
// goes before the program (e.g. "timeout 60 " to bound a run).
inline ToolOutput QvdbfApart(const std::string& args, const std::string& runner = "") {
  char err_name[] = "/tmp/qvdbf-stderr.XXXXXX";
  int fd = mkstemp(err_name);
  ToolOutput r;
  if (fd < 0) return r;
  close(fd);
  std::string command =
      "LC_ALL=C " + runner + std::string(QVDBF_PATH) + " " + args + " 2>" + std::string(err_name);
  FILE* p = popen(command.c_str(), "r");
  if (p != nullptr) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  if (FILE* e = fopen(err_name, "rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, e)) > 0) r.err.append(buf, n);
    fclose(e);
  }
  unlink(err_name);
  return r;
}

struct FieldSpec {
  const char* name;
  char type;
  uint8_t length;
  uint8_t decimals;
};

// A dBASE III table written byte by byte, last updated 5 January 2024: the
// header, one descriptor per field, the terminator, the records as given
// (each starting with its deletion mark) and the end-of-file marker.
inline std::vector<uint8_t> DbaseThreeTable(const std::vector<FieldSpec>& fields,
                                            const std::string& records) {
  const size_t header_length = 32 * (fields.size() + 1) + 1;
  size_t record_length = 1;
  for (const FieldSpec& f : fields) record_length += f.length;
  const size_t count = records.size() / record_length;
  std::vector<uint8_t> b(header_length, 0);
  b[0] = 0x03, b[1] = 124, b[2] = 1, b[3] = 5;
  qv::EncodeFixed32(b.data() + 4, static_cast<uint32_t>(count));
  qv::EncodeFixed16(b.data() + 8, static_cast<uint16_t>(header_length));
  qv::EncodeFixed16(b.data() + 10, static_cast<uint16_t>(record_length));
  for (size_t i = 0; i < fields.size(); ++i) {
    const size_t d = 32 * (i + 1);
    std::memcpy(b.data() + d, fields[i].name, std::strlen(fields[i].name));
    b[d + 11] = static_cast<uint8_t>(fields[i].type);
    b[d + 16] = fields[i].length;
    b[d + 17] = fields[i].decimals;
  }
  b[header_length - 1] = 0x0D;
  b.insert(b.end(), records.begin(), records.end());
  b.push_back(0x1A);
  return b;
}

}  // namespace qvtest
