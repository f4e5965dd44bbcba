// Taking back a failed update of an index: while an update runs, every byte
// of the file it overwrites is kept, and an update that fails puts them all
// back and gives the file its old length, so that every tag is as it was.
#include <algorithm>
#include <string>

#include "engine/index/index_internal.h"
#include "engine/services/errors.h"

namespace qv {

namespace {

// Keeps the bytes [at, at + n) hold now, unless an earlier save of this
// update holds them already; bytes beyond the old end need no saving (the
// file is cut back to it).
void SaveBefore(IndexAreaState& st, uint64_t at, size_t n) {
  IndexUndoLog& log = st.undo;
  if (at >= log.size) return;
  n = static_cast<size_t>(std::min<uint64_t>(n, log.size - at));
  for (const IndexUndoLog::Saved& s : log.saved) {
    if (s.at == at && s.bytes.size() >= n) return;
  }
  IndexUndoLog::Saved s{at, std::vector<uint8_t>(n)};
  if (st.file.ReadAt(at, s.bytes.data(), n) != platform::kOk) {
    log.complete = false;  // these bytes cannot be put back
    return;
  }
  log.saved.push_back(std::move(s));
}

}  // namespace

uint16_t WriteIndexAt(IndexAreaState& st, uint64_t at, const void* data, size_t n) {
  if (st.undo.depth > 0) SaveBefore(st, at, n);
  return st.file.WriteAt(at, data, n);
}

IndexUpdate::IndexUpdate(const char* routine) : st_(CurrentIndexState()) {
  if (st_ == nullptr || !st_->file.IsOpen()) {
    st_ = nullptr;
    return;
  }
  IndexUndoLog& log = st_->undo;
  if (log.depth++ > 0) return;  // part of an update already kept
  if (st_->file.Linked()) {
    refused_ = true;
    ReportError(platform::kAccessDenied,
                st_->file_name +
                    " is a symbolic link; index files are written only under their own name; "
                    "nothing was written [" +
                    routine + "]");
    return;
  }
  uint64_t size = 0;
  log.complete = st_->file.Size(&size) == platform::kOk;
  log.size = size;
  log.header = st_->header;
  log.header_changed = st_->header_changed;
  log.saved.clear();
}

IndexUpdate::~IndexUpdate() {
  if (st_ == nullptr || --st_->undo.depth > 0) return;
  if (!done_ && !refused_) TakeBack();
  st_->undo.saved.clear();
}

void IndexUpdate::TakeBack() {
  IndexUndoLog& log = st_->undo;
  bool whole = log.complete;
  // Latest first: the first save of each byte, put back last, is its value
  // from before the update.
  for (auto it = log.saved.rbegin(); it != log.saved.rend(); ++it) {
    if (st_->file.WriteAt(it->at, it->bytes.data(), it->bytes.size()) != platform::kOk)
      whole = false;
  }
  uint64_t now = 0;
  if (st_->file.Size(&now) != platform::kOk ||
      (now > log.size && st_->file.Truncate(log.size) != platform::kOk))
    whole = false;
  st_->header = log.header;
  st_->header_changed = log.header_changed;
  // What the tags hold in memory came from the update: their anchors are
  // read again, and every position is found again by a new seek.
  if (st_->cache.Present()) st_->cache.Clear();
  for (auto& tag : st_->slots) {
    if (tag == nullptr) continue;
    tag->anchor_changed = false;
    tag->anchor_on_disk_known = false;
    tag->path_valid = false;
    tag->node_block = 0;
    tag->on_sentinel = false;
  }
  {
    QuietErrors quiet;
    const uint16_t code = Errors().ErrorCode;
    const std::string message = Errors().ErrorMessage;
    Errors().ErrorCode = 0;
    try {
      ReadAnchorNodes();
      if (Errors().ErrorCode != 0) whole = false;
    } catch (const EQuorvinError&) {
      whole = false;
    }
    Errors().ErrorCode = code;
    Errors().ErrorMessage = message;
  }
  Errors().ErrorMessage += whole ? " Every tag of " + st_->file_name + " is as it was."
                                 : " The index " + st_->file_name +
                                       " could not be put back as it was: rebuild it (reindex).";
}

}  // namespace qv
