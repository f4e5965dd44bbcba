// The text device: a memo offered as a text file that is read and written
// line by line through the line pad.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/table/hooks.h"

namespace qv {

// Binds a text file to the memo whose block number is in *block, in the
// work area current now. nullptr (error 215 or 1019 reported) when the area
// has no memo file.
std::unique_ptr<MemoText> AssignMemo(int32_t* block);

}  // namespace qv
