// Help, usage errors, the version and the date options, run as a program.
#include <string>
#include <vector>

#include "support/qvtest.h"
#include "tools/tool_testing.h"

namespace {

using qvtest::Qvdbf;
using qvtest::QvdbfApart;
using qvtest::ToolOutput;
using qvtest::ToolRun;

// Two people, one without a birth date, let the tests show each date form on a filled and on a
// blank value. Tests that care which stream a text goes to use QvdbfApart, which keeps standard
// output and standard error apart; the date test needs only the combined text of Qvdbf.
class QvdbfHelpTest : public qvtest::TempDirTest {
 protected:
  void SetUp() override {
    qvtest::TempDirTest::SetUp();
    // Each record is the mark byte, five bytes of name and eight of date, 14 in all; Bob's date is
    // eight blanks.
    qvtest::TableBuilder({{"NAME", 'C', 5, 0}, {"BORN", 'D', 8, 0}})
        .Stored(
            " Ann  19990131"
            " Bob          ")
        .Write("people.dbf");
  }
};

TEST_F(QvdbfHelpTest, EveryCommandDescribesEveryOption) {
  // The test does not ask the tool for its commands, so a new command is checked only once it is
  // added here.
  const char* const commands[] = {
      "info",   "list",  "memo", "create-import", "import", "repair",  "fields", "eval",  "export",
      "locate", "index", "tags", "seek",          "append", "replace", "delete", "recall"};
  for (const char* name : commands) {
    SCOPED_TRACE(name);
    ToolOutput a = QvdbfApart(std::string("help ") + name);
    ToolOutput b = QvdbfApart(std::string(name) + " --help");
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, b.out);
    // The checks below take the first line apart as the usage line, so the test stops here if it
    // is something else.
    ASSERT_EQ(a.out.rfind(std::string("usage: qvdbf ") + name + " ", 0), 0u) << a.out;
    // Every option the usage line names has its own line below.
    const std::string usage = a.out.substr(0, a.out.find('\n'));
    // An option's name runs from its two dashes to the next blank, bracket or bar: "[--limit N]"
    // gives "--limit". The search goes on at at + 2, past the dashes just found.
    for (size_t at = usage.find("--"); at != std::string::npos; at = usage.find("--", at + 2)) {
      const std::string option = usage.substr(at, usage.find_first_of(" ]|", at) - at);
      // The line break and two blanks in front and the blank behind make this match a whole name
      // at the start of a help line, not a mention within a text or a longer option.
      EXPECT_NE(a.out.find("\n  " + option + " "), std::string::npos) << option << "\n" << a.out;
    }
    // The usage line sums up three options in this one mark, so the loop above cannot find them
    // and they are looked for by name.
    const bool dates = usage.find("[DATE OPTIONS]") != std::string::npos;
    if (dates) {
      for (const char* o : {"\n  --date-format ", "\n  --century ", "\n  --iso "})
        EXPECT_NE(a.out.find(o), std::string::npos) << o;
      EXPECT_NE(a.out.find("american (0) MM/DD/YY"), std::string::npos);
    }
    // And the help shows no option the command does not take: those of its
    // usage line, the date options where it has them, --codepage,
    // --encoding for the imports only, and --threads for the commands that
    // spread their work over threads.
    const bool import = std::string(name).find("import") != std::string::npos;
    // The name is searched as a substring of the list, which works as long as no command's name is
    // merely a part of one of these words.
    const bool threads =
        import ||
        std::string("list eval export locate index reindex pack alter repair").find(name) !=
            std::string::npos;
    // Two truth values are compared, so the test fails both when the line is missing and when a
    // command without threads shows it.
    EXPECT_EQ(a.out.find("\n  --threads N ") != std::string::npos, threads) << a.out;
    for (size_t at = a.out.find("\n  --"); at != std::string::npos;
         at = a.out.find("\n  --", at + 1)) {
      // at stands on the line break; adding 3 passes it and the two blanks, and the name ends at
      // the next blank.
      const std::string option = a.out.substr(at + 3, a.out.find(' ', at + 3) - at - 3);
      const bool date_option =
          option == "--date-format" || option == "--century" || option == "--iso";
      // A blank follows an option that takes a value and a bracket one that takes none. Asking for
      // either keeps a short name from matching the front of a longer one.
      const bool takes = usage.find(option + " ") != std::string::npos ||
                         usage.find(option + "]") != std::string::npos || (dates && date_option) ||
                         option == "--codepage" || (import && option == "--encoding") ||
                         (threads && option == "--threads");
      EXPECT_TRUE(takes) << option << "\n" << a.out;
    }
    if (!import) {
      // There is no t.dbf in this test's directory; status 2 and the option's name in the message
      // show that the arguments are judged first.
      ToolOutput refused = QvdbfApart(std::string(name) + " t.dbf --encoding utf-8");
      EXPECT_EQ(refused.status, 2);
      EXPECT_NE(refused.err.find("--encoding"), std::string::npos) << refused.err;
    }
  }
  ToolOutput all = QvdbfApart("--help");
  EXPECT_EQ(all.status, 0);
  for (const char* name : commands)
    EXPECT_NE(all.out.find(std::string("\n  ") + name + " "), std::string::npos) << name;
  ToolOutput v = QvdbfApart("--version");
  EXPECT_EQ(v.status, 0);
  // Only the start is compared, so a new version number does not break the test.
  EXPECT_EQ(v.out.rfind("qvdbf ", 0), 0u) << v.out;
}

TEST_F(QvdbfHelpTest, UsageErrorsNameTheArgumentAndShowOnlyThatCommand) {
  // The texts are compared whole, so a change to a command's usage line must be repeated in each
  // case that shows it. An option left without its value at the end, as in the --threads case of
  // index, is reported as ''.
  struct Case {
    const char* args;
    const char* err;  // standard error, exactly
  } cases[] = {
      {"eval people.dbf NAME --bogus",
       "qvdbf eval: unknown option: --bogus\nusage: qvdbf eval TABLE EXPR [--limit N] [--for EXPR] "
       "[--order TAG] [--exclusive] [DATE OPTIONS]\n"},
      {"info", "qvdbf info: no table given\nusage: qvdbf info TABLE\n"},
      {"info a.dbf b.dbf", "qvdbf info: one table only, not 'b.dbf'\nusage: qvdbf info TABLE\n"},
      {"list people.dbf --pad --date-format martian",
       "qvdbf list: --date-format needs a code 0 to 8 or a name (see --help), not 'martian'\n"
       "usage: qvdbf list TABLE [--limit N] [--raw] [--pad] [--for EXPR] [--order TAG] [--header] "
       "[--exclusive] [DATE "
       "OPTIONS]\n"},
      {"list people.dbf --pad --limit abc",
       "qvdbf list: --limit needs a count, not 'abc'\n"
       "usage: qvdbf list TABLE [--limit N] [--raw] [--pad] [--for EXPR] [--order TAG] [--header] "
       "[--exclusive] [DATE OPTIONS]\n"},
      {"eval people.dbf NAME --limit -3",
       "qvdbf eval: --limit needs a count, not '-3'\nusage: qvdbf eval TABLE EXPR [--limit N] "
       "[--for EXPR] [--order TAG] [--exclusive] [DATE OPTIONS]\n"},
      {"memo people.dbf x NAME",
       "qvdbf memo: RECNO must be a record number, not 'x'\nusage: qvdbf memo TABLE RECNO FIELD "
       "[--raw]\n"},
      {"frobnicate",
       "qvdbf: unknown command: frobnicate\nusage: qvdbf COMMAND [ARGUMENTS]; 'qvdbf --help' "
       "lists the commands\n"},
      {"list people.dbf --threads 0",
       "qvdbf list: --threads needs a count of threads from 1 to 1024, not '0'\n"
       "usage: qvdbf list TABLE [--limit N] [--raw] [--pad] [--for EXPR] [--order TAG] [--header] "
       "[--exclusive] [DATE OPTIONS]\n"},
      {"index people.dbf N=NAME --threads",
       "qvdbf index: --threads needs a count of threads from 1 to 1024, not ''\n"
       "usage: qvdbf index TABLE [TAGDEF...] [--drop TAG...]\n"},
      {"help frobnicate", "qvdbf: help: unknown command 'frobnicate'; 'qvdbf --help' lists them\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ToolOutput r = QvdbfApart(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    // Standard output stays empty, so a script reading it never takes a usage text for data.
    EXPECT_EQ(r.out, "");
  }
  // With no command at all there is no argument to name, so only the general usage line is
  // expected.
  ToolOutput none = QvdbfApart("");
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err.rfind("usage: qvdbf COMMAND", 0), 0u) << none.err;
}

TEST_F(QvdbfHelpTest, DatesByNameCenturyIsoAndTheHeaderLine) {
  // A blank date keeps the separators of its format, and --century widens the year from two blanks
  // to four; with --iso it is empty. Code 5 and the name german give the same form, and --century
  // holds whether it comes before or after --date-format.
  struct Case {
    const char* args;
    const char* out;
  } cases[] = {
      {"list people.dbf --pad --date-format german", "1\t \tAnn  \t31.01.99\n2\t \tBob  \t  .  .  \n"},
      {"list people.dbf --pad --date-format 5 --century",
       "1\t \tAnn  \t31.01.1999\n2\t \tBob  \t  .  .    \n"},
      {"list people.dbf --pad --century --date-format british --limit 1", "1\t \tAnn  \t31/01/1999\n"},
      {"list people.dbf --pad --iso", "1\t \tAnn  \t1999-01-31\n2\t \tBob  \t\n"},
      {"list people.dbf --pad --header --limit 1", "RECNO\tDEL\tNAME\tBORN\n1\t \tAnn  \t01/31/99\n"},
      {"eval people.dbf 'STR(YEAR(BORN),4)' --century --limit 1", "1\t1999\n"},
      {"eval people.dbf BORN --century --limit 1", "1\t01/31/1999\n"},
      {"eval people.dbf BORN --iso", "1\t1999-01-31\n2\t\n"},
      {"locate people.dbf NAME Ann --partial --iso", "1\t \tAnn\t1999-01-31\n"},
      {"locate people.dbf NAME Ann --partial --century --date-format german",
       "1\t \tAnn\t31.01.1999\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ToolRun r = Qvdbf(c.args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.out);
  }
}

}  // namespace
