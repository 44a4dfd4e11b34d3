// What every dialog of the program shares: Esc and the window manager's close run the cancel
// button's handler (nothing without one), Enter presses only the named default button, the
// activation handler runs at the first show (queued inside the modal loop) and on every later
// activation, and help goes to the program's help file by context number.
#pragma once

#include <QDialog>
#include <initializer_list>
#include <vector>

class QAbstractButton;
class QPushButton;

namespace vel {

// The program's help file in the program folder.
inline constexpr const char* kHelpFile = "QZ.hlp";
// Help context `context` of the program's help file.
void ShowHelpContext(int context);
// Handles the pending window events (the forms' "handle pending messages").
void HandlePendingEvents();

// Modal results as the callers test them.
inline constexpr int mrOk = QDialog::Accepted;
inline constexpr int mrCancel = QDialog::Rejected;

class VelDialog : public QDialog {
  Q_OBJECT
 public:
  explicit VelDialog(QWidget* parent = nullptr);

 protected:
  // After setupUi: no button is auto-default; `defaultButton` (may be null) is the one Enter
  // presses; the first shown, enabled of `cancelButtons` is the one Esc and close press.
  void SetButtons(QPushButton* defaultButton, std::initializer_list<QAbstractButton*> cancelButtons);
  // The form's activation handler.
  virtual void FormActivate() {}

  void reject() override;
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void RunActivate();
  std::vector<QAbstractButton*> cancel_;
  bool shownOnce_ = false;
  bool activationQueued_ = false;
};

}  // namespace vel
