/*
 * Defines the fields, index tags and list columns of the three tables and opens each one, creating
 * it first when it is missing. The field and tag lists are the single source: MakeTable builds the
 * file from one, CreateTags the index from the other, and FieldsOf and TagsOf choose them by table
 * name. An opening runs OpenTable, then EnsureTags, then sets the filter. Only a failure in
 * OpenTable makes it return false.
 */
#include "app/tables/fax_tables.h"

#include <filesystem>

#include "platform/core/program_folder.h"

namespace vel {

namespace fs = std::filesystem;
using xbase::TagDef;

// A null title marks a field that the lists do not show. The list is built on the first call and
// lives until the program ends, so the returned reference stays valid.
const std::vector<TableField>& OutFaxFields() {
  static const std::vector<TableField> f = {
      {"SUBJECT", 'C', 50, 0, "Subject"},     {"DATESENT", 'D', 8, 0, "Date Sent"},
      {"TIMESENT", 'C', 5, 0, "Time Sent"},   {"RECIPIENT", 'C', 35, 0, "Recipient"},
      {"PHONE", 'C', 25, 0, "Fax#"},          {"LASTRESULT", 'C', 100, 0, "Last Attempt"},
      {"FAXDOC", 'C', 12, 0, nullptr},        {"FAXCOVER", 'C', 12, 0, nullptr},
      {"NOTES", 'C', 50, 0, "Notes"},         {"CODES", 'C', 25, 0, "Codes"},
      {"ARCHIVED", 'L', 1, 0, nullptr}};
  return f;
}

const std::vector<TableField>& RecFaxFields() {
  static const std::vector<TableField> f = {
      {"DATEREC", 'D', 8, 0, "Date Rec'd"}, {"TIMEREC", 'C', 5, 0, "Time Rec'd"}, {"FROM", 'C', 20, 0, "From"},
      {"PAGES", 'N', 2, 0, "Pages"},        {"FAXFILE", 'C', 12, 0, nullptr},     {"NOTES", 'C', 60, 0, "Notes"},
      {"ARCHIVED", 'L', 1, 0, nullptr}};
  return f;
}

const std::vector<TableField>& PhoneBookFields() {
  static const std::vector<TableField> f = {{"NAME", 'C', 35, 0, "Name"}, {"PHONE", 'C', 25, 0, "Fax #"}};
  return f;
}

// DTOS gives year, month and day as digits, so text order is date order, and TIMESENT orders the
// faxes of one day. This key is descending, which puts the latest first. EnsureTags probes the
// first tag of the list.
const std::vector<TagDef>& OutFaxTags() {
  static const std::vector<TagDef> t = {{"DATESENT", "DTOS(DATESENT)+TIMESENT", kNotDeleted, true},
                                        {"SUBJECT", "UPPER(SUBJECT)", kNotDeleted, false},
                                        {"RECIPIENT", "UPPER(RECIPIENT)", kNotDeleted, false},
                                        {"CODES", "UPPER(CODES)", kNotDeleted, false},
                                        {"ARCHIVED", "ARCHIVED", kNotDeleted, false}};
  return t;
}

const std::vector<TagDef>& RecFaxTags() {
  static const std::vector<TagDef> t = {{"DATETIME", "DTOS(DATEREC)+TIMEREC", kNotDeleted, true},
                                        {"FROM", "UPPER(FROM)", kNotDeleted, true},
                                        {"ARCHIVED", "ARCHIVED", kNotDeleted, false}};
  return t;
}

// The key is the field as stored, without the UPPER that the other tables' text keys use.
const std::vector<TagDef>& PhoneBookTags() {
  static const std::vector<TagDef> t = {{"NAME", "NAME", kNotDeleted, false}};
  return t;
}

namespace {

// Letter case is ignored because OpenTable may set TableName to the spelling found on disk, and
// CreateTags passes that name to TagsOf.
bool SameName(const std::string& a, const char* b) { return EqualsNoCase(a, b); }

// The calls must keep this order: CreateNew announces the number of fields, CreateField adds each
// of them, and CreateExec completes the table. An exception at any step becomes false.
bool MakeTable(const std::string& appDir, const char* file, const std::vector<TableField>& fields) {
  try {
    const std::string path = appDir + file;
    if (!xbase::sx_CreateNew(path, fs::path(file).stem().string(), xbase::kSxFoxPro, static_cast<int>(fields.size())))
      return false;
    for (const auto& f : fields) xbase::sx_CreateField(f.name, std::string(1, f.type), f.width, f.decimals);
    if (!xbase::sx_CreateExec()) return false;
    return fs::exists(path);
  } catch (...) {
    return false;
  }
}

// Steps 1 to 3 of every opening: names, creation when missing, opening (exceptions absorbed).
bool OpenTable(xbase::TTable& table, const std::string& appDir, const char* file, bool closeFirst) {
  try {
    table.DatabaseName = appDir;
    // A table of that name in another letter case is the table (never a second one).
    table.TableName = FindEntryNoCase(appDir, file).value_or(file);
    // The tags are handed over before Open, which can then rebuild a missing index from them.
    table.ProductionTags = TagsOf(file);
    // Only a missing file is created; an existing table is opened as it is. Path is asked for
    // after both names are set.
    if (!fs::exists(table.Path()) && !MakeTable(appDir, file, FieldsOf(file))) return false;
    if (closeFirst) table.Close();
    table.Open();
    return true;
  } catch (...) {
    return false;
  }
}

// Step 4: a missing CDX gets its tags (opening has normally rebuilt it already).
void EnsureTags(xbase::TXBase& x, const std::string& appDir, const char* file) {
  const fs::path cdx = fs::path(appDir + file).replace_extension(".CDX");
  // An index that lacks the table's first tag is treated like a missing one. Calling front()
  // relies on every tag list having at least one entry.
  if (!fs::exists(cdx) || xbase::sx_TagArea(x, TagsOf(file).front().name) == 0) CreateTags(x);
}

}  // namespace

// Any name other than the received-fax or phone book table gets the sent-fax fields. TagsOf must
// choose in the same way, or a table would be indexed on fields it does not have.
const std::vector<TableField>& FieldsOf(const std::string& tableName) {
  if (SameName(tableName, kRecFaxFile)) return RecFaxFields();
  if (SameName(tableName, kPhoneBookFile)) return PhoneBookFields();
  return OutFaxFields();
}

const std::vector<TagDef>& TagsOf(const std::string& tableName) {
  if (SameName(tableName, kRecFaxFile)) return RecFaxTags();
  if (SameName(tableName, kPhoneBookFile)) return PhoneBookTags();
  return OutFaxTags();
}

bool MakeOutFaxDBF(const std::string& appDir) { return MakeTable(appDir, kOutFaxFile, OutFaxFields()); }
bool MakeRecFaxDBF(const std::string& appDir) { return MakeTable(appDir, kRecFaxFile, RecFaxFields()); }
bool MakePhoneBookDBF(const std::string& appDir) { return MakeTable(appDir, kPhoneBookFile, PhoneBookFields()); }

// Stops at the first tag that fails, and the tags made before it stay.
bool CreateTags(xbase::TXBase& x) {
  for (const auto& t : TagsOf(x.Table.TableName))
    if (!xbase::sx_IndexTag(x, "", t.name, t.key, 0, t.descending, t.condition)) return false;
  return true;
}

// True means that the table is open. An exception while indexing or filtering is absorbed, so the
// rows may then be unfiltered or unsorted.
bool OpenOutFaxDBF(xbase::TTable& table, xbase::TXBase& apollo, const std::string& appDir,
                   const std::string& archiveFilter) {
  if (!OpenTable(table, appDir, kOutFaxFile, true)) return false;
  try {
    EnsureTags(apollo, appDir, kOutFaxFile);
    table.First();
    xbase::sx_Query(apollo, archiveFilter);
  } catch (...) {
  }
  return true;
}

bool OpenRecFaxDBF(xbase::TTable& table, xbase::TXBase& xbase, const std::string& appDir) {
  if (!OpenTable(table, appDir, kRecFaxFile, true)) return false;
  try {
    EnsureTags(xbase, appDir, kRecFaxFile);
    xbase::sx_Query(xbase, kNotDeleted);
  } catch (...) {
  }
  return true;
}

// Unlike the two fax tables, the phone book is not closed before it is opened.
bool OpenPhoneBookDBF(xbase::TTable& table, xbase::TXBase& xbase, const std::string& appDir) {
  if (!OpenTable(table, appDir, kPhoneBookFile, false)) return false;
  try {
    EnsureTags(xbase, appDir, kPhoneBookFile);
    // The order is set after EnsureTags because the NAME tag must exist before its number can be
    // looked up.
    xbase::sx_SetOrder(xbase, xbase::sx_TagArea(xbase, "NAME"));
    xbase::sx_Query(xbase, kNotDeleted);
  } catch (...) {
  }
  return true;
}

// Gives pairs of field name and title in display order, which differs from the record order:
// SUBJECT is the first field of a sent fax but the fifth column. A name that matches no field is
// dropped without an error. A name listed here needs a field with a title, since a std::string
// cannot be made from a null label.
std::vector<std::pair<std::string, std::string>> VisibleColumns(const std::string& tableName) {
  // The lists show their columns in this order; the hidden fields have no title.
  static const std::vector<const char*> out = {"DATESENT", "TIMESENT", "PHONE", "RECIPIENT",
                                               "SUBJECT", "LASTRESULT", "NOTES", "CODES"};
  static const std::vector<const char*> rec = {"DATEREC", "TIMEREC", "FROM", "PAGES", "NOTES"};
  static const std::vector<const char*> pb = {"NAME", "PHONE"};
  // An unknown table name falls back to the sent-fax columns, in step with FieldsOf.
  const auto& order = SameName(tableName, kRecFaxFile) ? rec : SameName(tableName, kPhoneBookFile) ? pb : out;
  std::vector<std::pair<std::string, std::string>> c;
  for (const char* name : order)
    for (const auto& f : FieldsOf(tableName))
      if (std::string(f.name) == name) c.emplace_back(f.name, f.label);
  return c;
}

}  // namespace vel
