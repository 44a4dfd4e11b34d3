#include "app/controls/enter_edit.h"

#include <QKeyEvent>

namespace vel {

void TEnterEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Consumed here, so it never reaches the dialog's default-button handling.
    event->accept();
    focusNextChild();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

}  // namespace vel
