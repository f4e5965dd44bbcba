// The numbered work areas: 35 slots, of which 1 to 33 are selectable, one of
// them current. Every table command works on the table of the current area.
// USE opens a table into the current area under an alias and binds a record
// image to it; CloseArea and CloseAll close areas again.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/engine.h"
#include "engine/table/dbf.h"
#include "engine/table/hooks.h"

namespace qv {

// Lock states of a work area.
enum : uint8_t {
  lsNone = 0,
  lsFile = 1,     // whole file
  lsAppend = 2,   // append lock
  lsRecords = 3,  // record locks
};

// A part of a work area that a higher layer makes (the memo store's file, a
// compiled filter or while condition): the area owns it and frees it with the
// function its maker handed over with it, so that every way out of a close,
// and the slot reset at the engine start, releases it (and the file
// descriptor and locks it holds).
template <typename T>
using AreaOwned = std::unique_ptr<T, void (*)(T*)>;

// One open table with everything the engine keeps for it. Created empty
// (every optional part none) by USE and owned by its slot until the area is
// closed.
struct WorkArea {
  DbfFile table;                      // the open table
  uint8_t* image = nullptr;           // record image: the caller's block or owned_image
  uint16_t image_size = 0;            // bytes in the image
  std::unique_ptr<uint8_t[]> owned_image;  // made by USE when the caller gives no image
  std::function<bool()> filter_proc;  // hides records for which it answers false
  AreaOwned<CompiledExpr> filter_expr{nullptr, nullptr};  // used when no filter procedure is set
  std::function<void()> relation_proc;                    // called after each positioning command
  std::string alias;                 // up to 64 characters, unique among open areas
  std::function<bool()> while_proc;  // ends a SKIP run when it answers false
  AreaOwned<CompiledExpr> while_expr{nullptr, nullptr};  // wins over the while procedure
  AreaOwned<MemoFile> memo{nullptr, nullptr};  // the memo store's state, set by the memo store
  uint8_t lock_state = lsNone;
  uint16_t lock_count = 0;          // entries in lock_list
  std::vector<int32_t> lock_list;   // locked record numbers, most recent first
  std::vector<uint8_t> swap_image;  // scratch copy of the image for REPLACE (empty: none)
  bool exclusive = false;           // the file is ours alone: no physical locks

  WorkArea() = default;
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;
};

constexpr int kWorkAreaSlots = 35;
constexpr int kSelectableAreas = 33;

// The work areas of an engine and its settings for opening tables. When the
// engine ends, its areas are closed (slot 34, slot 35, then the others) with
// every other part still alive.
struct WorkAreaState {
  // Slots 1 to 35 (index 0 is never used); empty slots hold nullptr.
  std::array<std::unique_ptr<WorkArea>, kWorkAreaSlots + 1> WorkAreas;
  // The current slot, 1 at start.
  uint8_t CurrentArea = 1;

  bool NetworkLocking = true;      // tables are shared and locked with byte-range locks
  uint8_t DefaultOpenMode = 0x42;  // file mode of a shared open
  int16_t OpenModeOverride = -1;   // -1 (none): replaces the mode USE computes

  // PeekView's copy of a field it could not show in the read-ahead window
  // (valid until the next PeekView).
  std::string peek_scratch;

  static void Close(WorkAreaState& state);
};
inline WorkAreaState& Areas() {
  return EngineState<WorkAreaState, EnginePart::kAreas>();
}

// The work area of the current slot, nullptr when it is empty. Inline: every
// step of a scan asks for it several times.
inline WorkArea* CurrentWorkArea() {
  WorkAreaState& areas = Areas();
  return areas.WorkAreas[areas.CurrentArea].get();
}

// ---------------------------------------------------------------------------
// Commands.

// 1 to 33: makes that area current; 0: the lowest empty one of 1 to 33.
void Select(int n);

// What USE opens, with its parts apart: the table's file name as the bytes
// the caller gave (a path; "DBF" is added when it has no extension), whether
// the table is to be ours alone, and the alias (empty: the file's base name,
// upper-cased). Nothing in the name is taken as an option, so a file called
// "a alias b.dbf" or "virtual file.dbf" is just a file.
struct UseRequest {
  std::string name;
  bool exclusive = false;
  std::string alias;
};

// Closes the current area, then opens the table the command names into it,
// e.g. "customer exclusive alias cust". With no image (nullptr and size 0)
// the area allocates its own; a given image must have exactly the table's
// image size. The command text is taken apart into a UseRequest: the
// options are found in the upper-cased text, while the file name keeps the
// case in which it was written.
void USE(const std::string& command, uint8_t* image = nullptr, uint16_t size = 0);
// As USE; the two procedures become the table's before-write and after-read
// hooks.
void USE(const std::string& command, uint8_t* image, uint16_t size, DbfRecordHook before_write,
         DbfRecordHook after_read);
// The full file name USE opens for a table name: expanded against the
// current directory, with ".dbf" added in the case of the name when it has
// no extension (".DBF" for an upper-case name).
std::string UseFileName(const std::string& name);
// The structured entry behind both: closes the current area and opens the
// requested table into it. An empty name is an error (code 2), not a close.
void USE(const UseRequest& request, uint8_t* image = nullptr, uint16_t size = 0,
         DbfRecordHook before_write = nullptr, DbfRecordHook after_read = nullptr);

// Opens into the current area the descriptor of a table that another
// engine has open: its fields, lengths, code page and record count, without
// its file, memo file or index, with a record buffer and an image of its
// own. Nothing is read or written through the area: its user puts records
// into the record buffer itself to evaluate expressions over them (as the
// index build's workers do, each in an engine of its own).
void UseDescriptorOf(const DbfFile& model, const std::string& alias);

void CloseArea();
void CloseAll();  // areas 1 to 33, then selects 1

std::string Alias();    // empty when the area is empty
std::string DbfName();  // full file name, empty when the area is empty

// Reports 215 and answers true when the current area is empty.
// Inline: every step of a scan asks; the report is out of line.
bool ReportNoTable(std::string_view routine);
inline bool RequireTable(std::string_view routine) {
  return CurrentWorkArea() == nullptr && ReportNoTable(routine);
}

bool HasProductionIndex();
void SetProductionIndex(bool on);

// ---------------------------------------------------------------------------
// Engine start and end.

// Puts every setting of the table engine back to its initial value: sharing
// and open modes, deleted records shown, the table file, lock, locate and
// import settings. The one place where the table engine's settings reset.
void ResetTableSettings();
// Clears IndexHooks and ExprHooks, makes area 1 current, starts the engine
// services, then empties the work-area table and clears MemoHooks. Also puts
// the table engine's settings back to their initial values.
void StartTableEngine();
// What the engine of a worker thread takes over from the engine it works
// for: the settings that decide what a value, a key or a condition gives
// (the date layout and its century window, the number separators, the code
// pages, which records count as deleted), taken once on the working thread.
struct EngineSettings {
  uint8_t date_format = 0;
  bool century = false;
  uint16_t century_pivot = 1900;
  char decimal = '.';
  char thousands = ',';
  int ansi_page = 0;
  int oem_page = 0;
  std::string short_date_format;  // the regional layout date texts follow
  char date_separator = '/';
  bool hide_deleted = false;
};
EngineSettings CaptureEngineSettings();
// Gives the current engine (a worker's) the settings taken.
void ApplyEngineSettings(const EngineSettings& s);
// Closes slot 34, slot 35, then every work area. A raised EQuorvinError stops
// the closing there.
void EndTableEngine();

}  // namespace qv
