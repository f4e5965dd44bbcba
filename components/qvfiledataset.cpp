/*
 * Opens a table file together with its production index and runs appends, deletes, recalls and
 * replaces under engine locks. OpenTable issues USE and, when no error is left, goes on to
 * OpenIndexes, which chooses between opening the index and calling BuildIndex. Outcomes travel in
 * the shared Errors() state, so the code clears, saves or puts back ErrorCode around calls that
 * would disturb it. Engine commands act on the current work area, which is why SelectArea comes
 * before them. Pack and Zap work on a closed table and share one close, run and reopen sequence.
 */
#include "components/qvfiledataset.h"

#include "components/upkeep.h"

#include <algorithm>
#include <typeinfo>

#include "components/qvblobstream.h"
#include "components/qvmsg.h"
#include "components/upkeep.h"
#include "components/warnings.h"
#include "engine/platform/files.h"
#include "engine/platform/paths.h"
#include "engine/services/errors.h"
#include "engine/services/filenames.h"
#include "engine/services/text.h"
#include "engine/table/dbf.h"
#include "engine/table/fields.h"
#include "engine/table/import.h"
#include "engine/table/locks.h"
#include "engine/table/navigation.h"
#include "engine/table/workarea.h"

namespace qv {

namespace {

// Puts an engine setting back when the open is over, also when it raises.
template <class T>
class KeepSetting {
 public:
  // Only saves the value; the caller assigns the temporary one afterwards. The setting is held by
  // reference and must outlive this object.
  explicit KeepSetting(T& setting) : setting_(setting), saved_(setting) {}
  ~KeepSetting() { setting_ = saved_; }
  KeepSetting(const KeepSetting&) = delete;
  KeepSetting& operator=(const KeepSetting&) = delete;

 private:
  T& setting_;
  T saved_;
};

// The progress window of one build and the build's progress hook, both
// gone on every way out.
class BuildProgress {
 public:
  // The window is complete before the pointer and the hook are published, so a step that comes at
  // once finds a finished bar.
  explicit BuildProgress(const std::string& caption) : window_(caption) {
    Components().CurrentProgressWindow = &window_;
    SetBuildProgress(StepProgress, 100);
  }
  // Hook and pointer go before window_, which as a member is destroyed only after this body; no
  // step can reach a dead window.
  ~BuildProgress() {
    SetBuildProgress(nullptr, 0);
    Components().CurrentProgressWindow = nullptr;
  }
  BuildProgress(const BuildProgress&) = delete;
  BuildProgress& operator=(const BuildProgress&) = delete;

 private:
  TQvProgress100 window_;
};

// The comparison of two texts without regard to case (AnsiCompareText).
bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
  return AnsiUpper(a) == AnsiUpper(b);
}

}  // namespace

TQvFileDataSet::TQvFileDataSet() = default;

TQvFileDataSet::~TQvFileDataSet() {
  // Closing must still reach this class's operations.
  DestroyDataSet();
}

// The mode is read when the USE request is filled, so an open table has to be closed and opened
// again to change it.
void TQvFileDataSet::SetExclusive(bool value) {
  if (value == exclusive_) return;
  exclusive_ = value;
  if (Active()) {
    SetActive(false);
    SetActive(true);
  }
}

bool TQvFileDataSet::KeepsTableOpen() {
  return !(Designing() && exclusive_);
}

// Two lines make one tag: 5 lines count as 2 tags, and 600 lines would be 300 but are answered as
// 255, which BuildIndex refuses against kMaxIndexTags.
uint8_t TQvFileDataSet::IndexCount() const {
  // An 8-bit count that stops at 255 rather than wrapping, so that a long
  // list is refused as too long instead of read as a short one.
  return static_cast<uint8_t>(std::min<size_t>(IndexList.size() / 2, 255));
}

std::vector<TagDefinition> TQvFileDataSet::BuildTagDefinitions() const {
  // Copies whole pairs only: with 5 lines, IndexCount is 2 and 4 lines are taken, so the range
  // cannot pass the end of the list.
  std::vector<std::string> lines(IndexList.begin(),
                                 IndexList.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(
                                                         IndexList.size(), 2u * IndexCount())));
  std::vector<TagDefinition> defs = TagDefinitionsOfList(lines);
  defs.emplace_back();
  return defs;
}

// Name and active state are noted before Close. The reopening comes before the raise, so a dataset
// that was active is opened again even when the task failed.
void TQvFileDataSet::Rewrite(UpkeepResult (*task)(const std::string&)) {
  const bool was_active = Active();
  const std::string table = DbfFileName;
  Close();
  const UpkeepResult result = task(table);
  if (was_active) Open();
  if (!result.ok) throw EQuorvinError(result.error);
}

void TQvFileDataSet::Pack() {
  Rewrite(PackTable);
}

void TQvFileDataSet::Zap() {
  Rewrite(ZapTable);
}

bool TQvFileDataSet::OpenTable(const std::string& file_name) {
  bool result = false;
  const std::string name = file_name.substr(0, 255);
  // A failed creation only warns: USE is still tried below, and the error it leaves decides the
  // result.
  if (CreateIfNotFound && !platform::FileExists(name) && !CreateTableFromFields()) {
    ShowResourceWarning("Could not create '%s'", DbfFileName);
  }
  UseRequest request;
  request.name = name;
  request.exclusive = exclusive_;
  request.alias = AllTrim(ComponentName());

  // This setting stays in force until the function returns, so OpenIndexes runs under it too,
  // while AutoFixRecCount is put back as soon as USE is over.
  KeepSetting<int16_t> keep_mode(Areas().OpenModeOverride);
  {
    KeepSetting<bool> keep_fix(qv::Dbf().AutoFixRecCount);
    qv::Dbf().AutoFixRecCount = AutoFixRecCount;
    // Read-only: read access; compatibility sharing when exclusive, else
    // no sharing restriction.
    if (ReadOnly) Areas().OpenModeOverride = exclusive_ ? 0x00 : 0x40;
    if (AfterReadProc || BeforeWriteProc) {
      USE(request, nullptr, 0, BeforeWriteProc, AfterReadProc);
    } else {
      USE(request);
    }
  }
  if (Errors().ErrorCode == 0) result = OpenIndexes();
  return result;
}

// The state is narrowed step by step: a stage either settles for opening the file or turns the
// state into ciAlways, which alone leads to BuildIndex. A missing file under ciVerifyHeader, for
// example, becomes ciAlways and skips the tag comparison.
bool TQvFileDataSet::OpenIndexes() {
  if (Designing()) return true;
  // A flag changed here reaches the file at once when the table is ours
  // alone: otherwise a table that is only read would keep claiming no index
  // (or one that was vetoed), and other programs would change the table
  // without keeping its index up to date.
  const bool had_flag = HasProductionIndex();
  // Writes nothing for a shared or read-only table, after an error, or when the flag ends as it
  // began.
  auto settle_flag = [&] {
    WorkArea* wa = CurrentWorkArea();
    if (!exclusive_ || ReadOnly || wa == nullptr || Errors().ErrorCode != 0) return;
    if (HasProductionIndex() != had_flag) WriteDbfHeader(wa->table);
  };
  TCreateIndexType state = CreateIndex;
  // Tags in the list set the flag before any index is opened or built; BuildIndex takes it back on
  // a veto. A table that has the flag but no listed tags gives nothing to build from, so its index
  // is only opened.
  if (IndexCount() >= 1) {
    SetProductionIndex(true);
  } else {
    if (!HasProductionIndex()) return true;
    state = TCreateIndexType::ciNever;
  }
  const std::string index_name = platform::CompanionName(DbfFileName, "MDX");
  // This open is outside the QuietErrors scope, and an error it records is left for the caller.
  if (state == TCreateIndexType::ciNever) {
    SetIndexTo(index_name);
    settle_flag();
    return true;
  }
  {
    QuietErrors quiet(false);
    if (platform::FileExists(index_name)) {
      const std::string semaphore = SemaphoreFileName();
      // Unless another program has it open: there it stays (as the erase of
      // an open file fails where these tables come from), and its existence
      // tells that the index is in use.
      EraseUnusedSemaphoreFile();
      if ((state == TCreateIndexType::ciAlways || state == TCreateIndexType::ciVerifyHeader) &&
          platform::FileExists(semaphore)) {
        state = TCreateIndexType::ciNotFound;  // in use elsewhere: not rebuilt
      }
      // Drops whatever the semaphore handling left, so that it is not taken for the outcome of the
      // open below.
      Errors().ErrorCode = 0;
    } else {
      state = TCreateIndexType::ciAlways;
    }
    // Lines are compared by position, so the same tags in another order also cause a rebuild.
    // IndexList has at least two lines here; if the file yields no tags, the sizes differ and the
    // index is rebuilt.
    if (state == TCreateIndexType::ciVerifyHeader) {
      std::vector<std::string> tags;
      ReadTagList(tags, index_name);
      state = TCreateIndexType::ciNotFound;
      bool differ = tags.size() != IndexList.size();
      for (size_t i = 0; !differ && i < tags.size(); ++i) {
        differ = !SameTextIgnoringCase(tags[i], IndexList[i]);
      }
      if (differ) state = TCreateIndexType::ciAlways;
      Errors().ErrorCode = 0;
    }
    if (state == TCreateIndexType::ciNotFound) {
      SetIndexTo(index_name);
      // Only a missing file turns into a build. Another error stays in ErrorCode, and settle_flag
      // then leaves the header alone.
      if (Errors().ErrorCode == platform::kFileNotFound) {
        state = TCreateIndexType::ciAlways;
        Errors().ErrorCode = 0;
      }
    }
  }
  // The build comes after the QuietErrors scope has ended and before settle_flag, so that a veto's
  // change of the flag is still written.
  if (state == TCreateIndexType::ciAlways) BuildIndex(index_name);
  settle_flag();
  return true;
}

void TQvFileDataSet::BuildIndex(const std::string& index_name) {
  if (IndexCount() > kMaxIndexTags) {
    ReportError(kErrInvalidParameter, "Too many index tags: " + std::to_string(IndexCount()) +
                                          " (at most " + std::to_string(kMaxIndexTags) +
                                          ") [OpenIndexes]");
    return;
  }
  // The definitions are taken before the event, so a handler that changes IndexList does not
  // affect this build.
  const std::vector<TagDefinition> defs = BuildTagDefinitions();
  bool can_make = true;
  if (OnBeforeMakeIndex) OnBeforeMakeIndex(index_name, can_make);
  if (!can_make) {
    SetProductionIndex(false);
    return;
  }
  {
    // The inner block removes the progress window and the hook before OnAfterMakeIndex runs.
    std::unique_ptr<BuildProgress> progress;
    if (ShowProgress) progress = std::make_unique<BuildProgress>("Indexing " + index_name + "...");
    MakeIndex(defs, index_name);
  }
  // Called whether or not the build left an error; only the opening of the new index depends on
  // ErrorCode.
  if (OnAfterMakeIndex) OnAfterMakeIndex(index_name);
  if (Errors().ErrorCode == 0) SetIndexTo(index_name);
}

// The command runs at most once, since only on_failed can ask for another round, and it is called
// only when no lock was had. Without a handler, one failed attempt ends in a warning. A dataset
// that cannot be modified is left untouched without an error.
void TQvFileDataSet::WithLock(const char* tag, bool append_lock, void (*command)(),
                              const TQvLockFailedEvent& on_failed, const char* what) {
  if (!GetCanModify()) return;
  SelectArea(tag);
  bool retry = false;
  do {
    retry = false;
    if (append_lock ? ALock() : RLock()) {
      command();
      // Unlock starts with a clean error state: a failed change stays
      // visible to the caller, which raises it.
      const uint16_t code = Errors().ErrorCode;
      const std::string message = Errors().ErrorMessage;
      Unlock();
      if (code != 0) {
        Errors().ErrorCode = code;
        Errors().ErrorMessage = message;
      }
    } else if (on_failed) {
      on_failed(*this, retry);
    } else {
      ShowResourceWarning("Lock failed [%s]", what);
    }
  } while (retry);
}

void TQvFileDataSet::InternalEdit() {
  TQvCDataSet::InternalEdit();
  // An exclusive table, or one used without network locking, has no other writer to hold off, so
  // the edit starts without a lock.
  if (!GetCanModify() || exclusive_ || !Areas().NetworkLocking) return;
  SelectArea("InternalEdit");
  bool locked = false;
  bool retry = false;
  do {
    retry = false;
    locked = RLock();
    if (locked) break;
    if (OnRLockFailedOnPost) {
      OnRLockFailedOnPost(*this, retry);
    } else {
      ShowResourceWarning("Lock failed [%s]", "Edit");
    }
  } while (retry);
  if (!locked) throw AbortError();
  // A skip of 0 stays on the record but reads it again, now that the lock is held; ImageToBuffer
  // then hands those values to the edit.
  s_Skip(0);
  if (Errors().ErrorCode != 0) {
    // The text is fetched first because Unlock clears the error state.
    const std::string text = LastErrorText();
    Unlock();
    throw EQuorvinError(text);
  }
  ImageToBuffer(ActiveBuffer());
}

void TQvFileDataSet::InternalCancel() {
  TQvCDataSet::InternalCancel();
  // Only an edit holds a lock at this point; an insert takes its append lock in s_AppendWithLock.
  if (State() != DataSetState::dsEdit || exclusive_) return;
  SelectArea("InternalCancel");
  Unlock();
}

void TQvFileDataSet::s_AppendWithLock() {
  WithLock("s_AppendWithLock", true, APPEND, OnALockFailedOnInsert, "Insert");
}

void TQvFileDataSet::s_DeleteWithLock() {
  WithLock("s_DeleteWithLock", false, DeleteRec, OnRLockFailedOnDelete, "Delete");
}

void TQvFileDataSet::s_RestoreWithLock() {
  WithLock("s_RestoreWithLock", false, RecallRec, OnRLockFailedOnRestore, "Restore");
}

// The Unlock at the end of WithLock also ends the hold that InternalEdit took on the record.
void TQvFileDataSet::s_ReplaceWithLock() {
  WithLock("s_ReplaceWithLock", false, REPLACE, OnRLockFailedOnPost, "Post");
}

bool TQvFileDataSet::Locate(const std::string& key_fields,
                            const std::vector<std::string>& key_values, unsigned options) {
  SelectArea("Locate");
  if (!HasIndexOrder()) return TQvCDataSet::Locate(key_fields, key_values, options);
  // The values are joined without separators, {"SMITH", "J"} giving "SMITHJ", so they must come in
  // the order and form of the index key. key_fields plays no part in this branch.
  std::string text;
  for (const std::string& v : key_values) text += v;
  text.resize(std::min<size_t>(text.size(), 255));
  return (options & loPartialKey) == 0 ? FindExact(text) : Find(text);
}

bool TQvFileDataSet::Find(const std::string& text) {
  const std::string key = text.substr(0, 100);
  SelectArea("Find");
  qv::Find(key);
  // Read before the sync, so the answer is that of the search itself.
  const bool found = Found();
  SyncAfterFind();
  return found;
}

bool TQvFileDataSet::FindExact(const std::string& text) {
  const std::string key = text.substr(0, 100);
  SelectArea("FindExact");
  // The exact setting belongs to the engine, not to this dataset, so it is put back on both ways
  // out, and only if it was off before.
  const bool was_on = SetExactFind(true);
  bool found = false;
  try {
    qv::Find(key);
    found = Found();
  } catch (...) {
    if (!was_on) SetExactFind(false);
    throw;
  }
  if (!was_on) SetExactFind(false);
  SyncAfterFind();
  return found;
}

int32_t TQvFileDataSet::AppendFromDelimited(const std::string& file_name) {
  SelectArea("AppendFromDelimited");
  WorkArea& wa = *CurrentWorkArea();
  // A shared table takes appends only under the append lock: the import
  // takes it for its run, as a lock operation of this dataset would.
  const bool lock = Areas().NetworkLocking && !wa.exclusive && wa.lock_state == lsNone;
  if (lock) {
    bool retry = false;
    bool locked = false;
    do {
      retry = false;
      locked = ALock();
      if (locked) break;
      if (OnALockFailedOnInsert) {
        OnALockFailedOnInsert(*this, retry);
      } else {
        ShowResourceWarning("Lock failed [%s]", "Insert");
      }
    } while (retry);
    // Giving up answers 0 before the text file is touched.
    if (!locked) return 0;
  }
  int32_t count = 0;
  uint16_t code = 0;
  std::string message;
  try {
    count = AppendDelimited(file_name.substr(0, 255));
  } catch (...) {
    if (lock) Unlock();
    throw;
  }
  // Saved before Unlock, which would wipe the error the import left.
  code = Errors().ErrorCode;
  message = Errors().ErrorMessage;
  if (lock) {
    Unlock();
    Errors().ErrorCode = code;
    Errors().ErrorMessage = message;
  }
  SyncAfterCommand();
  return count;
}

std::unique_ptr<Stream> TQvFileDataSet::CreateBlobStream(TField& field, BlobStreamMode mode) {
  auto* blob = dynamic_cast<TBlobField*>(&field);
  // A field that is not a blob field is refused by an exception, never by a null stream.
  if (blob == nullptr) throw std::bad_cast();
  return std::make_unique<TQvBlobStream>(*blob, TableLanguage == TQvTableLanguage::tlOem, mode);
}

}  // namespace qv
