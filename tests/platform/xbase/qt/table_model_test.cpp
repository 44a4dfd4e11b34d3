// The table model: visible fields with their titles, rows a screen at a time in the table's
// order and filter, columns moved, and no table access while the table's controls are off.
#include "platform/xbase/qt/table_model.h"

#include "platform/xbase/sx.h"


#include "tests/platform/xbase/xbase_fixture.h"

namespace vel::xbase::test {
namespace {

// Changes rows through a TTable and checks what a Qt item model over that same table then shows.
// Each test opens a new table with five tags in its own scratch folder, fills it with Add and
// builds the model, which must follow filters, orders and edits made outside it. The engine's
// RecordsRead count shows how much the model reads.
class TableModelTest : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    Table::Create(dir_ / "QZOUT.DBF", OutFields());
    table_.DatabaseName = dir_.string() + "/";
    table_.TableName = "QZOUT.DBF";
    table_.ProductionTags = OutTags();
    table_.Open();
  }
  // Taking i modulo 9 keeps the day to one digit, so the date stays eight characters. Odd rows are
  // archived: of six, s1001, s1003 and s1005.
  void Add(int n) {
    for (int i = 0; i < n; ++i) {
      table_.Append();
      table_.SetAsString("SUBJECT", "s" + std::to_string(1000 + i));
      table_.SetAsDate("DATESENT", "2024010" + std::to_string(1 + i % 9));
      table_.SetAsString("TIMESENT", "10:00");
      table_.SetAsBoolean("ARCHIVED", i % 2 == 1);
      table_.Post();
    }
  }
  QString Cell(const XbaseTableModel& m, int row, int col) { return m.data(m.index(row, col), Qt::DisplayRole).toString(); }
  TTable table_;
};

TEST_F(TableModelTest, ShowsTitledColumnsInTheTablesOrderAndFilter) {
  Add(6);
  TXBase x(table_);
  XbaseTableModel m(table_, {{"SUBJECT", "Subject"}, {"TIMESENT", "Time Sent"}, {"ARCHIVED", "Archived"}});
  EXPECT_EQ(m.columnCount(), 3);
  EXPECT_EQ(m.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Time Sent");
  EXPECT_EQ(m.rowCount(), 6);
  EXPECT_EQ(Cell(m, 0, 0), "s1000");
  ASSERT_TRUE(sx_Query(x, ".not. archived"));
  EXPECT_EQ(m.rowCount(), 3);
  EXPECT_EQ(Cell(m, 1, 0), "s1002");
  EXPECT_EQ(Cell(m, 1, 2), "F");
  sx_SetOrder(x, sx_TagArea(x, "SUBJECT"));
  // Under the filter the last row is s1004, record 5. Its new key A FIRST sorts before S1000, so
  // it must move to row 0.
  table_.Last();
  table_.Edit();
  table_.SetAsString("SUBJECT", "a first");
  table_.Post();
  EXPECT_EQ(Cell(m, 0, 0), "a first");
  EXPECT_EQ(m.RecNoOfRow(0), 5u);
  EXPECT_EQ(m.RowOfRecNo(5), 0);
  // With three columns the targets run from 0 to 2. This move leaves Time Sent, Archived, Subject,
  // and the cells must follow their titles.
  ASSERT_TRUE(m.MoveColumn(0, 2));
  EXPECT_EQ(m.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Subject");
  EXPECT_EQ(Cell(m, 0, 2), "a first");
  EXPECT_EQ(Cell(m, 0, 0), "10:00");
  EXPECT_FALSE(m.MoveColumn(0, 3));
}

TEST_F(TableModelTest, ReadsAScreenAtATimeAndKeepsTheCurrentRow) {
  Add(300);
  TXBase x(table_);
  sx_SetOrder(x, 1);
  table_.First();
  table_.Next();
  // Position and read count are taken before the model exists, since building it loads the first
  // batch.
  const auto current = table_.RecNo();
  const auto readBefore = table_.Engine().RecordsRead();
  XbaseTableModel m(table_, {{"SUBJECT", "Subject"}});
  EXPECT_EQ(m.rowCount(), XbaseTableModel::kBatch);
  EXPECT_LT(table_.Engine().RecordsRead() - readBefore, 100u);
  EXPECT_EQ(table_.RecNo(), current);
  while (m.canFetchMore({})) m.fetchMore({});
  EXPECT_EQ(m.rowCount(), 300);
  EXPECT_EQ(table_.RecNo(), current);
}

TEST_F(TableModelTest, FrozenWhileControlsAreDisabled) {
  Add(3);
  XbaseTableModel m(table_, {{"SUBJECT", "Subject"}});
  int resets = 0;
  QObject::connect(&m, &QAbstractItemModel::modelReset, [&] { ++resets; });
  // The calls nest: the first EnableControls leaves the model frozen, the second gives the single
  // reset.
  table_.DisableControls();
  table_.DisableControls();
  Add(2);
  table_.First();
  table_.Delete();
  const auto read = table_.Engine().RecordsRead();
  EXPECT_EQ(m.rowCount(), 3);
  EXPECT_EQ(Cell(m, 0, 0), "s1000");
  EXPECT_FALSE(m.canFetchMore({}));
  EXPECT_EQ(table_.Engine().RecordsRead(), read);  // the model did not touch the table
  EXPECT_EQ(resets, 0);
  table_.EnableControls();
  EXPECT_EQ(resets, 0);
  table_.EnableControls();
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(m.rowCount(), 4);
}

}  // namespace
}  // namespace vel::xbase::test
