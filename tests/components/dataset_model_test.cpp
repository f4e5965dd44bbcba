// Random runs of navigation, edits, inserts, appends, deletes, cancels and
// posts through the table dataset, checked after every step against a plain
// in-memory model of the table: the dataset's current record (its values
// and record number, and the engine's record number) and the table file,
// read from its bytes.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "components/dataset/datalink.h"
#include "tests/components/dataset_testing.h"

namespace {

using qvtest::FieldSpec;

// Row::Bytes and Assign both rely on this column order: column 0 is NAME and column 4 is DAY. The
// widths set the limits of RandomRow, so a wider range there needs a wider column here.
const std::vector<FieldSpec> kFields = {
    {"NAME", 'C', 8}, {"QTY", 'N', 6}, {"PRICE", 'N', 9, 2}, {"OK", 'L', 1}, {"DAY", 'D', 8}};

struct Row {
  bool deleted = false;
  std::string name;
  int qty = 0;
  int64_t cents = 0;
  bool ok = false;
  std::string day;  // YYYYMMDD or empty

  // Builds the record as it must stand on disk, deletion flag first, so that Run can compare it
  // directly with what ReadDbfRecords cuts from the file.
  std::string Bytes() const {
    char price[32];
    // The sign is written apart from the digits because integer division drops it for small
    // amounts: -5 cents gives 0 and 5, printed as "-0.05".
    std::snprintf(price, sizeof price, "%s%lld.%02lld", cents < 0 ? "-" : "",
                  static_cast<long long>(std::llabs(cents) / 100),
                  static_cast<long long>(std::llabs(cents) % 100));
    return std::string(deleted ? "*" : " ") +
           qvtest::RecordText(kFields, {name, std::to_string(qty), price, ok ? "T" : "F", day});
  }
};

// A data link that does nothing but ask for a number of buffered rows, so that the dataset runs
// with a window of records and not just the current one.
class Grid : public qv::DataLink {
 public:
  explicit Grid(int rows) { SetBufferCount(rows); }
};

class DataSetModelTest : public dstest::DataSetTest {
 protected:
  // Run reseeds this at its start. Every draw moves the sequence on, so adding or removing one
  // changes all later steps of a run.
  std::mt19937 rng_;

  int Rand(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  Row RandomRow() {
    Row r;
    const int n = Rand(1, 8);
    for (int i = 0; i < n; ++i)
      r.name += static_cast<char>(Rand(0, 1) ? 'a' + Rand(0, 25) : 'A' + Rand(0, 25));
    // Both limits fill their column exactly: -99999 and 999999 take the six characters of QTY, and
    // the PRICE limits print as -99999.99 and 999999.99, nine characters each.
    r.qty = Rand(-99999, 999999);
    r.cents = Rand(-9999999, 99999999);
    r.ok = Rand(0, 1) == 1;
    // One row in five has no date. Days stop at 28 so that any month drawn gives a real date.
    if (Rand(0, 4) != 0) {
      char d[16];
      std::snprintf(d, sizeof d, "%04d%02d%02d", Rand(1960, 2050), Rand(1, 12), Rand(1, 28));
      r.day = d;
    }
    return r;
  }

  // Writes one model value into the dataset's field of that column.
  static void Assign(qv::DataSet& ds, const Row& r, int column) {
    switch (column) {
      case 0:
        ds.FieldByName("NAME").SetAsString(r.name);
        break;
      case 1:
        ds.FieldByName("QTY").SetAsInteger(r.qty);
        break;
      case 2:
        ds.FieldByName("PRICE").SetAsFloat(static_cast<double>(r.cents) / 100.0);
        break;
      case 3:
        ds.FieldByName("OK").SetAsBoolean(r.ok);
        break;
      default:
        // An empty day is cleared, not set to a zero date: the model expects blanks in the file
        // and a null field on reading.
        if (r.day.empty()) {
          ds.FieldByName("DAY").Clear();
        } else {
          qv::TDateTime v = 0;
          ASSERT_TRUE(qv::EncodeDate(std::stoi(r.day.substr(0, 4)), std::stoi(r.day.substr(4, 2)),
                                     std::stoi(r.day.substr(6, 2)), v));
          ds.FieldByName("DAY").SetAsDateTime(v);
        }
        break;
    }
  }

  // Plays one random run. Each step acts on the dataset and makes the same change to the model and
  // to cur, then compares the whole file and the current record. Since all checks follow every
  // step, a failure belongs to the step named in the trace.
  void Run(unsigned seed, bool hide, int rows) {
    SCOPED_TRACE("seed " + std::to_string(seed) + (hide ? " hidden" : " shown") + " rows " +
                 std::to_string(rows));
    rng_.seed(seed);
    std::vector<Row> model;
    const int initial = Rand(0, 10);
    qvtest::TableBuilder table(kFields);
    for (int i = 0; i < initial; ++i) {
      Row r = RandomRow();
      r.deleted = Rand(0, 3) == 0;
      model.push_back(r);
      table.Stored(r.Bytes());
    }
    table.Write("model.dbf");

    dstest::TableDataSet ds("Model");
    ds.HideDeletedRecs = hide;
    ds.DbfFileName = "model.dbf";
    // Declared after the dataset, so it is destroyed before the dataset it is linked to.
    Grid grid(rows);
    grid.SetDataSet(&ds);
    ds.Open();
    ASSERT_TRUE(ds.Active());

    auto visible = [&](int i) { return !hide || !model[static_cast<size_t>(i)].deleted; };
    auto first_visible = [&]() {
      for (int i = 0; i < static_cast<int>(model.size()); ++i)
        if (visible(i)) return i;
      return -1;
    };
    auto last_visible = [&]() {
      for (int i = static_cast<int>(model.size()) - 1; i >= 0; --i)
        if (visible(i)) return i;
      return -1;
    };
    // Finds the next visible record in one direction, or -1 at the end. With records 0, 1 and 2
    // and record 1 hidden, step(0, 1) gives 2 and step(2, 1) gives -1.
    auto step = [&](int from, int dir) {
      for (int i = from + dir; i >= 0 && i < static_cast<int>(model.size()); i += dir)
        if (visible(i)) return i;
      return -1;
    };
    // Zero-based index into the model, -1 when no record is visible. The dataset's record numbers
    // start at 1, hence the cur + 1 in the checks.
    int cur = first_visible();

    for (int n = 0; n < 250; ++n) {
      const int op = Rand(0, 12);
      std::string what;
      switch (op) {
        case 0:
          what = "First";
          ds.First();
          cur = first_visible();
          break;
        case 1:
          what = "Last";
          ds.Last();
          cur = last_visible();
          break;
        case 2:
        case 3: {
          const int k = Rand(-4, 4);
          what = "MoveBy " + std::to_string(k);
          ds.MoveBy(k);
          // A move past the end stops at the last record reached: MoveBy 4 from two records before
          // the end moves by two.
          for (int i = 0; i < std::abs(k) && cur >= 0; ++i) {
            const int next = step(cur, k > 0 ? 1 : -1);
            if (next < 0) break;
            cur = next;
          }
          break;
        }
        case 4: {
          // Without this the range drawn below would be 0 to -1, which the distribution does not
          // allow.
          if (model.empty()) break;
          const int r = Rand(0, static_cast<int>(model.size()) - 1);
          if (!visible(r)) break;
          what = "RecNo " + std::to_string(r + 1);
          ds.SetRecNo(r + 1);
          cur = r;
          break;
        }
        case 5:
        case 6:
        case 7: {
          if (cur < 0) break;
          const bool post = op != 7;
          what = post ? "Edit+Post" : "Edit+Cancel";
          ds.Edit();
          // Starts from the current row so that columns not drawn, and the deletion mark, keep
          // their values. A column may be drawn twice; it then gets the same fresh value again.
          Row changed = model[static_cast<size_t>(cur)];
          const Row fresh = RandomRow();
          const int count = Rand(1, 3);
          for (int i = 0; i < count; ++i) {
            const int column = Rand(0, 4);
            switch (column) {
              case 0:
                changed.name = fresh.name;
                break;
              case 1:
                changed.qty = fresh.qty;
                break;
              case 2:
                changed.cents = fresh.cents;
                break;
              case 3:
                changed.ok = fresh.ok;
                break;
              default:
                changed.day = fresh.day;
                break;
            }
            Assign(ds, changed, column);
          }
          if (post) {
            ds.Post();
            // The model takes the change only after Post. On Cancel it stays as it was, so the
            // file check below shows that nothing was written.
            model[static_cast<size_t>(cur)] = changed;
          } else {
            ds.Cancel();
          }
          break;
        }
        case 8:
        case 9:
        case 10: {
          const bool insert = op == 8;
          const bool post = op != 10;
          what = std::string(insert ? "Insert" : "Append") + (post ? "+Post" : "+Cancel");
          if (insert)
            ds.Insert();
          else
            ds.Append();
          Row r = RandomRow();
          // A new record starts blank: every value is given.
          for (int c = 0; c < 5; ++c) Assign(ds, r, c);
          if (post) {
            ds.Post();
            // An inserted record also goes to the end of the file, so Insert and Append change the
            // model alike.
            model.push_back(r);
            cur = static_cast<int>(model.size()) - 1;
          } else {
            ds.Cancel();
            if (!insert || cur < 0) cur = last_visible();
          }
          break;
        }
        default: {
          if (cur < 0) break;
          what = "Delete";
          ds.Delete();
          // Deleting only marks the record; it keeps its place and its number. With deleted
          // records shown, the dataset stays on it.
          model[static_cast<size_t>(cur)].deleted = true;
          // The deleted record drops out of view, so the dataset goes to the next visible one,
          // else the previous one, else has none. Deleting the last of three leaves it on the
          // second.
          if (hide) {
            int next = step(cur, 1);
            if (next < 0) next = step(cur, -1);
            cur = next;
          }
          break;
        }
      }
      SCOPED_TRACE("step " + std::to_string(n) + ": " + what);

      // The table file, byte for byte.
      const std::vector<std::string> file = dstest::ReadDbfRecords("model.dbf");
      ASSERT_EQ(file.size(), model.size());
      for (size_t i = 0; i < model.size(); ++i)
        ASSERT_EQ(file[i], model[i].Bytes()) << "record " << i + 1;

      // The dataset's current record.
      if (cur < 0) {
        ASSERT_TRUE(ds.IsEmpty());
        continue;
      }
      ASSERT_EQ(ds.State(), qv::DataSetState::dsBrowse);
      ASSERT_EQ(ds.RecNo(), cur + 1);
      // qv::RecNo takes no work area, so the dataset's own area is selected before the engine is
      // asked for its record number.
      qv::Select(ds.WorkAreaNo());
      ASSERT_EQ(qv::RecNo(), cur + 1) << "engine";
      const Row& m = model[static_cast<size_t>(cur)];
      ASSERT_EQ(ds.FieldByName("NAME").AsString(), m.name);
      ASSERT_EQ(ds.FieldByName("QTY").AsInteger(), m.qty);
      // Doubles are compared exactly; the expected value comes from the same division that Assign
      // used.
      ASSERT_EQ(ds.FieldByName("PRICE").AsFloat(), static_cast<double>(m.cents) / 100.0);
      ASSERT_EQ(ds.FieldByName("OK").AsBoolean(), m.ok);
      ASSERT_EQ(ds.IsDeleted(), m.deleted);
      if (m.day.empty()) {
        ASSERT_TRUE(ds.FieldByName("DAY").IsNull());
      } else {
        int y = 0, mo = 0, d = 0;
        qv::DecodeDate(ds.FieldByName("DAY").AsDateTime(), y, mo, d);
        char text[16];
        std::snprintf(text, sizeof text, "%04d%02d%02d", y, mo, d);
        ASSERT_EQ(std::string(text), m.day);
      }
    }
  }
};

TEST_F(DataSetModelTest, RandomRunsAgreeWithTheModel) {
  for (unsigned seed : {1u, 2u, 3u, 4u})
    for (bool hide : {false, true})
      for (int rows : {1, 4}) {
        // Gives each combination its own seed. Seed 1 with hidden records and 4 rows runs with
        // 7919 + 1 + 4 = 7924.
        Run(seed * 7919 + (hide ? 1 : 0) + static_cast<unsigned>(rows), hide, rows);
        // A failed ASSERT leaves only Run, so the loops must be stopped here.
        if (HasFatalFailure()) return;
      }
}

}  // namespace
