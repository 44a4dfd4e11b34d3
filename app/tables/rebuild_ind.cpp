/*
 * Packs up to three tables and builds their tags again behind a dialog that refuses to close while
 * it works. The first show posts FormActivate, which runs Rebuild for one table after another and
 * then queues UMCloseForm. During a Rebuild the engine's gauge hook feeds FormKeyDown, and a
 * failed step goes to notice_. The work runs on the GUI thread, so painting depends on the event
 * pumping in SetStatus and FormKeyDown.
 */
#include "app/tables/rebuild_ind.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>

#include <algorithm>
#include <filesystem>

#include "app/tables/fax_tables.h"
#include "platform/widgets/prompter.h"
#include "platform/xbase/sx.h"
#include "ui_TRebuildInd.h"

namespace vel {

namespace fs = std::filesystem;

TRebuildInd::TRebuildInd(RebuildTables tables, std::string appDir, std::function<void(const std::string&)> notice,
                         QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      ui_(std::make_unique<Ui::TRebuildInd>()),
      tables_(tables),
      appDir_(std::move(appDir)),
      notice_(std::move(notice)) {
  ui_->setupUi(this);
  if (!notice_) notice_ = [](const std::string& text) { ShowInfo(text); };
}

TRebuildInd::~TRebuildInd() = default;

int TRebuildInd::GaugeValue() const { return ui_->Gauge->value(); }
QString TRebuildInd::StatusText() const { return ui_->StatusLabel->text(); }

void TRebuildInd::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (!started_) {
    started_ = true;
    // The zero timer lets the show finish before the long work starts; started_ keeps a later show
    // from starting it again.
    QTimer::singleShot(0, this, [this] { FormActivate(); });
  }
}

void TRebuildInd::closeEvent(QCloseEvent* e) {
  if (closing_) {
    QDialog::closeEvent(e);
  } else {
    e->ignore();
  }
}

void TRebuildInd::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    // QDialog would turn Esc into reject(); accepting the key here also keeps it from reaching the
    // parent.
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

void TRebuildInd::reject() {
  if (closing_) QDialog::reject();
}

void TRebuildInd::SetStatus(const char* text) {
  ui_->StatusLabel->setText(QString::fromUtf8(text));
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TRebuildInd::FormKeyDown(int percent) {
  ui_->Gauge->setValue(std::clamp(percent, 0, 100));
  // Only painting: no input reaches a window (and so no table call) while a pack runs.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

bool TRebuildInd::Rebuild(xbase::TTable& table, xbase::TXBase& x, const char* removing, const char* rebuilding) {
  const std::string name = table.TableName;
  int order = 0;
  auto fail = [&](const std::string& what) {
    notice_("Rebuilding the indexes of " + name + " failed: " + what);
    // The table stays in use: its tags are built again if it lost them.
    xbase::sx_SetGaugeHook(x, nullptr);
    // Zero for the first tag is taken as the whole set being gone, as when the pack fails after
    // the index file was removed.
    if (table.Active() && xbase::sx_TagArea(x, TagsOf(name).front().name) == 0) {
      xbase::sx_CloseIndexes(x);
      CreateTags(x);
    }
    xbase::sx_SetOrder(x, order);
    return false;
  };
  table.DisableControls();
  // The destructor turns the controls on again on each way out, fail() included.
  struct Enable {
    xbase::TTable& t;
    ~Enable() { t.EnableControls(); }
  } enable{table};
  try {
    // a. Progress to this dialog; the order in force is noted.
    xbase::sx_SetGaugeHook(x, [this](int p) { FormKeyDown(p); });
    // Read before the indexes are closed, so the same order can be selected on the new tags; a
    // failure before this point leaves 0.
    order = xbase::sx_IndexOrd(x);
    // b, c. The index file goes (the table's name with CDX, in the spelling on disk).
    const fs::path index = table.Engine().indexPath();
    xbase::sx_CloseIndexes(x);
    std::error_code ec;
    // The indexes are closed first, so the file is no longer in use; with ec a failed removal does
    // not throw.
    fs::remove(index, ec);
    // d. Pack.
    SetStatus(removing);
    FormKeyDown(0);
    if (!xbase::sx_Pack(x)) return fail(xbase::sx_LastError());
    FormKeyDown(0);
    // e. The tags, in their order.
    SetStatus(rebuilding);
    if (!CreateTags(x)) return fail(xbase::sx_LastError());
    // f.
    xbase::sx_SetOrder(x, order);
    xbase::sx_SetGaugeHook(x, nullptr);
    return true;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

void TRebuildInd::FormActivate() {
  ui_->Gauge->setVisible(true);
  ui_->StatusLabel->clear();
  ui_->StatusLabel->setVisible(true);
  // The result is not used: a table that fails does not keep the next one from its turn.
  if (tables_.FaxTable && tables_.FaxXBase)
    Rebuild(*tables_.FaxTable, *tables_.FaxXBase, "Removing FAX file records marked for deletion",
            "Rebuilding FAX file indexes");
  if (tables_.RecTable && tables_.RecXBase)
    Rebuild(*tables_.RecTable, *tables_.RecXBase, "Removing RECEIVE file records marked for deletion",
            "Rebuilding RECEIVE file indexes");
  // The phone book is opened for this job and closed again below; the other two are used as they
  // come and left open.
  if (tables_.PhoneTable && tables_.PhoneXBase && OpenPhoneBookDBF(*tables_.PhoneTable, *tables_.PhoneXBase, appDir_)) {
    if (Rebuild(*tables_.PhoneTable, *tables_.PhoneXBase, "Removing PHONE file records marked for deletion",
                "Rebuilding PHONE file indexes"))
      xbase::sx_SetOrder(*tables_.PhoneXBase, xbase::sx_TagArea(*tables_.PhoneXBase, "NAME"));
    xbase::sx_SetGaugeHook(*tables_.PhoneXBase, nullptr);
    tables_.PhoneTable->Close();
  }
  // Queued, so FormActivate returns to the event loop before the dialog closes.
  QMetaObject::invokeMethod(this, "UMCloseForm", Qt::QueuedConnection);
}

void TRebuildInd::UMCloseForm() {
  // Must come before done(): closeEvent and reject refuse while it is false.
  closing_ = true;
  done(QDialog::Accepted);
}

}  // namespace vel
