#include "engine/table/workarea.h"

#include <cstring>

#include "engine/platform/clock.h"
#include "engine/platform/codepage.h"
#include "engine/platform/files.h"
#include "engine/platform/locale.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/services/filenames.h"
#include "engine/services/numbers.h"
#include "engine/services/start.h"
#include "engine/services/text.h"
#include "engine/table/dbf_layout.h"
#include "engine/table/fields.h"
#include "engine/table/hooks.h"
#include "engine/table/import.h"
#include "engine/table/index_calls.h"
#include "engine/table/locate.h"
#include "engine/table/locks.h"
#include "engine/table/navigation.h"
#include "engine/table/recimage.h"

namespace qv {

namespace {

constexpr size_t kAliasLimit = 64;
constexpr size_t kShortString = 255;

// Read with the dBASE II layout at open: its 8-byte header has no flag byte.
bool IsDbase2(const DbfFile& t) {
  return t.layout == DbfLayout::DBase2;
}

// A shared table that this area changed gets its header and end marker
// written at close. Another program may be appending at that moment: the
// marker would then land on its new record and the count would be stale. So
// the append byte is taken for the closing writes (closing the file releases
// it) and the count is taken again under it. When the byte cannot be had
// within about a second, the marker is left out: the header alone cannot
// damage a record, and the appender writes its own marker.
void GuardClosingWrites(WorkArea& wa) {
  DbfFile& t = wa.table;
  if (!Areas().NetworkLocking || wa.exclusive || t.virtual_request.is_virtual || !t.file.IsOpen())
    return;
  if (t.state != DbfState::Modified && t.state != DbfState::Grown) return;
  const uint32_t start = platform::GetTickCount();
  for (;;) {
    if (t.file.LockBytes(Locks().LockBase + 1, 1) == 0) {
      RefreshRecCount();
      return;
    }
    if (platform::GetTickCount() - start >= 1000) break;
    platform::SleepMs(10);
  }
  if (t.state == DbfState::Grown) t.state = DbfState::Modified;
}

}  // namespace

void Select(int n) {
  Errors().ErrorCode = 0;
  if (n >= 1 && n <= kSelectableAreas) {
    Areas().CurrentArea = static_cast<uint8_t>(n);
    const WorkArea* wa = CurrentWorkArea();
    FollowTablePage(wa != nullptr ? &wa->table : nullptr);
    return;
  }
  if (n == 0) {
    for (int i = 1; i <= kSelectableAreas; ++i) {
      if (!Areas().WorkAreas[i]) {
        Areas().CurrentArea = static_cast<uint8_t>(i);
        FollowTablePage(nullptr);
        return;
      }
    }
    ReportError(kErrInvalidParameter, "No free workarea available [Select(0)]");
    return;
  }
  ReportError(kErrInvalidParameter,
              "Invalid workarea selected = [Select(" + std::to_string(n) + ")]");
}

bool ReportNoTable(std::string_view routine) {
  ReportError(kErrNoDatabase, "No database in use [" + std::string(routine) + "]  WorkArea = " +
                                  std::to_string(static_cast<int>(Areas().CurrentArea)));
  return true;
}

void USE(const std::string& command, uint8_t* image, uint16_t size) {
  USE(command, image, size, nullptr, nullptr);
}

void USE(const std::string& command, uint8_t* image, uint16_t size, DbfRecordHook before_write,
         DbfRecordHook after_read) {
  Errors().ErrorCode = 0;
  CloseArea();

  // The options are matched in the upper-cased text; the table name is cut
  // from the text as written, at the same places, so that the file name
  // keeps its case (upper-casing keeps the length of a text).
  std::string written = AllTrim(command);
  if (written.empty()) return;  // an empty command only closes
  std::string cmd = AnsiUpper(written) + " ";
  written += " ";

  if (cmd.find("LINKED LIST") != std::string::npos ||
      cmd.find("VIRTUAL FILE") != std::string::npos) {
    // In-memory tables need a handler this engine does not have.
    ReportError(kErrNoVirtualFiles, "[USE(" + cmd + ",<@Buffer>,<size>)]");
    return;
  }
  if ((image == nullptr) != (size == 0)) {
    ReportError(kErrInvalidParameter,
                "Buffer is NIL or size is zero, attempting to open " + cmd + " [USE]");
    return;
  }

  UseRequest request;
  request.exclusive = RemoveOption(" EXCLUSIVE", cmd, written);
  size_t at = cmd.find(" ALIAS ");
  if (at != std::string::npos) {
    request.alias = cmd.substr(at + 7, kShortString);
    size_t blank = request.alias.find(' ');
    if (blank != std::string::npos) request.alias.resize(blank);
    written = AllTrim(written.substr(0, at));
  }
  request.name = written;
  USE(request, image, size, std::move(before_write), std::move(after_read));
}

std::string UseFileName(const std::string& name) {
  // The default extension takes the case of the name: "newone" opens
  // newone.dbf, "CUST" opens CUST.DBF (an existing file of either case is
  // found by the file layer). A folder keeps its name, so that opening it
  // says what it is.
  std::string file_name = ExpandName(name);
  if (platform::KindOfPath(file_name) == platform::PathKind::kDirectory) return file_name;
  return DefaultExtInCase(file_name, "DBF");
}

void USE(const UseRequest& request, uint8_t* image, uint16_t size, DbfRecordHook before_write,
         DbfRecordHook after_read) {
  Errors().ErrorCode = 0;
  CloseArea();
  // The table name as the messages show it: as given.
  const std::string& table_name = request.name;
  if (AllTrim(table_name).empty()) {
    ReportError(platform::kFileNotFound, "No table name given [USE]");
    return;
  }
  if ((image == nullptr) != (size == 0)) {
    ReportError(kErrInvalidParameter,
                "Buffer is NIL or size is zero, attempting to open " + table_name + " [USE]");
    return;
  }
  bool exclusive = request.exclusive;
  std::string alias = AnsiUpper(request.alias);
  if (alias.size() > kAliasLimit) alias.resize(kAliasLimit);

  const std::string file_name = UseFileName(table_name);
  if (alias.empty()) {
    std::string dir, name, ext;
    SplitName(table_name, dir, name, ext);
    alias = AnsiUpper(name);
    if (alias.size() > kAliasLimit) alias.resize(kAliasLimit);
  }

  if (Areas().DefaultOpenMode == 0x12) exclusive = true;
  uint8_t mode = exclusive ? 0x12 : Areas().DefaultOpenMode;
  if (!Areas().NetworkLocking) {
    mode = 2;
    exclusive = true;
  }
  if (Areas().OpenModeOverride != -1) mode = static_cast<uint8_t>(Areas().OpenModeOverride);

  DbfFile dbf;
  dbf.file_name = file_name;
  OpenDbf(dbf, mode);
  if (Errors().ErrorCode != 0) return;
  // The language byte of the header says the page of the table's text; the
  // user's language (or TableIsAnsi) decides for tables without one.
  ChooseTablePage(dbf);

  auto area = std::make_unique<WorkArea>();
  area->table = std::move(dbf);
  area->table.virtual_request.is_virtual = false;
  area->alias = alias;
  area->exclusive = exclusive;
  WorkArea* wa = area.get();
  Areas().WorkAreas[Areas().CurrentArea] = std::move(area);

  const size_t table_image = RecordImageSize(wa->table);
  if (image == nullptr) {
    size = static_cast<uint16_t>(table_image);
    wa->owned_image = std::make_unique<uint8_t[]>(size);
    image = wa->owned_image.get();
  } else if (size != table_image) {
    CloseArea();
    ReportError(kErrInvalidSize, "Database record/buffer size mismatch: " + table_name +
                                     " [USE()]" + "\n\r" +
                                     "Record Size=" + std::to_string(table_image) +
                                     ", Buffer Size=" + std::to_string(size));
    return;
  }
  wa->image = image;
  wa->image_size = size;

  for (int i = 1; i <= kSelectableAreas; ++i) {
    if (i == Areas().CurrentArea || !Areas().WorkAreas[i]) continue;
    if (Areas().WorkAreas[i]->alias == alias) {
      CloseArea();
      ReportError(kErrInvalidParameter, "Alias name \"" + alias + "\" already in use." + " [USE]");
      return;
    }
  }

  wa->table.before_write = std::move(before_write);
  wa->table.after_read = std::move(after_read);

  if (wa->table.record_count < 1) {
    std::memset(wa->image, 0, wa->image_size);
    ClearRecord();
    wa->table.at_start = true;
    wa->table.at_end = true;
  } else {
    GoTop();
  }

  wa->swap_image.assign(wa->image_size, 0);

  if (wa->table.has_memo && Hooks().MemoHooks != nullptr) {
    Hooks().MemoHooks->OpenMemofile(StripExt(wa->table.file_name));
    if (Errors().ErrorCode != 0) {
      const uint16_t code = Errors().ErrorCode;
      CloseArea();
      ReportError(code, "Problem with memo [USE(" + table_name + ",<@Buffer>," +
                            std::to_string(size) + ")]");
      return;
    }
  }
}

void UseDescriptorOf(const DbfFile& model, const std::string& alias) {
  Errors().ErrorCode = 0;
  CloseArea();
  auto area = std::make_unique<WorkArea>();
  DbfFile& t = area->table;
  t.file_name = model.file_name;
  t.header = model.header;
  t.header_length = model.header_length;
  t.record_length = model.record_length;
  t.field_count = model.field_count;
  t.fields = model.fields;
  t.state = DbfState::Clean;
  t.update_date = model.update_date;
  t.record.assign(model.record_length, ' ');
  t.record_count = model.record_count;
  t.current_record = model.record_count > 0 ? 1 : 0;
  t.oem_table = model.oem_table;
  t.code_page = model.code_page;
  t.code_page_from_header = model.code_page_from_header;
  t.code_page_source = model.code_page_source;
  t.layout = model.layout;
  t.null_flags = model.null_flags;
  t.structural_cdx = model.structural_cdx;
  t.untranslated = model.untranslated;
  area->alias = alias;
  // No other program reaches this area: it takes no locks.
  area->exclusive = true;
  const size_t size = RecordImageSize(t);
  area->owned_image = std::make_unique<uint8_t[]>(size);
  area->image = area->owned_image.get();
  area->image_size = static_cast<uint16_t>(size);
  area->swap_image.assign(size, 0);
  Areas().WorkAreas[Areas().CurrentArea] = std::move(area);
}

void CloseArea() {
  WorkArea* wa = CurrentWorkArea();
  if (wa == nullptr) return;
  const uint8_t slot = Areas().CurrentArea;

  // A step that raises still leaves the slot empty and the table file
  // closed, so that no half-closed area remains behind the exception.
  try {
    if (IndexLayer* index = ActiveIndex()) index->IndexCloseArea();
    RefreshRecCount();
    Unlock();
    GuardClosingWrites(*wa);
    wa->swap_image.clear();
    wa->swap_image.shrink_to_fit();
    if (wa->table.has_memo && Hooks().MemoHooks != nullptr) Hooks().MemoHooks->CloseMemofile();
    wa->filter_expr.reset();
    wa->while_expr.reset();
  } catch (...) {
    {
      QuietErrors quiet;
      CloseDbf(wa->table);
    }
    Areas().WorkAreas[slot].reset();
    FollowTablePage(nullptr);
    throw;
  }
  try {
    CloseDbf(wa->table);
  } catch (...) {
    Areas().WorkAreas[slot].reset();
    FollowTablePage(nullptr);
    throw;
  }
  Areas().WorkAreas[slot].reset();
  FollowTablePage(nullptr);
}

void CloseAll() {
  Errors().ErrorCode = 0;
  for (int i = 1; i <= kSelectableAreas; ++i) {
    Areas().CurrentArea = static_cast<uint8_t>(i);
    CloseArea();
  }
  Areas().CurrentArea = 1;
}

std::string Alias() {
  WorkArea* wa = CurrentWorkArea();
  return wa ? wa->alias : std::string();
}

std::string DbfName() {
  WorkArea* wa = CurrentWorkArea();
  return wa ? wa->table.file_name : std::string();
}

bool HasProductionIndex() {
  WorkArea* wa = CurrentWorkArea();
  // The flag of a Visual FoxPro or FoxPro table that stands for its .cdx
  // names no MDX.
  if (wa == nullptr || IsDbase2(wa->table) || wa->table.structural_cdx) return false;
  if (wa->table.layout == DbfLayout::VisualFoxPro) return false;
  return wa->table.header[dbf_layout::kProductionIndex] != 0;
}

void SetProductionIndex(bool on) {
  WorkArea* wa = CurrentWorkArea();
  if (wa == nullptr || IsDbase2(wa->table)) return;
  wa->table.header[dbf_layout::kProductionIndex] = on ? 1 : 0;
}

void StartTableEngine() {
  ClearIndexHooks();
  ClearExprHooks();
  Areas().CurrentArea = 1;
  StartServices();
  for (auto& slot : Areas().WorkAreas) slot.reset();
  ClearMemoHooks();
  ResetTableSettings();
}

EngineSettings CaptureEngineSettings() {
  EngineSettings s;
  s.date_format = Dates().DateFormatCode;
  s.century = Dates().CenturyOn;
  s.century_pivot = Dates().CenturyPivot;
  s.decimal = Numbers().DecimalChar;
  s.thousands = Numbers().ThousandsChar;
  s.ansi_page = platform::AnsiCodePage();
  s.oem_page = platform::OemCodePage();
  s.short_date_format = platform::ShortDateFormat();
  s.date_separator = platform::DateSeparator();
  s.hide_deleted = Navigation().HideDeleted;
  return s;
}

void ApplyEngineSettings(const EngineSettings& s) {
  platform::SetAnsiCodePage(s.ansi_page);
  platform::SetOemCodePage(s.oem_page);
  Dates().DateFormatCode = s.date_format;
  Dates().CenturyOn = s.century;
  Dates().CenturyPivot = s.century_pivot;
  Numbers().DecimalChar = s.decimal;
  Numbers().ThousandsChar = s.thousands;
  platform::SetShortDateFormat(s.short_date_format);
  platform::SetDateSeparator(s.date_separator);
  Navigation().HideDeleted = s.hide_deleted;
}

void ResetTableSettings() {
  Areas().NetworkLocking = true;
  Areas().DefaultOpenMode = 0x42;
  Areas().OpenModeOverride = -1;
  Navigation().HideDeleted = false;
  ResetLockSettings();
  ResetLocateState();
  ResetDbfSettings();
  ResetImportSettings();
}

void WorkAreaState::Close(WorkAreaState& /*state*/) {
  // Nothing may escape an engine's end: its errors are neither shown nor
  // raised while it closes its tables.
  ErrorState& errors = Errors();
  errors.HandleErrorsAtOnce = false;
  errors.UserErrorHook = nullptr;
  EndTableEngine();
}

void EndTableEngine() {
  try {
    for (int slot : {34, 35}) {
      Areas().CurrentArea = static_cast<uint8_t>(slot);
      CloseArea();
    }
    CloseAll();
  } catch (const EQuorvinError&) {
    // Shutdown stops closing at the first raised error.
  }
}

}  // namespace qv
