// The commands of the qvdbf tool and the helpers they share. Each command
// lives in its own cmd_<name>.cpp, is declared here, and has one line in the
// command table of main.cpp.
//
// Exit statuses: 0 done; 1 the command failed (an engine error, a file that
// cannot be read or written); 2 wrong usage, or a value an --strict import
// would have changed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {
struct DbfFile;
struct WorkArea;
}  // namespace qv

namespace qvdbf {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// A command receives the arguments after its name and answers the exit code.
using CommandProc = int (*)(const std::vector<std::string>& args);

struct Command {
  const char* name;
  CommandProc run;
  const char* synopsis;  // the arguments after "qvdbf ", as usage lines show them
  const char* summary;   // what the command does, one line
  const char* options;   // one line per option, "  --opt ARG  what it does\n"; may be ""
};

// Opens a table into the current work area through the structured USE
// entry, shared and for reading only, so that it works on tables another
// program has open. The name goes to the file system as the bytes given.
// False when it cannot be opened (the engine error has been raised as
// EQuorvinError and main prints it; an empty name is a usage error).
bool OpenTableForReading(const std::string& name, bool exclusive = false);

// The names of the companion files (memo file, production index) that the
// table's header asks for and that are not there, joined by " and "; empty
// when none is missing or the table cannot be read.
std::string MissingCompanions(const std::string& name);

// Prints the engine's full error text (caption line, then the context
// message) to standard error; an expression that did not compile because of
// a name it does not know is told by that name instead.
void PrintEngineError(const std::string& text);
// After an expression did not compile: a message naming the field or
// function in it that is not known; "" when every name is known.
std::string NamedExpressionError();

// Engine text (ANSI) to the terminal (UTF-8), and back. File names are bytes
// and are never converted.
std::string ToTerminal(const std::string& ansi);
std::string FromTerminal(const std::string& utf8);
// The same, counting in *lost the characters the engine's page lacks (each
// became "?").
std::string FromTerminal(const std::string& utf8, size_t* lost);

class Output;
// Prints the current record of the area as `list` does: number, deletion
// mark and fields separated by tabs, then the end of the line; texts without
// the blanks that pad them unless `pad`; `raw` gives the stored text, `iso`
// dates as YYYY-MM-DD. `slots`: SlotOffsets of the area's table, worked out
// once by a command that prints many records (nullptr: worked out here).
void PrintRecord(Output& out, const qv::WorkArea& wa, bool raw, bool iso = false, bool pad = false,
                 const std::vector<size_t>* slots = nullptr);
// Where the slot of each field starts in the record image of the table
// (recimage.h), in the order of the fields.
std::vector<size_t> SlotOffsets(const qv::DbfFile& t);

// Says on standard error that the output could not be written; exit code 1.
int OutputFailed();

// Prints "qvdbf COMMAND: " + message and the command's usage line to
// standard error and answers exit status 2.
int UsageError(const std::string& message);

// How dates are shown: --date-format CODE|NAME, --century, --iso.
struct DateOptions {
  int format = -1;  // -1: the user's locale
  bool century = false;
  bool iso = false;  // YYYY-MM-DD, whatever the format
};
// Takes the date option at args[*i] (and its value); false when args[*i]
// is no date option. A bad value sets *problem.
bool TakeDateOption(const std::vector<std::string>& args, size_t* i, DateOptions* o,
                    std::string* problem);
// Sets the engine's date layout from the options.
void ApplyDateOptions(const DateOptions& o);
// Whether the stored text of a date field is an empty date: blanks, zeros
// ("00000000") or NUL bytes only.
bool BlankDateText(std::string_view stored);
// The eight stored characters YYYYMMDD as YYYY-MM-DD; an empty date gives "".
std::string IsoDate(const std::string& dtos);
// The help lines of the date options, shared by the commands that show dates.
extern const char* const kDateOptionHelp;

// A one-character option (--sep, --quote): the character, "tab" or "\t" for
// a tab; with `may_be_none` also "none" or "" for no character ('\0').
// False with the problem in *error.
bool CharacterOption(const std::string& option, const std::string& value, bool may_be_none,
                     char* out, std::string* error);

// An argument that is no option the command knows: an unknown option, the
// table (the first plain argument, into *table; *have_table tells whether
// it came) or a second table. The usage problem, empty when it was the table.
std::string TakeTableArgument(const std::string& arg, std::string* table, bool* have_table);

// The arguments of a command that takes one table and nothing else (info,
// fields, tags, check, reindex, repair, pack, zap): the usage problem, empty
// when they are exactly one table.
std::string OnlyTableArgument(const std::vector<std::string>& args);

// Opens the production index of the current area without reporting a
// failure: true when it opened; otherwise *why (when given) says why, on one
// line. The error state is clear afterwards either way.
bool OpenProductionIndexQuietly(std::string* why = nullptr);

// Installs the --for condition as the filter of the current area; an empty
// text installs nothing. Answers the exit status (0 when installed).
int ApplyForCondition(const std::string& for_expr);

// The commands.
int CmdInfo(const std::vector<std::string>& args);
int CmdList(const std::vector<std::string>& args);
int CmdMemo(const std::vector<std::string>& args);
int CmdCreateImport(const std::vector<std::string>& args);
int CmdImport(const std::vector<std::string>& args);
int CmdFields(const std::vector<std::string>& args);
int CmdEval(const std::vector<std::string>& args);
int CmdExport(const std::vector<std::string>& args);
int CmdLocate(const std::vector<std::string>& args);
int CmdRepair(const std::vector<std::string>& args);

int CmdCheck(const std::vector<std::string>& args);
int CmdReindex(const std::vector<std::string>& args);

// What the file says of the header's record count (repair, check and the
// warning of the reading commands).
struct RecordCountFacts {
  int64_t counted = 0;      // the header's count
  int64_t held = 0;         // complete records the file holds after the header
  uint64_t size = 0;        // of the file
  uint64_t counted_end = 0;  // where the counted records end
  // The end marker right after the counted records: the count is right,
  // whatever follows (a file written in whole sectors).
  bool marker_after_counted = false;
  int64_t field_bytes = 0;  // the deletion flag and the fields
  bool fields_agree = true;  // the header's record length is field_bytes
};
// The facts of an open table file; the code of a failed read, else 0.
uint16_t ReadRecordCountFacts(const qv::DbfFile& t, RecordCountFacts* facts);
// The record count the header holds (the area's may have been refreshed
// from the file size).
int64_t HeaderRecordCount(const qv::DbfFile& t);

// When the table just opened holds more complete records than its header
// counts (a program ended before it wrote the count), says so on standard
// error, naming `qvdbf repair`. Nothing is said while another program holds
// the append lock: it is appending right now. `name` is the table as the
// user named it.
void WarnAboutRecordCount(const std::string& name);
// The same for a table file opened on its own.
void WarnAboutRecordCount(const qv::DbfFile& t, const std::string& name);
int CmdIndex(const std::vector<std::string>& args);
int CmdTags(const std::vector<std::string>& args);
int CmdSeek(const std::vector<std::string>& args);
int CmdAppend(const std::vector<std::string>& args);
int CmdReplace(const std::vector<std::string>& args);
int CmdDelete(const std::vector<std::string>& args);
int CmdRecall(const std::vector<std::string>& args);
int CmdCreate(const std::vector<std::string>& args);
int CmdPack(const std::vector<std::string>& args);
int CmdZap(const std::vector<std::string>& args);
int CmdAlter(const std::vector<std::string>& args);

// The production index, opened (in natural order) when the table's header
// says it has one.
void OpenProductionIndex();
// --order TAG: makes TAG the controlling tag, opening the production index
// when it is not open yet. Answers 0, or the exit status when that cannot
// be done (reported).
int SelectOrder(const std::string& tag);
// What info shows of the index file `mdx`: its name and its tags.
void PrintIndexInfo(const std::string& mdx);

// A scan in a tag's order of a shared table counts itself in as a reader of
// the index once per batch of moves instead of at every move: the semaphore
// file is written twice a batch, not twice a record, and a writer that
// waits gets its turn between two batches. A batch ends after a few hundred
// moves, a few milliseconds, or before the output is written out (a pipe
// that blocks must not keep the writers waiting). In natural order, or in an
// exclusive table, it does nothing.
class ReadBatches {
 public:
  explicit ReadBatches(Output& out);
  ~ReadBatches();
  ReadBatches(const ReadBatches&) = delete;
  ReadBatches& operator=(const ReadBatches&) = delete;
  // After each move.
  void Moved();
  // Ends the batch now; the next move begins another.
  void Close();

 private:
  void Open();
  Output& out_;
  bool held_ = false;
  bool wanted_ = false;
  int moves_ = 0;
  uint32_t since_ = 0;
};

// The code-page options (text_options.cpp): --codepage P of every command
// and, when the command takes it, --encoding E are taken out of the
// arguments (false and a message for a wrong value) and applied once the
// engine has started.
extern const char* const kCodePageOptionHelp;
extern const char* const kEncodingOptionHelp;
bool TakeTextOptions(std::vector<std::string>* args, bool takes_encoding, std::string* problem);
void ApplyTextOptions();

}  // namespace qvdbf
