/*
 * Runs the cover sheet dialog: it links the buttons to their handlers, fills fields from the phone
 * book, lets the user pick a template and checks the entries before closing with mrOk.
 * CurrentQFile carries the template in and out: the caller sets it before the dialog is shown,
 * FormShow displays it, the picker may replace it, and OkButtonClick checks that it still exists.
 * The other entries live in the widgets, which the caller reaches through the accessors.
 */
#include "app/covers/cover_editor.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/controls/enter_edit.h"
#include "app/covers/cover_data.h"
#include "app/covers/cover_picker.h"
#include "app/dialogs/phone_book.h"
#include "app/dialogs/preferences.h"
#include "app/settings/fax_settings.h"
#include "app/settings/folders.h"
#include "platform/core/program_folder.h"
#include "platform/widgets/forms.h"
#include "platform/widgets/prompter.h"
#include "ui_eqfform.h"

namespace vel {

namespace {
constexpr int kEditorHelpContext = 1029;
}

TCreateEditQuickFax::TCreateEditQuickFax(QWidget* parent)
    : VelDialog(parent), ui_(std::make_unique<Ui::TCreateEditQuickFax>()) {
  // Creates the widgets, so it must come before the first use of a `ui_` member.
  ui_->setupUi(this);
  // A dialog border without border icons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  SetButtons(ui_->OkButton, {ui_->Cancelbutton});
  connect(ui_->OkButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
  connect(ui_->Cancelbutton, &QPushButton::clicked, this, [this] { CancelbuttonClick(); });
  connect(ui_->AddressButton, &QPushButton::clicked, this, [this] { AddressButtonClick(); });
  connect(ui_->ChangeSenderInfoButton, &QPushButton::clicked, this, [this] { ChangeSenderInfoButtonClick(); });
  connect(ui_->ExplorerButton1, &QPushButton::clicked, this, [this] { ExplorerButton1Click(); });
  connect(ui_->Helpbutton, &QPushButton::clicked, this, [this] { HelpbuttonClick(); });
}

// Defined here because the unique_ptr needs the complete Ui class to delete it, and the header
// only declares that class.
TCreateEditQuickFax::~TCreateEditQuickFax() = default;

TEnterEdit* TCreateEditQuickFax::Recipient() const { return ui_->Recipient; }
TEnterEdit* TCreateEditQuickFax::RecipientFax() const { return ui_->RecipientFax; }
TEnterEdit* TCreateEditQuickFax::Regarding() const { return ui_->Regarding; }
TEnterEdit* TCreateEditQuickFax::Notes() const { return ui_->Notes; }
TEnterEdit* TCreateEditQuickFax::Codes() const { return ui_->Codes; }
QPlainTextEdit* TCreateEditQuickFax::FaxMessage() const { return ui_->FaxMessage; }
QCheckBox* TCreateEditQuickFax::Flag(int i) const {
  // The order must match the flag line of the cover data file, where a flag is known by its
  // position alone.
  QCheckBox* const flags[5] = {ui_->cUrgent, ui_->cForReview, ui_->cPleaseComment, ui_->cPleaseReply,
                               ui_->cPleaseRecycle};
  return i >= 0 && i < 5 ? flags[i] : nullptr;
}
// Searches nested children as well, by object name; null when no widget has that name.
QWidget* TCreateEditQuickFax::Control(const char* name) const {
  return findChild<QWidget*>(QString::fromLatin1(name));
}

void TCreateEditQuickFax::showEvent(QShowEvent* e) {
  VelDialog::showEvent(e);
  FormShow();
}

void TCreateEditQuickFax::FormShow() {
  // Runs each time the dialog is shown, so the hint and the template label follow settings or a
  // CurrentQFile changed since construction.
  SetSenderHint(true);
  ui_->CurrentQFileLabel->setText(QString::fromStdString(CurrentQFile));
}

void TCreateEditQuickFax::SetSenderHint(bool noneText) {
  const TFaxSettings& s = FaxSettings;
  if (noneText && s.Name.empty() && s.Company.empty() && s.Fax.empty() && s.Voice.empty()) {
    ui_->ChangeSenderInfoButton->setToolTip(QString::fromLatin1(kNoSenderInfo));
    return;
  }
  ui_->ChangeSenderInfoButton->setToolTip(QString::fromStdString(s.Name + "\n" + s.Company + "\n" + s.Fax + "\n" + s.Voice));
}

void TCreateEditQuickFax::OkButtonClick() {
  // The first check that fails says so and keeps the dialog open; blanks count as text.
  auto fail = [](const char* text, QWidget* focus) {
    ShowInfo(text);
    focus->setFocus();
  };
  if (ui_->Recipient->text().isEmpty()) return fail("Please enter a recipient", ui_->Recipient);
  if (ui_->RecipientFax->text().isEmpty()) return fail("Please enter a recipient fax number", ui_->RecipientFax);
  // One of the two is enough. MemoLines decides whether there is a message: a lone line break
  // counts as one empty line and passes.
  if (ui_->Regarding->text().isEmpty() && MemoLines(ui_->FaxMessage->toPlainText()).empty())
    return fail("Please enter text for the \"regarding\" field\rand/or enter a message", ui_->Regarding);
  // Rendering with a template that is gone would draw a blank page over a good cover.
  if (!IsSingleName(CurrentQFile) || !FindEntryNoCase(GetCoversDir(), CurrentQFile)) {
    const std::string text = "The fax cover template \"" + CurrentQFile +
                             "\" is not in the Covers folder.\rPlease select another template.";
    ShowInfo(text);
    // Focus goes to the template picker's button, where the user can put this right.
    ui_->ExplorerButton1->setFocus();
    return;
  }
  done(mrOk);
}

void TCreateEditQuickFax::CancelbuttonClick() { done(mrCancel); }

void TCreateEditQuickFax::AddressButtonClick() {
  std::string name, phone;
  // When nothing is picked, both fields keep what was typed; otherwise name and number are
  // replaced together.
  if (!PickFromPhoneBook(name, phone, this)) return;
  ui_->Recipient->setText(QString::fromStdString(name));
  ui_->RecipientFax->setText(QString::fromStdString(phone));
}

void TCreateEditQuickFax::ChangeSenderInfoButtonClick() {
  EditPreferences(false, this);
  // Set after the preferences dialog returns, so that the hint shows the sender details as they
  // are now.
  SetSenderHint(false);
}

void TCreateEditQuickFax::ExplorerButton1Click() {
  {
    TPreviewQuickFaxForms picker(this);
    CentreForm(picker);
    picker.SetFolder(GetCoversDir());
    // The picker gets its folder and the current template before it runs, and works on its own
    // copy of the name. CurrentQFile changes only on mrOk, so cancelling keeps the old template.
    picker.CurrentQFile = CurrentQFile;
    if (RunDialog(picker) == mrOk) CurrentQFile = picker.CurrentQFile;
  }
  // The picker is already destroyed here; after a cancel this sets the same name again.
  ui_->CurrentQFileLabel->setText(QString::fromStdString(CurrentQFile));
}

void TCreateEditQuickFax::HelpbuttonClick() { ShowHelpContext(kEditorHelpContext); }

}  // namespace vel
