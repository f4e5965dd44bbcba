// The code-page options every command takes: --codepage P, the page of a
// table's text (for a new table: the page it is written in; for an existing
// one: in place of what its header's language byte says), and --encoding E,
// the text encoding of an import's data file.
#include <string>
#include <vector>

#include "engine/platform/codepage.h"
#include "engine/table/dbf.h"
#include "engine/table/import.h"
#include "tools/qvdbf/commands.h"

namespace qvdbf {

const char* const kTextOptionHelp =
    "  --codepage P     the table's text is in code page P (437, 850, 866, 1252, 1251): a new\n"
    "                   table is written in it, an existing one read in it whatever its\n"
    "                   header says\n"
    "  --encoding E     the data file's text: utf-8, cp1252, cp437, cp850, cp866, cp1251\n"
    "                   (default: UTF-8 when the file is valid UTF-8, else the ANSI page)\n";

namespace {

int g_codepage = 0;
qv::ImportEncoding g_encoding = qv::ImportEncoding::Auto;

}  // namespace

bool TakeTextOptions(std::vector<std::string>* args, std::string* problem) {
  std::vector<std::string> kept;
  for (size_t i = 0; i < args->size(); ++i) {
    const std::string& a = (*args)[i];
    if (a != "--codepage" && a != "--encoding") {
      kept.push_back(a);
      continue;
    }
    if (i + 1 >= args->size()) {
      *problem = a + " needs a value";
      return false;
    }
    const std::string& v = (*args)[++i];
    if (a == "--codepage") {
      int page = 0;
      for (char c : v) page = c >= '0' && c <= '9' && page < 100000 ? page * 10 + (c - '0') : -1;
      if (v.empty() || page <= 0 || !qv::platform::IsKnownCodePage(page)) {
        *problem = "--codepage takes 437, 850, 866, 1252 or 1251, not '" + v + "'";
        return false;
      }
      g_codepage = page;
    } else if (!qv::ParseImportEncoding(v, &g_encoding)) {
      *problem = "--encoding takes utf-8, cp1252, cp437, cp850, cp866 or cp1251, not '" + v + "'";
      return false;
    }
  }
  args->swap(kept);
  return true;
}

void ApplyTextOptions() {
  qv::OpenCodePage = g_codepage;
  qv::NewTableCodePage = g_codepage;
  qv::ImportTextEncoding = g_encoding;
  // The tool works on one table at a time: its letters, Cyrillic or Latin,
  // all reach the terminal.
  qv::AnsiPageFollowsTable = true;
  if (g_codepage != 0) qv::platform::SetAnsiCodePage(qv::AnsiPageOf(g_codepage));
}

}  // namespace qvdbf
