// The code-page options: --codepage P, which every command takes, the page
// of a table's text (for a new table: the page it is written in; for an
// existing one: in place of what its header's language byte says), and
// --encoding E, which the imports take, the text encoding of the data file.
#include <string>
#include <vector>

#include "engine/platform/codepage.h"
#include "engine/table/dbf.h"
#include "engine/table/import.h"
#include "tools/qvdbf/commands.h"

namespace qvdbf {

const char* const kCodePageOptionHelp =
    "  --codepage P     the table's text is in code page P (437, 850, 852, 866, 1250 to\n"
    "                   1258, 932, 936, 949, 950, utf-8, iso-8859-2, ...): a new table is\n"
    "                   written in it, an existing one read in it whatever its header says\n";
const char* const kEncodingOptionHelp =
    "  --encoding E     the data file's text: utf-8, a single-byte page (cp1252, cp437,\n"
    "                   cp850, cp852, cp866, cp1251, windows-1250, iso-8859-2, koi8-r, ...)\n"
    "                   or a double-byte one (932/shift_jis, 936/gbk, 949, 950/big5)\n"
    "                   (default: UTF-8 when the file is valid UTF-8, else the ANSI page)\n";

namespace {

int g_codepage = 0;
qv::ImportEncoding g_encoding = qv::ImportEncoding::Auto;
int g_encoding_page = 0;
bool g_ignore_cdx = false;

}  // namespace

bool TakeTextOptions(std::vector<std::string>* args, bool takes_encoding, std::string* problem) {
  std::vector<std::string> kept;
  for (size_t i = 0; i < args->size(); ++i) {
    const std::string& a = (*args)[i];
    if (a == "--ignore-cdx") {
      // Changes a table whose structural .cdx index then goes stale.
      g_ignore_cdx = true;
      continue;
    }
    if (a != "--codepage" && (a != "--encoding" || !takes_encoding)) {
      kept.push_back(a);
      continue;
    }
    if (i + 1 >= args->size()) {
      *problem = a + " needs a value";
      return false;
    }
    const std::string& v = (*args)[++i];
    if (a == "--codepage") {
      const int page = qv::platform::CodePageOfName(v);
      if (page == 0 || v == "OEM" || v == "ANSI" || v == "oem" || v == "ansi") {
        *problem =
            "--codepage takes a code page (437, 850, 852, 866, 1250 to 1258, 932, utf-8, "
            "...), not '" +
            v + "'";
        return false;
      }
      g_codepage = page;
    } else if (qv::ParseImportEncoding(v, &g_encoding)) {
      g_encoding_page = 0;
    } else if (const int page = qv::platform::CodePageOfName(v);
               page != 0 && page != qv::platform::kUtf8CodePage) {
      // Any other page by its name: cp852, windows-1250, iso-8859-2, shift_jis, 950, ...
      g_encoding = qv::ImportEncoding::Page;
      g_encoding_page = page;
    } else {
      *problem =
          "--encoding takes utf-8 or a code page (cp1252, cp437, cp852, iso-8859-2, 932, "
          "950, ...), not '" +
          v + "'";
      return false;
    }
  }
  args->swap(kept);
  return true;
}

void ApplyTextOptions() {
  qv::Dbf().OpenCodePage = g_codepage;
  qv::Dbf().NewTableCodePage = g_codepage;
  qv::Importing().ImportTextEncoding = g_encoding;
  qv::Importing().ImportTextPage = g_encoding_page;
  qv::Dbf().WriteStaleCdx = g_ignore_cdx;
  // The tool works on one table at a time, in its page: every character of
  // it reaches the terminal, and goes back, straight from and to UTF-8.
  qv::Dbf().AnsiPageFollowsTable = true;
  if (g_codepage != 0) qv::platform::SetAnsiCodePage(g_codepage);
}

}  // namespace qvdbf
