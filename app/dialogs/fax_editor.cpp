/*
 * Builds the form for one outgoing fax and wires its buttons. The entered values stay in the
 * widgets, where the caller reaches them through ui(), and the modal result tells whether OK was
 * pressed.
 */
#include "app/dialogs/fax_editor.h"

#include <QPushButton>

#include "app/controls/enter_edit.h"
#include "app/dialogs/phone_book.h"
#include "platform/widgets/forms.h"
#include "ui_TFaxEditor.h"

namespace vel {

TFaxEditor::TFaxEditor(QWidget* parent) : VelDialog(parent), ui_(std::make_unique<Ui::TFaxEditor>()) {
  ui_->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint);
  SetButtons(ui_->OKButton, {ui_->CancelButton});
  // Enter walks the five fields in this order, then on to the buttons' row.
  QWidget::setTabOrder(ui_->Recipient, ui_->FaxNumber);
  QWidget::setTabOrder(ui_->FaxNumber, ui_->Subject);
  QWidget::setTabOrder(ui_->Subject, ui_->Notes);
  QWidget::setTabOrder(ui_->Notes, ui_->Codes);
  QWidget::setTabOrder(ui_->Codes, ui_->AddressButton);
  connect(ui_->AddressButton, &QPushButton::clicked, this, [this] { AddressButtonClick(); });
  connect(ui_->HelpButton, &QPushButton::clicked, this, [] { ShowHelpContext(1015); });
  connect(ui_->OKButton, &QPushButton::clicked, this, [this] { done(mrOk); });
  // Uses done() because the base class's reject() clicks this very button and would recurse.
  connect(ui_->CancelButton, &QPushButton::clicked, this, [this] { done(mrCancel); });
  CentreForm(*this);
}

TFaxEditor::~TFaxEditor() = default;

// Recipient and number are replaced together, and only when the phone book reports a pick;
// otherwise what was typed stays.
void TFaxEditor::AddressButtonClick() {
  std::string name, phone;
  if (PickFromPhoneBook(name, phone, this)) {
    ui_->Recipient->setText(QString::fromStdString(name));
    ui_->FaxNumber->setText(QString::fromStdString(phone));
  }
}

}  // namespace vel
