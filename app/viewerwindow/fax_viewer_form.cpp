/*
 * Shows one fax in a window and drives its loading, zoom, rotation and printing. The constructor
 * wires the buttons and menu items to handlers; the first activation then copies FaxFileName and
 * loads it, so the name must be set before the window is shown. The viewer reports page changes
 * back through a callback that rewrites the status line. Zoom_ holds the current step, and the
 * zoom menu's check is set from it. Printing_ is the guard the handlers share: while it is set,
 * closing, printer setup and a second print are refused with a beep.
 */
#include "app/viewerwindow/fax_viewer_form.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenuBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/controls/pz_label.h"
#include "app/settings/placement.h"
#include "faxview/viewer_component.h"
#include "platform/core/errors.h"
#include "platform/widgets/forms.h"
#include "platform/widgets/help.h"
#include "platform/widgets/printer_provider.h"
#include "platform/widgets/prompter.h"
#include "ui_viewfax.h"

namespace vel {

namespace {

constexpr const char* kHelpFile = "QZ.hlp";
constexpr int kViewerHelpContext = 1021;

// The printer-setup dialog: which of the offered printers the window prints on.
class TPrinterSetupDialog : public QDialog {
 public:
  TPrinterSetupDialog(QWidget* parent, const std::vector<std::string>& names, const std::string& current)
      : QDialog(parent) {
    setObjectName(QStringLiteral("PrinterSetupDialog1"));
    setWindowTitle(QStringLiteral("Printer Setup"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Printer:"), this));
    Printers = new QComboBox(this);
    Printers->setObjectName(QStringLiteral("Printers"));
    for (const std::string& n : names) Printers->addItem(QString::fromStdString(n));
    const int at = Printers->findText(QString::fromStdString(current));
    // findText gives -1 for a name that is not offered; the combo box then stays on its first
    // entry.
    if (at >= 0) Printers->setCurrentIndex(at);
    layout->addWidget(Printers);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
  }
  QComboBox* Printers;
};

}  // namespace

TFaxViewer::TFaxViewer(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TFaxViewer>()), MainMenu_(new QMenuBar(this)) {
  // Must run first: the actions, the named controls and the layout that takes the menu bar all
  // come from it.
  ui_->setupUi(this);
  // Replaces the whole set of window flags, so a button not named here, such as minimize, is not
  // asked for.
  setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  MainMenu_->setObjectName(QStringLiteral("MainMenu"));
  QMenu* view = MainMenu_->addMenu(QStringLiteral("&View"));
  view->setObjectName(QStringLiteral("ViewItem"));
  view->addActions({ui_->N25PercentItem, ui_->N50PercentItem, ui_->N75PercentItem, ui_->N100PercentItem});
  view->addSeparator();
  view->addActions({ui_->NoRotateItem, ui_->Rotate90Item, ui_->Rotate180Item, ui_->Rotate270Item});
  layout()->setMenuBar(MainMenu_);

  // The viewer as the form sets it: unscaled, standard pages unpacked at half width.
  FaxViewer()->SetScaling(false);
  FaxViewer()->SetAutoScaleMode(asHalfWidth);
  FaxViewer()->SetBusyCursor(crHourGlass);
  // Both callbacks hold this window's pointer and lead to the handlers that write the status line
  // or show the error box.
  FaxViewer()->OnPageChange = [this](TVelCustomFaxViewer*) { FaxViewerPageChange(); };
  FaxViewer()->OnViewerError = [this](TVelCustomFaxViewer*, int code) { FaxViewerViewerError(code); };
  ui_->Panel1->setStyleSheet(QStringLiteral("QFrame#Panel1 { background: silver; }"));
  ui_->Panel2->setStyleSheet(QStringLiteral("QFrame#Panel2 { background: #808080; }"));
  StatusPanel()->SetCaption(QStringLiteral("Loading..."));
  StatusPanel()->SetFontColor(Qt::blue);
  QFont statusFont(QStringLiteral("Arial"));
  statusFont.setPixelSize(11);
  StatusPanel()->setFont(statusFont);
  StatusPanel()->SetHorzAlignment(haCenter);
  StatusPanel()->SetVertAlignment(vaCenter);
  // Hidden until ShowPageButtons finds a file with more than one page.
  for (const char* b : {"FirstButton", "PrevButton", "NextButton", "LastButton"}) Control(b)->hide();

  // The status display first, so the printer finds it among the window's objects.
  PrinterStatus_ = new TVelFaxPrinterStatus(this);
  PrinterStatus_->SetPosition(poScreenCenter);
  PrinterStatus_->SetVisible(false);
  FaxPrinter_ = new TVelFaxPrinter(this);
  FaxPrinter_->SetCaption("Velbrook Fax Printer");
  QFont margin(QStringLiteral("Arial"));
  margin.setPixelSize(11);
  FaxPrinter_->FaxFooter().Caption = "Page: $P of $N";
  // Stands until SetFaxTitle replaces it with the fax's own title.
  FaxPrinter_->FaxHeader().Caption = "FILE: $F";
  FaxPrinter_->FaxFooter().SetFont(margin);
  FaxPrinter_->FaxHeader().SetFont(margin);
  FaxPrinter_->FaxFooter().Enabled = FaxPrinter_->FaxHeader().Enabled = true;
  FaxPrinter_->SetMultiPage(false);

  // Control looks a widget up by its object name, so these strings must match the form's names
  // exactly, down to the lower-case b in "Printbutton"; the cast relies on each being a button.
  connect(static_cast<QAbstractButton*>(Control("FirstButton")), &QAbstractButton::clicked, this, [this] { FaxViewer()->GoFirstPage(); });
  connect(static_cast<QAbstractButton*>(Control("PrevButton")), &QAbstractButton::clicked, this, [this] { FaxViewer()->GoPreviousPage(); });
  connect(static_cast<QAbstractButton*>(Control("NextButton")), &QAbstractButton::clicked, this, [this] { FaxViewer()->GoNextPage(); });
  connect(static_cast<QAbstractButton*>(Control("LastButton")), &QAbstractButton::clicked, this, [this] { FaxViewer()->GoLastPage(); });
  connect(static_cast<QAbstractButton*>(Control("ZoomInButton")), &QAbstractButton::clicked, this, [this] { ZoomInButtonClick(); });
  connect(static_cast<QAbstractButton*>(Control("ZoomOutButton")), &QAbstractButton::clicked, this, [this] { ZoomOutButtonClick(); });
  connect(static_cast<QAbstractButton*>(Control("PrinterSetupButton")), &QAbstractButton::clicked, this, [this] { PrinterSetupButtonClick(); });
  connect(static_cast<QAbstractButton*>(Control("Printbutton")), &QAbstractButton::clicked, this, [this] { PrintButtonClick(); });
  connect(static_cast<QAbstractButton*>(Control("Helpbutton")), &QAbstractButton::clicked, this, [this] { HelpButtonClick(); });
  connect(static_cast<QAbstractButton*>(Control("CloseButton")), &QAbstractButton::clicked, this, [this] { CloseButtonClick(); });
  connect(ui_->N25PercentItem, &QAction::triggered, this, [this] { SetZoomPercent(25); });
  connect(ui_->N50PercentItem, &QAction::triggered, this, [this] { SetZoomPercent(50); });
  connect(ui_->N75PercentItem, &QAction::triggered, this, [this] { SetZoomPercent(75); });
  connect(ui_->N100PercentItem, &QAction::triggered, this, [this] { SetZoomPercent(100); });
  // The argument counts quarter turns, 0 to 3, and is also the item's index in RotateItemClick.
  connect(ui_->NoRotateItem, &QAction::triggered, this, [this] { RotateItemClick(0); });
  connect(ui_->Rotate90Item, &QAction::triggered, this, [this] { RotateItemClick(1); });
  connect(ui_->Rotate180Item, &QAction::triggered, this, [this] { RotateItemClick(2); });
  connect(ui_->Rotate270Item, &QAction::triggered, this, [this] { RotateItemClick(3); });
  // A checkable action toggles itself when triggered; the handlers set the checks.
  for (QAction* a : findChildren<QAction*>()) a->setCheckable(true);
  UncheckZoomChoices();
  UncheckRotationChoices();

  // FormCreate
  FaxFileName.clear();
  FaxTitle_.clear();
  // 100 matches the unscaled state set above, so SetZoomPercent can tell a real change from a
  // repeated choice.
  Zoom_ = 100;
  FirstActivation = true;
  RestorePlacement(*this);
}

// Defined here because unique_ptr needs the complete Ui::TFaxViewer to delete it, and the header
// only forward-declares that type.
TFaxViewer::~TFaxViewer() = default;

TVelFaxViewer* TFaxViewer::FaxViewer() const { return ui_->FaxViewer; }
TPZLabel* TFaxViewer::StatusPanel() const { return ui_->StatusPanel; }
// Searches all descendants by object name and gives null when none has it.
QWidget* TFaxViewer::Control(const char* name) const { return findChild<QWidget*>(QString::fromLatin1(name)); }
QAction* TFaxViewer::MenuItem(const char* name) const { return findChild<QAction*>(QString::fromLatin1(name)); }

void TFaxViewer::SetFaxTitle(const std::string& title) {
  FaxTitle_ = title;
  // The header prints the title as it is: "$$" is the printer's literal "$".
  std::string header;
  for (char c : title) {
    header += c;
    // Doubles each dollar sign: "Cost $5" becomes "Cost $$5" in the header, while FaxTitle_ keeps
    // the plain text for the status line.
    if (c == '$') header += '$';
  }
  FaxPrinter_->FaxHeader().Caption = header;
}

// Picks 50 or 25 from the share of the page width that the viewer can show. For a page 1728 wide,
// a viewer of 427 gives 37.07, cut to 37, so 50; a viewer of 426 gives 36.98, cut to 36, so 25.
// The first test also keeps a zero or negative page width out of the division.
int TFaxViewer::FirstZoom(int pageWidth, int viewerWidth) {
  if (pageWidth <= viewerWidth || pageWidth <= 0) return 50;
  return static_cast<int>(static_cast<double>(viewerWidth) / pageWidth * 150) >= 37 ? 50 : 25;
}

QString TFaxViewer::StatusText(const std::string& title, int page, int pages) {
  const QString numbers = QStringLiteral("Page %1 of %2").arg(page).arg(pages);
  if (title.empty()) return numbers;
  // The title is joined on after arg() has filled in the numbers, so a "%1" inside it stays as
  // typed. "Memo", page 2 of 5, gives "Memo: Page 2 of 5".
  return TPZLabel::Literal(QString::fromStdString(title)) + QStringLiteral(": ") + numbers;
}

bool TFaxViewer::event(QEvent* e) {
  // This event comes each time the window gains activation; FirstActivation lets just one of them,
  // or the timer from showEvent, do the load.
  if (e->type() == QEvent::WindowActivate) FormActivate();
  return QDialog::event(e);
}

void TFaxViewer::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // The first activation runs once the window is shown and laid out, also where no window
  // manager hands it the focus.
  QTimer::singleShot(0, this, [this] { FormActivate(); });
}

void TFaxViewer::FormActivate() {
  if (!FirstActivation) return;
  // Cleared before the load: activations while it yields, or when its error box closes, must
  // not load again.
  FirstActivation = false;
  // The load works from this copy, so changing FaxFileName after the first activation has no
  // effect on it.
  FileInUse_ = FaxFileName;
  UncheckZoomChoices();
  UncheckRotationChoices();
  SetFaxFile();
  // Checked once, at the first activation: with no printer offered, both printing buttons are
  // greyed.
  if (CurrentPrinterProvider().PrinterNames().empty()) {
    Control("Printbutton")->setEnabled(false);
    Control("PrinterSetupButton")->setEnabled(false);
  }
}

// Puts the viewer back to an unscaled 1:1 ratio, loads FileInUse_, then chooses the zoom and
// writes the status line. An exception from any step in the try block ends in the error box, not
// in the caller.
void TFaxViewer::SetFaxFile() {
  TVelFaxViewer* v = FaxViewer();
  v->StartViewUpdate();
  v->SetScaling(false);
  v->SetHorizMult(1);
  v->SetHorizDiv(1);
  v->SetVertMult(1);
  v->SetVertDiv(1);
  v->EndViewUpdate();
  try {
    v->SetFileName(FileInUse_);
    // The first zoom from the viewer's width once the window is laid out; a page no wider (an
    // empty page too) starts at 50.
    SetZoomPercent(FirstZoom(v->PageImageWidth(), v->width()));
    // Called directly so that "Loading..." gives way to the page numbers whether or not the load
    // itself reported a page change.
    FaxViewerPageChange();
  } catch (...) {
    try {
      // An empty name asks the viewer to drop what it holds. An exception from this is swallowed,
      // so the user still gets the message below.
      v->SetFileName(std::string());
    } catch (...) {
    }
    AppMessageBox("Error opening fax file", windowTitle().toStdString(), MB_OK | MB_ICONHAND);
    StatusPanel()->SetCaption(QStringLiteral("No file loaded"));
  }
  // Outside the try block, so the page buttons follow the viewer's page count after a failure too.
  ShowPageButtons();
}

void TFaxViewer::ShowPageButtons() {
  const bool several = FaxViewer()->PageCount() > 1;
  for (const char* b : {"FirstButton", "LastButton", "NextButton", "PrevButton"}) Control(b)->setVisible(several);
}

// Applies a zoom step and then checks its menu item. The scale is the fraction value/100, so 75 is
// set as 75 over 100 both ways, while 100 switches scaling off instead. A value outside the four
// steps would be applied but leave no item checked.
void TFaxViewer::SetZoomPercent(int value) {
  if (value == Zoom_) {
    // The menu check follows even when the zoom stays.
    UncheckZoomChoices();
  } else {
    Zoom_ = value;
    TVelFaxViewer* v = FaxViewer();
    if (value == 100) {
      v->SetScaling(false);
    } else {
      // The multipliers and divisors are four separate calls, bracketed so that they form one
      // update of the view.
      v->StartViewUpdate();
      v->SetScaling(true);
      v->SetHorizMult(static_cast<std::uint32_t>(value));
      v->SetHorizDiv(100);
      v->SetVertMult(static_cast<std::uint32_t>(value));
      v->SetVertDiv(100);
      v->EndViewUpdate();
    }
    UncheckZoomChoices();
  }
  // Choosing the current step again makes its action toggle itself off; after all four are
  // cleared, this sets it back on.
  switch (Zoom_) {
    case 25: ui_->N25PercentItem->setChecked(true); break;
    case 50: ui_->N50PercentItem->setChecked(true); break;
    case 75: ui_->N75PercentItem->setChecked(true); break;
    case 100: ui_->N100PercentItem->setChecked(true); break;
    default: break;
  }
}

void TFaxViewer::FaxViewerPageChange() {
  const TVelFaxViewer* v = FaxViewer();
  // An empty name means nothing is loaded, so there are no page numbers to show.
  if (v->FileName().empty()) {
    StatusPanel()->SetCaption(QStringLiteral("No file loaded"));
    return;
  }
  StatusPanel()->SetCaption(StatusText(FaxTitle_, v->CurrentPage(), v->PageCount()));
}

// Reached from the viewer's error callback and from RotateItemClick, which passes on the code of a
// caught VelError.
void TFaxViewer::FaxViewerViewerError(int code) {
  AppMessageBox("Viewer error " + std::to_string(code), windowTitle().toStdString(), MB_OK | MB_ICONHAND);
}

// Climbs 25, 50, 75, 100 one step at a time and beeps at the top. A new step needs a case here, in
// ZoomOutButtonClick and in SetZoomPercent's switch.
void TFaxViewer::ZoomInButtonClick() {
  switch (Zoom_) {
    case 100: MessageBeep(); break;
    case 25: SetZoomPercent(50); break;
    case 50: SetZoomPercent(75); break;
    case 75: SetZoomPercent(100); break;
    default: break;
  }
}

void TFaxViewer::ZoomOutButtonClick() {
  switch (Zoom_) {
    case 25: MessageBeep(); break;
    case 50: SetZoomPercent(25); break;
    case 75: SetZoomPercent(50); break;
    case 100: SetZoomPercent(75); break;
    default: break;
  }
}

void TFaxViewer::RotateItemClick(int rotation) {
  try {
    FaxViewer()->SetPageRotation(static_cast<std::uint8_t>(rotation));
  } catch (const VelError& e) {
    FaxViewerViewerError(e.code());
  }
  UncheckRotationChoices();
  // The order must match the numbers given to the menu connections: index 1 is the 90 degree item.
  // The index is not checked, so callers must pass 0 to 3.
  QAction* items[] = {ui_->NoRotateItem, ui_->Rotate90Item, ui_->Rotate180Item, ui_->Rotate270Item};
  items[rotation]->setChecked(true);
}

// Clearing all four lets the caller then set one and keep a single check. setChecked does not emit
// triggered, so the handlers are not run again.
void TFaxViewer::UncheckZoomChoices() {
  for (QAction* a : {ui_->N25PercentItem, ui_->N50PercentItem, ui_->N75PercentItem, ui_->N100PercentItem})
    a->setChecked(false);
}

void TFaxViewer::UncheckRotationChoices() {
  for (QAction* a : {ui_->NoRotateItem, ui_->Rotate90Item, ui_->Rotate180Item, ui_->Rotate270Item}) a->setChecked(false);
}

void TFaxViewer::PrinterSetupButtonClick() {
  if (Printing_) {
    MessageBeep();
    return;
  }
  // With no earlier choice the default printer is preselected. OK stores the name for the next
  // print; Cancel leaves PrinterName_ as it was.
  TPrinterSetupDialog dialog(this, CurrentPrinterProvider().PrinterNames(),
                             PrinterName_.empty() ? CurrentPrinterProvider().DefaultPrinter() : PrinterName_);
  if (RunDialog(dialog) == QDialog::Accepted) PrinterName_ = dialog.Printers->currentText().toStdString();
}

void TFaxViewer::PrintButtonClick() {
  // A print handles messages between its steps: a second one, or anything that would free the
  // window and its file under it, is refused meanwhile.
  if (Printing_) {
    MessageBeep();
    return;
  }
  const std::string file = FaxViewer()->FileName();
  if (file.empty()) return;
  // Ownership moves from the provider's pointer into a shared one, since the fax printer is handed
  // the target as well. A null result means the printer could not be opened.
  std::shared_ptr<PrintTarget> target(CurrentPrinterProvider().OpenPrinter(PrinterName_).release());
  if (!target) {
    AppMessageBox(ErrorText(kPrintJobFailed), windowTitle().toStdString(), MB_OK | MB_ICONHAND);
    return;
  }
  // Set only once a target is open, so the early returns above cannot leave the guard on.
  Printing_ = true;
  try {
    FaxPrinter_->SetPrintTarget(target);
    FaxPrinter_->SetPrintScale(psFitToPage);
    FaxPrinter_->SetFileName(file);
    FaxPrinter_->PrintFaxPages();
  } catch (const std::exception&) {
    // Cleared before the error box, so the window can be closed again once printing has failed.
    Printing_ = false;
    AppMessageBox(ErrorText(CodeFromCurrentException()), windowTitle().toStdString(), MB_OK | MB_ICONHAND);
    return;
  }
  Printing_ = false;
}

void TFaxViewer::HelpButtonClick() { CurrentHelpViewer().ShowHelp(kHelpFile, kViewerHelpContext); }

void TFaxViewer::CloseButtonClick() {
  if (Printing_) {
    MessageBeep();
    return;
  }
  // Goes through closeEvent, where the placement is saved and the modal run ends.
  close();
}

void TFaxViewer::reject() {
  // Esc and the close button of the frame: as Close.
  CloseButtonClick();
}

void TFaxViewer::closeEvent(QCloseEvent* e) {
  if (Printing_) {
    MessageBeep();
    // Repeats the check made in CloseButtonClick, because a close request can arrive here without
    // passing through that handler.
    e->ignore();
    return;
  }
  SavePlacement(*this);  // FormClose
  QDialog::closeEvent(e);
  // QDialog's closeEvent relies on reject() to hide the window, but here reject() only leads back
  // to close(). This call is what ends the dialog, with the same result for each way of closing.
  done(QDialog::Rejected);
}

}  // namespace vel
