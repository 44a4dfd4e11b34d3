// TFaxViewer: the modal window in which the user looks at one fax and prints it: the fax in a
// TVelFaxViewer with page buttons, zoom in four steps, quarter turns, a status line, printing
// through TVelFaxPrinter and its saved placement.  The creator sets FaxFileName (a temporary copy
// of the fax) and the title, runs it modally and deletes the copy afterwards.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

#include "faxview/printer.h"
#include "faxview/printer_status.h"

class QAction;
class QMenuBar;
class QMenu;

namespace Ui {
class TFaxViewer;
}

namespace vel {

class TVelFaxViewer;
class TPZLabel;

class TFaxViewer : public QDialog {
  Q_OBJECT

 public:
  explicit TFaxViewer(QWidget* parent = nullptr);
  ~TFaxViewer() override;

  // The APF file to show; set before the window is shown.
  std::string FaxFileName;
  // The title shown before the page numbers (may be empty), and printed as the header as it is.
  const std::string& FaxTitle() const noexcept { return FaxTitle_; }
  void SetFaxTitle(const std::string& title);

  bool FirstActivation = true;
  int Zoom() const noexcept { return Zoom_; }

  // The handlers.
  void FormActivate();
  void SetFaxFile();
  void SetZoomPercent(int value);
  void FaxViewerPageChange();
  void FaxViewerViewerError(int code);
  void ZoomInButtonClick();
  void ZoomOutButtonClick();
  void RotateItemClick(int rotation);
  void PrinterSetupButtonClick();
  void PrintButtonClick();
  void HelpButtonClick();
  void CloseButtonClick();

  // The controls, as the form names them.
  TVelFaxViewer* FaxViewer() const;
  TPZLabel* StatusPanel() const;
  QWidget* Control(const char* name) const;
  QAction* MenuItem(const char* name) const;
  TVelFaxPrinter* FaxPrinter() const noexcept { return FaxPrinter_; }
  TVelFaxPrinterStatus* PrinterStatus() const noexcept { return PrinterStatus_; }
  // The printer chosen in printer setup (empty: the default one).
  const std::string& PrinterName() const noexcept { return PrinterName_; }

  // The first zoom for a page bitmap `pageWidth` pixels wide in a viewer `viewerWidth` wide.
  static int FirstZoom(int pageWidth, int viewerWidth);
  // The status line for a title and a page, as shown (mark-up of the title taken literally).
  static QString StatusText(const std::string& title, int page, int pages);

 protected:
  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 public:
  // Esc: as Close.
  void reject() override;

 private:

  void UncheckZoomChoices();
  void UncheckRotationChoices();
  void ShowPageButtons();
  bool Printing() const noexcept { return Printing_; }

  std::unique_ptr<Ui::TFaxViewer> ui_;
  QMenuBar* MainMenu_;
  TVelFaxPrinterStatus* PrinterStatus_;
  TVelFaxPrinter* FaxPrinter_;
  int Zoom_ = 100;
  std::string FileInUse_;
  std::string FaxTitle_;
  std::string PrinterName_;
  bool Printing_ = false;
  bool Placed_ = false;
};

}  // namespace vel
