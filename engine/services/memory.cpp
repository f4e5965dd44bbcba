/*
 * Allocates and releases zero-filled byte blocks held by unique pointers, reporting the release of
 * an empty reference as an error.
 */
#include "engine/services/memory.h"

#include "engine/services/errors.h"

namespace qv {

void GetMem(MemBlock& ref, uint16_t size) {
  ref = std::make_unique<uint8_t[]>(size);
}

void FreeMem(MemBlock& ref, uint16_t /*size*/) {
  if (!ref) {
    ReportError(kErrFreeNilPointer, "Attempt to free NIL pointer [FreeMem()]");
    return;
  }
  ref.reset();
}

int32_t MemAvail() {
  return 2147483647;
}

}  // namespace qv
