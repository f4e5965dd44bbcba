// Fuzz target of the expression engine: texts, raw or assembled from the
// language's own tokens, are compiled, validated and evaluated against the
// records of a small table with every field type (and a second table under
// an alias). Nothing may crash, read outside its buffers or overrun the
// working pool, and a text result never exceeds the pool. A condition's
// quick test on the record bytes answers what the evaluator answers.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "components/engine.h"
#include "engine/expr/compiler.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/prefilter.h"
#include "engine/services/coding.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/table/navigation.h"
#include "engine/table/workarea.h"

namespace {

void Write(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A dBASE III table with a memo file: the field descriptors and the records
// are given as text.
void WriteTable(const std::string& name, const std::vector<std::string>& fields,
                const std::vector<std::string>& records, bool memo) {
  int record_length = 1;
  std::string header(32, '\0');
  for (const std::string& f : fields) {  // "NAME,T,len,dec"
    char n[12] = {0}, t = 'C';
    int len = 0, dec = 0;
    std::sscanf(f.c_str(), "%11[^,],%c,%d,%d", n, &t, &len, &dec);
    std::string d(32, '\0');
    std::memcpy(&d[0], n, std::strlen(n));
    d[11] = t, d[16] = char(len), d[17] = char(dec);
    header += d;
    record_length += len;
  }
  header += '\x0D';
  header[0] = memo ? '\x83' : '\x03';
  header[1] = 99, header[2] = 1, header[3] = 1;
  header[4] = char(records.size());
  qv::EncodeFixed16(qv::CodingBytes(header, 8), uint16_t(header.size()));
  qv::EncodeFixed16(qv::CodingBytes(header, 10), uint16_t(record_length));
  std::string body;
  for (std::string r : records) {
    r.resize(size_t(record_length), ' ');
    body += r;
  }
  Write(name + ".DBF", header + body + "\x1A");
  if (memo) {
    std::string dbt(512, '\0');
    dbt[0] = 1;
    Write(name + ".DBT", dbt);
  }
}

void Setup() {
  char dir[] = "/tmp/fuzz_expr.XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) std::abort();
  WriteTable("PEOPLE",
             {"NAME,C,10,0", "PRICE,N,10,2", "AMOUNT,N,8,0", "BIRTH,D,8,0", "ACTIVE,L,1,0",
              "DATE,D,8,0", "NOTES,M,10,0", "LONGTEXT,C,250,0", "F,F,12,4"},
             {std::string(" SMITH         123.45    150019980315T20000101         0") +
                  std::string(250, 'x') + "   -12.5000",
              std::string("*ab\xe9        ********-1234567        ?        ") + "         0" +
                  std::string(250, ' ') + "1e308       ",
              std::string(" ") + std::string(10, '\0') + "          " + "99999999" + "99991231" +
                  "Y" + "00000000" + "         0" + std::string(250, '\xff') + "           0"},
             true);
  WriteTable("CUST", {"CITY,C,12,0", "NAME,C,8,0"}, {" Springfield Jones   "}, false);
  qv::EngineStart();
  // Close the tables before the process's own cleanup, as a program would.
  std::atexit([] { qv::EngineShutdown(); });
  qv::SetHandleErrorsAtOnce(false);
  qv::Select(2);
  qv::USE("cust");
  qv::Select(1);
  qv::USE("people");
  if (qv::Errors().ErrorCode != 0) std::abort();
}

// Tokens of the language (and a few near misses) for the assembled texts.
const char* const kTokens[] = {
    "NAME",       "PRICE",      "AMOUNT", "BIRTH",      "ACTIVE",     "DATE",
    "NOTES",      "LONGTEXT",   "F",      "CUST->CITY", "cust->NAME", "PEOPLE->NOTES",
    "XX->NAME",   "ABS(",       "ASC(",   "AT(",        "CDOW(",      "CHR(",
    "CMONTH(",    "CTOD(",      "DATE()", "DAY(",       "DELETED()",  "DOW(",
    "DTOC(",      "DTOS(",      "IIF(",   "INT(",       "LEFT(",      "LEN(",
    "LOWER(",     "LTRIM(",     "MAX(",   "MIN(",       "MOD(",       "MONTH(",
    "RECNO()",    "REPLICATE(", "RIGHT(", "ROUND(",     "RTRIM(",     "SOUNDEX(",
    "SPACE(",     "STR(",       "STUFF(", "SUBSTR(",    "TRIM(",      "UPPER(",
    "VAL(",       "YEAR(",      "SUBS(",  "REPL(",      "CMON(",      "(",
    ")",          ",",          "+",      "-",          "*",          "/",
    "^",          "**",         "=",      "==",         "#",          "<>",
    "<",          ">",          "<=",     ">=",         "$",          ".AND.",
    ".OR.",       ".NOT.",      ".T.",    ".F.",        "0",          "1",
    "2",          "-1",         "255",    "256",        "1E3",        "1E308",
    "0.5",        "2147483648", "1e-3",   "'abc'",      "'AB  '",     "''",
    "'12/31/98'", "'x'",        "\"q\"",  " ",          "'",          "1.2.3",
    ".5",         "->",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    Setup();
    ready = true;
  }
  if (size == 0) return 0;
  // First byte: how to read the rest and the regional settings.
  const uint8_t mode = data[0];
  std::string text;
  if (mode & 1) {
    for (size_t i = 1; i < size; ++i) text += kTokens[data[i] % (sizeof kTokens / sizeof *kTokens)];
  } else {
    text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  }
  qv::SetDateFormat((mode >> 1) % 9);
  qv::Dates().CenturyOn = (mode & 0x20) != 0;
  qv::Exprs().MemoPoolSize = (mode & 0x40) ? 0 : 256;

  qv::Errors().ErrorCode = 0;
  qv::ValidateExpr(text);
  qv::CompiledExpr* e = qv::AssignExpr(text);
  if (e) {
    const std::unique_ptr<qv::RecordPrefilter> quick =
        qv::RecordPrefilter::Make(*e, qv::CurrentWorkArea()->table);
    for (int record = 1; record <= 3; ++record) {
      qv::GO(record);
      void* r = qv::EvaluateExpr(e);
      if (!r) std::abort();
      if (quick != nullptr && quick->MayHold(qv::CurrentWorkArea()->table.record.data()) !=
                                  (*static_cast<int32_t*>(r) != 0))
        std::abort();
      if (e->result_type == 'C' || e->result_type == 'M') {
        if (std::strlen(static_cast<const char*>(r)) > e->pool_size) std::abort();
      }
    }
    qv::Select(2);  // plain fields now read the other table
    qv::EvaluateExpr(e);
    qv::Select(1);
    qv::FreeExpr(e);
    if (e) std::abort();
  }
  qv::Errors().ErrorCode = 0;
  return 0;
}
