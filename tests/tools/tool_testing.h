// Runs the built qvdbf program, as a user would, and collects what it prints.
// The tables it is run on come from TableBuilder.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/table_builder.h"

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

}  // namespace qvtest
