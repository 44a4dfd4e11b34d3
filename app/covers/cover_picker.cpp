/*
 * Lists the cover templates of one folder and shows the picture and description of the selected
 * one. The caller sets CurrentQFile and calls SetFolder before showing the dialog; the show event
 * then selects the matching row. From there each row change goes through FileListBox1Change, which
 * loads the two companion files and writes the name back to CurrentQFile. That happens before OK
 * is pressed, so a caller must look at the dialog's result to tell a choice from a cancel.
 */
#include "app/covers/cover_picker.h"

#include <QListWidget>
#include <QPixmap>
#include <algorithm>
#include <dirent.h>
#include <fstream>

#include "app/settings/placement.h"
#include "platform/core/program_folder.h"
#include "platform/core/text.h"
#include "platform/widgets/help.h"
#include "platform/widgets/prompter.h"
#include "ui_pvqf.h"

namespace vel {

namespace {

constexpr int kPickerHelpContext = 1030;

// `name` with its extension replaced.
std::string WithExtension(const std::string& name, const std::string& ext) {
  // Only the last dot counts: "qz0001.fct" with ".bmp" gives "qz0001.bmp", and a name without a
  // dot just gets `ext` appended.
  const std::size_t dot = name.rfind('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + ext;
}

bool EndsWithNoCase(const std::string& s, const std::string& tail) {
  // The size test comes first because the subtraction would wrap around for a name shorter than
  // `tail`.
  return s.size() >= tail.size() && EqualsNoCase(std::string_view(s).substr(s.size() - tail.size()), tail);
}

}  // namespace

TPreviewQuickFaxForms::TPreviewQuickFaxForms(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TPreviewQuickFaxForms>()) {
  ui_->setupUi(this);
  ui_->Image1->move(-86, -100);
  connect(ui_->FileListBox1, &QListWidget::currentRowChanged, this, [this](int) { FileListBox1Change(); });
  connect(ui_->OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
  connect(ui_->Cancelbutton, &QPushButton::clicked, this, [this] { reject(); });
  connect(ui_->Helpbutton, &QPushButton::clicked, this, [this] { HelpbuttonClick(); });
  RestorePlacement(*this);  // FormCreate
}

TPreviewQuickFaxForms::~TPreviewQuickFaxForms() = default;

QWidget* TPreviewQuickFaxForms::Control(const char* name) const {
  return findChild<QWidget*>(QString::fromLatin1(name));
}

// `folder` is later joined to file names as it stands, so it must bring its own trailing "/". A
// folder that cannot be opened gives an empty list.
void TPreviewQuickFaxForms::SetFolder(const std::string& folder) {
  Folder_ = folder;
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.empty() ? "." : folder.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (EndsWithNoCase(n, ".fct")) names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  // Signals are held back so that filling the list neither loads pictures nor overwrites
  // CurrentQFile.
  const QSignalBlocker quiet(ui_->FileListBox1);
  ui_->FileListBox1->clear();
  for (const std::string& n : names) ui_->FileListBox1->addItem(QString::fromStdString(n));
  ui_->FileListBox1->setCurrentRow(-1);
}

void TPreviewQuickFaxForms::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormShow();
}

// Does nothing when a row is already current, so showing the dialog again keeps the selection.
// With no match for CurrentQFile the first row is taken; with an empty list CurrentQFile stays as
// the caller set it.
void TPreviewQuickFaxForms::FormShow() {
  QListWidget* list = ui_->FileListBox1;
  if (list->count() == 0 || list->currentRow() >= 0) return;
  // The handler would change CurrentQFile while the loop still compares against it, so it is
  // blocked here and called once at the end.
  const QSignalBlocker quiet(list);
  for (int i = 0; i < list->count(); ++i)
    if (EqualsNoCase(list->item(i)->text().toStdString(), CurrentQFile)) list->setCurrentRow(i);
  if (list->currentRow() < 0) list->setCurrentRow(0);
  FileListBox1Change();
}

void TPreviewQuickFaxForms::FileListBox1Change() {
  const QListWidgetItem* item = ui_->FileListBox1->currentItem();
  if (!item) return;
  const std::string file = item->text().toStdString();
  // Picture and description are found in any case beside the template; a template without
  // them shows none (never the previous template's).
  const auto picture = FindEntryNoCase(Folder_, WithExtension(file, ".bmp"));
  QPixmap pixmap;
  // A picture that exists but does not load leaves the image blank without a message; only a
  // missing file is reported.
  if (picture && pixmap.load(QString::fromStdString(Folder_ + *picture))) {
    ui_->Image1->setPixmap(pixmap);
  } else {
    ui_->Image1->setPixmap(QPixmap());
    if (!picture) ShowInfo("Image not available");
  }
  CurrentQFile = file;
  const auto description = FindEntryNoCase(Folder_, WithExtension(file, ".DES"));
  std::string first;
  if (description) {
    std::ifstream in(Folder_ + *description, std::ios::binary);
    std::getline(in, first);
    // The file is read in binary mode, so a line ending in CR LF still carries its CR here.
    if (!first.empty() && first.back() == '\r') first.pop_back();
  }
  ui_->DescriptionPanel->setText(QString::fromStdString(Utf8OrCp1252ToUtf8(first)));
}

void TPreviewQuickFaxForms::OKButtonClick() {
  if (!ui_->FileListBox1->currentItem()) {
    MessageBeep();
    return;
  }
  accept();
}

void TPreviewQuickFaxForms::HelpbuttonClick() { CurrentHelpViewer().ShowHelp("QZ.hlp", kPickerHelpContext); }

// accept() and reject() both end here, so the placement is saved whichever way the dialog closes.
void TPreviewQuickFaxForms::done(int result) {
  SavePlacement(*this);  // FormClose
  QDialog::done(result);
}

}  // namespace vel
