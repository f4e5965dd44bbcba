// qvdbf: the command-line tool over the engine. Each command lives in its own
// cmd_<name>.cpp and is listed once in QVDBF_COMMANDS below.
#include <cstdio>
#include <string>
#include <vector>

#include "components/engine.h"
#include "engine/services/errors.h"

namespace qvdbf {

using Args = std::vector<std::string>;

// One line per command: name, argument synopsis, what it does.
#define QVDBF_COMMANDS(X)                                      \
  X(info, "TABLE.DBF", "header, layout and fields of a table") \
  X(list, "TABLE.DBF [--raw]",                                 \
    "one line per record, tab-separated; --raw "               \
    "gives the stored text of each field")

#define QVDBF_DECLARE(name, synopsis, help) int Cmd_##name(const Args& args);
QVDBF_COMMANDS(QVDBF_DECLARE)
#undef QVDBF_DECLARE

struct Command {
  const char* name;
  const char* synopsis;
  const char* help;
  int (*run)(const Args&);
};

#define QVDBF_ENTRY(name, synopsis, help) {#name, synopsis, help, &Cmd_##name},
const Command kCommands[] = {QVDBF_COMMANDS(QVDBF_ENTRY)};
#undef QVDBF_ENTRY

void PrintHelp(std::FILE* out) {
  std::fprintf(out, "usage: qvdbf COMMAND [ARGS]\n\ncommands:\n");
  for (const Command& c : kCommands) {
    std::fprintf(out, "  %s %s\n      %s\n", c.name, c.synopsis, c.help);
  }
  std::fprintf(out, "\nWithout a command, qvdbf runs \"import\" when it is available.\n");
}

const Command* Find(const std::string& name) {
  for (const Command& c : kCommands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

}  // namespace qvdbf

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  if (!words.empty() && (words[0] == "--help" || words[0] == "-h" || words[0] == "help")) {
    qvdbf::PrintHelp(stdout);
    return 0;
  }
  const qvdbf::Command* command = nullptr;
  if (words.empty()) {
    command = qvdbf::Find("import");
  } else {
    command = qvdbf::Find(words[0]);
    words.erase(words.begin());
  }
  if (command == nullptr) {
    qvdbf::PrintHelp(stderr);
    return 2;
  }
  // Engine errors are reported by the commands themselves (with the full
  // error text on standard error), never by the halt box.
  qv::EngineStart();
  qv::SetHandleErrorsAtOnce(false);
  int rc = command->run(words);
  qv::EngineShutdown();
  return rc;
}
