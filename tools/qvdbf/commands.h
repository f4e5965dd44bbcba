// The commands of the qvdbf tool and the helpers they share. Each command
// lives in its own cmd_<name>.cpp, is declared here, and has one line in the
// command table of main.cpp.
#pragma once

#include <string>
#include <vector>

namespace qv {
struct WorkArea;
}

namespace qvdbf {

// A command receives the arguments after its name and answers the exit code.
using CommandProc = int (*)(const std::vector<std::string>& args);

struct Command {
  const char* name;
  CommandProc run;
  const char* help;  // usage line(s) shown by --help
};

// Opens a table into the current work area through USE, shared and for
// reading only, so that it works on tables another program has open. The
// name comes from the command line (UTF-8). False when it cannot be opened
// (the engine error has been raised as EQuorvinError and main prints it).
bool OpenTableForReading(const std::string& utf8_name);

// Engine text (ANSI) to the terminal (UTF-8), and back.
std::string ToTerminal(const std::string& ansi);
std::string FromTerminal(const std::string& utf8);

class Output;
// Prints the current record of the area as `list` does: number, deletion
// mark and fields separated by tabs, then the end of the line; `raw` gives
// the stored text.
void PrintRecord(Output& out, const qv::WorkArea& wa, bool raw);

// Says on standard error that the output could not be written; exit code 1.
int OutputFailed();

// Prints "qvdbf: " + message to standard error and answers exit code 2.
int UsageError(const std::string& message);

// The commands.
int CmdInfo(const std::vector<std::string>& args);
int CmdList(const std::vector<std::string>& args);
int CmdMemo(const std::vector<std::string>& args);
int CmdCreateImport(const std::vector<std::string>& args);
int CmdImport(const std::vector<std::string>& args);
int CmdFields(const std::vector<std::string>& args);
int CmdEval(const std::vector<std::string>& args);
int CmdLocate(const std::vector<std::string>& args);

}  // namespace qvdbf
