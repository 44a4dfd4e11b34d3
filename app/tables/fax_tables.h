// The program's three tables in the program folder: QZOUT.DBF (outgoing faxes), QZREC.DBF
// (received faxes), QZPB.DBF (the phone book), each with its production CDX.  Their layouts
// and tags, their creation and their opening.  Every function takes the program folder
// (ending in "/") from its caller.
#pragma once

#include <string>
#include <vector>

#include "platform/xbase/dataset.h"
#include "platform/xbase/sx.h"

namespace vel {

struct TableField {
  const char* name;
  char type;
  int width;
  int decimals;
  const char* label;   // list column title; nullptr: hidden
};

inline constexpr const char* kOutFaxFile = "QZOUT.DBF";
inline constexpr const char* kRecFaxFile = "QZREC.DBF";
inline constexpr const char* kPhoneBookFile = "QZPB.DBF";
inline constexpr const char* kNotDeleted = ".not. deleted()";

const std::vector<TableField>& OutFaxFields();
const std::vector<TableField>& RecFaxFields();
const std::vector<TableField>& PhoneBookFields();
// Tags in creation order: the order numbers 1, 2, 3 ...
const std::vector<xbase::TagDef>& OutFaxTags();
const std::vector<xbase::TagDef>& RecFaxTags();
const std::vector<xbase::TagDef>& PhoneBookTags();

// The table's layout and tags are taken from its file name (one of the three).
const std::vector<TableField>& FieldsOf(const std::string& tableName);
const std::vector<xbase::TagDef>& TagsOf(const std::string& tableName);

// Creating a table: true when the .DBF file now exists.
bool MakeOutFaxDBF(const std::string& appDir);
bool MakeRecFaxDBF(const std::string& appDir);
bool MakePhoneBookDBF(const std::string& appDir);

// Builds the table's tags in their order through sx_IndexTag; false at the first failure.
bool CreateTags(xbase::TXBase& xbase);

// Opening, creating the table when it is missing: false when it could not be created or
// opened.  A missing or unfit CDX is rebuilt while opening.
// QZOUT: first row, `archiveFilter` as the query filter.
bool OpenOutFaxDBF(xbase::TTable& table, xbase::TXBase& apollo, const std::string& appDir,
                   const std::string& archiveFilter);
// QZREC: the query filter ".not. deleted()".
bool OpenRecFaxDBF(xbase::TTable& table, xbase::TXBase& xbase, const std::string& appDir);
// QZPB: opened without closing it first; order NAME, filter ".not. deleted()".
bool OpenPhoneBookDBF(xbase::TTable& table, xbase::TXBase& xbase, const std::string& appDir);

// The list columns of a table: its visible fields with their titles, in the lists' order.
std::vector<std::pair<std::string, std::string>> VisibleColumns(const std::string& tableName);

}  // namespace vel
