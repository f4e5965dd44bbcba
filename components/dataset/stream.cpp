/*
 * Builds the whole-stream helpers of Stream on its virtual Read, Write and Seek alone, with Size
 * putting the position back afterwards.
 */
#include "components/dataset/stream.h"

namespace qv {

int64_t Stream::Size() {
  const int64_t here = Seek(0, SeekOrigin::soCurrent);
  const int64_t size = Seek(0, SeekOrigin::soEnd);
  Seek(here, SeekOrigin::soBeginning);
  return size;
}

std::string Stream::ReadAll() {
  Seek(0, SeekOrigin::soBeginning);
  std::string out;
  char chunk[4096];
  for (;;) {
    const size_t n = Read(chunk, sizeof chunk);
    // A short read does not end the loop, only a count of zero does.
    if (n == 0) break;
    out.append(chunk, n);
  }
  return out;
}

void Stream::WriteAll(const std::string& bytes) {
  Seek(0, SeekOrigin::soBeginning);
  Write(bytes.data(), bytes.size());
}

}  // namespace qv
