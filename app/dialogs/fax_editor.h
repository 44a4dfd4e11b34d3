// TFaxEditor: recipient, fax number, subject, notes and codes of one outgoing fax (the widths of
// the QZOUT fields), Enter walking the five fields, the phone book in pick mode for the first two.
#pragma once

#include <memory>

#include "app/dialogs/dialog_base.h"

namespace Ui {
class TFaxEditor;
}

namespace vel {

class TFaxEditor : public VelDialog {
  Q_OBJECT
 public:
  explicit TFaxEditor(QWidget* parent = nullptr);
  ~TFaxEditor() override;
  Ui::TFaxEditor& ui() { return *ui_; }

 private:
  void AddressButtonClick();
  std::unique_ptr<Ui::TFaxEditor> ui_;
};

}  // namespace vel
