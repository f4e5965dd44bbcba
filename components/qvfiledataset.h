// TQvFileDataSet and TQvDbf: the dataset that opens a real table file. It
// opens the table by USE under its own properties (exclusive, read-only,
// alias = the component's name), creates it from DbfFields when the file is
// missing, opens, checks or builds the production index from the tag
// definitions of IndexList (with events around a build and a progress
// window), makes every change under a record or append lock with a retry
// event per operation, and offers key searches, the delimited import and
// blob streams.
//
// IndexList holds two lines per tag of the production index:
//
//   NAME,D,U,KEY EXPRESSION     D and U: "T" for descending / unique
//   FOR CONDITION               empty for none
//
// the same lines the index engine lists for an existing index file
// (ReadTagList), so a list filled from a file compares equal to its tags.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/qvcdataset.h"
#include "engine/index/index.h"
#include "engine/table/dbf.h"

namespace qv {

enum class TCreateIndexType : uint8_t {
  ciNotFound = 0,      // open the index; build it only when the file is missing
  ciAlways = 1,        // rebuild at every open
  ciVerifyHeader = 2,  // rebuild when the file's tags differ from IndexList
  ciNever = 3,         // only open it
};

// A lock could not be had; set retry to try again.
using TQvLockFailedEvent = std::function<void(DataSet& sender, bool& retry)>;
// Before an index build; clear can_make to leave the table without index.
using TBeforeMakeIndexEvent = std::function<void(const std::string& name, bool& can_make)>;
using TAfterMakeIndexEvent = std::function<void(const std::string& name)>;

// The most tags an index file holds.
constexpr int kMaxIndexTags = 47;

class TQvBlobStream;
struct UpkeepResult;

class TQvFileDataSet : public TQvCDataSet {
 public:
  TQvFileDataSet();
  ~TQvFileDataSet() override;

  // ---- Properties.
  TCreateIndexType CreateIndex = TCreateIndexType::ciNotFound;
  bool CreateIfNotFound = true;
  // The engine setting of the same name, for the open only.
  bool AutoFixRecCount = false;
  std::vector<std::string> IndexList;
  bool Exclusive() const { return exclusive_; }
  // Reopens an active dataset in the new mode.
  void SetExclusive(bool value);
  // The table's after-read and before-write hooks (public, not published).
  DbfRecordHook AfterReadProc;
  DbfRecordHook BeforeWriteProc;

  // ---- Events.
  TAfterMakeIndexEvent OnAfterMakeIndex;
  TBeforeMakeIndexEvent OnBeforeMakeIndex;
  TQvLockFailedEvent OnRLockFailedOnPost;
  TQvLockFailedEvent OnALockFailedOnInsert;
  TQvLockFailedEvent OnRLockFailedOnDelete;
  TQvLockFailedEvent OnRLockFailedOnRestore;

  // ---- Operations.
  // Key search in the controlling tag: by prefix for character keys, or
  // with the whole key compared.
  bool Find(const std::string& text);
  bool FindExact(const std::string& text);
  // Appends one record per line of the delimited text file; answers how
  // many. On a table that is not ours alone the import holds the append
  // lock (taken with the lock retry settings) for its whole run.
  int32_t AppendFromDelimited(const std::string& file_name);
  // Tag definitions in IndexList (line count / 2).
  uint8_t IndexCount() const;
  // Opens, checks or builds the production index; always true.
  bool OpenIndexes();
  // The tag definitions of IndexList, one per tag line pair (an odd last
  // line is ignored), followed by one empty definition.
  std::vector<TagDefinition> BuildTagDefinitions() const;
  // PACK: the records marked deleted leave the table, the memo file keeps
  // the memos of the others, the production index is rebuilt. ZAP: every
  // record goes, the tags stay, empty. Both need the table to themselves:
  // an active dataset is closed for the run and opened again; a failure
  // (the table in use elsewhere, a full disk) leaves the files as they were
  // and raises EQuorvinError.
  void Pack();
  void Zap();
  // In an indexed dataset the key values are searched in the controlling
  // tag (by prefix with loPartialKey); otherwise as TQvCDataSet does.
  bool Locate(const std::string& key_fields, const std::vector<std::string>& key_values,
              unsigned options) override;
  std::unique_ptr<Stream> CreateBlobStream(TField& field, BlobStreamMode mode) override;
  bool HasBlobStreams() const override { return true; }

  void SelectArea(const std::string& tag) override { TQvCDataSet::SelectArea(tag); }
  bool OpenTable(const std::string& file_name) override;
  void s_AppendWithLock() override;
  void s_DeleteWithLock() override;
  void s_RestoreWithLock() override;
  void s_ReplaceWithLock() override;
  // False only for an exclusive table in a designer.
  bool KeepsTableOpen() override;

 protected:
  // An edit of a shared table holds its record from the start: the record
  // lock is taken (OnRLockFailedOnPost asked while another program holds
  // it; given up, the edit does not begin) and the record read again, so
  // that the edit starts from what is stored now and the post overwrites
  // nothing another program wrote. The post or Cancel releases the lock.
  void InternalEdit() override;
  void InternalCancel() override;

 private:
  friend class TQvBlobStream;
  // One change under a lock: retried while the event asks for it.
  void WithLock(const char* tag, bool append_lock, void (*command)(),
                const TQvLockFailedEvent& on_failed, const char* what);
  void BuildIndex(const std::string& index_name);
  void Rewrite(UpkeepResult (*task)(const std::string&));

  bool exclusive_ = false;
};

// The published component; it adds nothing to TQvFileDataSet.
class TQvDbf : public TQvFileDataSet {};

}  // namespace qv
