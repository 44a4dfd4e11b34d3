// TCreateEditQuickFax: the dialog in which the user fills in a cover sheet (recipient, fax
// number, subject, message, importance flags, own notes and codes) and picks its template.
// It renders nothing: the main window's cover commands fill it, run it and read it back.
#pragma once

#include <memory>
#include <string>

#include "app/dialogs/dialog_base.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;

namespace Ui {
class TCreateEditQuickFax;
}

namespace vel {

class TEnterEdit;

inline constexpr const char* kNoSenderInfo = "No sender information entered";

class TCreateEditQuickFax : public VelDialog {
  Q_OBJECT

 public:
  explicit TCreateEditQuickFax(QWidget* parent = nullptr);
  ~TCreateEditQuickFax() override;

  // The template in use, a file name of the Covers folder without folder; set by the caller,
  // changed with the template picker.
  std::string CurrentQFile;

  TEnterEdit* Recipient() const;
  TEnterEdit* RecipientFax() const;
  TEnterEdit* Regarding() const;
  TEnterEdit* Notes() const;
  TEnterEdit* Codes() const;
  QPlainTextEdit* FaxMessage() const;
  // The flags in the order Urgent, For Review, Please Comment, Please Reply, Please Recycle.
  QCheckBox* Flag(int i) const;
  QWidget* Control(const char* name) const;

  void FormShow();
  void OkButtonClick();
  void CancelbuttonClick();
  void AddressButtonClick();
  void ChangeSenderInfoButtonClick();
  void ExplorerButton1Click();
  void HelpbuttonClick();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  // The Change Sender Info hint from the settings; with `noneText`, the notice when all four
  // are empty.
  void SetSenderHint(bool noneText);

  std::unique_ptr<Ui::TCreateEditQuickFax> ui_;
};

}  // namespace vel
