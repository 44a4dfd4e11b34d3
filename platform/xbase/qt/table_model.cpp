/*
 * Serves a view from a cache of rows already turned into text, so painting does not move the
 * table's cursor. fetchMore fills the cache in batches by borrowing that cursor, and Reload
 * empties it and fetches the first batch again whenever the subscribed table reports a change. The
 * values in a cached row stand in the same order as the columns, and MoveColumn has to keep the
 * two in step.
 */
#include "platform/xbase/qt/table_model.h"

#include <QDate>
#include <QLocale>

namespace vel::xbase {

XbaseTableModel::XbaseTableModel(TTable& table, std::vector<Column> columns, QObject* parent)
    : QAbstractTableModel(parent), table_(table), columns_(std::move(columns)) {
  subscription_ = table_.Subscribe([this] { Reload(); });
  Reload();
}

// The callback holds `this`, so it must be withdrawn before the model goes; the table has to
// outlive the model.
XbaseTableModel::~XbaseTableModel() { table_.Unsubscribe(subscription_); }

int XbaseTableModel::rowCount(const QModelIndex& parent) const {
  // A valid parent means a cell, and cells have no children in a flat table.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}
int XbaseTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant XbaseTableModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= static_cast<int>(rows_.size()) ||
      index.column() >= static_cast<int>(columns_.size()))
    return {};
  return rows_[static_cast<std::size_t>(index.row())].values[static_cast<std::size_t>(index.column())];
}

QVariant XbaseTableModel::headerData(int section, Qt::Orientation o, int role) const {
  if (role != Qt::DisplayRole || o != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns_.size()))
    return QAbstractTableModel::headerData(section, o, role);
  return columns_[static_cast<std::size_t>(section)].label;
}

bool XbaseTableModel::canFetchMore(const QModelIndex& parent) const {
  // The order counts: Engine() is reached only once the table is known to be active.
  return !parent.isValid() && !atEnd_ && table_.Active() && !table_.ControlsDisabled() && !table_.Engine().Busy();
}

QString XbaseTableModel::Value(const Table& t, int field) const {
  // A column whose field the table does not have gets index -1 and shows empty cells.
  if (field < 0) return {};
  const auto& f = t.fields()[static_cast<std::size_t>(field)];
  if (f.type == 'D') {
    const std::string d = t.GetDate(field);
    const QDate date = QDate::fromString(QString::fromStdString(d), QStringLiteral("yyyyMMdd"));
    return date.isValid() ? QLocale().toString(date, QLocale::ShortFormat) : QString();
  }
  if (f.type == 'L') return t.GetLogical(field) ? QStringLiteral("T") : QStringLiteral("F");
  return QString::fromStdString(t.GetString(field));
}

void XbaseTableModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  Table& t = table_.Engine();
  // First, Go and Next call Cancel, which would end the edit.
  if (t.Editing()) return;  // a row being edited keeps its place
  // The data set's current row is the windows' business: it is put back afterwards.
  const std::uint32_t here = t.RecNo();
  std::vector<int> fields;
  for (const auto& c : columns_) fields.push_back(t.FieldIndex(c.field));
  std::vector<Row> more;
  try {
    if (rows_.empty()) {
      t.First();
    } else {
      // Continues after the last cached row by record number, so the place is found again in the
      // current order wherever the cursor has been meanwhile.
      t.Go(rows_.back().recno);
      t.Next();
    }
    // With 150 rows shown the batches are 64, 64 and 22. The cursor is already one row ahead when
    // the loop ends, so a table of exactly 64 rows is known to be finished after one batch.
    while (!t.Eof() && static_cast<int>(more.size()) < kBatch) {
      Row r{t.RecNo(), {}};
      for (int f : fields) r.values.push_back(Value(t, f));
      more.push_back(std::move(r));
      t.Next();
    }
    // Taken before the cursor goes back, since that changes what Eof() tells.
    atEnd_ = t.Eof();
    t.Go(here);
  } catch (const XbaseError&) {
    // A table that cannot be read shows the rows read so far; no exception may leave
    // through Qt's event handling.
    atEnd_ = true;
  }
  if (more.empty()) return;
  // Both bounds are inclusive: 64 rows held and 64 more give 64 to 127. An empty batch would make
  // the range invalid, hence the return above.
  beginInsertRows({}, static_cast<int>(rows_.size()), static_cast<int>(rows_.size() + more.size()) - 1);
  for (auto& r : more) rows_.push_back(std::move(r));
  endInsertRows();
}

bool XbaseTableModel::MoveColumn(int from, int to) {
  const int n = static_cast<int>(columns_.size());
  if (from < 0 || from >= n || to < 0 || to >= n) return false;
  if (from == to) return true;
  // Qt wants the place before which the column goes, counted before the move: from 1 to 3 passes
  // 4, from 3 to 1 passes 1.
  beginMoveColumns({}, from, from, {}, to > from ? to + 1 : to);
  Column c = std::move(columns_[static_cast<std::size_t>(from)]);
  columns_.erase(columns_.begin() + from);
  columns_.insert(columns_.begin() + to, std::move(c));
  // The cached values move too, or they would stand under the wrong titles.
  for (auto& r : rows_) {
    QString v = std::move(r.values[static_cast<std::size_t>(from)]);
    r.values.erase(r.values.begin() + from);
    r.values.insert(r.values.begin() + to, std::move(v));
  }
  endMoveColumns();
  return true;
}

std::uint32_t XbaseTableModel::RecNoOfRow(int row) const {
  return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[static_cast<std::size_t>(row)].recno : 0;
}

// Searches the cached rows, so a record not yet fetched also gives -1.
int XbaseTableModel::RowOfRecNo(std::uint32_t recno) const {
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].recno == recno) return static_cast<int>(i);
  return -1;
}

void XbaseTableModel::Reload() {
  beginResetModel();
  rows_.clear();
  atEnd_ = false;
  endResetModel();
  // When the table is inactive or its controls are disabled, the model stays empty after the
  // reset.
  if (canFetchMore({})) fetchMore({});
}

}  // namespace vel::xbase
