/*
 * Reads and sets the choice in a group of radio buttons by position. No list is stored: Buttons()
 * collects the group's direct children on each call, so an index is a button's place among them.
 */
#include "app/controls/radio_group.h"

#include <QGridLayout>
#include <QRadioButton>

namespace vel {

std::vector<QRadioButton*> TRadioGroup::Buttons() const {
  std::vector<QRadioButton*> out;
  for (QObject* o : children())
    if (auto* b = qobject_cast<QRadioButton*>(o)) out.push_back(b);
  return out;
}

int TRadioGroup::ItemIndex() const {
  const auto b = Buttons();
  for (std::size_t i = 0; i < b.size(); ++i)
    if (b[i]->isChecked()) return static_cast<int>(i);
  return -1;
}

void TRadioGroup::SetItemIndex(int index) {
  const auto b = Buttons();
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Auto-exclusive buttons refuse to be unchecked one by one.
    b[i]->setAutoExclusive(false);
    // With auto-exclusion off, checking this button does not clear the others; the loop does that
    // on their turn. With item 2 checked, SetItemIndex(0) checks 0 first and clears 2 two steps
    // later.
    b[i]->setChecked(static_cast<int>(i) == index);
    b[i]->setAutoExclusive(true);
  }
}

int TRadioGroup::Count() const { return static_cast<int>(Buttons().size()); }

QStringList TRadioGroup::Items() const {
  QStringList out;
  for (QRadioButton* b : Buttons()) out << b->text();
  return out;
}

QRadioButton* TRadioGroup::Item(int index) const {
  const auto b = Buttons();
  return index >= 0 && index < static_cast<int>(b.size()) ? b[static_cast<std::size_t>(index)] : nullptr;
}

int TRadioGroup::Columns() const {
  auto* g = qobject_cast<QGridLayout*>(layout());
  return g ? g->columnCount() : 1;
}

}  // namespace vel
