// The rows of the index benchmarks, the same for this engine and for
// SQLite: names in no particular order (with repeats), amounts with two
// decimals, dates over eighty years; and the clock and memory readings.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace bench {

inline int RecordsFromEnv(int fallback) {
  const char* n = std::getenv("QV_BENCH_RECORDS");
  return n != nullptr ? std::atoi(n) : fallback;
}

inline std::string RowName(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "N%08u", static_cast<unsigned>((i * 2654435761u) % 900000007u));
  return buf;
}
inline double RowAmount(int i) {
  return static_cast<double>((i * 7919) % 1000003) / 100.0 - 2000.0;
}
inline std::string RowBorn(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", 1940 + (i * 13) % 80, 1 + (i * 7) % 12,
                1 + (i * 11) % 28);
  return buf;
}

inline double MsSince(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
}

// The resident memory of the process in KB.
inline long RssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

}  // namespace bench
