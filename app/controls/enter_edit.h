// A one-line edit in which Return and keypad Enter move the focus to the next control of the
// form (wrapping from the last to the first) and never press the form's default button.
#pragma once

#include <QLineEdit>

namespace vel {

class TEnterEdit : public QLineEdit {
 public:
  explicit TEnterEdit(QWidget* parent = nullptr) : QLineEdit(parent) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace vel
