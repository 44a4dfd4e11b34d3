// A group box of radio buttons read and set by item index, as the settings dialogs keep their
// choices (port, fax class, tone or pulse, ring).  The items are the group's own radio buttons
// in the order the form creates them; the form's grid gives the columns.
#pragma once

#include <QGroupBox>
#include <QStringList>
#include <vector>

class QRadioButton;

namespace vel {

class TRadioGroup : public QGroupBox {
 public:
  explicit TRadioGroup(QWidget* parent = nullptr) : QGroupBox(parent) {}

  // The checked item, -1 when none is.
  int ItemIndex() const;
  // Checks item `index`; any other value (-1 included) leaves no item checked.
  void SetItemIndex(int index);
  int Count() const;
  QStringList Items() const;
  QRadioButton* Item(int index) const;
  // Columns of the form's grid (1 without a grid).
  int Columns() const;

 private:
  std::vector<QRadioButton*> Buttons() const;
};

}  // namespace vel
