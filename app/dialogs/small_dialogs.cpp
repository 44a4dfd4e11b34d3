/*
 * Builds three modal dialogs on generated forms and runs the about box. Each constructor sets up
 * the form first, since the button wiring and the preset values need its widgets, then turns
 * button clicks into done() with a result code. The values stay in the widgets, so a caller can
 * read them back after the dialog has closed.
 */
#include "app/dialogs/small_dialogs.h"

#include <QPainter>
#include <QPixmap>
#include <QPushButton>

#include "app/controls/radio_group.h"
#include "platform/widgets/forms.h"
#include "ui_TDeleteWhat.h"
#include "ui_TEditReceiveNotes.h"
#include "ui_TSplashform.h"

namespace vel {
namespace {

// CustomizeWindowHint switches off the default title bar decorations, so only the title asked for
// here remains, without a system menu or close button.
constexpr Qt::WindowFlags kNoBorderIcons = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;

// The about box's logo: a sheet with a corner turned, crossed by the program's initial.
QPixmap Logo() {
  QPixmap p(64, 64);
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  g.setPen(QPen(Qt::black, 2));
  g.setBrush(Qt::white);
  // The sheet's top right corner is cut from (44,4) to (56,16); the two lines drawn after it meet
  // at (44,16) and make the fold.
  const QPointF sheet[] = {{10, 4}, {44, 4}, {56, 16}, {56, 60}, {10, 60}};
  g.drawPolygon(sheet, 5);
  g.drawLine(QPointF(44, 4), QPointF(44, 16));
  g.drawLine(QPointF(44, 16), QPointF(56, 16));
  g.setPen(QPen(QColor(0, 0, 128), 5));
  g.drawLine(QPointF(20, 22), QPointF(33, 52));
  g.drawLine(QPointF(33, 52), QPointF(46, 22));
  return p;
}

}  // namespace

TDeleteWhat::TDeleteWhat(QWidget* parent) : VelDialog(parent), ui_(std::make_unique<Ui::TDeleteWhat>()) {
  ui_->setupUi(this);
  setWindowFlags(kNoBorderIcons);
  SetButtons(ui_->OkButton, {ui_->Cancelbutton});
  ui_->WhatToDelete->SetItemIndex(2);
  connect(ui_->OkButton, &QPushButton::clicked, this, [this] { done(mrOk); });
  connect(ui_->Cancelbutton, &QPushButton::clicked, this, [this] { done(mrCancel); });
  connect(ui_->Helpbutton, &QPushButton::clicked, this, [] { ShowHelpContext(1031); });
}

// Defined here, where the generated header makes the form type complete; unique_ptr could not
// delete the forward-declared type in the header.
TDeleteWhat::~TDeleteWhat() = default;

int TDeleteWhat::WhatToDelete() const { return ui_->WhatToDelete->ItemIndex(); }

TEditReceiveNotes::TEditReceiveNotes(QWidget* parent)
    : VelDialog(parent), ui_(std::make_unique<Ui::TEditReceiveNotes>()) {
  ui_->setupUi(this);
  setWindowFlags(kNoBorderIcons);
  SetButtons(nullptr, {});
  connect(ui_->OKButton, &QPushButton::clicked, this, [this] { done(mrOk); });
  connect(ui_->Cancelbutton, &QPushButton::clicked, this, [this] { done(mrCancel); });
}

TEditReceiveNotes::~TEditReceiveNotes() = default;

void TEditReceiveNotes::SetDescript(const QString& text) { ui_->Descript->setText(text); }
QString TEditReceiveNotes::Notes() const { return ui_->Notes->text(); }
void TEditReceiveNotes::SetNotes(const QString& text) { ui_->Notes->setText(text); }

TSplashform::TSplashform(QWidget* parent) : VelDialog(parent), ui_(std::make_unique<Ui::TSplashform>()) {
  ui_->setupUi(this);
  setWindowFlags(kNoBorderIcons | Qt::WindowStaysOnTopHint);
  ui_->Logo->setPixmap(Logo());
  ui_->Label3216->setText("32-bit version for Windows 95");
  SetButtons(ui_->OKbutton, {});
  connect(ui_->OKbutton, &QPushButton::clicked, this, [this] { done(mrOk); });
}

TSplashform::~TSplashform() = default;

void ShowAboutBox(QWidget* parent) {
  TSplashform about(parent);
  CentreForm(about);
  // Shown explicitly, because this button is the only one the constructor connects to done().
  about.ui().OKbutton->setVisible(true);
  RunDialog(about);
}

}  // namespace vel
