/*
 * Lays out five text lines, a progress bar and a centred button in a dialog-style window and lets
 * a caller drive them from outside. The constructor builds and wires the widgets once; after that
 * the setters write straight into them and the getters read back from them, so texts and
 * percentage have no second copy. The frame flag and the position are kept as plain members beside
 * them. A press of the button goes out through the callback and changes nothing in the window
 * itself.
 */
#include "platform/widgets/fax_status_window.h"

#include "platform/print/print_status_window.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace vel {

// The child widgets take this window as parent, so Qt deletes them with it and the raw pointers
// need no cleanup.
FaxStatusWindow::FaxStatusWindow(QWidget* parent)
    : QWidget(parent, Qt::Dialog), status_(new QLabel(this)), remote_(new QLabel(this)), file_(new QLabel(this)),
      page_(new QLabel(this)), dial_(new QLabel(this)), meter_(new QProgressBar(this)),
      cancel_(new QPushButton(QStringLiteral("Cancel"), this)) {
  setObjectName(QStringLiteral("FaxStatusWindow"));
  setWindowTitle(QStringLiteral("Fax Status"));
  status_->setObjectName(QStringLiteral("StatusLabel"));
  remote_->setObjectName(QStringLiteral("RemoteLabel"));
  file_->setObjectName(QStringLiteral("FileLabel"));
  page_->setObjectName(QStringLiteral("PageLabel"));
  dial_->setObjectName(QStringLiteral("DialLabel"));
  meter_->setObjectName(QStringLiteral("ByteMeter"));
  cancel_->setObjectName(QStringLiteral("CancelButton"));
  auto* lines = new QVBoxLayout(this);
  for (QLabel* l : {status_, remote_, file_, page_, dial_}) {
    l->setTextFormat(Qt::PlainText);
    l->setTextInteractionFlags(Qt::NoTextInteraction);
    l->setMinimumWidth(300);
    lines->addWidget(l);
  }
  meter_->setRange(0, 100);
  meter_->setValue(0);
  meter_->setTextVisible(true);
  lines->addWidget(meter_);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(cancel_);
  row->addStretch();
  lines->addLayout(row);
  cancel_->setAutoDefault(false);
  // The callback is looked up at the moment of the click, so it may be set or replaced after
  // construction; an empty one is skipped.
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (onCancel) onCancel();
  });
  // The flag's initial value draws nothing by itself; this call puts the frames on the labels.
  SetCtl3D(true);
}

void FaxStatusWindow::SetStatusText(const QString& text) { status_->setText(text); }
void FaxStatusWindow::SetRemoteText(const QString& text) { remote_->setText(text); }
void FaxStatusWindow::SetFileText(const QString& text) { file_->setText(text); }
void FaxStatusWindow::SetPageText(const QString& text) { page_->setText(text); }
void FaxStatusWindow::SetDialText(const QString& text) { dial_->setText(text); }

void FaxStatusWindow::SetMeter(std::int64_t done, std::int64_t total) {
  int percent = 0;
  // Clamping comes first, so 150 of 100 gives 100 and a negative count gives 0. The division
  // truncates: 999 of 1000 shows 99, and 100 appears only when `done` reaches `total`.
  if (total > 0) percent = static_cast<int>(std::clamp<std::int64_t>(done, 0, total) * 100 / total);
  meter_->setValue(percent);
}

QString FaxStatusWindow::StatusText() const { return status_->text(); }
QString FaxStatusWindow::RemoteText() const { return remote_->text(); }
QString FaxStatusWindow::FileText() const { return file_->text(); }
QString FaxStatusWindow::PageText() const { return page_->text(); }
QString FaxStatusWindow::DialText() const { return dial_->text(); }
int FaxStatusWindow::MeterPercent() const { return meter_->value(); }

void FaxStatusWindow::SetCtl3D(bool on) {
  ctl3d_ = on;
  for (QLabel* l : {status_, remote_, file_, page_, dial_})
    l->setFrameStyle(on ? (QFrame::Panel | QFrame::Sunken) : QFrame::NoFrame);
}

void FaxStatusWindow::ShowPlaced() { ShowWindowPlaced(*this, position_); }

}  // namespace vel
