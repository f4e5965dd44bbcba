// The index commands of qvdbf:
//   index TABLE TAGDEF...        adds tags to the production index TABLE.mdx, or
//                                rebuilds those of the same names; the others stay
//   index TABLE --drop TAG...    removes tags
//   tags TABLE                   the tags of the production index, two lines each
//   seek TABLE TAG KEY [--exact] the record found by the key, or exit status 1
// and the helpers that open a table's production index for every command
// and walk it in a tag's order (--order TAG).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "components/upkeep.h"
#include "engine/expr/compiler.h"
#include "engine/index/index.h"
#include "engine/platform/clock.h"
#include "engine/platform/files.h"
#include "engine/services/errors.h"
#include "engine/services/text.h"
#include "engine/table/hooks.h"
#include "engine/table/navigation.h"
#include "engine/table/workarea.h"
#include "tools/qvdbf/commands.h"
#include "tools/qvdbf/output.h"

namespace qvdbf {

namespace {

// Splits TAGDEF at the semicolons outside quotes.
std::vector<std::string> SplitDefinition(const std::string& text) {
  // Starting with one empty part keeps parts.back() valid from the first character and lets
  // ParseDefinition read parts[0] even for an empty text. For example, N=A+";";desc gives the two
  // parts N=A+";" and desc.
  std::vector<std::string> parts(1);
  char quote = 0;
  for (char c : text) {
    if (quote != 0) {
      // Only the character that opened the quote closes it, so an apostrophe inside double quotes
      // is plain text.
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      parts.emplace_back();
      continue;
    }
    // The quotes are kept, because the key or condition is handed on as an expression that needs
    // them.
    parts.back() += c;
  }
  return parts;
}

// NAME=KEY[;for=COND][;desc][;unique]; an empty message means success.
std::string ParseDefinition(const std::string& text, qv::TagDefinition* d) {
  std::vector<std::string> parts = SplitDefinition(text);
  // The first '=' ends the name and later ones belong to the key: T=A=B gives the name T and the
  // key A=B.
  const size_t eq = parts[0].find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == parts[0].size()) {
    return "a tag is NAME=KEY[;for=COND][;desc][;unique], not '" + text + "'";
  }
  // The name is taken without FromTerminal, as the loop below admits only ASCII characters; key
  // and condition may hold others and are converted.
  d->name = parts[0].substr(0, eq);
  d->key_expr = FromTerminal(parts[0].substr(eq + 1));
  if (d->name.size() > 10) return "a tag name has at most 10 characters: " + d->name;
  for (char c : d->name) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return "a tag name has letters, digits and '_' only: " + d->name;
  }
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    if (p == "desc") {
      d->descending = true;
    } else if (p == "unique") {
      d->unique = true;
    } else if (p.starts_with("for=") && p.size() > 4) {
      d->for_expr = FromTerminal(p.substr(4));
    } else {
      return "unknown part of a tag: '" + p + "' (for=COND, desc or unique)";
    }
  }
  return std::string();
}

// The build's progress on a terminal: 100 steps per tag.
int progress_done = 0;
std::vector<std::string> progress_tags;

void ShowProgress() {
  ++progress_done;
  // Runs from 1 to 100 within each tag: call 100 gives 100, call 101 gives 1 again.
  const int step = (progress_done - 1) % 100 + 1;
  const int filled = step / 5;
  // Calls 1 to 100 show the first tag, 101 to 200 the second; further calls stay on the last name.
  // The list must not be empty, or size() - 1 would wrap around; CmdIndex fills it before the
  // build.
  const size_t tag =
      std::min(static_cast<size_t>((progress_done - 1) / 100), progress_tags.size() - 1);
  std::fprintf(stderr, "\r%-10s [%-20s] %3d%%", progress_tags[tag].c_str(),
               std::string(static_cast<size_t>(filled), '#').c_str(), step);
  // A full bar keeps its line; the next tag's carriage return then starts on a fresh one.
  if (progress_done % 100 == 0) std::fputc('\n', stderr);
  std::fflush(stderr);
}

// Compiles every key and FOR condition before anything is built, so that a
// definition the index cannot take is named: an unknown field or function
// (the expression error says which), a key that is a logical value or a
// memo, a condition that is not logical.
int CheckDefinitions(const std::vector<qv::TagDefinition>& defs) {
  for (const qv::TagDefinition& d : defs) {
    qv::CompiledExpr* key = qv::AssignExpr(d.key_expr);
    if (key == nullptr) return kExitFailed;
    const char type = key->result_type;
    qv::FreeExpr(key);
    if (type != 'C' && type != 'N' && type != 'D') {
      std::fprintf(stderr, "qvdbf: tag %s: the key %s is %s; a key is a text, a number or a date\n",
                   d.name.c_str(), ToTerminal(d.key_expr).c_str(),
                   type == 'L'   ? "a logical value"
                   : type == 'M' ? "a memo"
                                 : "of no key type");
      return kExitFailed;
    }
    if (d.for_expr.empty()) continue;
    qv::CompiledExpr* cond = qv::AssignExpr(d.for_expr);
    if (cond == nullptr) return kExitFailed;
    const bool logical = cond->result_type == 'L';
    qv::FreeExpr(cond);
    if (!logical) {
      std::fprintf(stderr, "qvdbf: tag %s: the condition %s is not a logical expression\n",
                   d.name.c_str(), ToTerminal(d.for_expr).c_str());
      return kExitFailed;
    }
  }
  return kExitOk;
}

// What index built: one line per tag with the number of keys it holds,
// counted over the leaves of its tree.
int PrintBuiltTags() {
  if (!qv::IndexOpen()) OpenProductionIndex();
  if (qv::Errors().ErrorCode != 0) return kExitFailed;
  Output out;
  for (int i = 1; i <= qv::TagCountOpen(); ++i) {
    int64_t keys = qv::TagKeyCount(i);
    if (keys < 0) {
      // A tree that is not sound: the walk in its order reports how.
      qv::Set_Order_To(i);
      keys = 0;
      for (qv::GoTop(); qv::Errors().ErrorCode == 0 && !qv::dEOF(); qv::SKIP(1)) ++keys;
    }
    if (qv::Errors().ErrorCode != 0) return kExitFailed;
    out.Bytes("tag ");
    out.Text(qv::TagName(i));
    out.Bytes(": ");
    out.Integer(keys);
    out.Bytes(keys == 1 ? " key" : " keys");
    out.EndLine();
  }
  qv::Set_Order_To(0);
  return out.Finish() ? kExitOk : OutputFailed();
}

}  // namespace

void OpenProductionIndex() {
  if (qv::Hooks().IndexHooks == nullptr || !qv::HasProductionIndex()) return;
  qv::SetIndexTo("");
  // The table is read in the order of its records unless a tag is asked for.
  if (qv::Errors().ErrorCode == 0 && qv::IndexOpen()) qv::Set_Order_To(0);
}

ReadBatches::ReadBatches(Output& out) : out_(out) {
  out_.BeforeWrite([this] { Close(); });
  Open();
}

ReadBatches::~ReadBatches() {
  out_.BeforeWrite(nullptr);
  Close();
}

void ReadBatches::Open() {
  wanted_ = qv::IndexOpen() && qv::CurrentOrder() != 0;
  if (!wanted_) return;
  qv::SetReadSemaphoreProc(true);
  held_ = true;
  moves_ = 0;
  since_ = qv::platform::GetTickCount();
}

void ReadBatches::Close() {
  if (!held_) return;
  held_ = false;
  try {
    qv::SetReadSemaphoreProc(false);
  } catch (const qv::EQuorvinError&) {
    // Reported; the command's next move meets the trouble again.
  }
}

void ReadBatches::Moved() {
  constexpr int kMoves = 256;
  constexpr uint32_t kMs = 5;
  if (held_ && ++moves_ < kMoves && qv::platform::GetTickCount() - since_ < kMs) return;
  Close();
  if (wanted_) Open();
}

int SelectOrder(const std::string& tag) {
  if (!qv::IndexOpen()) {
    bool missing = false;
    {
      qv::QuietErrors quiet;
      qv::SetIndexTo("");
      missing = qv::Errors().ErrorCode == qv::platform::kFileNotFound;
      if (missing) qv::Errors().ErrorCode = 0;
    }
    if (missing) return UsageError("there is no index " + qv::ProductionIndexName());
    if (qv::Errors().ErrorCode != 0) return kExitFailed;
  }
  // A tag that is not there: say which tags there are.
  const std::string wanted = qv::AnsiUpper(qv::AllTrim(FromTerminal(tag)));
  std::string tags;
  for (int i = 1; i <= qv::TagCountOpen(); ++i) {
    if (qv::TagName(i) == wanted) return qv::SetOrderToTag(wanted) ? kExitOk : kExitFailed;
    tags += (tags.empty() ? "" : ", ") + ToTerminal(qv::TagName(i));
  }
  std::fprintf(stderr, "qvdbf: %s has no tag %s; its tags: %s\n", qv::Mdx().c_str(), tag.c_str(),
               tags.empty() ? "none" : tags.c_str());
  return kExitFailed;
}

void PrintIndexInfo(const std::string& mdx) {
  std::vector<std::string> list;
  if (mdx.empty()) return;
  qv::ReadTagList(list, mdx);
  std::printf("Index file:       %s\n", mdx.c_str());
  std::printf("Tags:             %zu\n", list.size() / 2);
  for (size_t i = 0; i + 1 < list.size(); i += 2) {
    std::printf("  %s%s%s\n", ToTerminal(list[i]).c_str(), list[i + 1].empty() ? "" : " FOR ",
                ToTerminal(list[i + 1]).c_str());
  }
}

int CmdIndex(const std::vector<std::string>& args) {
  if (args.empty()) return UsageError("no table given");
  std::vector<qv::TagDefinition> defs;
  std::vector<std::string> drops;
  bool dropping = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--drop") {
      dropping = true;
      continue;
    }
    if (dropping) {
      drops.push_back(FromTerminal(args[i]));
      continue;
    }
    qv::TagDefinition d;
    std::string problem = ParseDefinition(args[i], &d);
    if (!problem.empty()) return UsageError(problem);
    defs.push_back(d);
  }
  if (defs.empty() && drops.empty()) return UsageError("no tag given (NAME=KEY, or --drop TAG)");
  // The table is ours alone while its index is built.
  qv::USE(qv::UseRequest{args[0], true, ""});
  if (qv::Errors().ErrorCode != 0 || qv::CurrentWorkArea() == nullptr) return 1;
  const std::string index_name = qv::ProductionIndexName();
  const bool had_index = qv::platform::FileExists(index_name);
  // Keys and conditions the index cannot take are named before anything is
  // built (the index stays as it was).
  if (const int rc = CheckDefinitions(defs); rc != kExitOk) return rc;
  // The tags the index keeps: the stored ones, less those dropped, with the
  // ones given in place of those of their names or after them.
  std::vector<qv::TagDefinition> tags;
  if (qv::HasProductionIndex()) tags = qv::StoredTagDefinitions();
  auto same = [](const std::string& a, const std::string& b) {
    return qv::AnsiUpper(a) == qv::AnsiUpper(b);
  };
  for (const std::string& name : drops) {
    auto at = std::find_if(tags.begin(), tags.end(),
                           [&](const qv::TagDefinition& t) { return same(t.name, name); });
    if (at == tags.end()) {
      std::fprintf(stderr, "qvdbf: there is no tag %s in %s; nothing was changed\n",
                   ToTerminal(name).c_str(), index_name.c_str());
      return kExitFailed;
    }
    tags.erase(at);
  }
  for (const qv::TagDefinition& d : defs) {
    auto at = std::find_if(tags.begin(), tags.end(),
                           [&](const qv::TagDefinition& t) { return same(t.name, d.name); });
    if (at != tags.end()) {
      *at = d;
    } else {
      tags.push_back(d);
    }
  }
  if (tags.size() > 47) {
    return UsageError("an index holds at most 47 tags; this one would hold " +
                      std::to_string(tags.size()));
  }
  const bool bar = isatty(2) != 0;
  qv::SetBuildProgress(bar ? ShowProgress : nullptr, bar ? 100 : 0);
  progress_done = 0;
  progress_tags.clear();
  for (const qv::TagDefinition& d : tags) progress_tags.push_back(d.name);
  // The new index is built in a work file: a failure leaves the old index
  // and the table's flag as they were.
  bool ok = false;
  try {
    ok = qv::MakeProductionIndex(tags);
  } catch (const qv::EQuorvinError& e) {
    PrintEngineError(e.what());
  }
  qv::SetBuildProgress(nullptr, 0);
  if (!ok) {
    if (had_index) std::fprintf(stderr, "qvdbf: %s was left as it was\n", index_name.c_str());
    return kExitFailed;
  }
  if (qv::Errors().ErrorCode != 0) return kExitFailed;
  if (tags.empty()) {
    std::printf("no tag left: %s removed\n", index_name.c_str());
    return kExitOk;
  }
  return PrintBuiltTags();
}

int CmdTags(const std::vector<std::string>& args) {
  if (const std::string problem = OnlyTableArgument(args); !problem.empty())
    return UsageError(problem);
  if (!OpenTableForReading(args[0])) return 1;
  std::vector<std::string> list;
  qv::ReadTagList(list, qv::Mdx().empty() ? qv::ProductionIndexName() : qv::Mdx());
  Output out;
  for (const std::string& line : list) {
    out.Text(line);
    out.EndLine();
  }
  return out.Finish() ? 0 : OutputFailed();
}

int CmdSeek(const std::vector<std::string>& args) {
  std::vector<std::string> plain;
  bool exact = false;
  DateOptions dates;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string problem;
    if (TakeDateOption(args, &i, &dates, &problem)) {
      if (!problem.empty()) return UsageError(problem);
    } else if (a == "--exact") {
      exact = true;
    } else if (a.starts_with("--")) {
      return UsageError("unknown option: " + a);
    } else {
      plain.push_back(a);
    }
  }
  if (plain.size() < 3) return UsageError("seek TABLE TAG KEY");
  if (plain.size() > 3) return UsageError("one key only; put it in quotes: '" + plain[3] + "'");
  ApplyDateOptions(dates);
  if (!OpenTableForReading(plain[0])) return 1;
  if (const int rc = SelectOrder(plain[1]); rc != 0) return rc;
  qv::SetExactFind(exact);
  qv::Find(FromTerminal(plain[2]));
  qv::SetExactFind(false);
  if (qv::Errors().ErrorCode != 0) return 1;
  if (!qv::Found()) {
    std::string tag = plain[1];
    for (char& c : tag) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    std::fprintf(stderr, "qvdbf: no record with %s = %s\n", tag.c_str(), plain[2].c_str());
    return 1;
  }
  Output out;
  PrintRecord(out, *qv::CurrentWorkArea(), false, dates.iso);
  return out.Finish() ? 0 : OutputFailed();
}

}  // namespace qvdbf
