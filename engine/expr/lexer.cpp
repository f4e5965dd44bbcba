/*
 * Cuts one expression text at a time into token codes, leaving the token's value, the string
 * copies and the width trackers in the shared lexer state. ResetLexer has to load the text first;
 * NextToken then chooses a number, string, operator or name reader by the first character. A name
 * is tried as a field of an open table before the keyword table is searched. The readers look
 * ahead with ReadChar and give back with Unread. UnknownExprName drives the same state over a text
 * of its own, wiping what was there.
 */
#include "engine/expr/lexer.h"
#include "engine/expr/lexer_internal.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "engine/platform/codepage.h"
#include "engine/services/errors.h"
#include "engine/table/fieldcodec.h"
#include "engine/table/workarea.h"

namespace qv {

// Every function whose name is longer than four letters may be abbreviated
// to any leading part of four letters or more, so each such prefix has its
// own entry.
const KeywordEntry KeywordTable[kKeywordCount] = {
    {"ABS", 257, 0},       {"ASC", 259, 0},        {"AT", 261, 0},          {"CDOW", 264, 15},
    {"CHR", 266, 2},       {"CMON", 267, 15},      {"CMONT", 267, 15},      {"CMONTH", 267, 15},
    {"CTOD", 269, 0},      {"DATE", 270, 0},       {"DAY", 271, 0},         {"DELE", 272, 0},
    {"DELET", 272, 0},     {"DELETE", 272, 0},     {"DELETED", 272, 0},     {"DOW", 274, 0},
    {"DTOC", 275, 11},     {"DTOS", 277, 9},       {"IIF", 283, 256},       {"INT", 284, 0},
    {"LEFT", 288, 0},      {"LEN", 289, 0},        {"LOWE", 292, 0},        {"LOWER", 292, 0},
    {"LTRI", 293, 0},      {"LTRIM", 293, 0},      {"MAX", 294, 0},         {"MIN", 295, 0},
    {"MOD", 296, 0},       {"MONT", 297, 0},       {"MONTH", 297, 0},       {"RECN", 300, 0},
    {"RECNO", 300, 0},     {"REPL", 301, 256},     {"REPLI", 301, 256},     {"REPLIC", 301, 256},
    {"REPLICA", 301, 256}, {"REPLICAT", 301, 256}, {"REPLICATE", 301, 256}, {"RIGH", 302, 0},
    {"RIGHT", 302, 0},     {"ROUN", 303, 0},       {"ROUND", 303, 0},       {"RTRI", 305, 0},
    {"RTRIM", 305, 0},     {"SOUN", 308, 15},      {"SOUND", 308, 15},      {"SOUNDE", 308, 15},
    {"SOUNDEX", 308, 15},  {"SPAC", 310, 256},     {"SPACE", 310, 256},     {"STR", 311, 256},
    {"STUF", 312, 0},      {"STUFF", 312, 0},      {"SUBS", 313, 0},        {"SUBST", 313, 0},
    {"SUBSTR", 313, 0},    {"TRIM", 316, 0},       {"UPPE", 318, 0},        {"UPPER", 318, 0},
    {"VAL", 319, 0},       {"YEAR", 320, 0},       {".F.", 337, 0},         {".T.", 338, 0},
    {".NOT.", 339, 0},     {".OR.", 340, 0},       {".AND.", 341, 0},       {"$EOT$", 336, 0},
};

namespace {

constexpr int kEndMarker = 255;
constexpr size_t kMaxNameLength = 80;

// The character at the read position (letters a to z as capitals when
// folded), or the end marker at position 256, at a zero byte and for a
// byte 255. The position always advances so that Unread stays symmetric.
int ReadChar(bool folded) {
  int pos = Lexer().ExprReadPos++;
  if (pos < 0 || pos >= kExprTextSize) return kEndMarker;
  int c = static_cast<unsigned char>(Lexer().ExprTextBuffer[pos]);
  if (c == 0) return kEndMarker;
  if (folded && c >= 'a' && c <= 'z') c -= 'a' - 'A';
  return c;
}

// Reading the end also moved the position, so one Unread after the end marker stands on the end
// again and the next read gives the same answer.
void Unread() {
  if (Lexer().ExprReadPos > 0) --Lexer().ExprReadPos;
}

bool IsDigit(int c) {
  return c >= '0' && c <= '9';
}
// The end marker is 255, which could pass for a letter of the code page, so it is ruled out first;
// otherwise a name could run on past the end.
bool IsLetter(int c) {
  return c != kEndMarker && platform::IsCharAlpha(static_cast<char>(c));
}

// The value of a numeric literal: the longest leading part of the form
// digits [. digits] [E digits] (so "1E" reads as 1 and "1E5E3" as 100000).
double LiteralValue(const std::string& text) {
  size_t i = 0, n = text.size();
  while (i < n && IsDigit(text[i])) ++i;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && IsDigit(text[i])) ++i;
  }
  size_t end = i;
  if (i < n && text[i] == 'E') {
    size_t j = i + 1;
    while (j < n && IsDigit(text[j])) ++j;
    if (j > i + 1) end = j;
  }
  double value = 0;
  // from_chars writes nothing for a number outside the range of a double, such as 1E999, so the
  // answer is then 0.
  std::from_chars(text.data(), text.data() + end, value, std::chars_format::general);
  return value;
}

void LiteralStore(char c) {
  // The last byte is kept for a closing zero. A literal of n characters takes n + 1 bytes here but
  // n + 2 in the text with its quotes, so the literals of one 256-character text fit.
  if (Lexer().LiteralPos < kLiteralBufferSize - 1) {
    Lexer().LiteralBuffer[Lexer().LiteralPos++] = c;
  } else {
    Lexer().LiteralBuffer[kLiteralBufferSize - 1] = 0;  // full: the literal is cut here
  }
}

// Ends at the same kind of quote that opened it, so the other kind may stand inside, and letters
// keep their case. An unclosed literal and failed memory both give -1, the code for the end of
// input.
int StringLiteral(int quote) {
  int start =
      Lexer().LiteralPos < kLiteralBufferSize - 1 ? Lexer().LiteralPos : kLiteralBufferSize - 1;
  for (;;) {
    int c = ReadChar(false);
    if (c == kEndMarker) return -1;
    if (c == quote) break;
    LiteralStore(static_cast<char>(c));
    // Each character and the closing zero count towards the pool: 'abc' adds 4.
    ++Lexer().WidthTrackers.PoolBytes;
  }
  LiteralStore(0);
  ++Lexer().WidthTrackers.PoolBytes;
  const char* text = Lexer().LiteralBuffer + start;
  size_t length = strnlen(text, kLiteralBufferSize - start);
  // The copy has to outlast LiteralBuffer, which the next reset wipes, because the compiled
  // expression takes this list over.
  auto* copy = static_cast<char*>(BlockAllocate(Lexer().LexConstants, length + 1));
  if (!copy) {
    ReportError(kErrNoMemory, " [AssignExpr()]");
    return -1;
  }
  std::memcpy(copy, text, length);
  Lexer().TokenValues.text = copy;
  Lexer().WidthTrackers.LastFieldLen = 0;
  Lexer().WidthTrackers.ResultDecimals = 2;
  return STRING;
}

int NumberLiteral(int first) {
  std::string text(1, static_cast<char>(first));
  bool point = false;
  for (;;) {
    int c = ReadChar(true);
    if (IsDigit(c) || c == 'E' || (c == '.' && !point)) {
      point = point || c == '.';
      text += static_cast<char>(c);
    } else {
      Unread();
      break;
    }
  }
  if (text.size() > kMaxNameLength) text.resize(kMaxNameLength);
  Lexer().TokenValues.number = LiteralValue(text);
  Lexer().WidthTrackers.LastFieldLen = 0;
  Lexer().WidthTrackers.ResultDecimals = 2;
  return NUMBER;
}

// A field of the current work area, or with an alias of one of areas 1 to
// 32; 0 when the name is not a field.
int ResolveField(const std::string& name, bool aliased) {
  int area = Areas().CurrentArea;
  std::string field = name;
  if (aliased) {
    // Name has put a point in place of the arrow, so CUST->NAME arrives as CUST.NAME. Aliases are
    // compared by their first 10 characters, and the lowest matching area wins.
    size_t dot = name.find('.');
    std::string alias = name.substr(0, std::min<size_t>(dot, 10));
    field = name.substr(dot + 1);
    area = 0;
    for (int a = 1; a <= 32 && !area; ++a)
      if (Areas().WorkAreas[a] && Areas().WorkAreas[a]->alias.substr(0, 10) == alias) area = a;
    if (!area) return 0;
  }
  if (area < 1 || area > kWorkAreaSlots || !Areas().WorkAreas[area]) return 0;
  const DbfFile& table = Areas().WorkAreas[area]->table;
  for (size_t i = 0; i < table.fields.size(); ++i) {
    const DbfField& f = table.fields[i];
    if (f.name != field) continue;
    int kind;
    switch (f.type) {
      case 'C':
      case 'V':  // Visual FoxPro varchar, varbinary and date-time, dBASE 7
      case 'Q':  // timestamps: their text (fieldcodec.h)
      case 'T':
      case '@':
        kind = 0;
        break;
      case 'N':
      case 'F':
      case 'I':  // the binary numbers of Visual FoxPro and dBASE 7
      case '+':
      case 'B':
      case 'O':
      case 'Y':
        kind = 1;
        break;
      case 'L':
        kind = 2;
        break;
      case 'D':
        kind = 3;
        break;
      case 'M':
        kind = 4;
        break;
      default:
        // A field of another type counts as no field, so Name goes on to the keywords.
        return 0;
    }
    // Texts in expressions are short strings: a wider field gives its first 255.
    const size_t width = FieldTextWidth(f);
    const uint8_t length = static_cast<uint8_t>(width < 255 ? width : 255);
    Lexer().WidthTrackers.LastFieldLen = length;
    if (kind == 0)
      Lexer().WidthTrackers.PoolBytes = uint16_t(Lexer().WidthTrackers.PoolBytes + length + 1);
    if (kind == 1) {
      // A currency amount has its four decimals whatever the descriptor says.
      const uint8_t decimals = f.storage == FieldStorage::Currency ? 4 : f.decimals;
      // The first numeric field gives its own decimals if nothing set them before; otherwise the
      // result is 2. For two fields of 3 and 4 decimals the tracker goes from 19 to 3, then to 2.
      Lexer().WidthTrackers.ResultDecimals =
          Lexer().WidthTrackers.ResultDecimals == kDecimalsUnset ? decimals : 2;
    }
    Lexer().TokenValues.field = int32_t(i + 1);
    Lexer().TokenValues.area = area;
    // Relies on both groups of token codes keeping the order C, N, L, D, M: kind 3 gives 321 + 3 =
    // 324, D_FIELD, or 326 + 3 = 329 with an alias.
    return (aliased ? C_ALIAS_FIELD : C_FIELD) + kind;
  }
  return 0;
}

int Name(int first) {
  std::string name(1, static_cast<char>(first));
  bool aliased = false;
  for (;;) {
    int c = ReadChar(true);
    // A minus is judged by the character after it. With > it is the alias arrow; in A-B both
    // characters are put back, so the name ends at A and the minus is the next token.
    if (c == '-') {
      int next = ReadChar(true);
      if (next == '>' && !aliased) {
        name += '.';
        aliased = true;
        continue;
      }
      Unread();
      Unread();
      break;
    }
    if (IsDigit(c) || IsLetter(c) || c == '_' || (c == '.' && !aliased)) {
      name += static_cast<char>(c);
      continue;
    }
    Unread();
    break;
  }
  if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);

  if (int token = ResolveField(name, aliased)) {
    // A field name followed by an opening parenthesis is looked up as a function, so a field
    // called DATE does not hide DATE(). The pool bytes ResolveField added stay counted.
    int c;
    do c = ReadChar(true);
    while (c == ' ' || c == '\t');
    Unread();
    if (c != '(') return token;
  }
  Lexer().WidthTrackers.LastFieldLen = 0;
  Lexer().WidthTrackers.ResultDecimals = 2;
  // The search stops on the last entry without comparing it, so a word that matches nothing gets
  // IDENT and a pool need of 0.
  int k = 0;
  while (k < kKeywordCount - 1 && name != KeywordTable[k].spelling) ++k;
  Lexer().WidthTrackers.PoolBytes =
      uint16_t(Lexer().WidthTrackers.PoolBytes + KeywordTable[k].pool_need);
  return KeywordTable[k].code;
}

}  // namespace

void ResetLexer(const std::string& text) {
  size_t n = std::min<size_t>(text.size(), kExprTextSize);
  std::memcpy(Lexer().ExprTextBuffer, text.data(), n);
  Lexer().ExprTextBuffer[n] = 0;
  Lexer().ExprReadPos = 0;
  Lexer().LiteralPos = 0;
  std::memset(Lexer().LiteralBuffer, 0, sizeof Lexer().LiteralBuffer);
  BlockFreeAll(Lexer().LexConstants);
  // Decimals go back to 19, so the first numeric field counts again. The token values are cleared
  // too, since their text may point into the list just freed.
  Lexer().WidthTrackers = WidthTrackerSet();
  Lexer().TokenValues = TokenValueSet();
}

int NextToken() {
  int c;
  do c = ReadChar(true);
  while (c == ' ' || c == '\t');
  if (c == kEndMarker) return -1;
  if (IsDigit(c)) return NumberLiteral(c);
  if (c == '\'' || c == '"') return StringLiteral(c);
  auto followed_by = [](int expected) {
    if (ReadChar(true) == expected) return true;
    Unread();
    return false;
  };
  switch (c) {
    case '=':
      return followed_by('=') ? int(EQEQ) : '=';
    case '*':
      return followed_by('*') ? '^' : '*';
    case '#':
      return NE;
    case '$':
      return tkDOLLAR;
    case '>':
      return followed_by('=') ? int(GE) : '>';
    case '<':
      if (followed_by('=')) return LE;
      return followed_by('>') ? int(NE) : '<';
  }
  if (IsLetter(c) || c == '_' || c == '.') return Name(c);
  return c;
}

const char* FunctionName(int code) {
  // The full spelling is the last of a function's entries.
  const char* name = "";
  // The bound leaves out the last six entries, the dotted words and the sentinel; a change at the
  // end of the table must keep that count right.
  for (int k = 0; k < kKeywordCount - 6; ++k)
    if (KeywordTable[k].code == code) name = KeywordTable[k].spelling;
  return name;
}

// Empty after UnknownExprName, which ends by loading an empty text, so this must be called first.
std::string LastExprText() {
  return std::string(Lexer().ExprTextBuffer, strnlen(Lexer().ExprTextBuffer, kExprTextSize));
}

std::string UnknownExprName(const std::string& text) {
  ResetLexer(text);
  std::string unknown;
  for (;;) {
    const int start = Lexer().ExprReadPos;
    const int token = NextToken();
    if (token <= 0) break;
    if (token != IDENT) continue;
    // The name is what the token read, without the blanks before it.
    std::string name(Lexer().ExprTextBuffer + start,
                     static_cast<size_t>(Lexer().ExprReadPos - start));
    // Cut from the buffer, the name keeps its own spelling, not the folded one: " foo (1)" gives "
    // foo", then "foo", and the answer "foo(".
    name.erase(0, name.find_first_not_of(" \t"));
    int c;
    do c = ReadChar(false);
    while (c == ' ' || c == '\t');
    unknown = c == '(' ? name + "(" : name;
    break;
  }
  ResetLexer(std::string());
  return unknown;
}

}  // namespace qv
