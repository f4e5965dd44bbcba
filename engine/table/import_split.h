// Cutting a data file into chunks at record boundaries, so that several
// threads may read its records at once and the records come out as one
// reader from the start would read them.
//
// A chunk begins only where a record begins. In delimited text every line
// ends at a line feed (or a carriage return, which drops the character after
// it), so the place after any line feed starts a line. In CSV a line feed
// inside quotes is text; whether a place is inside quotes depends on every
// byte before it. The bytes between two candidate places (after a line feed)
// are therefore run through the rules that end records twice, on several
// threads at once: once as if the first place were outside quotes, once as if
// it were inside. Then, going through the chunks in order from the start,
// which is outside quotes, the run that applies to each chunk is known, and
// with it where its first record begins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/platform/files.h"

namespace qv {

// The bytes of a data file an import cuts its chunks at, about this far apart.
constexpr size_t kImportChunkBytes = size_t{1} << 20;

// The offsets in [begin, end) of `file` at which chunks of whole records
// begin, the first being `begin` (which must be where a record begins):
// chunk i is [starts[i], starts[i + 1]), the last one ends at `end`. The
// chunks are about `chunk_bytes` long; a record longer than that makes its
// chunk longer. `csv`: records as CsvReader reads them, with `separator`
// between fields (no cut is made for a separator that is a quote or a line
// end); otherwise lines as DelimitedLineReader reads them. `threads` tell
// the quoted parts of CSV text apart. A single offset when the file is not
// cut (small, a read error, which the import then meets itself).
std::vector<uint64_t> SplitImportFile(const platform::File& file, uint64_t begin, uint64_t end,
                                      bool csv, char separator, size_t chunk_bytes, int threads);

}  // namespace qv
