// Signs of an index that another program left behind its table. Programs
// that change a table without keeping its index (other dBASE tools, scripts)
// leave tags that lack new records, name records that are gone, or hold keys
// the records no longer have. Where it costs next to nothing the moves in a
// tag's order look for these signs and stop with an error that says what is
// wrong and how to mend it, instead of giving wrong results. Our own writers
// keep every tag with the table under the semaphore protocol, so a reader
// never sees these signs from them: each of their changes moves the update
// counter, which ends the walk being counted, and a reader re-reads the
// record count before it calls a record missing.
#include <string>

#include "engine/index/index_internal.h"
#include "engine/services/errors.h"
#include "engine/table/navigation.h"
#include "engine/table/workarea.h"

namespace qv {

namespace {

void NoteStale(int slot, const std::string& what) {
  IndexAreaState* st = CurrentIndexState();
  WorkArea* wa = CurrentWorkArea();
  if (st == nullptr || wa == nullptr || !st->stale.empty()) return;
  st->stale = "Index out of date: " + IndexDescription(slot) + " " + what +
              "; another program changed the table without keeping its index up to date. "
              "Rebuild the index with: qvdbf reindex " +
              wa->table.file_name;
}

bool WalkCounts(const IndexTag& tag) {
  // A FOR condition or a unique tag leaves out records by design.
  return !tag.HasFor() && !tag.unique;
}

}  // namespace

bool EntryBeyondTable(int slot, int32_t r) {
  WorkArea* wa = CurrentWorkArea();
  if (wa == nullptr || r <= wa->table.record_count) return false;
  RefreshRecCount();  // another program of ours may have appended meanwhile
  if (r <= wa->table.record_count) return false;
  NoteStale(slot, "lists record " + std::to_string(r) + ", but the table holds " +
                      std::to_string(wa->table.record_count) + " records");
  return true;
}

void BeginWalk(bool forward) {
  IndexTag* tag = SlotTag(1);
  IndexAreaState* st = CurrentIndexState();
  WorkArea* wa = CurrentWorkArea();
  if (tag == nullptr || st == nullptr || wa == nullptr || st->natural_order) return;
  tag->walk = IndexTag::Walk{};
  if (!WalkCounts(*tag) || wa->table.record_count == 0) return;
  tag->walk.active = true;
  tag->walk.forward = forward;
  if (tag->at_end && tag->at_start) {
    FinishWalk(*tag, 1, forward);  // no key at all
    return;
  }
  tag->walk.entries = 1;
}

void CountWalkStep(IndexTag& tag, bool forward) {
  if (!tag.walk.active) return;
  if (forward == tag.walk.forward) {
    ++tag.walk.entries;
  } else {
    tag.walk.active = false;
  }
}

void FinishWalk(IndexTag& tag, int slot, bool forward) {
  if (!tag.walk.active) return;
  tag.walk.active = false;
  if (forward != tag.walk.forward) return;
  WorkArea* wa = CurrentWorkArea();
  if (wa == nullptr) return;
  RefreshRecCount();
  if (tag.walk.entries == wa->table.record_count) return;
  NoteStale(slot, "holds " + std::to_string(tag.walk.entries) + " keys, but the table holds " +
                      std::to_string(wa->table.record_count) + " records");
}

void EndWalks() {
  IndexAreaState* st = CurrentIndexState();
  if (st == nullptr) return;
  for (auto& tag : st->slots) {
    if (tag) tag->walk.active = false;
  }
}

void CheckRecordKey() {
  IndexTag* tag = SlotTag(1);
  IndexAreaState* st = CurrentIndexState();
  WorkArea* wa = CurrentWorkArea();
  if (tag == nullptr || st == nullptr || wa == nullptr || st->natural_order) return;
  const DbfFile& t = wa->table;
  if (tag->on_sentinel || tag->at_end || tag->node_block == 0) return;
  if (t.current_record < 1 || t.current_record > t.record_count) return;
  if (CurrentEntryRecord(*tag) != t.current_record) return;
  // StoreKeys has just put the record's own key into the current key.
  const uint8_t* entry = CurrentEntryKey(*tag);
  if (tag->order.Compare(tag->current_key.data(), entry) == 0) return;
  NoteStale(1, "holds the key \"" + KeyAsText(*tag, entry) + "\" for record " +
                   std::to_string(t.current_record) + ", whose key is now \"" +
                   KeyAsText(*tag, tag->current_key.data()) + "\"");
}

void ReportStaleIndex(const char* routine, bool move_ends) {
  IndexAreaState* st = CurrentIndexState();
  if (st == nullptr || st->stale.empty()) return;
  if (!st->stale_reported) {
    st->stale += std::string(" [") + routine + "]";
    st->stale_reported = true;
  }
  const std::string message = st->stale;
  // An error handled at once ends the move here. Otherwise the move goes on
  // and its next record read clears the error code: the message stays until
  // the move's end, which reports it again.
  if (Errors().HandleErrorsAtOnce || move_ends) {
    st->stale.clear();
    st->stale_reported = false;
  }
  ReportError(kErrCorruptedIndex, message);
}

}  // namespace qv
