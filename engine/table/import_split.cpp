#include "engine/table/import_split.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>

#include "engine/services/parallel.h"

namespace qv {

namespace {

constexpr char kQuote = '"';
// The bytes a search or a pass reads at a time.
constexpr size_t kReadBytes = 256 * 1024;
constexpr uint64_t kNoStart = UINT64_MAX;

// The first place after a line feed in [from, limit), or kNoStart (also on
// a read error).
uint64_t AfterNextLineFeed(const platform::File& file, uint64_t from, uint64_t limit) {
  std::string block;
  for (uint64_t at = from; at < limit;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kReadBytes, limit - at));
    block.resize(n);
    if (file.ReadAt(at, block.data(), n) != platform::kOk) return kNoStart;
    if (const void* lf = std::memchr(block.data(), '\n', n))
      return at + static_cast<uint64_t>(static_cast<const char*>(lf) - block.data()) + 1;
    at += n;
  }
  return kNoStart;
}

// Where CSV text stands, as far as the end of a record is concerned. After
// a line feed it is at the start of a field or inside quotes, nothing else.
enum CsvState : uint8_t {
  kFieldStart,     // a quote opens quotes
  kFieldText,      // unquoted text, or after a closing quote: a quote is text
  kInQuotes,       // separators and line ends are text
  kQuoteInQuotes,  // a quote inside quotes: a second one is text, else it closed them
  kAfterCr,        // a record ended with a carriage return: a line feed belongs to it
};

// One byte of CSV text at offset `at` in state `s`; *start receives the
// offset of a record that begins (when it has none yet).
inline CsvState CsvStep(CsvState s, char c, char separator, uint64_t at, uint64_t* start) {
  switch (s) {
    case kInQuotes:
      return c == kQuote ? kQuoteInQuotes : kInQuotes;
    case kQuoteInQuotes:
      if (c == kQuote) return kInQuotes;
      s = kFieldText;  // the quote closed them; this byte is read after it
      break;
    case kAfterCr:
      if (c == '\n') {
        if (*start == kNoStart) *start = at + 1;
        return kFieldStart;
      }
      if (*start == kNoStart) *start = at;
      s = kFieldStart;
      break;
    default:
      break;
  }
  if (s == kFieldStart && c == kQuote) return kInQuotes;
  if (c == separator) return kFieldStart;
  if (c == '\n') {
    if (*start == kNoStart) *start = at + 1;
    return kFieldStart;
  }
  if (c == '\r') return kAfterCr;
  return kFieldText;
}

// What the bytes of one candidate chunk do, read from either state its
// first place can be in.
struct ChunkRuns {
  bool read = false;                      // the bytes could be read
  CsvState end_from_start = kFieldStart;  // state at the chunk's end, begun at a field start
  CsvState end_from_quotes = kInQuotes;   // the same, begun inside quotes
  uint64_t first_from_quotes = kNoStart;  // the first record begun inside quotes, if any
};

// Runs one state over block[i, n) (at the file's offset `at`), to its end.
// Inside quotes only a quote can change it, and in unquoted text only a
// separator or a line end: the bytes between are passed over at once.
CsvState RunCsv(CsvState s, const char* block, size_t i, size_t n, uint64_t at, char separator,
                const bool* ends_text, uint64_t* first) {
  while (i < n) {
    if (s == kInQuotes) {
      const void* q = std::memchr(block + i, kQuote, n - i);
      if (q == nullptr) return s;
      i = static_cast<size_t>(static_cast<const char*>(q) - block);
    } else if (s == kFieldText) {
      while (i < n && !ends_text[static_cast<uint8_t>(block[i])]) ++i;
      if (i == n) return s;
    }
    s = CsvStep(s, block[i], separator, at + i, first);
    ++i;
  }
  return s;
}

ChunkRuns RunCsvChunk(const platform::File& file, uint64_t from, uint64_t to, char separator) {
  ChunkRuns r;
  bool ends_text[256] = {};
  ends_text[static_cast<uint8_t>(separator)] = ends_text[uint8_t{'\r'}] = ends_text[uint8_t{'\n'}] =
      true;
  CsvState a = kFieldStart, b = kInQuotes;
  uint64_t ignored = 0, first = kNoStart;
  bool met = false;
  std::string block;
  for (uint64_t at = from; at < to;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kReadBytes, to - at));
    block.resize(n);
    if (file.ReadAt(at, block.data(), n) != platform::kOk) return r;
    const char* p = block.data();
    size_t i = 0;
    // The two runs side by side until they meet; from there on they are
    // one (b). While b is inside quotes it waits for the next quote, and a
    // goes on alone up to it.
    while (i < n && !met) {
      if (b == kInQuotes) {
        const void* q = std::memchr(p + i, kQuote, n - i);
        const size_t stop = q ? static_cast<size_t>(static_cast<const char*>(q) - p) : n;
        // (Without a quote a cannot go inside quotes: they do not meet here.)
        a = RunCsv(a, p, i, stop, at, separator, ends_text, &ignored);
        i = stop;
        if (i == n) continue;
      }
      a = CsvStep(a, p[i], separator, at + i, &ignored);
      b = CsvStep(b, p[i], separator, at + i, &first);
      met = a == b;
      ++i;
    }
    if (met) b = RunCsv(b, p, i, n, at, separator, ends_text, &first);
    at += n;
  }
  r.read = true;
  r.end_from_start = met ? b : a;
  r.end_from_quotes = b;
  r.first_from_quotes = first;
  return r;
}

}  // namespace

std::vector<uint64_t> SplitImportFile(const platform::File& file, uint64_t begin, uint64_t end,
                                      bool csv, char separator, size_t chunk_bytes, int threads) {
  std::vector<uint64_t> starts{begin};
  if (chunk_bytes == 0 || end <= begin || end - begin < 2 * static_cast<uint64_t>(chunk_bytes))
    return starts;
  if (csv && (separator == kQuote || separator == '\r' || separator == '\n')) return starts;
  // The places after a line feed, about chunk_bytes apart.
  std::vector<uint64_t> places{begin};
  for (uint64_t nominal = begin + chunk_bytes; nominal < end; nominal += chunk_bytes) {
    const uint64_t from = std::max(nominal, places.back());
    const uint64_t place = AfterNextLineFeed(file, from, std::min(end, nominal + chunk_bytes));
    if (place != kNoStart && place < end && place > places.back()) places.push_back(place);
  }
  if (!csv || places.size() < 2) return places;

  // Each chunk between two places run from both states at once.
  const size_t chunks = places.size();
  std::vector<ChunkRuns> runs(chunks);
  try {
    RunOrdered<ChunkRuns>(
        threads, chunks, static_cast<size_t>(std::max(threads, 1)) * 2,
        [&](int) {
          return [&](size_t i, ChunkRuns& r) {
            r = RunCsvChunk(file, places[i], i + 1 < chunks ? places[i + 1] : end, separator);
          };
        },
        [&](size_t i, ChunkRuns& r) {
          runs[i] = r;
          return r.read;
        });
  } catch (const std::system_error&) {
    return starts;  // no thread to be had: the file is read on one
  }
  // Through the chunks in order: the first place is outside quotes.
  CsvState state = kFieldStart;
  for (size_t i = 0; i < chunks; ++i) {
    const ChunkRuns& r = runs[i];
    if (!r.read) return starts;
    if (i > 0) {
      const uint64_t next = i + 1 < chunks ? places[i + 1] : end;
      if (state == kFieldStart) {
        starts.push_back(places[i]);
      } else if (r.first_from_quotes < next) {
        starts.push_back(r.first_from_quotes);
      }
    }
    state = state == kFieldStart ? r.end_from_start : r.end_from_quotes;
  }
  return starts;
}

}  // namespace qv
