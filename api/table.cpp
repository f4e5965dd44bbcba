// The table handle: reading in the order of the file or of a tag, finding
// keys, and the changes under the locks other programs expect.
#include "quorvin/table.h"

#include <algorithm>

#include "api/core.h"
#include "api/values.h"
#include "components/upkeep.h"
#include "engine/index/index.h"
#include "engine/platform/clock.h"
#include "engine/platform/codepage.h"
#include "engine/services/errors.h"
#include "engine/services/text.h"
#include "engine/table/fields.h"
#include "engine/table/locks.h"
#include "engine/table/navigation.h"
#include "engine/table/workarea.h"

namespace quorvin {

namespace detail {

Record Access::Snapshot(const std::shared_ptr<TableCore>& table) {
  const qv::WorkArea& wa = *qv::CurrentWorkArea();
  Record r;
  r.table_ = table;
  r.recno_ = wa.table.current_record;
  r.deleted_ = wa.image[0] != 0;
  r.bytes_.assign(wa.table.record.begin(), wa.table.record.end());
  return r;
}

namespace {

// The production index of a table open read-only is opened on first use.
void NeedIndex() {
  if (qv::IndexOpen()) return;
  if (!qv::HasProductionIndex()) return;
  qv::SetIndexTo("");
  ThrowLeftError();
}

// The order number of a tag of the production index; InvalidArgument when
// there is no such tag.
int TagOrder(const TableCore& t, const std::string& tag) {
  NeedIndex();
  const std::string wanted = qv::AnsiUpper(qv::AllTrim(qv::platform::Utf8ToAnsi(tag)));
  for (int i = 1; i <= qv::TagCountOpen(); ++i)
    if (qv::TagName(i) == wanted) return i;
  ThrowInvalid(qv::kErrInvalidParameter, "no tag " + tag + " in the index of " + t.file_name);
}

// Record `recno` of the table; InvalidArgument outside it.
void CheckRecord(const TableCore& t, int64_t recno) {
  qv::RefreshRecCount();
  if (recno < 1 || recno > qv::RecCount()) {
    ThrowInvalid(qv::kErrBeyondRange, "no record " + std::to_string(recno) + " in " + t.file_name);
  }
}

void RefuseReadOnly(const TableCore& t) {
  if (t.mode == Mode::ReadOnly) {
    ThrowInvalid(qv::kErrInvalidOperation, t.file_name + " is open for reading only");
  }
}

// Takes a lock, trying again every 50 ms while another program holds it.
void WaitFor(bool (*take)(), uint32_t wait_ms, const std::string& what) {
  const uint32_t start = qv::platform::GetTickCount();
  for (;;) {
    {
      qv::QuietErrors quiet;
      if (take()) {
        qv::Errors().ErrorCode = 0;
        return;
      }
      qv::Errors().ErrorCode = 0;
    }
    const uint32_t waited = qv::platform::GetTickCount() - start;
    if (waited >= wait_ms) {
      qv::ReportError(qv::platform::kLockViolation, "Another program holds " + what + "; waited " +
                                                        std::to_string(wait_ms / 1000) +
                                                        " seconds");
      ThrowLeftError();
    }
    qv::platform::SleepMs(std::min<uint32_t>(50, wait_ms - waited));
  }
}

// While a change runs: every lock of the area is given back at its end,
// whatever happened; and once the change has its record or append lock,
// the memo file's lock, taken inside the change where WaitFor cannot reach
// it, goes on trying until the wait is spent, as those locks do.
class ChangeLocks {
 public:
  ChangeLocks() : saved_(qv::Locks().LockFailedProc) {}
  ~ChangeLocks() {
    qv::Locks().LockFailedProc = saved_;
    const uint16_t code = qv::Errors().ErrorCode;
    try {
      qv::Unlock();
    } catch (const qv::EQuorvinError&) {
      // The change's own outcome is what the caller hears of.
    }
    qv::Errors().ErrorCode = code;
  }
  ChangeLocks(const ChangeLocks&) = delete;
  ChangeLocks& operator=(const ChangeLocks&) = delete;

  void WaitForMemo(uint32_t wait_ms) {
    const uint32_t start = qv::platform::GetTickCount();
    qv::Locks().LockFailedProc = [start, wait_ms] {
      const uint32_t waited = qv::platform::GetTickCount() - start;
      if (waited >= wait_ms) return false;
      qv::platform::SleepMs(std::min<uint32_t>(20, wait_ms - waited));
      return true;
    };
  }

 private:
  std::function<bool()> saved_;
};

// The read batches of a scan in a tag's order: the semaphore file is
// written twice a batch instead of twice a record, and a writer of another
// program that waits gets its turn between two batches. A batch ends after
// a few hundred moves or a few milliseconds, at the end of the scan, and
// before any other call on the table. In the order of the file it does
// nothing.
void OpenBatch(TableCore& t) {
  if (t.batch_open || !qv::IndexOpen() || qv::CurrentOrder() == 0) return;
  qv::SetReadSemaphoreProc(true);
  t.batch_open = true;
  t.batch_moves = 0;
  t.batch_since = qv::platform::GetTickCount();
}

void CloseBatch(TableCore& t) {
  if (!t.batch_open) return;
  t.batch_open = false;
  try {
    qv::SetReadSemaphoreProc(false);
  } catch (const qv::EQuorvinError&) {
    // Reported; the table's next call meets the trouble again.
  }
  qv::Errors().ErrorCode = 0;
}

// After a move of the scan: a batch that is full or old ends.
void Moved(TableCore& t) {
  constexpr int kMoves = 256;
  constexpr uint32_t kMs = 5;
  if (t.batch_open &&
      (++t.batch_moves >= kMoves || qv::platform::GetTickCount() - t.batch_since >= kMs)) {
    CloseBatch(t);
  }
}

// Goes to the record and takes its lock, then reads it again under the lock.
void LockRecord(const TableCore& t, int64_t recno) {
  CheckRecord(t, recno);
  const int32_t n = static_cast<int32_t>(recno);
  qv::GO(n);
  ThrowLeftError();
  WaitFor([] { return qv::RLock(); }, t.lock_wait_ms, "record " + std::to_string(n) + " locked");
  qv::GO(n);
  ThrowLeftError();
}

TableCore& Open(const std::shared_ptr<TableCore>& core) {
  if (!core || core->area == 0) ThrowInvalid(qv::kErrNoDatabase, "the table is not open");
  return *core;
}

// Runs `body` on the table's work area, the read batch of a scan ended
// first.
template <typename Body>
auto OnTable(const std::shared_ptr<TableCore>& core, Body&& body) {
  TableCore& t = Open(core);
  return InEngine(*t.engine, [&] {
    SelectArea(&t);
    CloseBatch(t);
    return body(t);
  });
}

// A step of a scan: the same, in the batch it may go on.
template <typename Body>
void OnScan(const std::shared_ptr<TableCore>& core, Body&& body) {
  TableCore& t = Open(core);
  InEngine(*t.engine, [&] {
    SelectArea(&t);
    try {
      body(t);
    } catch (...) {
      CloseBatch(t);
      throw;
    }
  });
}

// Closes the area; the handle is closed even when that fails.
void CloseTable(TableCore& t) {
  if (t.area == 0) return;
  InEngine(*t.engine, [&] {
    SelectArea(&t);
    CloseBatch(t);
    t.area = 0;
    qv::CloseArea();
  });
}

}  // namespace

}  // namespace detail

using detail::OnTable;
using detail::TableCore;

// ---------------------------------------------------------------------------
// Scans.

Records::iterator Records::begin() const {
  iterator it;
  it.table_ = table_;
  it.order_ = order_;
  detail::OnScan(table_, [&](TableCore& t) {
    detail::CloseBatch(t);
    qv::Set_Order_To(order_);
    detail::OpenBatch(t);
    qv::GoTop();
    detail::ThrowLeftError();
    it.end_ = qv::dEOF();
    if (it.end_) {
      detail::CloseBatch(t);
    } else {
      it.record_ = detail::Access::Snapshot(table_);
    }
  });
  return it;
}

Records::iterator& Records::iterator::operator++() {
  if (end_) return *this;
  detail::OnScan(table_, [&](TableCore& t) {
    // Another call on the table may have moved it since the last step.
    const int32_t at = static_cast<int32_t>(record_.RecNo());
    if (qv::CurrentOrder() != order_ || qv::RecNo() != at) {
      detail::CloseBatch(t);
      qv::Set_Order_To(order_);
      qv::GO(at);
      detail::ThrowLeftError();
    }
    detail::Moved(t);
    detail::OpenBatch(t);
    qv::SKIP(1);
    detail::ThrowLeftError();
    end_ = qv::dEOF();
    if (end_) {
      detail::CloseBatch(t);
      record_ = Record();
    } else {
      record_ = detail::Access::Snapshot(table_);
    }
  });
  return *this;
}

Records::iterator::~iterator() {
  // A loop left before its end lets the other programs in at once.
  if (end_ || !table_ || !table_->batch_open || table_->area == 0) return;
  try {
    detail::OnScan(table_, [](TableCore& t) { detail::CloseBatch(t); });
  } catch (const Error&) {
  }
}

// ---------------------------------------------------------------------------
// The handle.

Table::~Table() {
  try {
    Close();
  } catch (const Error&) {
    // A destructor cannot report; Close does.
  }
}

Table& Table::operator=(Table&& other) noexcept {
  if (this != &other) {
    try {
      Close();
    } catch (const Error&) {
    }
    core_ = std::move(other.core_);
  }
  return *this;
}

bool Table::IsOpen() const noexcept {
  return core_ && core_->area != 0;
}

void Table::Close() {
  if (!IsOpen()) return;
  detail::CloseTable(*core_);
}

const std::string& Table::FileName() const {
  return detail::Open(core_).file_name;
}

Mode Table::OpenMode() const {
  return detail::Open(core_).mode;
}

int64_t Table::RecordCount() const {
  return OnTable(core_, [](TableCore&) {
    qv::RefreshRecCount();
    return int64_t{qv::RecCount()};
  });
}

int Table::FieldCount() const {
  return static_cast<int>(detail::Open(core_).fields.size());
}

const std::vector<Field>& Table::Fields() const {
  return detail::Open(core_).fields;
}

std::vector<std::string> Table::Tags() const {
  return OnTable(core_, [](TableCore&) {
    detail::NeedIndex();
    std::vector<std::string> tags;
    for (int i = 1; i <= qv::TagCountOpen(); ++i)
      tags.push_back(qv::platform::AnsiToUtf8(qv::TagName(i)));
    return tags;
  });
}

Records Table::Scan() const {
  detail::Open(core_);
  Records r;
  r.table_ = core_;
  return r;
}

Records Table::Scan(const std::string& tag) const {
  Records r;
  r.table_ = core_;
  r.order_ = OnTable(core_, [&](TableCore& t) { return detail::TagOrder(t, tag); });
  return r;
}

std::optional<int64_t> Table::Find(const std::string& tag, const std::string& key) const {
  return OnTable(core_, [&](TableCore& t) -> std::optional<int64_t> {
    qv::Set_Order_To(detail::TagOrder(t, tag));
    qv::Find(qv::platform::Utf8ToAnsi(key));
    detail::ThrowLeftError();
    if (!qv::Found()) return std::nullopt;
    return qv::RecNo();
  });
}

Record Table::Read(int64_t recno) const {
  return OnTable(core_, [&](TableCore& t) {
    detail::CheckRecord(t, recno);
    qv::GO(static_cast<int32_t>(recno));
    detail::ThrowLeftError();
    return detail::Access::Snapshot(core_);
  });
}

int64_t Table::Append(const Values& values) {
  return OnTable(core_, [&](TableCore& t) {
    detail::RefuseReadOnly(t);
    const std::vector<detail::Change> changes = detail::PrepareChanges(t, values);
    detail::ChangeLocks locks;
    detail::WaitFor([] { return qv::ALock(); }, t.lock_wait_ms, "the append lock");
    locks.WaitForMemo(t.lock_wait_ms);
    qv::ClearRecord();
    if (detail::ApplyChanges(changes)) qv::APPEND();
    // The header counts the new record before the lock goes, so that no
    // reader sees a record the count leaves out while nobody appends.
    if (qv::Errors().ErrorCode == 0) qv::CommitDbf(qv::CurrentWorkArea()->table);
    detail::ThrowLeftError();
    return int64_t{qv::RecNo()};
  });
}

void Table::Replace(int64_t recno, const Values& values) {
  OnTable(core_, [&](TableCore& t) {
    detail::RefuseReadOnly(t);
    const std::vector<detail::Change> changes = detail::PrepareChanges(t, values);
    detail::CheckRecord(t, recno);
    detail::ChangeLocks locks;
    detail::LockRecord(t, recno);
    locks.WaitForMemo(t.lock_wait_ms);
    if (detail::ApplyChanges(changes)) qv::REPLACE();
    detail::ThrowLeftError();
  });
}

namespace {

void Mark(const std::shared_ptr<TableCore>& core, int64_t recno, bool deleted) {
  OnTable(core, [&](TableCore& t) {
    detail::RefuseReadOnly(t);
    detail::ChangeLocks locks;
    detail::LockRecord(t, recno);
    deleted ? qv::DeleteRec() : qv::RecallRec();
    detail::ThrowLeftError();
  });
}

}  // namespace

void Table::Delete(int64_t recno) {
  Mark(core_, recno, true);
}

void Table::Recall(int64_t recno) {
  Mark(core_, recno, false);
}

void Table::SetLockWait(int milliseconds) {
  detail::Open(core_).lock_wait_ms = static_cast<uint32_t>(std::max(0, milliseconds));
}

void Table::CreateIndex(const std::string& tag, const std::string& key,
                        const std::string& for_condition) {
  OnTable(core_, [&](TableCore& t) {
    if (t.mode != Mode::Exclusive) {
      detail::ThrowInvalid(qv::kErrExclusiveRequired,
                           t.file_name + " must be open exclusively to build an index");
    }
    qv::TagDefinition def;
    def.name = qv::AnsiUpper(qv::AllTrim(qv::platform::Utf8ToAnsi(tag)));
    def.key_expr = qv::platform::Utf8ToAnsi(key);
    def.for_expr = qv::platform::Utf8ToAnsi(for_condition);
    if (def.name.empty() || def.name.size() > 10) {
      detail::ThrowInvalid(qv::kErrInvalidParameter,
                           "a tag name has 1 to 10 characters, not '" + tag + "'");
    }
    std::vector<qv::TagDefinition> tags;
    if (qv::HasProductionIndex()) tags = qv::StoredTagDefinitions();
    auto same = std::find_if(tags.begin(), tags.end(), [&](const qv::TagDefinition& d) {
      return qv::AnsiUpper(d.name) == def.name;
    });
    if (same != tags.end()) {
      *same = def;
    } else {
      tags.push_back(def);
    }
    if (!qv::MakeProductionIndex(tags)) {
      detail::ThrowLeftError();
      throw detail::EngineError(
          qv::kErrInternal,
          qv::ErrorText(qv::kErrInternal) + "\nthe index of " + t.file_name + " was not built");
    }
    // Every change from now on keeps the new tag.
    detail::NeedIndex();
    qv::Set_Order_To(0);
  });
}

}  // namespace quorvin
