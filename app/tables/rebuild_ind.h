// TRebuildInd, the index-rebuild dialog: packs QZOUT, QZREC and QZPB and builds their tags
// again, showing each step and the engine's progress.  It has no buttons, ignores Esc and
// the close box, and closes itself when its work is done, also after a failed step (whose
// notice names the table and the error; the tables stay usable).
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

#include "platform/xbase/dataset.h"

namespace Ui {
class TRebuildInd;
}

namespace vel {

// The tables the dialog works on: the main window's components.
struct RebuildTables {
  xbase::TTable* FaxTable = nullptr;
  xbase::TXBase* FaxXBase = nullptr;
  xbase::TTable* RecTable = nullptr;
  xbase::TXBase* RecXBase = nullptr;
  xbase::TTable* PhoneTable = nullptr;
  xbase::TXBase* PhoneXBase = nullptr;
};

class TRebuildInd : public QDialog {
  Q_OBJECT
 public:
  // `notice` shows a failed step's text to the user; by default the program's information
  // box (ShowInfo through the current Prompter).
  TRebuildInd(RebuildTables tables, std::string appDir, std::function<void(const std::string&)> notice = {},
              QWidget* parent = nullptr);
  ~TRebuildInd() override;

  // The work, run once at the first activation.
  void FormActivate();
  // The engine's progress: the gauge (0 to 100, values outside clamped), repainted at once.
  void FormKeyDown(int percent);
  // Closes the dialog (posted to itself at the end of the work).
  Q_INVOKABLE void UMCloseForm();

  int GaugeValue() const;
  QString StatusText() const;
  // Esc's way out: refused until the work is done.
  void reject() override;

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void SetStatus(const char* text);
  // Steps a to f for one table; false when a step failed (its notice shown).
  bool Rebuild(xbase::TTable& table, xbase::TXBase& xbase, const char* removing, const char* rebuilding);

  std::unique_ptr<Ui::TRebuildInd> ui_;
  RebuildTables tables_;
  std::string appDir_;
  std::function<void(const std::string&)> notice_;
  bool started_ = false;
  bool closing_ = false;
};

}  // namespace vel
