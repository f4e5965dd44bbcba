// Opening indexes and moving in key order: walks against an independent
// model, Find, the controlling tag and its slots, opening failures, the tag
// list.
#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "engine/index/index_internal.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/table/navigation.h"
#include "index/index_testing.h"

namespace indextest {
namespace {

class NavigationTest : public IndexTest {};

// ---------------------------------------------------------------------------
// The model: the records of a tag in order, from the field values alone.

struct Row {
  std::string name;  // C(6)
  double amount;     // N(8,2)
  std::string date;  // D, YYYYMMDD or blank
};

// The model understands only the keys NAME and AMOUNT and takes any other key text for the date.
// Of the condition it looks only at whether there is one. A tag with a new key or condition needs
// CompareRows or Holds extended first.
struct ModelTag {
  std::string name;
  std::string key;
  std::string cond;
  bool descending = false;
  bool unique = false;
};

// A blank date sorts behind every real one: 1e100 is far above any day number.
double DateValue(const std::string& d) {
  return d.empty() ? 1e100 : qv::DtosToDayNumber(d);
}

// -1, 0, 1 by the tag's key of two rows (ascending).
int CompareRows(const ModelTag& t, const Row& a, const Row& b) {
  // Names are already padded to the field length, so this plain comparison sees the same
  // characters as the table holds, and a shorter name comes before its longer continuations.
  if (t.key == "NAME") return a.name < b.name ? -1 : (a.name > b.name ? 1 : 0);
  if (t.key == "AMOUNT") return a.amount < b.amount ? -1 : (a.amount > b.amount ? 1 : 0);
  const double x = DateValue(a.date), y = DateValue(b.date);
  return x < y ? -1 : (x > y ? 1 : 0);
}

bool Holds(const ModelTag& t, const Row& r) {
  return t.cond.empty() || r.amount > 0;  // the only condition used: AMOUNT > 0
}

// Works out the record numbers, counted from 1, that a walk through the tag should give: filter by
// the condition, sort by key, then thin out to one record a key if the tag is unique.
std::vector<int32_t> ModelOrder(const ModelTag& t, const std::vector<Row>& rows) {
  std::vector<int32_t> recs;
  for (size_t i = 0; i < rows.size(); ++i) {
    // The condition is applied before uniqueness. If the lowest record of a key fails it, the next
    // record that passes stands for the key.
    if (Holds(t, rows[i])) recs.push_back(static_cast<int32_t>(i + 1));
  }
  // The list starts in record order and the sort is stable, so equal keys stay in rising record
  // order. That holds for descending tags too, since the comparison is turned round and not the
  // finished list: equal names in records 2 and 5 come out as 2, 5 either way.
  std::stable_sort(recs.begin(), recs.end(), [&](int32_t a, int32_t b) {
    const int c =
        CompareRows(t, rows[static_cast<size_t>(a - 1)], rows[static_cast<size_t>(b - 1)]);
    return t.descending ? c > 0 : c < 0;
  });
  if (t.unique) {
    // The lowest record number of each key, in key order.
    std::vector<int32_t> kept;
    for (int32_t r : recs) {
      // Equal keys are neighbours after the sort, so comparing with the last kept record is enough
      // to find a duplicate.
      if (!kept.empty() && CompareRows(t, rows[static_cast<size_t>(kept.back() - 1)],
                                       rows[static_cast<size_t>(r - 1)]) == 0) {
        if (r < kept.back()) kept.back() = r;
        continue;
      }
      kept.push_back(r);
    }
    recs = kept;
  }
  return recs;
}

std::string DateText(const std::string& dtos) {
  return qv::DtosToDateText(dtos);
}

// Each of six random tables gets nine tags. Every tag is walked forward and backward against
// ModelOrder, then probed with Find and, if ascending, with SeekNearest.
TEST_F(NavigationTest, WalksAndFindsMatchTheModelForRandomTablesAndTags) {
  // The place in this list is the order number checked below, so the first tag must come back as
  // order 1.
  const std::vector<ModelTag> tags = {
      {"NAME", "NAME", "", false, false},          {"NAMED", "NAME", "", true, false},
      {"AMT", "AMOUNT", "", false, false},         {"AMTD", "AMOUNT", "", true, false},
      {"DAY", "BORN", "", false, false},           {"DAYD", "BORN", "", true, false},
      {"UNAME", "NAME", "", false, true},          {"POS", "AMOUNT", "AMOUNT > 0", false, false},
      {"UPOSD", "NAME", "AMOUNT > 0", true, true},
  };
  // The fixed seed gives the same tables and probes on each run. One more or one fewer draw
  // anywhere shifts all data that follows.
  std::mt19937 rng(12345);
  for (int round = 0; round < 6; ++round) {
    // One row, then 60, then 2 to 401. Sixty keys still fit one node of NAME or BORN, which takes
    // 84, but not one of AMOUNT, which takes 50.
    const int count = round == 0 ? 1 : round == 1 ? 60 : static_cast<int>(rng() % 400) + 2;
    std::vector<Row> rows;
    std::vector<std::vector<std::string>> texts;
    for (int i = 0; i < count; ++i) {
      Row r;
      const int len = static_cast<int>(rng() % 6) + 1;
      // Only the letters A to D in names of one to six characters, so duplicates and names that
      // begin other names are frequent.
      for (int c = 0; c < len; ++c) r.name += static_cast<char>('A' + rng() % 4);
      r.name.resize(6, ' ');
      // Runs from -500 to 500 in steps of 0.25. Quarters are exact both as doubles and with two
      // decimals, so the table holds the very number the model compares.
      r.amount = (static_cast<int>(rng() % 4001) - 2000) / 4.0;
      if (rng() % 7 != 0) {
        char d[9];
        // Days stop at 28, so every date drawn exists in its month. About one row in seven skips
        // this and keeps a blank date.
        std::snprintf(d, sizeof d, "%04d%02d%02d", 1990 + static_cast<int>(rng() % 40),
                      1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28));
        r.date = d;
      }
      rows.push_back(r);
      texts.push_back({r.name, Num(r.amount, 8, 2), r.date});
    }
    const std::string table = "m" + std::to_string(round) + ".dbf";
    MakeRows(table, {Def("NAME", 'C', 6), Def("AMOUNT", 'N', 8, 2), Def("BORN", 'D', 8)}, texts);
    UseExclusive(table);
    std::vector<qv::TagDefinition> defs;
    for (const ModelTag& t : tags) {
      defs.push_back(Tag(t.name, t.key == "BORN" ? "BORN" : t.key, t.cond, t.descending, t.unique));
    }
    ASSERT_TRUE(qv::MakeIndex(defs, ""));
    ASSERT_TRUE(qv::SetIndexTo("")) << qv::Errors().ErrorMessage;
    for (size_t ti = 0; ti < tags.size(); ++ti) {
      const ModelTag& t = tags[ti];
      ASSERT_TRUE(qv::SetOrderToTag(t.name));
      ASSERT_EQ(qv::CurrentOrder(), static_cast<int>(ti + 1));
      std::vector<int32_t> want = ModelOrder(t, rows);
      EXPECT_EQ(Walk(true), want) << "round " << round << " tag " << t.name;
      std::vector<int32_t> back = want;
      // Backward is the exact reverse, so records with equal keys must come in falling record
      // order there.
      std::reverse(back.begin(), back.end());
      EXPECT_EQ(Walk(false), back) << "round " << round << " tag " << t.name;
      // Every Find lands on the model's lower bound: the first record in
      // tag order holding the key, or nowhere.
      for (int probe = 0; probe < 12; ++probe) {
        const Row& r = rows[rng() % rows.size()];
        Row q = r;
        // Every third probe seeks fixed values which the table may not hold. The date lies past
        // 2029, the last year drawn, so Find misses it, and the nearest record is the first with a
        // blank date, if there is one.
        if (probe % 3 == 2) {
          q.name = "AAAAAB";
          q.amount = 0.25;
          q.date = "20991231";
        }
        std::string text;
        if (t.key == "NAME") text = q.name;
        // A width of 1 is always too small, so the text has no leading blanks, such as "-12.50".
        if (t.key == "AMOUNT") text = Num(q.amount, 1, 2);
        if (t.key == "BORN") {
          // Blank dates are not sought, neither by Find nor by the soft seek below.
          if (q.date.empty()) continue;
          qv::SetDateFormat(0);
          // With the century on the text has a four-digit year. The setting is switched on again
          // around Find, so that the text is read as it was written.
          qv::Dates().CenturyOn = true;
          text = DateText(q.date);
          qv::Dates().CenturyOn = false;
        }
        // Record numbers start at 1, which leaves 0 free to mean that no record of the tag holds
        // the key.
        int32_t expected = 0;
        for (int32_t rec : want) {
          if (CompareRows(t, rows[static_cast<size_t>(rec - 1)], q) == 0) {
            expected = rec;
            break;
          }
        }
        // The model looks for equal keys, while an inexact Find would also accept a key that only
        // begins with the text.
        qv::SetExactFind(true);
        qv::Dates().CenturyOn = true;
        qv::Find(text);
        qv::Dates().CenturyOn = false;
        qv::SetExactFind(false);
        ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
        if (expected != 0) {
          EXPECT_TRUE(qv::Found()) << t.name << " " << text;
          EXPECT_EQ(qv::RecNo(), expected) << t.name << " " << text;
        } else {
          EXPECT_FALSE(qv::Found()) << t.name << " " << text;
          // A miss leaves the area on the phantom record, one past the last, and not on a
          // neighbouring key.
          EXPECT_EQ(qv::RecNo(), count + 1) << t.name << " " << text;
          EXPECT_TRUE(qv::dEOF());
        }
        // The search below takes the first key that is not lower than the one sought, which is a
        // lower bound only where the keys rise. The unique and the conditional ascending tags
        // still go through it.
        if (t.descending) continue;
        // The soft seek lands on the first record in tag order whose key
        // is not below the one sought (a date given as its DTOS text).
        int32_t nearest = 0;
        for (int32_t rec : want) {
          if (CompareRows(t, rows[static_cast<size_t>(rec - 1)], q) >= 0) {
            nearest = rec;
            break;
          }
        }
        qv::SeekNearest(t.key == "BORN" ? q.date : text);
        ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
        // Found tells only whether the key itself is there. With keys 1, 3 and 5, seeking 4 lands
        // on 5 with Found false.
        EXPECT_EQ(qv::Found(), expected != 0) << t.name << " " << text;
        if (nearest != 0) {
          EXPECT_EQ(qv::RecNo(), nearest) << t.name << " " << text;
        } else {
          EXPECT_TRUE(qv::dEOF()) << t.name << " " << text;
        }
      }
    }
    qv::CloseArea();
  }
}

// ---------------------------------------------------------------------------

void MakePeople() {
  // By name the records come as 3, 5, 1, 2, 4 and by amount as 3, 1, 4, 2, 5, where records 1 and
  // 4 share 5.5. With five records the phantom record is 6. Several tests below count on these
  // orders.
  MakeRows("people.dbf", {Def("NAME", 'C', 10), Def("AMT", 'N', 8, 2)},
           {{"JONES", Num(5.5, 8, 2)},
            {"SMITH", Num(12, 8, 2)},
            {"ADAMS", Num(-3, 8, 2)},
            {"SMITHERS", Num(5.5, 8, 2)},
            {"BAKER", Num(100, 8, 2)}});
}

TEST_F(NavigationTest, FindByPrefixExactlyDescendingAndNumeric) {
  MakePeople();
  UseExclusive("people.dbf");
  ASSERT_TRUE(
      qv::MakeIndex({Tag("NAME", "NAME"), Tag("DESC", "NAME", "", true), Tag("AMT", "AMT")}, ""));
  ASSERT_TRUE(qv::SetIndexTo(""));
  ASSERT_EQ(qv::CurrentOrder(), 1);
  // Without exact finding the start of a key is enough. SMITH and SMITHERS both match, and the
  // first in tag order is taken.
  qv::Find("SMI");
  EXPECT_TRUE(qv::Found());
  EXPECT_EQ(qv::RecNo(), 2);
  qv::SetExactFind(true);
  qv::Find("SMI");
  EXPECT_FALSE(qv::Found());
  EXPECT_EQ(qv::RecNo(), 6);
  EXPECT_TRUE(qv::dEOF());
  // Exact finding still accepts a text shorter than the field of 10: the blanks that fill the
  // field do not count as a difference.
  qv::Find("SMITH");
  EXPECT_TRUE(qv::Found());
  EXPECT_EQ(qv::RecNo(), 2);
  qv::SetExactFind(false);
  qv::Set_Order_To(2);
  qv::Find("SMI");  // descending: SMITHERS comes before SMITH
  EXPECT_TRUE(qv::Found());
  EXPECT_EQ(qv::RecNo(), 4);
  qv::Find("B");
  EXPECT_EQ(qv::RecNo(), 5);
  qv::Set_Order_To(3);
  // Two records hold 5.5. Find stops at the first of them, and the step that follows reaches the
  // other before any higher amount.
  qv::Find("5.5");
  EXPECT_TRUE(qv::Found());
  EXPECT_EQ(qv::RecNo(), 1);
  qv::SKIP(1);
  EXPECT_EQ(qv::RecNo(), 4);
  qv::Find("-3");
  EXPECT_EQ(qv::RecNo(), 3);
  // 7 lies between 5.5 and 12. Find goes to the phantom record and does not stay on 12 as a soft
  // seek would.
  qv::Find("7");
  EXPECT_FALSE(qv::Found());
  EXPECT_EQ(qv::RecNo(), 6);
  EXPECT_TRUE(qv::dEOF());
  // From the phantom record a step back is the last key.
  qv::SKIP(-1);
  // The last key in this order is the amount 100 of record 5, which is also the last record of the
  // table only by chance of the data.
  EXPECT_EQ(qv::RecNo(), 5);
}

TEST_F(NavigationTest, StepsPastTheLastKeyStayOnItThenComeBack) {
  MakePeople();
  UseExclusive("people.dbf");
  ASSERT_TRUE(qv::MakeIndex({Tag("NAME", "NAME")}, ""));
  ASSERT_TRUE(qv::SetIndexTo(""));
  // The steps below are called directly, without an order being selected first, so the slot they
  // are to work on is set by hand.
  qv::Indexes().CurrentSlot = 1;
  // In key order: ADAMS 3, BAKER 5, JONES 1, SMITH 2, SMITHERS 4.
  EXPECT_EQ(qv::FindLastRec(), 4);
  // A step that finds no further key answers the same record again. The record number alone cannot
  // show the end, so a caller has to look at at_end.
  EXPECT_EQ(qv::_FindNextRec(), 4);
  EXPECT_TRUE(qv::SlotTag(1)->at_end);
  EXPECT_EQ(qv::_FindNextRec(), 4);
  EXPECT_TRUE(qv::SlotTag(1)->on_sentinel);
  // The second step past the end stood on the sentinel. The first step back only leaves it and
  // answers 4 again; the next one really moves, to 2.
  EXPECT_EQ(qv::_FindPriorRec(), 4);
  EXPECT_EQ(qv::_FindPriorRec(), 2);
  EXPECT_EQ(qv::FindFirstRec(), 3);
  // The front behaves likewise: the first record is answered again and at_start is set.
  EXPECT_EQ(qv::_FindPriorRec(), 3);
  EXPECT_TRUE(qv::SlotTag(1)->at_start);
}

TEST_F(NavigationTest, OrderSelectionSwapsSlotsAndNaturalOrderRefusesFind) {
  MakePeople();
  UseExclusive("people.dbf");
  ASSERT_TRUE(
      qv::MakeIndex({Tag("NAMES", "NAME"), Tag("NAME", "AMT"), Tag("C", "AMT", "", true)}, ""));
  ASSERT_TRUE(qv::SetIndexTo(""));
  // Lists which tag sits in each of the three slots, starting with slot 1, the slot of the
  // controlling tag.
  auto slots = [] {
    std::vector<int> v;
    for (int s = 1; s <= 3; ++s) v.push_back(qv::SlotTag(s)->tag_number);
    return v;
  };
  qv::Set_Order_To(3);
  EXPECT_EQ(qv::CurrentOrder(), 3);
  // Selecting order 3 exchanges slots 1 and 3.
  EXPECT_EQ(slots(), (std::vector<int>{3, 2, 1}));
  qv::Set_Order_To(2);
  // The earlier exchange is undone before the new one: 3, 2, 1 goes back to 1, 2, 3, and then
  // slots 1 and 2 change places. Exchanging straight away would have given 2, 3, 1.
  EXPECT_EQ(slots(), (std::vector<int>{2, 1, 3}));
  qv::Set_Order_To(1);
  EXPECT_EQ(qv::CurrentOrder(), 1);
  EXPECT_EQ(slots(), (std::vector<int>{1, 2, 3}));
  // Blanks around the name and its case do not matter, but the whole name must match: this is tag
  // 2, not NAMES in front of it.
  EXPECT_TRUE(qv::SetOrderToTag(" name "));
  EXPECT_EQ(qv::CurrentOrder(), 2);
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{3, 1, 4, 2, 5}));
  // Reported and always stopped: the error is raised, but Set_Order_To keeps
  // it in the error state.
  qv::Set_Order_To(4);
  EXPECT_EQ(qv::Errors().ErrorCode, 220);
  qv::Errors().ErrorCode = 0;
  try {
    // NAM begins two of the tag names and equals neither, so it is refused. Unlike Set_Order_To
    // with a wrong number, this call raises the error.
    qv::SetOrderToTag("NAM");
    ADD_FAILURE() << "no error raised";
  } catch (const qv::EQuorvinError& e) {
    EXPECT_NE(std::string(e.what()).find("Invalid Index Order Specified: SET_ORDER_TO. "
                                         "[SetOrderToTag(NAM)] (DBF=" +
                                         qv::DbfName() + ")"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(qv::Errors().ErrorCode, 220);
  qv::Set_Order_To(0);
  EXPECT_EQ(qv::CurrentOrder(), 0);
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  qv::Find("SMITH");
  EXPECT_EQ(qv::Errors().ErrorCode, 254);
  EXPECT_EQ(qv::Errors().ErrorMessage,
            "Cannot use Find() with index order 0 (natural order) [Find]");
  // With RaiseOnError a wrong order is still only left in the error state.
  qv::SetRaiseOnError(true);
  qv::SetHandleErrorsAtOnce(true);
  EXPECT_NO_THROW(qv::Set_Order_To(9));
  qv::SetHandleErrorsAtOnce(false);
  qv::SetRaiseOnError(false);
  EXPECT_EQ(qv::Errors().ErrorCode, 220);
}

TEST_F(NavigationTest, AnIndexOverAnEmptyTableIsAtStartAndAtEnd) {
  tabletest::MakeTable("e.dbf", {Def("NAME", 'C', 4)});
  UseExclusive("e.dbf");
  ASSERT_TRUE(qv::MakeIndex({Tag("NAME", "NAME"), Tag("X", "NAME", "", true)}, ""));
  ASSERT_TRUE(qv::SetIndexTo(""));
  EXPECT_TRUE(qv::SlotTag(1)->at_start && qv::SlotTag(1)->at_end);
  EXPECT_TRUE(qv::SlotTag(2)->at_start && qv::SlotTag(2)->at_end);
  // With no records the phantom record is number 1, and that is the answer here although no key
  // exists.
  EXPECT_EQ(qv::FindFirstRec(), 1);
  EXPECT_TRUE(qv::dEOF());
  EXPECT_TRUE(Walk(true).empty());
  qv::Find("AB");
  EXPECT_FALSE(qv::Found());
}

TEST_F(NavigationTest, LeavesAtDifferentDepthsAreWalkedInKeyOrder) {
  // 51 x 50 + 1 keys: the last leaf hangs directly under the root's level.
  std::vector<std::vector<std::string>> rows;
  // This makes 2551 keys. A numeric node takes 50 entries, and an inner node has one child more
  // through its trailing pointer, so 51 full leaves fill one inner node and the last key needs a
  // leaf outside it.
  const int n = 50 * 51 + 1;
  // Record 1 gets the highest number and the last record gets 1. Key order is the reverse of
  // record order, so a walk that fell back to natural order would fail at its first record.
  for (int i = 0; i < n; ++i) rows.push_back({Num(n - i, 6, 0)});
  MakeRows("deep.dbf", {Def("N", 'N', 6)}, rows);
  UseExclusive("deep.dbf");
  ASSERT_TRUE(qv::MakeIndex({Tag("N", "N")}, ""));
  ASSERT_TRUE(qv::SetIndexTo(""));
  std::vector<int32_t> want;
  for (int i = n; i >= 1; --i) want.push_back(i);
  EXPECT_EQ(Walk(true), want);
  std::reverse(want.begin(), want.end());
  EXPECT_EQ(Walk(false), want);
  qv::Find("1");
  EXPECT_EQ(qv::RecNo(), n);
  qv::Find(std::to_string(n));
  EXPECT_EQ(qv::RecNo(), 1);
}

TEST_F(NavigationTest, OpeningFailures) {
  MakeRows("w.dbf", {Def("NAME", 'C', 5)}, {{"AB"}, {"CD"}});
  UseExclusive("w.dbf");
  ASSERT_TRUE(qv::MakeIndex({Tag("NAME", "UPPER(NAME)")}, ""));
  qv::CloseArea();
  // The field widened: the key expression now yields 8 characters, which
  // the tag cuts to its 5.
  std::rename("w.dbf", "old.dbf");
  // The table is made anew with a wider field, while the index file still describes keys of 5
  // characters.
  MakeRows("w.dbf", {Def("NAME", 'C', 8)}, {{"AB"}, {"CD"}});
  qv::Select(1);
  qv::USE("w.dbf");  // shared
  ASSERT_EQ(qv::Errors().ErrorCode, 0);
  ASSERT_TRUE(qv::SetIndexTo(""));
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{1, 2}));
  qv::Find("CD");
  EXPECT_TRUE(qv::Found());
  EXPECT_EQ(qv::RecNo(), 2);
  qv::CloseIndex();
  qv::Errors().ErrorCode = 0;
  // A missing file is answered with false and an error code, without an exception. The file that
  // is too short, further down, raises one.
  EXPECT_FALSE(qv::SetIndexTo("missing"));
  EXPECT_EQ(qv::Errors().ErrorCode, 2);
  EXPECT_EQ(qv::Errors().ErrorMessage, "SetIndexTo(" + Dir() + "/missing.mdx)");
  EXPECT_FALSE(std::ifstream("w.@s@").good());
  // Too short to be an index file.
  qvtest::WriteBytes("short.mdx", std::vector<uint8_t>(3071, 0));
  // 3071 bytes are one fewer than 2048 + 1024.
  qv::Errors().ErrorCode = 0;
  EXPECT_THROW(qv::SetIndexTo("short"), qv::EQuorvinError);
  EXPECT_EQ(qv::Errors().ErrorCode, 222);
  EXPECT_FALSE(std::ifstream("w.@s@").good());
}

TEST_F(NavigationTest, TagListLinesAndNormalisedExpressions) {
  MakeRows("c.dbf", {Def("NAME", 'C', 5), Def("BIRTH", 'D', 8), Def("ACTIVE", 'L', 1)},
           {{"ab", "20000101", "T"}});
  UseExclusive("c.dbf");
  ASSERT_TRUE(qv::MakeIndex({Tag("NAME", "upper(name) + 'x y'", "", false, true),
                             Tag("DOB", "BIRTH", "ACTIVE", true, false)},
                            ""));
  std::vector<std::string> list;
  qv::ReadTagList(list, "c");
  // Each tag gives two strings: name, descending flag, unique flag and key in the first, the
  // condition in the second, which is empty if there is none. At this point the file still holds
  // the expressions as they were typed.
  EXPECT_EQ(list, (std::vector<std::string>{"NAME,F,T,upper(name) + 'x y'", "", "DOB,T,F,BIRTH",
                                            "ACTIVE"}));
  ASSERT_TRUE(qv::SetIndexTo(""));
  EXPECT_EQ(qv::Mdx(), Dir() + "/c.mdx");
  EXPECT_EQ(qv::IndexDescription(1), Dir() + "/c.mdx [tag: NAME]");
  // The opened tag has the normalised text: upper case, blanks gone and double quotes. The blank
  // and the small letters inside the quotes are part of the value and stay.
  EXPECT_EQ(qv::AnchorText(qv::SlotTag(1)->anchor.data(), qv::kAncKeyExpr), "UPPER(NAME)+\"x y\"");
  qv::Reindex();
  ASSERT_EQ(qv::Errors().ErrorCode, 0) << qv::Errors().ErrorMessage;
  EXPECT_EQ(qv::CurrentOrder(), 1);
  qv::CloseIndex();
  // After Reindex the file itself holds the normalised text. The name is accepted with its
  // extension as well as without.
  qv::ReadTagList(list, "c.mdx");
  EXPECT_EQ(list, (std::vector<std::string>{"NAME,F,T,UPPER(NAME)+\"x y\"", "", "DOB,T,F,BIRTH",
                                            "ACTIVE"}));
}

// The texts are stored without their blanks, except those that keep two
// names apart: a condition with .NOT., .AND. or .OR. between names still
// compiles when the index is opened again, and its tag holds the right records.
TEST_F(NavigationTest, ConditionsWithWordOperatorsSurviveTheReopen) {
  MakeRows("w.dbf", {Def("NAME", 'C', 3), Def("ACTIVE", 'L', 1), Def("AMT", 'N', 4)},
           {{"a", "T", "5"}, {"b", "F", "-1"}, {"c", "T", "0"}, {"d", "F", "7"}});
  UseExclusive("w.dbf");
  // The condition as typed, the text expected in the anchor, and the records the tag must hold.
  // Names rise with the record numbers, so the lists do too. In the third case record 3 is active,
  // but its amount 0 is not above 0, which leaves record 1.
  const struct {
    const char* for_expr;
    const char* stored;
    std::vector<int32_t> records;
  } cases[] = {
      {".NOT. ACTIVE", ".NOT. ACTIVE", {2, 4}},
      {".not.  active", ".NOT. ACTIVE", {2, 4}},
      {"active .and. amt > 0", "ACTIVE .AND. AMT>0", {1}},
      {".NOT. ACTIVE .OR. name = 'c'", ".NOT. ACTIVE .OR. NAME=\"c\"", {2, 3, 4}},
      {"amt > 0 .AND. .T.", "AMT>0 .AND. .T.", {1, 4}},
  };
  std::vector<qv::TagDefinition> tags;
  for (size_t i = 0; i < std::size(cases); ++i)
    tags.push_back(Tag("T" + std::to_string(i), "NAME", cases[i].for_expr));
  ASSERT_TRUE(qv::MakeIndex(tags, ""));
  // Closing first makes SetIndexTo work from the stored text and not from the definitions given to
  // MakeIndex.
  qv::CloseIndex();
  ASSERT_TRUE(qv::SetIndexTo("")) << qv::Errors().ErrorMessage;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].for_expr);
    qv::Set_Order_To(static_cast<int>(i) + 1);
    // The selected order always sits in slot 1, so its anchor is read there whatever the tag's
    // number.
    EXPECT_EQ(qv::AnchorText(qv::SlotTag(1)->anchor.data(), qv::kAncForExpr), cases[i].stored);
    EXPECT_EQ(Walk(true), cases[i].records);
  }
}

TEST_F(NavigationTest, HiddenDeletedRecordsAreSkippedInKeyOrderAndByFind) {
  MakeRows("h.dbf", {Def("NAME", 'C', 6)},
           {{"DELTA"}, {"ALPHA"}, {"CHARLY"}, {"BRAVO"}, {"ALPHA"}});
  UseExclusive("h.dbf");
  ASSERT_TRUE(qv::MakeIndex({Tag("NAME", "NAME")}, "orders"));
  EXPECT_TRUE(std::ifstream("orders.mdx").good());  // in the table's directory, our case
  ASSERT_TRUE(qv::SetIndexTo("orders"));
  qv::Set_Order_To(0);
  // In key order these two are the first and the last record, so both GoTop and GoBottom meet a
  // hidden record and have to step over it.
  for (int32_t r : {2, 1}) {
    qv::GO(r);
    qv::DeleteRec();
  }
  qv::Set_Order_To(1);
  qv::Navigation().HideDeleted = true;
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{5, 4, 3}));
  EXPECT_EQ(Walk(false), (std::vector<int32_t>{3, 4, 5}));
  qv::Find("ALPHA");  // record 2 is hidden: record 5 holds the key too
  EXPECT_TRUE(qv::Found());
  EXPECT_EQ(qv::RecNo(), 5);
  qv::Find("DELTA");  // only a hidden record holds it
  EXPECT_FALSE(qv::Found());
  EXPECT_TRUE(qv::dEOF());
  qv::Navigation().HideDeleted = false;
  // Hiding does not take the keys out of the index: with the setting off, the deleted records are
  // back in their places.
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{2, 5, 4, 3, 1}));
}

// The node cache keeps the inner nodes that every lookup reads again: a
// leaf whose slot holds another block's inner node is not kept, and a
// block is never found with bytes older than its last Put.
TEST(NodeCacheTest, LeavesGiveWayToInnerNodesAndNoBlockGoesStale) {
  // A node covers two blocks of 512 bytes, so node blocks are even numbers and neighbouring nodes
  // lie 2 apart. Blocks 2 * kSlots apart therefore compete for one slot.
  constexpr uint32_t kSameSlot = 2 * qv::NodeCache::kSlots;  // block 0 + this: one slot
  // Every byte of the node is the fill, so the first byte found tells which Put it came from.
  auto node = [](uint8_t fill) {
    qv::NodeImage n;
    n.fill(fill);
    return n;
  };
  struct Put {
    uint32_t block;
    uint8_t fill;
    bool leaf;
  };
  struct Case {
    const char* what;
    std::vector<Put> puts;
    uint32_t block;
    int found;  // the fill found, -1: not held
  };
  // A leaf gives way only to the inner node of another block: written to the same block, it
  // replaces what was there. In the last case the slot belongs to an inner node by then, so block
  // 8 must come back as not held, and above all not with its first fill of 1.
  const Case cases[] = {
      {"a leaf in a free slot", {{8, 1, true}}, 8, 1},
      {"a leaf leaves an inner node", {{8, 1, false}, {8 + kSameSlot, 2, true}}, 8, 1},
      {"... and is not held", {{8, 1, false}, {8 + kSameSlot, 2, true}}, 8 + kSameSlot, -1},
      {"an inner node takes a leaf's slot", {{8, 1, true}, {8 + kSameSlot, 2, false}}, 8, -1},
      {"a leaf takes another leaf's slot", {{8, 1, true}, {8 + kSameSlot, 2, true}}, 8, -1},
      {"a block written again", {{8, 1, false}, {8, 2, true}}, 8, 2},
      {"a leaf once pushed out, written again",
       {{8, 1, true}, {8 + kSameSlot, 2, false}, {8, 3, true}},
       8,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with an empty cache, so what is found comes from its own puts alone.
    qv::NodeCache cache;
    cache.Clear();
    for (const Put& p : c.puts) {
      const qv::NodeImage n = node(p.fill);
      cache.Put(p.block, n.data(), p.leaf);
    }
    const uint8_t* held = cache.Find(c.block);
    EXPECT_EQ(held == nullptr ? -1 : held[0], c.found);
  }
}

}  // namespace
}  // namespace indextest
