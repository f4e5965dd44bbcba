#include "engine/table/navigation.h"

#include <algorithm>
#include <string>

#include "engine/services/errors.h"
#include "engine/table/dbf.h"
#include "engine/table/fields.h"
#include "engine/table/hooks.h"
#include "engine/table/index_calls.h"
#include "engine/table/navigation_internal.h"
#include "engine/table/recimage.h"
#include "engine/table/workarea.h"

namespace qv {

namespace {

std::string DatabaseText(const WorkArea& wa) {
  return "Database \"" + wa.table.file_name + "\"";
}

bool Ok() {
  return Errors().ErrorCode == 0;
}

}  // namespace

void ReadRecord(int32_t n) {
  WorkArea* wa = CurrentWorkArea();
  if (wa == nullptr) return;
  GetDbfRecord(wa->table, n);
  if (Errors().ErrorCode == 0 && !wa->table.virtual_request.is_virtual)
    ScatterRecord(wa->table, wa->image);
}

namespace {

// Natural-order steps read records into the record buffer only; the image
// follows when the move has found the record it stops on, or before anything
// that may look at the image runs (a filter or while procedure, the relation
// procedure, which every move calls last). Records a move passes over
// (hidden by HideDeleted or a filter expression, both of which read the
// record buffer) are thus never scattered. A read clears the mark before it
// starts, so a failed read leaves none behind.

void SyncLaggingImage(WorkArea* wa) {
  Navigation().lagging_image = nullptr;
  // The area may have been closed meanwhile (an exception out of a filter
  // procedure ends a move early); only the same, open area is scattered.
  if (Areas().WorkAreas[Navigation().lagging_slot].get() != wa || wa->image == nullptr) return;
  ScatterRecord(wa->table, wa->image);
}

// Inline: every read of a field asks.
inline void SyncImage() {
  if (WorkArea* wa = Navigation().lagging_image) SyncLaggingImage(wa);
}

// The age of a shared table's read-ahead window is looked at once per move:
// the records one move passes over are read within that move, a moment
// apart. A filter or while procedure may take any time, so after one has run
// the age is looked at again. (Reading the clock at every record passed
// over would cost a filtered scan several percent.)

// A step in natural order: through the table's read-ahead window, without
// the scatter (see lagging_image).
void ReadRecordAhead(int32_t n, bool forward) {
  WorkArea* wa = CurrentWorkArea();
  if (wa == nullptr) return;
  Navigation().lagging_image = nullptr;  // the buffer is about to change
  GetDbfRecordAhead(wa->table, n, forward, wa->exclusive || Navigation().window_age_checked);
  Navigation().window_age_checked = true;
  if (Errors().ErrorCode == 0 && !wa->table.virtual_request.is_virtual) {
    Navigation().lagging_image = wa;
    Navigation().lagging_slot = Areas().CurrentArea;
  }
}

// The quick test of the area's filter on a record's bytes, when a forward
// move in natural order may pass over the records it turns away: a filter
// expression (a filter procedure may look at anything) and no while
// condition (which a move tests on every record it reads, hidden or not).
const RecordTest* QuickFilterTest(WorkArea& wa) {
  if (wa.filter_proc || wa.filter_expr == nullptr || wa.while_proc || wa.while_expr != nullptr ||
      Hooks().ExprHooks == nullptr || wa.table.virtual_request.is_virtual)
    return nullptr;
  return Hooks().ExprHooks->QuickTest(wa.filter_expr.get(), wa.table);
}

// The first record from r on that the quick test does not turn away (see
// PassOverTurnedAway); the record count + 1 when it turns away every record
// up to the count. `refresh`: the count is then looked at again, for records
// appended meanwhile, as a step beyond the known count does.
int32_t PassOverHidden(WorkArea& wa, int32_t r, const RecordTest& test, bool refresh) {
  DbfFile& t = wa.table;
  for (;;) {
    r = PassOverTurnedAway(wa, r, t.record_count, test, &Navigation().window_age_checked);
    if (r <= t.record_count || !refresh) return r;
    const int32_t known = t.record_count;
    RefreshRecCount();
    if (t.record_count == known) return r;
  }
}

// Reads record n for a move: in index order from the file (the index engine
// positions on it), in natural order through the read-ahead window.
void ReadStep(bool indexed, int32_t n, bool forward) {
  if (indexed) {
    SyncImage();
    ReadRecord(n);
  } else {
    ReadRecordAhead(n, forward);
  }
}

}  // namespace

int32_t PassOverTurnedAway(WorkArea& wa, int32_t n, int32_t last, const RecordTest& test,
                           bool* age_checked) {
  DbfFile& t = wa.table;
  const int32_t stop = std::min(last, t.record_count);
  while (n <= stop) {
    int32_t held = 0;
    const uint8_t* p = t.window.GetTranslatedRun(t, n, wa.exclusive || *age_checked, &held);
    *age_checked = true;
    if (p == nullptr) return n;
    for (; held > 0 && n <= stop; --held, ++n, p += t.record_length)
      if (test.MayHold(p)) return n;
  }
  return n;
}

void RefreshRecCount() {
  WorkArea* wa = CurrentWorkArea();
  if (wa == nullptr || wa->exclusive || wa->table.virtual_request.is_virtual) return;
  DbfFile& t = wa->table;
  if (t.record_length == 0 || !t.file.IsOpen()) return;
  uint64_t size = 0;
  if (t.file.Size(&size) != 0) return;
  const uint64_t header = t.header_length > 0 ? static_cast<uint64_t>(t.header_length) : 0;
  const uint64_t count = size > header ? (size - header) / t.record_length : 0;
  const int32_t held = static_cast<int32_t>(std::min<uint64_t>(count, kMaxDbfRecords));
  // More room than records: the end marker right after the counted records
  // says that what follows is no record (a file written in whole sectors);
  // a record another program appended stands where the marker was.
  if (held > t.record_count && t.record_count >= 0) {
    uint8_t next = 0;
    const uint64_t end = header + static_cast<uint64_t>(t.record_count) * t.record_length;
    if (t.file.ReadAt(end, &next, 1) == 0 && next == Dbf().DbfEofMarker) return;
  }
  t.record_count = held;
}

bool IsVisible() {
  WorkArea* wa = CurrentWorkArea();
  if (wa == nullptr) return false;
  const uint8_t area = Areas().CurrentArea;
  const DbfFile& t = wa->table;
  if (Navigation().HideDeleted && !t.record.empty()) {
    const bool deleted = t.virtual_request.is_virtual ? t.record[0] != 0 : t.record[0] == '*';
    if (deleted) return false;
  }
  bool visible = true;
  if (wa->filter_proc) {
    SyncImage();  // the procedure may look at the image
    visible = wa->filter_proc();
    Navigation().window_age_checked = false;
  } else if (wa->filter_expr != nullptr && Hooks().ExprHooks != nullptr) {
    CompiledExpr* filter = wa->filter_expr.get();
    const uint8_t* result = Hooks().ExprHooks->Evaluate(filter);
    visible = result == nullptr || result[0] != 0;
  }
  Areas().CurrentArea = area;  // the filter may have selected another area
  return visible;
}

bool WhileHolds() {
  WorkArea* wa = CurrentWorkArea();
  if (wa == nullptr) return true;
  const uint8_t area = Areas().CurrentArea;
  bool holds = true;
  if (wa->while_proc) {
    SyncImage();
    holds = wa->while_proc();
    Navigation().window_age_checked = false;
  }
  if (wa->while_expr != nullptr && Hooks().ExprHooks != nullptr) {
    CompiledExpr* condition = wa->while_expr.get();
    const uint8_t* result = Hooks().ExprHooks->Evaluate(condition);
    holds = result == nullptr || result[0] != 0;
  }
  Areas().CurrentArea = area;
  return holds;
}

bool IsWhileOn() {
  if (RequireTable("IsWhileOn")) return false;
  WorkArea* wa = CurrentWorkArea();
  return static_cast<bool>(wa->while_proc) || wa->while_expr != nullptr;
}

bool HasIndexOrder() {
  return CurrentWorkArea() != nullptr && Indexed();
}

void GoPhantom() {
  WorkArea* wa = CurrentWorkArea();
  if (wa == nullptr) return;
  Navigation().lagging_image = nullptr;  // the blank record is scattered here
  ClearRecord();
  wa->table.current_record = wa->table.record_count + 1;
  wa->table.at_start = true;
  wa->table.at_end = true;
}

void SetAtStart() {
  WorkArea* wa = CurrentWorkArea();
  if (wa == nullptr) return;
  wa->table.at_start = true;
  if (IndexLayer* index = ActiveIndex()) index->IndexSetAtStart();
}

void SetAtEnd() {
  WorkArea* wa = CurrentWorkArea();
  if (wa == nullptr) return;
  wa->table.at_end = true;
  if (IndexLayer* index = ActiveIndex()) index->IndexSetAtEnd();
}

void CallRelation() {
  SyncImage();
  WorkArea* wa = CurrentWorkArea();
  if (wa == nullptr || !wa->relation_proc) return;
  const uint8_t area = Areas().CurrentArea;
  const int32_t record = wa->table.current_record;
  IndexLayer* index = Hooks().IndexHooks.get();
  const bool saved_found = index != nullptr && index->Found();
  // Taken out of the area while it runs, so that it cannot be re-entered.
  std::function<void()> proc = std::move(wa->relation_proc);
  wa->relation_proc = nullptr;

  // Puts everything back; answers the area (nullptr when the procedure
  // closed it).
  auto restore = [&]() -> WorkArea* {
    Areas().CurrentArea = area;
    if (index != nullptr && Hooks().IndexHooks.get() == index) index->SetFound(saved_found);
    WorkArea* now = Areas().WorkAreas[area].get();
    if (now != nullptr && !now->relation_proc) now->relation_proc = std::move(proc);
    return now;
  };
  WorkArea* now = nullptr;
  try {
    proc();
  } catch (...) {
    now = restore();
    if (Errors().ErrorCode == 0 && now != nullptr && now->table.current_record != record)
      Errors().ErrorCode = kErrCyclicalRelation;
    throw;
  }
  now = restore();
  if (Errors().ErrorCode == 0 && now != nullptr && now->table.current_record != record)
    Errors().ErrorCode = kErrCyclicalRelation;
  if (Errors().ErrorCode != 0) ReportError(Errors().ErrorCode, DbfName());
}

void GoTop() {
  Errors().ErrorCode = 0;
  if (RequireTable("GoTop")) return;
  Navigation().window_age_checked = false;
  // In a shared area another program may have appended since the table was
  // opened (or last looked at), even to a table that was empty then.
  RefreshRecCount();
  DbfFile& t = CurrentWorkArea()->table;
  if (t.record_count == 0) return;

  const bool indexed = InKeyOrder();
  ReadBracket bracket;
  int32_t r = 1;
  if (indexed) {
    bracket.Open();
    r = Hooks().IndexHooks->IndexFirstRec();
    if (!Ok()) return;  // a damaged index: its error stands
    if (r == t.record_count + 1) {
      GoPhantom();
      bracket.Close();
      CallRelation();
      return;
    }
  }
  // In natural order the records the quick test turns away are passed
  // over; the last one is read when it turns them all away, so that the
  // move ends on the phantom record as it always did.
  const RecordTest* quick = indexed ? nullptr : QuickFilterTest(*CurrentWorkArea());
  if (quick != nullptr)
    r = std::min(PassOverHidden(*CurrentWorkArea(), r, *quick, false), t.record_count);
  ReadStep(indexed, r, true);
  if (!Ok()) return;
  while (!IsVisible() && !t.at_end && Ok()) {
    if (indexed) {
      r = Hooks().IndexHooks->IndexNextRec();
      if (!Ok()) return;
      if (Hooks().IndexHooks->IndexAtEnd()) r = t.record_count + 1;
    } else {
      ++r;
      if (quick != nullptr && r <= t.record_count)
        r = PassOverHidden(*CurrentWorkArea(), r, *quick, false);
    }
    if (r > t.record_count) {
      GoPhantom();
      if (indexed) Hooks().IndexHooks->IndexSync();
    } else {
      ReadStep(indexed, r, true);
      if (!Ok()) return;
    }
  }
  if (indexed) {
    Hooks().IndexHooks->IndexStoreKeys();
    bracket.Close();
  }
  CallRelation();
}

void GoBottom() {
  Errors().ErrorCode = 0;
  if (RequireTable("GoBottom")) return;
  Navigation().window_age_checked = false;
  RefreshRecCount();
  DbfFile& t = CurrentWorkArea()->table;
  if (t.record_count == 0) return;

  const bool indexed = InKeyOrder();
  ReadBracket bracket;
  int32_t r = t.record_count;
  if (indexed) {
    bracket.Open();
    r = Hooks().IndexHooks->IndexLastRec();
    if (!Ok()) return;
    if (r == t.record_count + 1) {
      GoPhantom();
      bracket.Close();
      CallRelation();
      return;
    }
  }
  ReadStep(indexed, r, false);
  if (!Ok()) return;
  bool stop = false;
  while (!IsVisible() && !stop) {
    if (indexed) {
      r = Hooks().IndexHooks->IndexPriorRec();
      if (!Ok()) return;
      stop = Hooks().IndexHooks->IndexAtStart();
    } else {
      stop = t.at_start;
      --r;
    }
    if (r < 1 || stop) {
      stop = true;
      GoPhantom();
      if (indexed) {
        Hooks().IndexHooks->IndexSync();
        SetAtStart();
        SetAtEnd();
      }
    } else {
      ReadStep(indexed, r, false);
      if (!Ok()) return;
      stop = indexed ? Hooks().IndexHooks->IndexAtStart() : t.at_start;
    }
  }
  if (indexed) {
    Hooks().IndexHooks->IndexStoreKeys();
    bracket.Close();
  }
  CallRelation();
}

void SKIP(int32_t n) {
  Errors().ErrorCode = 0;
  if (RequireTable("SKIP()")) return;
  Navigation().window_age_checked = false;
  WorkArea* wa = CurrentWorkArea();
  DbfFile& t = wa->table;

  if (n == 0) {
    if (t.record_count > 0 && !t.at_end) {
      ReadRecord(t.current_record);
      if (!Ok()) return;
    } else {
      ClearRecord();
    }
    CallRelation();
    return;
  }
  // An empty table is reported as empty even though USE left it at the end.
  if (t.record_count == 0) {
    t.at_start = true;
    t.at_end = true;
    ReportError(kErrBeyondRange, DatabaseText(*wa) + " is empty." + " [SKIP]");
    return;
  }
  if (t.at_end && n > 0) {
    ReportError(kErrBeyondRange, DatabaseText(*wa) + " is past EOF." + " [SKIP]");
    return;
  }
  if (n < 0 && dBOF()) return;

  t.at_start = false;
  t.at_end = false;
  const bool indexed = InKeyOrder();
  int32_t r = t.current_record;
  int32_t passed = 0;
  bool limit = false;
  bool whileok = true;
  int32_t lastvisible = t.record_count + 1;
  ReadBracket bracket;
  if (indexed) bracket.Open();
  const RecordTest* quick = n > 0 && !indexed ? QuickFilterTest(*wa) : nullptr;

  do {
    if (n > 0) {
      if (indexed) {
        const int32_t prev = r;
        r = Hooks().IndexHooks->IndexNextRec();
        if (!Ok()) return;  // a damaged index: its error stands
        limit = r == prev;
      } else {
        r = t.current_record + 1;
        // Records appended elsewhere are looked for where the known ones end.
        if (r > t.record_count) RefreshRecCount();
        if (quick != nullptr) r = PassOverHidden(*wa, r, *quick, true);
      }
      if (r > t.record_count) {
        limit = true;
        r = t.record_count;
      }
      ReadStep(indexed, r, true);
      if (!Ok()) return;
      if (IsVisible()) ++passed;
    } else {
      if (IsVisible()) lastvisible = t.current_record;
      if (indexed) {
        const int32_t prev = r;
        r = Hooks().IndexHooks->IndexPriorRec();
        if (!Ok()) return;
        limit = r == prev;
      } else {
        r = t.current_record - 1;
        if (r <= 0) {
          limit = true;
          r = 1;
        }
      }
      ReadStep(indexed, r, false);
      if (!Ok()) return;
      if (IsVisible()) --passed;
    }
    whileok = WhileHolds();
  } while (passed != n && !limit && whileok);

  if (limit) {
    if (n > 0) {
      t.current_record = t.record_count + 1;
      t.at_end = true;
      ClearRecord();
      if (indexed) Hooks().IndexHooks->IndexSync();
    } else {
      GoTop();
      SetAtStart();
      if (t.at_end) ClearRecord();
    }
  }
  if (!whileok) {
    if (n > 0) {
      SetAtEnd();
    } else {
      if (lastvisible == t.record_count + 1) {
        t.current_record = t.record_count + 1;
        t.at_start = true;
        ClearRecord();
      } else {
        ReadStep(indexed, lastvisible, false);
        if (!Ok()) return;
        t.at_start = true;
      }
      if (indexed) {
        Hooks().IndexHooks->IndexSync();
        Hooks().IndexHooks->IndexSetAtStart();
      }
    }
  }
  if (indexed) {
    bracket.Close();
    Hooks().IndexHooks->IndexStoreKeys();
  }
  CallRelation();
}

void GO(int32_t n) {
  if (RequireTable("GO()")) return;
  Errors().ErrorCode = 0;
  WorkArea* wa = CurrentWorkArea();
  DbfFile& t = wa->table;
  if (n > t.record_count) RefreshRecCount();
  const std::string invalid =
      "Invalid record number = " + std::to_string(n) + " " + DatabaseText(*wa) + " [GO]";
  if (t.record_count == 0) {
    t.at_start = true;
    t.at_end = true;
    ClearRecord();
    ReportError(kErrBeyondRange, invalid);
    return;
  }
  t.at_start = false;
  t.at_end = false;
  if (n < 1 || n > t.record_count) {
    // The image keeps what it held.
    t.current_record = t.record_count + 1;
    t.at_end = true;
    ReportError(kErrBeyondRange, invalid);
    return;
  }
  const bool indexed = InKeyOrder();
  {
    ReadBracket bracket;
    if (indexed) bracket.Open();
    ReadRecord(n);
    if (Ok() && indexed) {
      Hooks().IndexHooks->IndexSync();
      Hooks().IndexHooks->IndexStoreKeys();
    }
  }
  if (Errors().ErrorCode != 0 && Errors().HandleErrorsAtOnce) HandleError();
  CallRelation();
}

void Dbf4RawGo(int32_t n) {
  Errors().ErrorCode = 0;
  WorkArea* wa = CurrentWorkArea();
  if (wa == nullptr) {
    RequireTable("Dbf4RawGo");
    return;
  }
  DbfFile& t = wa->table;
  if (n > t.record_count) {
    t.current_record = t.record_count + 1;
    t.at_end = true;
    ClearRecord();
  } else if (n > 0) {
    ReadRecord(n);
  } else {
    Errors().ErrorCode = kErrBeyondRange;
  }
  if (Errors().ErrorCode != 0) ReportError(Errors().ErrorCode, " [Dbf4RawGo]");
}

void RawGoRelated(int32_t n) {
  Dbf4RawGo(n);
  CallRelation();
}

bool dEOF() {
  if (RequireTable("dEOF")) return true;
  DbfFile& t = CurrentWorkArea()->table;
  // Inside the known records the answer cannot change (records are never
  // taken away while others share the table); at their end, records another
  // program appended count.
  if (t.current_record >= t.record_count) RefreshRecCount();
  if (t.current_record > t.record_count) t.at_end = true;
  if (IndexLayer* index = ActiveIndex()) return index->IndexAtEnd();
  return t.at_end;
}

bool dBOF() {
  if (RequireTable("dBOF")) return true;
  if (IndexLayer* index = ActiveIndex()) return index->IndexAtStart();
  return CurrentWorkArea()->table.at_start;
}

int32_t RecCount() {
  if (RequireTable("RecCount")) return 0;
  RefreshRecCount();
  return CurrentWorkArea()->table.record_count;
}

int32_t RecNo() {
  if (RequireTable("RecNo")) return 0;
  return CurrentWorkArea()->table.current_record;
}

uint16_t RecSize() {
  if (RequireTable("RecSize")) return 0;
  return CurrentWorkArea()->table.record_length;
}

}  // namespace qv
