// TPreviewQuickFaxForms: the dialog in which the user picks the cover template of a cover
// sheet from the Covers folder, with the template's preview picture (name.bmp) and the first
// line of its description (name.DES) beside the list.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

namespace Ui {
class TPreviewQuickFaxForms;
}

namespace vel {

class TPreviewQuickFaxForms : public QDialog {
  Q_OBJECT

 public:
  explicit TPreviewQuickFaxForms(QWidget* parent = nullptr);
  ~TPreviewQuickFaxForms() override;

  // The template chosen, a file name without folder; set by the caller, changed with the
  // selection.
  std::string CurrentQFile;

  // Lists the templates (*.fct in any case) of `folder` (ending in "/"), none selected.
  void SetFolder(const std::string& folder);
  const std::string& Folder() const noexcept { return Folder_; }

  void FormShow();
  void FileListBox1Change();
  void OKButtonClick();
  void HelpbuttonClick();

  QWidget* Control(const char* name) const;

 protected:
  void showEvent(QShowEvent* e) override;
  void done(int result) override;

 private:
  std::unique_ptr<Ui::TPreviewQuickFaxForms> ui_;
  std::string Folder_;
};

}  // namespace vel
