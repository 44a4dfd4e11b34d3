/*
 * Keeps the outgoing and incoming fax lists, their grids and the command buttons in step with the
 * two tables. SetUpLists prepares the widgets, then SetUpCommands creates the models and ties each
 * grid's current row to its table's record. From then on a change of tab, sort order or archive
 * filter goes to the table first, then the models are reloaded, and SetButtons works out what the
 * current rows allow. SetButtons uses both models, so it must not run before SetUpCommands. The
 * grid layout is saved and loaded as two small text files, one for column order and one for
 * widths.
 */
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTableView>
#include <QTextStream>
#include <QToolButton>
#include <fstream>

#include "app/mainwindow/main_screen.h"
#include "app/settings/fax_settings.h"
#include "app/settings/folders.h"
#include "app/tables/fax_tables.h"
#include "platform/core/program_folder.h"
#include "platform/widgets/prompter.h"
#include "platform/xbase/qt/table_model.h"
#include "platform/xbase/sx.h"
#include "ui_mainscreen.h"

namespace vel {

namespace {

// Archived rows in red, white when selected; the others in the grid's own colours.
class ArchivedRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem o(option);
    initStyleOption(&o, index);
    if (Archived(index)) {
      const bool selected = option.state & QStyle::State_Selected;
      // Both text roles are set, since a style may draw a selected cell with HighlightedText and
      // the others with Text.
      o.palette.setColor(QPalette::Text, selected ? Qt::white : Qt::red);
      o.palette.setColor(QPalette::HighlightedText, selected ? Qt::white : Qt::red);
    }
    QStyledItemDelegate::paint(p, o, index);
  }

 private:
  // Looks the column up by name on each call, because LoadGridOrders can move it. A model of
  // another type, or one without the field, counts as not archived.
  static bool Archived(const QModelIndex& index) {
    const auto* m = qobject_cast<const xbase::XbaseTableModel*>(index.model());
    if (!m) return false;
    for (int c = 0; c < static_cast<int>(m->columns().size()); ++c)
      if (m->columns()[static_cast<std::size_t>(c)].field == "ARCHIVED")
        return m->index(index.row(), c).data().toString() == QStringLiteral("T");
    return false;
  }
};

// The lists' field order (the file's own order differs): hidden fields sit where the layout
// file keeps them, as columns the grid hides, so the order Out.gco keeps is the model's.
const std::vector<const char*>& ListOrder(const std::string& tableName) {
  static const std::vector<const char*> out = {"DATESENT", "TIMESENT", "PHONE",  "RECIPIENT", "SUBJECT", "LASTRESULT",
                                               "FAXDOC",   "FAXCOVER", "NOTES",  "CODES",     "ARCHIVED"};
  static const std::vector<const char*> rec = {"DATEREC", "TIMEREC", "FROM", "PAGES", "FAXFILE", "NOTES", "ARCHIVED"};
  return tableName == kOutFaxFile ? out : rec;
}

// The outer loop runs over ListOrder, so the columns come out in that order and not in the file's.
// A listed name that FieldsOf does not know gives no column. A field without a label is titled
// with its own name, though HideFields then hides it.
std::vector<xbase::XbaseTableModel::Column> ColumnsOf(const std::string& tableName) {
  std::vector<xbase::XbaseTableModel::Column> cols;
  for (const char* name : ListOrder(tableName))
    for (const TableField& f : FieldsOf(tableName))
      if (std::string_view(f.name) == name) cols.push_back({f.name, QString::fromLatin1(f.label ? f.label : f.name)});
  return cols;
}

// A missing label is what marks a field as hidden; a field the table does not know is hidden too.
bool HiddenField(const std::string& tableName, const std::string& field) {
  for (const TableField& f : FieldsOf(tableName))
    if (field == f.name) return f.label == nullptr;
  return true;
}

// Hides the columns of hidden fields.
void HideFields(QTableView& grid, const xbase::XbaseTableModel& model, const std::string& tableName) {
  // The grid remembers hiding by column number, not by field, so this has to be repeated whenever
  // the model's columns change places.
  for (int c = 0; c < static_cast<int>(model.columns().size()); ++c)
    grid.setColumnHidden(c, HiddenField(tableName, model.columns()[static_cast<std::size_t>(c)].field));
}

}  // namespace

int TMainScreen::CurrentTab() const { return ui_->NoteBook->currentIndex(); }

bool TMainScreen::HasOut() const {
  // A record number one past the count means there is no current record: with 5 records, 6 gives
  // false, and an empty table standing at 1 gives false as well. The const_cast is there only
  // because sx_RecCount takes a non-const reference.
  return FaxTable.Active() && FaxTable.RecNo() != xbase::sx_RecCount(const_cast<xbase::TXBase&>(FaxXBase)) + 1;
}

bool TMainScreen::HasIn() const {
  return RecTable.Active() && RecTable.RecNo() != xbase::sx_RecCount(const_cast<xbase::TXBase&>(RecXBase)) + 1;
}

// Has to run before SetUpCommands: adding the first tab makes QTabBar emit currentChanged, and
// with TabSet1Click already connected that would reach SetButtons while the models do not exist
// yet.
void TMainScreen::SetUpLists() {
  ui_->TabSet1->addTab(QStringLiteral("Outgoing Faxes"));
  ui_->TabSet1->addTab(QStringLiteral("Incoming Faxes"));
  ui_->TabSet1->setShape(QTabBar::TriangularSouth);
  ui_->Status->hide();
  // The bar's grey through its palette: a style sheet on the bar would drop the window's font
  // in the buttons (they fell back to the wider default font, and "Add Cover" was cut).
  QPalette bar = ui_->ButtonBar->palette();
  bar.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
  ui_->ButtonBar->setPalette(bar);
  // White captions on the grey bar, dark when disabled; the pointer raises a bevel instead of
  // the style's light fill, on which a white caption could not be read.
  for (QToolButton* b : ui_->ButtonBar->findChildren<QToolButton*>())
    b->setStyleSheet(QStringLiteral(
        "QToolButton { color: white; background: transparent; border: 1px solid transparent; }"
        "QToolButton:hover { border-color: #e0e0e0 #202020 #202020 #e0e0e0; }"
        "QToolButton:pressed { border-color: #202020 #e0e0e0 #e0e0e0 #202020; }"
        "QToolButton:disabled { color: #404040; border-color: transparent; }"));
  Button("ForwardButton")->hide();
  Button("AddCoverButton")->setEnabled(false);
  for (QTableView* g : {FaxGrid(), RecFaxGrid()}) {
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    // Dragging a title changes only the header's visual order, not the model's, which is why
    // SaveGridOrders translates positions through the header.
    g->horizontalHeader()->setSectionsMovable(true);
    g->verticalHeader()->setDefaultSectionSize(18);
  }
  FaxSortMenu_ = new QMenu(this);
  FaxSortMenu_->setObjectName(QStringLiteral("FaxSortMenu"));
  FaxSortMenu_->addActions({ui_->mnuDateSent, ui_->mnuSubject, ui_->mnuRecipient});
  RecSortMenu_ = new QMenu(this);
  RecSortMenu_->setObjectName(QStringLiteral("RecSortMenu"));
  RecSortMenu_->addActions({ui_->mnuSortDateReceived, ui_->mnuSortFrom});
  ui_->mnuDateSent->setChecked(true);
  ui_->mnuSortDateReceived->setChecked(true);
  // The outgoing list is shown first, so its sort menu is attached here; TabSet1Click swaps the
  // menus later.
  Button("OrderButton")->setMenu(FaxSortMenu_);
  Button("OrderButton")->setPopupMode(QToolButton::InstantPopup);
}

void TMainScreen::ConnectGrid(QTableView* grid, xbase::TTable& table, xbase::XbaseTableModel* model, bool outgoing) {
  // The model goes in first: setModel gives the grid a new selection model, and a connection made
  // to the earlier one would no longer report row changes.
  grid->setModel(model);
  grid->setItemDelegate(new ArchivedRowDelegate(grid));
  HideFields(*grid, *model, outgoing ? kOutFaxFile : kRecFaxFile);
  // The grid's current row is the table's current record.
  connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this, &table, model, outgoing](const QModelIndex& current) {
            if (!current.isValid()) return;
            // Record number 0 means the row has no record, and the table then stays where it is.
            if (const std::uint32_t recno = model->RecNoOfRow(current.row())) {
              // This moves the record directly in the table area, so for the outgoing list the
              // data change handler is called by hand.
              xbase::sx_Go(outgoing ? FaxXBase : RecXBase, recno);
              if (outgoing) FaxDataSourceDataChange();
            }
            (void)table;
          });
}

void TMainScreen::SetUpCommands() {
  connect(ui_->TabSet1, &QTabBar::currentChanged, this, [this](int tab) { TabSet1Click(tab); });
  connect(Button("Exitbutton"), &QToolButton::clicked, this, [this] { close(); });
  connect(ui_->Exit1, &QAction::triggered, this, [this] { close(); });
  connect(ui_->mnuDateSent, &QAction::triggered, this, [this] { mnuDateSentClick(); });
  connect(ui_->mnuSubject, &QAction::triggered, this, [this] { mnuSubjectClick(); });
  connect(ui_->mnuRecipient, &QAction::triggered, this, [this] { mnuRecipientClick(); });
  connect(ui_->mnuSortDateReceived, &QAction::triggered, this, [this] { mnuSortDateReceivedClick(); });
  connect(ui_->mnuSortFrom, &QAction::triggered, this, [this] { mnuSortFromClick(); });
  connect(ui_->mnuShowArchives, &QAction::triggered, this, [this] { mnuShowArchivesClick(); });
  connect(ui_->Contents1, &QAction::triggered, this, [this] { Contents1Click(); });
  connect(ui_->TroubleshootingTips1, &QAction::triggered, this, [this] { TroubleshootingTips1Click(); });
  connect(ui_->ZARAvidwareProducts1, &QAction::triggered, this, [this] { ZARAvidwareProducts1Click(); });
  connect(ui_->mnuRebuildIndexes, &QAction::triggered, this, [this] { mnuRebuildIndexesClick(); });
  connect(ui_->mnuPreferences, &QAction::triggered, this, [this] { mnuPreferencesClick(); });
  connect(ui_->mnuPhoneBook, &QAction::triggered, this, [this] { mnuPhoneBookClick(); });
  connect(ui_->About1, &QAction::triggered, this, [this] { About1Click(); });
  connect(Button("ButtonviewPrint"), &QToolButton::clicked, this, [this] { mnuViewPrintClick(); });
  connect(Button("SendButton"), &QToolButton::clicked, this, [this] { SendButtonClick(); });
  // Menu items that click their buttons.
  const std::pair<QAction*, const char*> clicks[] = {
      {ui_->mnuEdit, "EditButton"},  {ui_->mnuClone, "CloneButton"}, {ui_->mnuDelete, "DeleteButton"},
      {ui_->mnuSend, "SendButton"},  {ui_->mnuNew, "Newbutton"},     {ui_->mnuAddCover, "AddCoverButton"},
      {ui_->mnuArchive, "Archivebutton"}, {ui_->mnuForward, "ForwardButton"}, {ui_->mnuReceive, "ReceiveButton"},
      {ui_->mnuViewPrint, "ButtonviewPrint"},
  };
  // The menu items go through the button's click, so both run the same handler. The button is also
  // the connection's context object, which ends the connection when the button is destroyed.
  for (const auto& [item, button] : clicks) {
    QToolButton* b = Button(button);
    connect(item, &QAction::triggered, b, [b] {
      if (b->isEnabled()) b->click();
    });
  }
  // The models must exist before ConnectGrid takes their pointers. The window owns them; a view
  // does not take ownership of its model.
  FaxModel_ = std::make_unique<xbase::XbaseTableModel>(FaxTable, ColumnsOf(kOutFaxFile));
  RecModel_ = std::make_unique<xbase::XbaseTableModel>(RecTable, ColumnsOf(kRecFaxFile));
  ConnectGrid(FaxGrid(), FaxTable, FaxModel_.get(), true);
  ConnectGrid(RecFaxGrid(), RecTable, RecModel_.get(), false);
}

// Recomputes the state of buttons, menu items, sort orders and grids from the tab, the current
// rows and ReceiveMode. For example, an outgoing row without a cover enables Send and Add Cover;
// in ReceiveMode both go off, while New and Clone stay on.
void TMainScreen::SetButtons() {
  const bool outgoing = CurrentTab() == 0;
  const bool hasOut = HasOut(), hasIn = HasIn();
  const auto set = [this](const char* name, bool enabled) { Button(name)->setEnabled(enabled); };
  set("OrderButton", true);
  if (outgoing) {
    Button("CloneButton")->show();
    set("CloneButton", hasOut);
    Button("ForwardButton")->hide();
    set("ForwardButton", false);
    set("SendButton", hasOut && !ReceiveMode);
    set("Newbutton", true);
    for (const char* b : {"DeleteButton", "EditButton", "ButtonviewPrint"}) set(b, hasOut);
    set("AddCoverButton", !ReceiveMode && hasOut && FaxTable.AsString("FAXCOVER").empty());
  } else {
    Button("CloneButton")->hide();
    set("CloneButton", false);
    Button("ForwardButton")->show();
    set("ForwardButton", hasIn);
    for (const char* b : {"SendButton", "Newbutton", "AddCoverButton"}) set(b, false);
    for (const char* b : {"EditButton", "DeleteButton", "ButtonviewPrint"}) set(b, hasIn);
  }
  set("Archivebutton", Button("DeleteButton")->isEnabled());
  const std::pair<QAction*, const char*> follow[] = {
      {ui_->mnuForward, "ForwardButton"}, {ui_->mnuNew, "Newbutton"},         {ui_->mnuAddCover, "AddCoverButton"},
      {ui_->mnuViewPrint, "ButtonviewPrint"}, {ui_->mnuDelete, "DeleteButton"}, {ui_->mnuEdit, "EditButton"},
      {ui_->mnuArchive, "Archivebutton"}, {ui_->mnuClone, "CloneButton"},     {ui_->mnuSend, "SendButton"},
  };
  // Copies the button states, so it must come after all of them are set. The Receive item is not
  // in the table and keeps its state.
  for (const auto& [item, button] : follow) item->setEnabled(Button(button)->isEnabled());
  ui_->mnuRebuildIndexes->setEnabled(!ReceiveMode);
  ui_->mnuPreferences->setEnabled(!ReceiveMode);
  SetArchiveCaptions();
  // A list with a current row is ordered; one without stands in natural order.
  if (hasOut && xbase::sx_IndexOrd(FaxXBase) == 0) {
    mnuDateSentClick();
    FaxTable.First();
  } else if (!hasOut && xbase::sx_IndexOrd(FaxXBase) != 0) {
    xbase::sx_SetOrder(FaxXBase, 0);
  }
  FaxGrid()->setEnabled(hasOut);
  if (hasIn && xbase::sx_IndexOrd(RecXBase) == 0) {
    // Sets the order directly, since mnuSortDateReceivedClick would only beep while a fax is being
    // received.
    SetOrderByTag(RecXBase, "DATETIME");
    RecTable.First();
  } else if (!hasIn && xbase::sx_IndexOrd(RecXBase) != 0) {
    xbase::sx_SetOrder(RecXBase, 0);
  }
  RecFaxGrid()->setEnabled(hasIn);
  // Reloaded last, so that the grids show the orders chosen above.
  FaxModel_->Reload();
  RecModel_->Reload();
}

void TMainScreen::SetArchiveCaptions() {
  const bool outgoing = CurrentTab() == 0;
  xbase::TTable& t = outgoing ? FaxTable : RecTable;
  const bool has = outgoing ? HasOut() : HasIn();
  QToolButton* b = Button("Archivebutton");
  // The field is read only when there is a current row; without one the caption is the plain
  // Archive.
  if (has && t.AsBoolean("ARCHIVED")) {
    b->setText(QStringLiteral("Un&Archive"));
    b->setToolTip(QStringLiteral("Unarchive this fax [CTRL+A]"));
  } else {
    b->setText(QStringLiteral("&Archive"));
    b->setToolTip(QStringLiteral(
        "Archive this fax [CTRL+A]\n(This makes the fax invisible, but does not\ndelete it. You can view archived "
        "faxes by\ntoggling the File..Show Archived Faxes menu)"));
  }
  ui_->mnuArchive->setText(b->text());
}

void TMainScreen::FaxDataSourceDataChange() {
  SetArchiveCaptions();
  // Until the first activation only the captions follow the record, and Add Cover keeps the state
  // it was given during set-up.
  if (FirstActivation) return;
  Button("AddCoverButton")->setEnabled(HasOut() && FaxTable.AsString("FAXCOVER").empty());
  ui_->mnuAddCover->setEnabled(Button("AddCoverButton")->isEnabled());
}

void TMainScreen::TabSet1Click(int tab) {
  // The page is switched first because SetButtons takes the tab from NoteBook, not from the tab
  // bar.
  ui_->NoteBook->setCurrentIndex(tab);
  SetButtons();
  Button("OrderButton")->setMenu(tab == 0 ? FaxSortMenu_ : RecSortMenu_);
}

void TMainScreen::SetOrderByTag(xbase::TXBase& x, const char* tag) {
  // A tag that gives no positive number leaves the present order in place.
  if (const int order = xbase::sx_TagArea(x, tag); order > 0) xbase::sx_SetOrder(x, order);
}

void TMainScreen::CheckOnly(QMenu* menu, QAction* chosen) {
  // Choosing the item that is already ticked makes the trigger untick it; setting every item here
  // ticks it again and clears the others.
  for (QAction* a : menu->actions()) a->setChecked(a == chosen);
}

void TMainScreen::mnuDateSentClick() {
  SetOrderByTag(FaxXBase, "DATESENT");
  CheckOnly(FaxSortMenu_, ui_->mnuDateSent);
  FaxModel_->Reload();
}
void TMainScreen::mnuSubjectClick() {
  SetOrderByTag(FaxXBase, "SUBJECT");
  CheckOnly(FaxSortMenu_, ui_->mnuSubject);
  FaxModel_->Reload();
}
void TMainScreen::mnuRecipientClick() {
  SetOrderByTag(FaxXBase, "RECIPIENT");
  CheckOnly(FaxSortMenu_, ui_->mnuRecipient);
  FaxModel_->Reload();
}
void TMainScreen::mnuSortDateReceivedClick() {
  // The order of the incoming table is not changed while a fax is being received.
  if (ReceivingFax) {
    MessageBeep();
    // The trigger has already toggled the tick, so it is turned back to match the order still in
    // use.
    ui_->mnuSortDateReceived->setChecked(!ui_->mnuSortDateReceived->isChecked());
    return;
  }
  SetOrderByTag(RecXBase, "DATETIME");
  CheckOnly(RecSortMenu_, ui_->mnuSortDateReceived);
  RecModel_->Reload();
}
void TMainScreen::mnuSortFromClick() {
  if (ReceivingFax) {
    MessageBeep();
    // Choosing From while sorted by date has just ticked this item; toggling it again leaves the
    // date item as the only one ticked.
    ui_->mnuSortFrom->setChecked(!ui_->mnuSortFrom->isChecked());
    return;
  }
  SetOrderByTag(RecXBase, "FROM");
  CheckOnly(RecSortMenu_, ui_->mnuSortFrom);
  RecModel_->Reload();
}

// Both tables get the same filter, and one that is not open is skipped. The models are not
// reloaded here; the caller does that.
void TMainScreen::ApplyArchiveFilter() {
  if (FaxTable.Active()) xbase::sx_Query(FaxXBase, ArchiveFilter);
  if (RecTable.Active()) xbase::sx_Query(RecXBase, ArchiveFilter);
}

void TMainScreen::mnuShowArchivesClick() {
  // The item's check was toggled by the trigger.
  ArchiveFilter = ui_->mnuShowArchives->isChecked() ? "" : ".not. ARCHIVED";
  ApplyArchiveFilter();
  FaxModel_->Reload();
  RecModel_->Reload();
  // Runs after the query, because HasOut and HasIn must be judged on the filtered tables.
  SetButtons();
}

void TMainScreen::SaveGridOrders(xbase::TTable& table, QTableView& grid, const std::string& name) {
  (void)table;
  auto* model = static_cast<xbase::XbaseTableModel*>(grid.model());
  // The field order (hidden fields too), then the width of every grid column, the indicator
  // first; one value a line, CR LF.  Both as the grid shows them: the user may have dragged
  // a column title elsewhere, which moves the column on the screen but not in the model.
  const QHeaderView& titles = *grid.horizontalHeader();
  std::string order, widths = std::to_string(grid.verticalHeader()->width()) + "\r\n";
  for (int v = 0; v < static_cast<int>(model->columns().size()); ++v) {
    // Turns a screen position into a model column: if the user dragged the third column to the
    // front, position 0 gives column 2, and its field is written first.
    const int c = titles.logicalIndex(v);
    order += model->columns()[static_cast<std::size_t>(c)].field + "\r\n";
    // A hidden column writes its name but no width, so the widths file counts shown columns only;
    // LoadGridOrders relies on this.
    if (!grid.isColumnHidden(c)) widths += std::to_string(grid.columnWidth(c)) + "\r\n";
  }
  std::ofstream(GetAppDir() + name + ".gco", std::ios::binary) << order;
  std::ofstream(GetAppDir() + name + ".gcs", std::ios::binary) << widths;
}

// The order is restored before the widths, because each width belongs to a shown column at its
// restored place. A file that is not found leaves that part of the layout as it is.
void TMainScreen::LoadGridOrders(xbase::TTable& table, QTableView& grid, const std::string& name) {
  (void)table;
  auto* model = static_cast<xbase::XbaseTableModel*>(grid.model());
  const auto readLines = [](const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string l; std::getline(in, l);) {
      // Drops the CR of a CR LF ending; lines ending in LF alone are read just as well.
      if (!l.empty() && l.back() == '\r') l.pop_back();
      lines.push_back(l);
    }
    return lines;
  };
  const std::string dir = GetAppDir();
  if (const auto gco = FindEntryNoCase(dir, name + ".gco")) {
    const std::vector<std::string> lines = readLines(dir + *gco);
    const int n = static_cast<int>(model->columns().size());
    // Line i names the field that belongs at column i. With columns A, B, C and lines C, A, B, the
    // first line takes C from 2 to 0 and the following lines settle the rest. A name that matches
    // no column moves nothing.
    for (int i = 0; i < static_cast<int>(lines.size()) && i < n; ++i) {
      for (int c = 0; c < n; ++c)
        if (model->columns()[static_cast<std::size_t>(c)].field == lines[static_cast<std::size_t>(i)]) {
          model->MoveColumn(c, i);
          break;
        }
    }
    // The columns have changed numbers, so the hidden flags are set anew.
    HideFields(grid, *model, kOutFaxFile);
  }
  if (const auto gcs = FindEntryNoCase(dir, name + ".gcs")) {
    const std::vector<std::string> lines = readLines(dir + *gcs);
    std::vector<int> shown;  // the grid's columns in their order
    for (int c = 0; c < static_cast<int>(model->columns().size()); ++c)
      if (!grid.isColumnHidden(c)) shown.push_back(c);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      char* end = nullptr;
      const long w = std::strtol(lines[i].c_str(), &end, 10);
      // The empty test is needed because strtol stops at the terminator of an empty line too, as
      // if it had read a number. Text such as "80px" stops early and is skipped. A skipped line
      // still counts in i, so later widths keep their columns.
      if (lines[i].empty() || *end != '\0' || w < 0 || w > 10000) continue;  // not a whole number: kept
      if (i == 0)
        grid.verticalHeader()->setFixedWidth(static_cast<int>(w));
      else if (i - 1 < shown.size())
        grid.setColumnWidth(shown[i - 1], static_cast<int>(w));
    }
  }
}

}  // namespace vel
