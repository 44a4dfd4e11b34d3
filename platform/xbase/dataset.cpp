/*
 * Forwards cursor moves, row edits and field access by name to an engine table that exists only
 * between Open and Close, and tells subscribed views when rows may have changed. While the table
 * is closed, Engine() throws in place of each forwarded call. Open, Close, Post, Delete and
 * Refresh finish in DataChanged, which calls the views at once or, while controls are disabled,
 * leaves one pending notice for the last EnableControls.
 */
#include "platform/xbase/dataset.h"

#include <algorithm>

namespace vel::xbase {

// The table is built and filtered in a local first, so a throw from the constructor or SetFilter
// leaves engine_ empty.
void TTable::Open() {
  if (engine_) return;
  auto t = std::make_unique<Table>(Path(), ProductionTags.empty() ? nullptr : &ProductionTags);
  if (!Filter.empty()) t->SetFilter(Filter);
  engine_ = std::move(t);
  engine_->First();
  DataChanged();
}

// Views are told after the reset, so they already see Active() as false.
void TTable::Close() {
  if (!engine_) return;
  engine_.reset();
  DataChanged();
}

Table& TTable::Engine() {
  if (!engine_) throw XbaseError(TableName + ": the table is not open");
  return *engine_;
}
const Table& TTable::Engine() const {
  if (!engine_) throw XbaseError(TableName + ": the table is not open");
  return *engine_;
}

void TTable::First() { Engine().First(); }
void TTable::Last() { Engine().Last(); }
void TTable::Next() { Engine().Next(); }
void TTable::Prior() { Engine().Prior(); }
bool TTable::Eof() const { return Engine().Eof(); }
void TTable::Append() { Engine().Append(); }
void TTable::Edit() { Engine().Edit(); }
void TTable::Cancel() { Engine().Cancel(); }
void TTable::Post() {
  Engine().Post();
  DataChanged();
}
void TTable::Delete() {
  Engine().Delete();
  DataChanged();
}
void TTable::Refresh() {
  Table& t = Engine();
  t.Go(t.RecNo());
  DataChanged();
}
std::uint32_t TTable::RecNo() const { return Engine().RecNo(); }

int TTable::Field(const std::string& name) const {
  const int i = Engine().FieldIndex(name);
  if (i < 0) throw XbaseError(TableName + ": no field " + name);
  return i;
}

std::string TTable::AsString(const std::string& field) const {
  const int i = Field(field);
  if (Engine().fields()[i].type == 'D') return Engine().GetDate(i);
  if (Engine().fields()[i].type == 'L') return Engine().GetLogical(i) ? "T" : "F";
  return Engine().GetString(i);
}
bool TTable::AsBoolean(const std::string& field) const { return Engine().GetLogical(Field(field)); }
void TTable::SetAsString(const std::string& field, const std::string& v) { Engine().SetString(Field(field), v); }
void TTable::SetAsDate(const std::string& field, const std::string& v) { Engine().SetDate(Field(field), v); }
void TTable::SetAsBoolean(const std::string& field, bool v) { Engine().SetLogical(Field(field), v); }
void TTable::SetAsInteger(const std::string& field, long long v) { Engine().SetNumber(Field(field), v); }

void TTable::DisableControls() { ++disabled_; }
// Two disables, a Post and two enables give one notice, at the second enable; a surplus enable
// does nothing. pending_ is cleared first, so a view that disables and enables again inside its
// callback does not set off another round.
void TTable::EnableControls() {
  if (disabled_ > 0 && --disabled_ == 0 && pending_) {
    pending_ = false;
    DataChanged();
  }
}

// Ids count up and are not reused, so a stale id cannot remove a later view.
int TTable::Subscribe(std::function<void()> changed) {
  views_.emplace_back(nextId_, std::move(changed));
  return nextId_++;
}
void TTable::Unsubscribe(int id) {
  views_.erase(std::remove_if(views_.begin(), views_.end(), [&](const auto& v) { return v.first == id; }), views_.end());
}

void TTable::DataChanged() {
  if (disabled_ > 0) {
    pending_ = true;
    return;
  }
  // Iterates over a copy because a callback may subscribe or unsubscribe, which would invalidate
  // iterators into views_.
  const auto views = views_;
  for (const auto& v : views) v.second();
}

}  // namespace vel::xbase
