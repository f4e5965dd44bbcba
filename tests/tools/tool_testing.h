// Runs the built qvdbf program, as a user would, and collects what it prints.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace qvtest {

struct ToolRun {
  int status = -1;
  std::string out;  // standard output and standard error together
};

// A fixed locale: C dates (MM/dd/yy) and the code pages 1252 and 437.
inline ToolRun Qvdbf(const std::string& args) {
  std::string command = "LC_ALL=C " + std::string(QVDBF_PATH) + " " + args + " 2>&1";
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

}  // namespace qvtest
