// qvdbf: looks into DBF tables from the command line.
//
//   qvdbf COMMAND [ARGUMENTS]     run a command (see --help)
//
// Engine errors end the program with the error text on standard error and
// exit code 1; wrong usage with exit code 2.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "components/engine.h"
#include "engine/platform/codepage.h"
#include "engine/services/errors.h"
#include "engine/table/workarea.h"
#include "tools/qvdbf/commands.h"

namespace qvdbf {

namespace {

// One line per command; a new command adds its line here.
const Command kCommands[] = {
    {"info", CmdInfo, "info TABLE\n      layout, version, date, counts, lengths, flags and fields"},
    {"list", CmdList,
     "list TABLE [--limit N] [--raw] [--for EXPR] [--date-format CODE] [--century]\n"
     "      one line per record: number, deletion mark, fields (tab-separated)"},
    {"memo", CmdMemo, "memo TABLE RECNO FIELD [--raw]\n      the whole text of one memo"},
    {"create-import", CmdCreateImport, "create-import DEFS DATA TABLE [--sep C] [--quote Q]"},
    {"import", CmdImport, "import TABLE DATAFILE [--sep C] [--quote C|none]"},
    {"fields", CmdFields, "fields TABLE\n      the field definition lines of TABLE"},
    {"eval", CmdEval, "eval TABLE EXPR [--limit N]\n      the value of EXPR for every record"},
    {"locate", CmdLocate,
     "locate TABLE FIELD[;FIELD...] VALUE... [--nocase] [--partial] [--contained] [--all] [--raw]\n"
     "      the first record (or every record) whose field holds the value; exit 1 when none"},
};

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: qvdbf COMMAND [ARGUMENTS]\n       qvdbf --help\ncommands:\n");
  for (const Command& c : kCommands) std::fprintf(out, "  %s\n", c.help);
}

// The engine's full error text (caption line, then the context message) for
// the terminal.
void PrintEngineError(const std::string& text) {
  std::string t = text;
  for (size_t at; (at = t.find('\r')) != std::string::npos;) t.erase(at, 1);
  std::fprintf(stderr, "qvdbf: %s\n", ToTerminal(t).c_str());
}

}  // namespace

std::string ToTerminal(const std::string& ansi) {
  return qv::platform::AnsiToUtf8(ansi);
}

std::string FromTerminal(const std::string& utf8) {
  return qv::platform::Utf8ToAnsi(utf8);
}

int OutputFailed() {
  std::fprintf(stderr, "qvdbf: the output could not be written\n");
  return 1;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "qvdbf: %s\n", message.c_str());
  return 2;
}

bool OpenTableForReading(const std::string& utf8_name) {
  // Read-only access that lets every other program in (deny none).
  qv::OpenModeOverride = 0x40;
  qv::USE(FromTerminal(utf8_name));
  return qv::ErrorCode == 0 && qv::CurrentWorkArea() != nullptr;
}

}  // namespace qvdbf

int main(int argc, char** argv) {
  using namespace qvdbf;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    PrintUsage(stderr);
    return 2;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintUsage(stdout);
    return 0;
  }
  const Command* command = nullptr;
  for (const Command& c : kCommands) {
    if (args[0] == c.name) command = &c;
  }
  if (command == nullptr) {
    PrintUsage(stderr);
    return UsageError("unknown command: " + args[0]);
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  for (const std::string& a : rest) {
    if (a == "--help" || a == "-h") {
      std::printf("usage: qvdbf %s\n", command->help);
      return 0;
    }
  }

  qv::EngineStart();
  // Every reported engine error becomes an exception that ends the command.
  qv::SetHandleErrorsAtOnce(true);
  qv::SetRaiseOnError(true);
  int code = 0;
  try {
    code = command->run(rest);
    if (code == 0 && qv::ErrorCode != 0) {
      PrintEngineError(qv::ErrorText(qv::ErrorCode) + "\n" + qv::TakeErrorMessage());
      code = 1;
    }
  } catch (const qv::EQuorvinError& e) {
    PrintEngineError(e.what());
    code = 1;
  }
  try {
    qv::EngineShutdown();
  } catch (const qv::EQuorvinError& e) {
    PrintEngineError(e.what());
    if (code == 0) code = 1;
  }
  std::fflush(stdout);
  return code;
}
