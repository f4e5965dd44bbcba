// qvdbf: looks into DBF tables and fills them from the command line.
//
//   qvdbf COMMAND [ARGUMENTS]     run a command
//   qvdbf help [COMMAND]          the commands, or one command and its options
//   qvdbf --version
//
// Exit statuses: see commands.h.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "components/engine.h"
#include "engine/index/index.h"
#include "engine/platform/codepage.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/services/parallel.h"
#include "engine/table/workarea.h"
#include "quorvin/error.h"
#include "tools/qvdbf/commands.h"

namespace qvdbf {

// The names and codes here repeat the table in TakeDateOption, where a name's position is its
// code; the two must change together.
const char* const kDateOptionHelp =
    "  --date-format F  dates in the layout F, by name or code:\n"
    "                   american (0) MM/DD/YY, ansi (1) YY.MM.DD, british (2) DD/MM/YY,\n"
    "                   italian (3) DD-MM-YY, french (4), german (5), spanish (6),\n"
    "                   french-canadian (7), russian (8) DD.MM.YY\n"
    "                   (4 to 8 differ only in the language of month and day names);\n"
    "                   default: the user's locale\n"
    "  --century        four-digit years (DD.MM.YYYY)\n"
    "  --iso            dates as YYYY-MM-DD\n";

namespace {

// A macro rather than a constant, because the compiler joins only literals: the help texts below
// are put together from these pieces and stay plain const char pointers, as Command::options
// needs.
#define QV_IMPORT_OPTIONS                                                                    \
  "  --csv            DATA is CSV (RFC 4180): ',' between fields, fields in double quotes\n" \
  "                   may hold the separator, line breaks and doubled quotes\n"              \
  "  --header         the first line names the columns and is not imported; when every\n"    \
  "                   name is a field's, the columns go to the fields of their names\n"      \
  "  --sep C          the character between fields (default ';', with --csv ','; 'tab')\n"   \
  "  --quote C|none   the character around texts of delimited DATA (default '\"');\n"        \
  "                   none: no quoting\n"                                                    \
  "  --strict         a value that cannot be stored as given is an error (exit status 2)\n"  \
  "                   and nothing is kept: the whole file is checked before anything is\n"   \
  "                   written\n"                                                             \
  "  --decimal-comma  numbers have a decimal comma (12,50) and '.' between thousands\n"      \
  "                   (default: as the user's locale writes them)\n"
// These lines must come last in a help text and start without two blanks. PrintCommandHelp takes
// the first such line as the end of the options and prints it and what follows after the shared
// options.
#define QV_IMPORT_NOTES                                                                 \
  "Every value not stored as given is reported on standard error (the first 20 as\n"    \
  "LINE:FIELD: given 'TEXT', stored 'VALUE' (why), then the count of each kind); the\n" \
  "summary on standard output names the records imported, the lines skipped and the\n"  \
  "values changed.\n"

constexpr const char* kCreateImportHelp = QV_IMPORT_OPTIONS
    "  --replace        replace an existing TABLE (never one another program has "
    "open); the new\n"
    "                   table gets the tags of the old one's production index, built on the\n"
    "                   new records\n"
    "  --no-index       with --replace: the new table gets no index, and the old index goes\n"
    "                   with the old table\n"
    "  --format F       the new table's level: dbase3 (dBASE III memos, .dbt), dbase4\n"
    "                   (dBASE IV memos, .dbt; the default), foxpro (FoxPro memos, .fpt) or\n"
    "                   vfp (Visual FoxPro, .fpt; also the types I, B, Y, T, V, Q, G, W)\n" QV_IMPORT_NOTES;
constexpr const char* kImportHelp = QV_IMPORT_OPTIONS
    "  --wait SECONDS   how long to wait for another program's append lock (default "
    "30)\n" QV_IMPORT_NOTES;

constexpr const char* kVersion = "qvdbf 1.0 (Quorvin xBase engine)";

// One line per command; a new command adds its line here.
const Command kCommands[] = {
    {"info", CmdInfo, "info TABLE",
     "the header: layout, version, date, counts, lengths, flags and fields (names upper case)", ""},
    {"list", CmdList,
     "list TABLE [--limit N] [--raw] [--pad] [--for EXPR] [--order TAG] [--header] "
     "[--exclusive] [DATE OPTIONS]",
     "one line per record: number, deletion mark (*), fields, separated by tabs",
     "  --limit N        at most N records\n"
     "  --raw            each field's stored text, as in the file\n"
     "  --pad            texts with the blanks that pad them to their field's width\n"
     "  --for EXPR       only the records for which the logical expression EXPR holds\n"
     "  --order TAG      in the key order of the index tag TAG\n"
     "  --header         first a line with the field names\n"
     "  --exclusive      the table alone: no other program may open it meanwhile\n"},
    {"memo", CmdMemo, "memo TABLE RECNO FIELD [--raw]",
     "the whole text of the memo of field FIELD (name or number) of record RECNO",
     "  --raw            the stored bytes, with their own line ends and code page\n"
     "A binary memo (B, G, P, W, or one marked binary) is written as its bytes whole.\n"},
    {"create-import", CmdCreateImport,
     "create-import DEFS DATA TABLE [--csv] [--header] [--sep C] [--quote C|none] [--strict] "
     "[--replace [--no-index]] [--format dbase3|dbase4|foxpro|vfp] [--decimal-comma]",
     "creates TABLE from the field definition lines of DEFS and imports the text DATA (a file, a "
     "pipe, or - for standard input); the table gets its name only when complete",
     kCreateImportHelp},
    {"import", CmdImport,
     "import TABLE DATA [--csv] [--header] [--sep C] [--quote C|none] [--strict] "
     "[--decimal-comma] [--wait SECONDS]",
     "appends the records of the text DATA (a file, a pipe, or -) to the existing TABLE",
     kImportHelp},
    {"repair", CmdRepair, "repair TABLE",
     "sets the header's record count from the records the file holds and cuts a torn last "
     "record (the table is taken exclusively; nothing is cut when the record length disagrees "
     "with the fields, and an end marker right after the counted records means the count is "
     "right); puts a memo file or index that a killed create-import left in its work folder "
     "beside its table, unless the one there was written later; then checks the production "
     "index and rebuilds it when the table changed or a tag is not true",
     ""},
    {"check", CmdCheck, "check TABLE",
     "verifies the table and changes nothing: the header's record count against the file, the "
     "memo block numbers against the memo file, and every tag of the production index against "
     "the table (every record once, each key its record's, in order); one line per fault, exit "
     "1 when there is any",
     ""},
    {"reindex", CmdReindex, "reindex TABLE",
     "rebuilds every tag of the production index from its stored definition (the table is "
     "taken exclusively; the new index is made in a work file and renamed, so a failure leaves "
     "the old one)",
     ""},
    {"fields", CmdFields, "fields TABLE",
     "the table's field definition lines (name,type,length,decimals; names in lower case, "
     "as definition files write them)",
     ""},
    {"eval", CmdEval,
     "eval TABLE EXPR [--limit N] [--for EXPR] [--order TAG] [--exclusive] [DATE OPTIONS]",
     "the value of the expression EXPR for every record: record number, tab, value (a count of "
     "days, one date less another, as a whole number)",
     "  --limit N        at most N records\n"
     "  --for EXPR       only the records for which the logical expression EXPR holds\n"
     "  --order TAG      in the key order of the index tag TAG\n"
     "  --exclusive      the table alone: no other program may open it meanwhile\n"},
    {"export", CmdExport,
     "export TABLE [--csv] [--header] [--sep C] [--for EXPR] [--order TAG] [--limit N] [--iso]",
     "the records not marked deleted as text in UTF-8 on standard output, in the form the "
     "import reads (memo fields left out)",
     "  --csv            RFC 4180 CSV (',' between fields, quotes where needed, CR LF);\n"
     "                   without it the delimited form: ';' between fields, texts in quotes\n"
     "  --header         first a line with the field names\n"
     "  --sep C          the character between fields ('tab' for a tab)\n"
     "  --for EXPR       only the records for which the logical expression EXPR holds\n"
     "  --order TAG      in the order of tag TAG of the production index\n"
     "  --limit N        at most N records\n"
     "  --iso            dates as YYYY-MM-DD (the import reads them back)\n"},
    {"locate", CmdLocate,
     "locate TABLE FIELD[;FIELD...] VALUE... [--nocase] [--exact] [--partial] [--contained] "
     "[--all] [--raw] [DATE OPTIONS]",
     "the first record (or every record) whose fields hold the values, each field its own; "
     "exit 1 when none",
     "  --nocase         letters compared without regard to case\n"
     "  --exact          the whole stored text, trailing blanks included (without it the\n"
     "                   text of a field is compared without its trailing blanks)\n"
     "  --partial        the value may be the start of the field's text\n"
     "  --contained      the value may be anywhere in the field's text\n"
     "  --all            every matching record, not only the first\n"
     "  --raw            each field's stored text, as in the file\n"
     "When no record matches, standard error says 'no record with FIELD = VALUE'.\n"},
    {"index", CmdIndex, "index TABLE [TAGDEF...] [--drop TAG...]",
     "adds the tags to the production index TABLE.mdx (a tag of the same name is rebuilt; the "
     "other tags stay), marks the table as indexed and prints each tag with its number of keys; "
     "a TAGDEF is "
     "NAME=KEY[;for=COND][;desc][;unique]",
     "  --drop TAG...    the tags named after it are removed (with the last one, the index)\n"
     "The index is made in a work file that takes the index's name when complete: a build that\n"
     "fails (a key naming no field, a full disk) leaves the old index and the table's mark as\n"
     "they were. An index holds at most 47 tags.\n"},
    {"tags", CmdTags, "tags TABLE",
     "the tags of the production index, two lines each: NAME,DESCENDING,UNIQUE,KEY and the FOR "
     "condition (T or F; an empty line without condition)",
     ""},
    {"seek", CmdSeek, "seek TABLE TAG KEY [--exact] [DATE OPTIONS]",
     "the first record whose key in tag TAG starts with KEY, in list's form; exit 1 when none "
     "(standard error says 'no record with TAG = KEY'; an unknown TAG, which tags there are)",
     "  --exact          the whole key must match (a character key padded with blanks)\n"},
    {"append", CmdAppend, "append TABLE FIELD=VALUE... [--wait S]",
     "appends a record with the values given (the other fields blank), keeping the production "
     "index up to date, and prints its number; shared with other programs. Values as the "
     "import reads them: dates YYYYMMDD, YYYY-MM-DD or in the date format, logicals T/F, Y/N, "
     "yes/no, true/false",
     "  --wait S         wait up to S seconds for another program's lock (default 10)\n"},
    {"replace", CmdReplace, "replace TABLE RECNO FIELD=VALUE... [--wait S]",
     "new values for the fields named in record RECNO, in append's forms; the others keep "
     "their bytes (a memo field takes its text, trailing blanks kept, as a new memo; an empty "
     "text leaves no memo)",
     "  --wait S         wait up to S seconds for another program's lock (default 10)\n"},
    {"delete", CmdDelete, "delete TABLE RECNO [--wait S]", "marks record RECNO as deleted",
     "  --wait S         wait up to S seconds for another program's lock (default 10)\n"},
    {"create", CmdCreate, "create DEFS TABLE [--replace]",
     "creates the empty TABLE from the field definition lines of DEFS (as create-import does "
     "with no data)",
     "  --replace        replace an existing TABLE (never one another program has open)\n"},
    {"pack", CmdPack, "pack TABLE",
     "removes the records marked deleted, keeps in the memo file only the memos of the records "
     "kept (in record order) and rebuilds the production index; prints the records removed and "
     "the sizes before and after",
     "The table is taken exclusively. The new files are made in a work folder beside the table\n"
     "and take the old ones' names when complete: a failure or a kill leaves the old table\n"
     "whole (after a kill between the renames, the next create-import, pack or repair in the\n"
     "folder finishes the move).\n"},
    {"zap", CmdZap, "zap TABLE",
     "removes every record; the header, the memo file's header and the index's tags stay, "
     "empty",
     "The table is taken exclusively; the files are made anew as pack makes them.\n"},
    {"alter", CmdAlter, "alter TABLE DEFS [--rename OLD=NEW...] [--strict] [--drop-tags]",
     "gives TABLE the structure of the definition lines of DEFS (edit what `fields` writes): "
     "fields matched by name, added ones blank, dropped ones gone, values of changed widths and "
     "types converted as the import converts them; deleted marks and memos stay with their "
     "records, the tags are rebuilt",
     "  --rename OLD=NEW the field OLD of the table is the field NEW of DEFS\n"
     "  --strict         a value that would not be kept as it was refuses the whole change\n"
     "                   (exit status 2; the table stays as it was)\n"
     "  --drop-tags      tags whose key names a field that goes are dropped (without it the\n"
     "                   change is refused, naming them)\n"
     "Every value not kept as it was is reported as the import reports it, RECNO:FIELD: given\n"
     "'TEXT', stored 'VALUE' (why). The new files are made in a work folder and take the old\n"
     "ones' names when complete, as pack makes them: a failure or a kill leaves the old table\n"
     "whole.\n"},
    {"recall", CmdRecall, "recall TABLE RECNO [--wait S]",
     "takes the deletion mark off record RECNO",
     "  --wait S         wait up to S seconds for another program's lock (default 10)\n"},
};

// Null until main has recognised the command. UsageError reads it to decide whether it can name a
// command and show its usage line.
const Command* current_command = nullptr;
bool usage_failed = false;  // a usage error was reported: exit status 2

// The synopsis itself is the switch: a command shows the date options in its help exactly when its
// synopsis holds this text letter for letter. The export command lists --iso among its own options
// instead and so does not match.
bool HasDateOptions(const Command& c) {
  return std::strstr(c.synopsis, "[DATE OPTIONS]") != nullptr;
}

// The imports read a data file, whose encoding --encoding names.
bool TakesEncoding(const Command& c) {
  // Matches both "import" and "create-import". Another command with "import" in its name would get
  // --encoding as well.
  return std::strstr(c.name, "import") != nullptr;
}

// The commands whose work is spread over several threads.
bool TakesThreads(const Command& c) {
  // A command missing from this list keeps --threads among its arguments and must deal with it
  // itself, and its help does not mention the option.
  for (const char* name : {"list", "eval", "export", "locate", "import", "create-import", "index",
                           "reindex", "pack", "alter", "repair"})
    if (std::strcmp(c.name, name) == 0) return true;
  return false;
}

const char* const kThreadsOptionHelp =
    "  --threads N      work on N threads (default: every core; 1: on one thread)\n";

// --threads N, taken out of the arguments of the commands that take it.
bool TakeThreadsOption(std::vector<std::string>* args, std::string* problem) {
  // The arguments that stay are collected apart and swapped in only at the end, so a bad value
  // leaves the caller's list as it was.
  std::vector<std::string> kept;
  for (size_t i = 0; i < args->size(); ++i) {
    if ((*args)[i] != "--threads") {
      kept.push_back((*args)[i]);
      continue;
    }
    // With --threads as the last argument there is no value to take; the empty text then fails the
    // check below and the message shows ''.
    const std::string v = i + 1 < args->size() ? (*args)[++i] : std::string();
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    // The number must fill the whole argument: "4x" stops at the x and is refused. A number too
    // big for a long comes back from strtol as the largest long, which the upper limit refuses.
    if (v.empty() || *end != '\0' || n < 1 || n > 1024) {
      *problem = "--threads needs a count of threads from 1 to 1024, not '" + v + "'";
      return false;
    }
    qv::SetThreadCount(static_cast<int>(n));
  }
  args->swap(kept);
  return true;
}

// The caller picks the stream: standard output when the help was asked for, standard error when
// the tool was started without a command.
void PrintUsage(FILE* out) {
  std::fprintf(out,
               "usage: qvdbf COMMAND [ARGUMENTS]\n"
               "       qvdbf help [COMMAND]\n"
               "       qvdbf --version\n"
               "\ncommands:\n");
  for (const Command& c : kCommands) std::fprintf(out, "  %s\n      %s\n", c.synopsis, c.summary);
  std::fprintf(out,
               "\n'qvdbf help COMMAND' or 'qvdbf COMMAND --help' shows a command's options.\n"
               "Exit status: 0 done, 1 failed, 2 wrong usage (or a change --strict refused).\n");
}

// Prints a command's own option lines first, then the options it shares with others, then its
// notes. Which shared options appear is decided by the same tests that main uses to take them out
// of the arguments, except for the dates, which each command parses itself.
void PrintCommandHelp(const Command& c) {
  std::printf("usage: qvdbf %s\n%s\n\noptions:\n", c.synopsis, c.summary);
  // The option lines start with two blanks; the lines after them are notes,
  // shown after the options every command shares.
  const std::string options = c.options;
  // Offset of the first note. For memo the loop steps over the "  --raw" line and stops at "A
  // binary memo"; for zap the first line is a note already, so it stays 0 and no option line is
  // printed.
  size_t notes = 0;
  while (notes < options.size() && options.compare(notes, 2, "  ") == 0) {
    const size_t end = options.find('\n', notes);
    // A last line without a line end takes the offset to the end of the text, which ends the loop
    // and leaves no notes.
    notes = end == std::string::npos ? options.size() : end + 1;
  }
  std::printf("%s", options.substr(0, notes).c_str());
  if (HasDateOptions(c)) std::printf("%s", kDateOptionHelp);
  std::printf("%s", kCodePageOptionHelp);
  if (TakesEncoding(c)) std::printf("%s", kEncodingOptionHelp);
  if (TakesThreads(c)) std::printf("%s", kThreadsOptionHelp);
  if (notes < options.size()) std::printf("\n%s", options.substr(notes).c_str());
}

// The name must match exactly, case included; null tells the caller that there is no such command.
const Command* FindCommand(const std::string& name) {
  for (const Command& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

// Whether the bytes are UTF-8 (plain ASCII included).
bool IsUtf8(const std::string& s) {
  // Each round looks at one lead byte, works out how many continuation bytes must follow and steps
  // over them all. An empty text counts as UTF-8.
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t more = 0;
    // C0 and C1 are left out because they could only begin an overlong form of an ASCII character.
    // They fall through to the last branch, as do stray continuation bytes (80 to BF) and F5 to
    // FF, and make the answer false.
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
    } else if (c >= 0x80) {
      return false;
    }
    // The length is tested before the byte is read, so a character cut off at the end of the text
    // answers false instead of reading past it. Continuation bytes have the form 10xxxxxx, hence
    // the mask C0 and the value 80.
    for (size_t k = 1; k <= more; ++k)
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += more + 1;
  }
  return true;
}

// For codes the error table has no text for (351, 358, ...), the engine's
// heading says "Error # 351 (Undefined error)"; the context message below it
// says what went wrong, so the tool shows "Error # 351: " and that message.
// A name in a path that is longer than a file name may be (255 bytes): the
// reason a file was "not found". Empty when there is none.
std::string TooLongName(const std::string& text) {
  // Length and start of the current stretch of bytes without a separator.
  size_t run = 0, start = 0;
  // Runs one step past the last byte, so that a name standing at the very end of the text is
  // closed and measured like the others.
  for (size_t i = 0; i <= text.size(); ++i) {
    // The text is a whole error message, so blanks and line ends separate names as well as slashes
    // do. A name with blanks in it is therefore measured piece by piece.
    const bool ends =
        i == text.size() || text[i] == '/' || text[i] == ' ' || text[i] == '\n' || text[i] == '\r';
    if (!ends) {
      if (run++ == 0) start = i;
      continue;
    }
    // Exactly 255 bytes still pass; from 256 on the name is returned, and the first one found
    // wins.
    if (run > 255) return text.substr(start, run);
    run = 0;
  }
  return std::string();
}

// Turns "Error # 351 (Undefined error)", a line end and the message into "Error # 351: " and the
// message. Every text of another form comes back unchanged.
std::string WithoutUndefinedText(const std::string& text) {
  // The wording for an undefined code is asked from the error table itself, so the comparison
  // follows the table's text instead of a copy of it.
  const std::string undefined = " (" + qv::ErrorTableText(0xFFFF) + ")";
  if (text.rfind("Error # ", 0) != 0) return text;
  size_t at = text.find(undefined);
  size_t line_end = text.find_first_of("\r\n");
  // The phrase must close the first line, so the same words inside a context message do not count.
  // A text without a line end is also returned here, since there is no message below to join on.
  if (at == std::string::npos || at + undefined.size() != line_end) return text;
  size_t rest = line_end;
  // CR LF is skipped as one line end; a lone CR or LF is a single character.
  if (text.compare(rest, 2, "\r\n") == 0) {
    rest += 2;
  } else {
    ++rest;
  }
  return text.substr(0, at) + ": " + text.substr(rest);
}

}  // namespace

void PrintEngineError(const std::string& text) {
  // An expression that does not compile because of a name it does not know
  // is told by that name.
  if (text.starts_with("Error # " + std::to_string(qv::kErrExprSyntax))) {
    // When every name is known the answer is empty, and the engine's own text is printed further
    // down.
    if (const std::string named = NamedExpressionError(); !named.empty()) {
      std::fprintf(stderr, "qvdbf: %s\n", named.c_str());
      return;
    }
  }
  // A file "not found" whose name is too long for any file system.
  if (text.starts_with("Error # 2 ") || text.starts_with("Error # 3 ")) {
    // The blank after the number in the two prefixes keeps codes such as 20 or 35 from matching.
    // When no name is too long, the ordinary message follows.
    if (const std::string name = TooLongName(text); !name.empty()) {
      // The first 24 bytes are enough to recognise the name; the size given is that of the whole
      // name.
      std::fprintf(stderr,
                   "qvdbf: the name %s... has %zu bytes, more than a file name may have (255)\n",
                   name.substr(0, 24).c_str(), name.size());
      return;
    }
  }
  // Messages hold file names, which are bytes (UTF-8 here), and texts of
  // tables in the ANSI code page: a message that is UTF-8 already is printed
  // as it is.
  std::string t = WithoutUndefinedText(text);
  // Engine texts may end their lines in CR LF; without the CRs the terminal gets plain line feeds.
  for (size_t at; (at = t.find('\r')) != std::string::npos;) t.erase(at, 1);
  // Converting a text that is UTF-8 already would garble its file names, so the test comes first.
  // The converted string is a temporary that lives until fprintf has returned.
  std::fprintf(stderr, "qvdbf: %s\n", IsUtf8(t) ? t.c_str() : ToTerminal(t).c_str());
}

std::string ToTerminal(const std::string& ansi) {
  return qv::platform::AnsiToUtf8(ansi);
}

std::string FromTerminal(const std::string& utf8) {
  return qv::platform::Utf8ToAnsi(utf8);
}

// The buffer starts as long as the input and is then cut to the length the conversion answers.
// Unlike the other overload, this one lets a caller such as a strict check see that characters
// were replaced.
std::string FromTerminal(const std::string& utf8, size_t* lost) {
  std::string out(utf8.size(), '\0');
  out.resize(qv::platform::Utf8ToAnsiBuff(utf8.data(), utf8.size(), out.data(), out.size(), nullptr,
                                          lost));
  return out;
}

namespace {
// Keeps the message to one: a command may report the failed output itself, and Written then finds
// the stream's error flag still set and reports it again.
bool output_failure_told = false;
}  // namespace

// The exit status once whatever was printed has reached standard output:
// 1 when it could not be written (a full disk, a closed pipe).
int Written(int code) {
  // Both tests are needed. Output is buffered, so a full disk may show only at the flush; an
  // earlier failed write may leave nothing to flush, but the stream's error flag stays set.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return OutputFailed();
  return code;
}

// May be called any number of times: the answer is 1 each time, the message appears once.
int OutputFailed() {
  if (!output_failure_told) std::fprintf(stderr, "qvdbf: the output could not be written\n");
  output_failure_told = true;
  return 1;
}

// Besides answering 2 it sets a flag that makes main exit with 2 whatever the command returns.
// OpenTableForReading depends on this, since it can only answer false and its caller may then
// return 1.
int UsageError(const std::string& message) {
  usage_failed = true;
  // Before a command is known there is no synopsis to show, so a caller in that state puts any
  // usage hint into the message itself.
  if (current_command == nullptr) {
    std::fprintf(stderr, "qvdbf: %s\n", message.c_str());
  } else {
    std::fprintf(stderr, "qvdbf %s: %s\nusage: qvdbf %s\n", current_command->name, message.c_str(),
                 current_command->synopsis);
  }
  return kExitUsage;
}

// On true the table is the current work area and no engine error is pending. On false the reason
// known here has been printed already, except where only a pending error code is left for main to
// report.
bool OpenTableForReading(const std::string& name, bool exclusive) {
  if (name.empty()) {
    UsageError("the table name is empty");
    return false;
  }
  // Read-only access that lets every other program in (deny none), or, when
  // asked, that keeps every other program out (deny all).
  qv::Areas().OpenModeOverride = exclusive ? 0x10 : 0x40;
  // The exception is caught here and not left to main, because a second line about missing
  // companion files may have to follow the engine's message.
  try {
    qv::USE(qv::UseRequest{name, exclusive, ""});
  } catch (const qv::EQuorvinError& e) {
    // The engine's message, and what is missing when a companion file is.
    PrintEngineError(e.what());
    // Looked up only after the engine's message is out, and independent of it: the answer is empty
    // when the failure has nothing to do with a missing memo file or index, and then no second
    // line is printed.
    const std::string missing = MissingCompanions(name);
    if (!missing.empty()) {
      std::fprintf(stderr, "qvdbf: %s is missing; 'qvdbf info' shows the header and fields\n",
                   missing.c_str());
    }
    return false;
  }
  // An open that threw nothing still counts as failed when it left an error code or no current
  // area; the warning below needs an open table.
  if (qv::Errors().ErrorCode != 0 || qv::CurrentWorkArea() == nullptr) return false;
  WarnAboutRecordCount(name);
  // The production index is opened only when a tag's order is asked for
  // (SelectOrder): a reader in the order of the records needs neither the
  // index nor its semaphore file, so that a table on read-only media, where
  // no semaphore file can be made, is read all the same.
  return qv::Errors().ErrorCode == 0;
}

// Only two dashes mark an option here, so "-x" is taken as a table name. *table and *have_table
// change only when the argument is accepted, and the caller keeps both from one argument to the
// next.
std::string TakeTableArgument(const std::string& arg, std::string* table, bool* have_table) {
  if (arg.starts_with("--")) return "unknown option: " + arg;
  if (*have_table) return "one table only, not '" + arg + "'";
  *table = arg;
  *have_table = true;
  return std::string();
}

// Stricter than TakeTableArgument: a single dash also marks an option, except for "-" alone.
// Problems are tested in order, so "--foo a b" is reported as an unknown option and not as a
// second table.
std::string OnlyTableArgument(const std::vector<std::string>& args) {
  if (args.empty()) return "no table given";
  if (args[0].starts_with("-") && args[0] != "-") return "unknown option: " + args[0];
  if (args.size() != 1) return "one table only, not '" + args[1] + "'";
  return std::string();
}

// Lets a caller try the index and carry on without it. Both ways of failing, a false answer and an
// exception, end in the same result.
bool OpenProductionIndexQuietly(std::string* why) {
  bool opened = false;
  // Stays in force until the function returns, so it also covers the reading of the message and
  // the clearing of the code below.
  qv::QuietErrors quiet;
  try {
    opened = qv::SetIndexTo("");
  } catch (const qv::EQuorvinError&) {
    opened = false;
  }
  if (!opened && why != nullptr) {
    *why = qv::Errors().ErrorMessage;
    // Each CR and each LF becomes a blank of its own, so a CR LF in the message leaves two blanks.
    for (char& c : *why)
      if (c == '\r' || c == '\n') c = ' ';
  }
  // Left set, this code would make main report an error and answer 1 for a command that went well
  // without the index.
  qv::Errors().ErrorCode = 0;
  return opened;
}

// True means only that the argument was a date option; the caller must look at *problem as well.
// On return *i stands on the last argument used, so a loop that steps on by one goes to the next
// unread argument.
bool TakeDateOption(const std::vector<std::string>& args, size_t* i, DateOptions* o,
                    std::string* problem) {
  const std::string& a = args[*i];
  if (a == "--century") {
    o->century = true;
    return true;
  }
  if (a == "--iso") {
    o->iso = true;
    return true;
  }
  if (a != "--date-format") return false;
  // The position of a name is its format code: "german" stands at 5, so "german" and "5" choose
  // the same layout.
  static const char* const kNames[] = {"american", "ansi",   "british", "italian",
                                       "french",   "german", "spanish", "french-canadian",
                                       "russian"};
  // Nothing is left to read as the value, so *i stays on the option itself.
  if (*i + 1 >= args.size()) {
    *problem = "--date-format needs a code 0 to 8 or a name (see --help)";
    return true;
  }
  const std::string& v = args[++*i];
  for (int code = 0; code <= 8; ++code) {
    // Names and codes must match exactly: "German" and "05" are both refused.
    if (v == kNames[code] || v == std::to_string(code)) {
      o->format = code;
      return true;
    }
  }
  *problem = "--date-format needs a code 0 to 8 or a name (see --help), not '" + v + "'";
  // Still true, because the option itself was recognised; false would make the caller treat
  // --date-format as an argument of another kind.
  return true;
}

// Handles only the layout and the century. The iso switch has no part in the engine's layout; it
// is left to the code that prints the dates.
void ApplyDateOptions(const DateOptions& o) {
  // The layout's pattern depends on the century switch, so it goes first.
  if (o.format < 0 && !o.century) return;
  // With --century alone the current format code is set again in the next statement, so that its
  // pattern is rebuilt with four-digit years. Setting the switch after the layout would leave the
  // old pattern in place.
  if (o.century) qv::Dates().CenturyOn = true;
  qv::SetDateFormat(o.format >= 0 ? o.format : qv::Dates().DateFormatCode);
}

bool BlankDateText(std::string_view stored) {
  // Other writers leave a date empty as blanks, zeros (GDAL's 00000000) or NULs.
  return stored.find_first_not_of(std::string_view(" 0\0", 3)) == std::string_view::npos;
}

// "20240131" becomes "2024-01-31". A text that is not eight characters long gives "" as an empty
// date does, so the cuts below stay within the string; whether the characters are digits is not
// tested.
std::string IsoDate(const std::string& dtos) {
  if (dtos.size() != 8 || BlankDateText(dtos)) return std::string();
  return dtos.substr(0, 4) + "-" + dtos.substr(4, 2) + "-" + dtos.substr(6, 2);
}

}  // namespace qvdbf

// Help, version and wrong options are settled before the engine starts, so they need no shutdown.
// After that the command runs between EngineStart and EngineShutdown, and the exit status is put
// together from its answer, a pending engine error, the shutdown and the state of standard output.
int main(int argc, char** argv) {
  using namespace qvdbf;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  // A lone "help" ends here, so the "help" branch further down can count on args[1] being there.
  if (args[0] == "--help" || args[0] == "-h" || (args[0] == "help" && args.size() == 1)) {
    PrintUsage(stdout);
    return Written(kExitOk);
  }
  if (args[0] == "--version" || args[0] == "-V") {
    std::printf("%s\n", kVersion);
    return Written(kExitOk);
  }
  if (args[0] == "help") {
    const Command* c = FindCommand(args[1]);
    if (c == nullptr || args.size() > 2) {
      return UsageError("help: unknown command '" + args[1] + "'; 'qvdbf --help' lists them");
    }
    PrintCommandHelp(*c);
    return Written(kExitOk);
  }
  const Command* command = FindCommand(args[0]);
  if (command == nullptr) {
    // No command is set yet, so UsageError adds no usage line; the message carries a general one.
    return UsageError("unknown command: " + args[0] +
                      "\nusage: qvdbf COMMAND [ARGUMENTS]; 'qvdbf --help' lists the commands");
  }
  // Set before the options are parsed, so that usage errors from here on name the command and show
  // its synopsis.
  current_command = command;
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // A help request wins wherever it stands, even beside wrong options or in the place of an
  // option's value, and the command is not run.
  for (const std::string& a : rest) {
    if (a == "--help" || a == "-h") {
      PrintCommandHelp(*command);
      return Written(kExitOk);
    }
  }

  std::string text_problem;
  // The shared options are taken out of the arguments first, so the command sees only its own. The
  // values are applied only after the engine has started.
  if (!TakeTextOptions(&rest, TakesEncoding(*command), &text_problem)) {
    return UsageError(text_problem);
  }

  // For a command without threads the option is not touched here and reaches the command like any
  // other argument.
  if (TakesThreads(*command) && !TakeThreadsOption(&rest, &text_problem)) {
    return UsageError(text_problem);
  }

  // From here on every path must reach EngineShutdown below, so the errors of the command are
  // caught and turned into a code instead of returning early.
  qv::EngineStart();
  ApplyTextOptions();
  // Every reported engine error becomes an exception that ends the command.
  qv::SetHandleErrorsAtOnce(true);
  qv::SetRaiseOnError(true);
  int code = kExitOk;
  // The first error of the whole command, whatever a later close leaves.
  qv::FirstError first;
  try {
    code = command->run(rest);
    // A command may answer 0 although an engine error was recorded on the way; that must not pass
    // as success. A command that answers another status keeps it, and nothing more is printed for
    // it here.
    if (code == kExitOk && (qv::Errors().ErrorCode != 0 || first.code() != 0)) {
      // The first error is preferred because closing the tables afterwards may have cleared or
      // replaced the current one. Heading, line feed and message make up the form that
      // PrintEngineError takes apart.
      if (first.code() != 0) {
        PrintEngineError(qv::ErrorText(first.code()) + "\n" + first.message());
      } else {
        PrintEngineError(qv::ErrorText(qv::Errors().ErrorCode) + "\n" + qv::TakeErrorMessage());
      }
      code = kExitFailed;
    }
  } catch (const qv::EQuorvinError& e) {
    PrintEngineError(e.what());
    code = kExitFailed;
  } catch (const quorvin::Error& e) {
    // The same error, raised through the API by the commands built on it.
    PrintEngineError(e.what());
    code = kExitFailed;
  }
  // In a try of its own, so that it also runs after a failed command. An error while shutting down
  // is printed, but it changes the status only when the command had succeeded.
  try {
    qv::EngineShutdown();
  } catch (const qv::EQuorvinError& e) {
    PrintEngineError(e.what());
    if (code == kExitOk) code = kExitFailed;
  }
  // A reported usage error outranks every other code. Otherwise Written flushes standard output as
  // the last step, so that output lost to a full disk turns a 0 into 1.
  return usage_failed ? kExitUsage : Written(code);
}
