// Parse-table generator for the expression language.
//
//   lalrgen DIR              writes DIR/uyactabl.h and DIR/uyactabl.cpp
//   lalrgen --check DIR      exits 1 when the files in DIR differ from a fresh build
//   lalrgen --cross-check N  runs N random sentences through the tables and the grammar
//
// Every mode fails (exit 2) when the grammar has a conflict that precedence
// does not resolve.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/lalrgen/lalr.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: lalrgen DIR | --check DIR | --cross-check N\n";
    return 64;
  }
  const auto& grammar = lalrgen::ExpressionGrammar();
  lalrgen::Tables tables = lalrgen::BuildTables(grammar);
  if (!tables.conflicts.empty()) {
    for (const auto& c : tables.conflicts) std::cerr << "conflict: " << c << "\n";
    return 2;
  }
  std::string mode = argv[1];
  if (mode == "--cross-check") {
    int rounds = argc > 2 ? std::atoi(argv[2]) : 20000;
    std::string report;
    int bad = lalrgen::CrossCheck(grammar, tables, rounds, 12345u, &report);
    std::cerr << report << "\n";
    std::cout << rounds << " sentences, " << bad << " disagreements\n";
    return bad ? 1 : 0;
  }
  bool check = mode == "--check";
  if (check && argc < 3) return 64;
  std::string dir = check ? argv[2] : argv[1];
  const std::string header = lalrgen::EmitHeader(tables), source = lalrgen::EmitSource(tables);
  if (check) {
    bool same =
        ReadFile(dir + "/uyactabl.h") == header && ReadFile(dir + "/uyactabl.cpp") == source;
    if (!same) std::cerr << "parse tables in " << dir << " are out of date\n";
    return same ? 0 : 1;
  }
  if (!WriteFile(dir + "/uyactabl.h", header) || !WriteFile(dir + "/uyactabl.cpp", source)) {
    std::cerr << "cannot write " << dir << "\n";
    return 1;
  }
  std::cout << tables.state_index.size() << " states, " << tables.rule_length.size()
            << " rules, start " << tables.start_state << ", at most " << tables.max_shifts
            << " shifts in one state\n";
  return 0;
}
