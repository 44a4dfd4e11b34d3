/*
 * Builds a small dialog window with two plain-text lines above a centred button, and places such
 * windows on the screen. The texts live in the labels alone, so the getters read back what the
 * setters wrote. A press of the button leaves through onAbort, and ShowPlaced passes the stored
 * position to ShowWindowPlaced, which takes any widget.
 */
#include "platform/print/print_status_window.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace vel {

PrintStatusWindow::PrintStatusWindow(QWidget* parent)
    : QWidget(parent, Qt::Dialog), file_(new QLabel(this)), state_(new QLabel(this)),
      abort_(new QPushButton(QStringLiteral("&Abort"), this)) {
  setObjectName(QStringLiteral("PrintStatusWindow"));
  setWindowTitle(QStringLiteral("Printing Fax"));
  file_->setObjectName(QStringLiteral("FileLabel"));
  state_->setObjectName(QStringLiteral("StateLabel"));
  abort_->setObjectName(QStringLiteral("AbortButton"));
  for (QLabel* l : {file_, state_}) {
    l->setTextFormat(Qt::PlainText);
    l->setMinimumWidth(280);
  }
  auto* lines = new QVBoxLayout(this);
  lines->addWidget(file_);
  lines->addWidget(state_);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(abort_);
  row->addStretch();
  lines->addLayout(row);
  abort_->setAutoDefault(false);
  // onAbort is looked up at the press, so it may be set or replaced after construction; with none
  // set the press does nothing.
  connect(abort_, &QPushButton::clicked, this, [this] {
    if (onAbort) onAbort();
  });
  SetCtl3D(true);
}

void PrintStatusWindow::SetFileText(const QString& text) { file_->setText(text); }
void PrintStatusWindow::SetStateText(const QString& text) { state_->setText(text); }
QString PrintStatusWindow::FileText() const { return file_->text(); }
QString PrintStatusWindow::StateText() const { return state_->text(); }

void PrintStatusWindow::SetCtl3D(bool on) {
  ctl3d_ = on;
  for (QLabel* l : {file_, state_}) l->setFrameStyle(on ? (QFrame::Panel | QFrame::Sunken) : QFrame::NoFrame);
}

void PrintStatusWindow::ShowPlaced() { ShowWindowPlaced(*this, position_); }

void ShowWindowPlaced(QWidget& window, TPosition position) {
  // Settles the size first, since the centring below uses the window's width and height.
  window.adjustSize();
  QRect area;
  switch (position) {
    case poScreenCenter:
    case poDesktopCenter:
      if (QScreen* s = QGuiApplication::primaryScreen()) area = s->availableGeometry();
      break;
    case poMainFormCenter:
    case poOwnerFormCenter:
      if (window.parentWidget()) area = window.parentWidget()->window()->frameGeometry();
      break;
    default:
      break;
  }
  // Without a screen or parent, or for other positions, area stays invalid and the window is not
  // moved. A 300 by 100 window in an area centred on (960, 540) goes to (810, 490).
  if (area.isValid()) window.move(area.center() - QPoint(window.width() / 2, window.height() / 2));
  window.show();
  window.raise();
}

}  // namespace vel
