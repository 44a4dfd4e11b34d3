/*
 * Gives the dialogs their common button, closing and activation behaviour. SetButtons records the
 * cancel buttons that reject() later clicks, while showEvent and changeEvent share two flags so
 * that the first activation runs once.
 */
#include "app/dialogs/dialog_base.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "platform/widgets/help.h"

namespace vel {

void ShowHelpContext(int context) { CurrentHelpViewer().ShowHelp(kHelpFile, context); }

void HandlePendingEvents() { QCoreApplication::processEvents(); }

VelDialog::VelDialog(QWidget* parent) : QDialog(parent) {}

// Call it once the buttons exist: it clears the auto-default that Qt gives push buttons in a
// dialog.
void VelDialog::SetButtons(QPushButton* defaultButton, std::initializer_list<QAbstractButton*> cancelButtons) {
  for (QPushButton* b : findChildren<QPushButton*>()) {
    b->setAutoDefault(false);
    b->setDefault(false);
  }
  if (defaultButton) defaultButton->setDefault(true);
  cancel_.assign(cancelButtons.begin(), cancelButtons.end());
}

// The clicked button's handler must close with done(); calling reject() there would come straight
// back here.
void VelDialog::reject() {
  for (QAbstractButton* b : cancel_) {
    if (b && !b->isHidden() && b->isEnabled()) {
      b->click();
      return;
    }
  }
}

void VelDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (shownOnce_) return;
  shownOnce_ = true;
  activationQueued_ = true;
  QPointer<VelDialog> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    self->activationQueued_ = false;
    self->RunActivate();
  });
}

void VelDialog::changeEvent(QEvent* e) {
  QDialog::changeEvent(e);
  // The first activation is the queued one above.
  if (e->type() == QEvent::ActivationChange && isActiveWindow() && shownOnce_ && !activationQueued_) RunActivate();
}

// The dialog may have been closed before the queued call arrives.
void VelDialog::RunActivate() {
  if (isVisible()) FormActivate();
}

}  // namespace vel
