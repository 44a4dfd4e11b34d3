// The data-set components the program's windows use: `TTable` (one table: folder, name,
// open and close, the cursor and row editing, display updates on or off) and `TXBase`
// (the engine side bound to it: its query filter and progress hook).  The engine calls
// that the windows make are in sx.h.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/xbase/table.h"

namespace vel::xbase {

class TTable {
 public:
  std::string DatabaseName;              // the folder of the table, ending in "/"
  std::string TableName;                 // "QZOUT.DBF"
  bool Exclusive = true;                 // always: the engine locks every table it opens
  std::vector<TagDef> ProductionTags;    // what the CDX must hold; rebuilt at opening otherwise
  std::string Filter;                    // kept and applied again at every opening

  TTable() = default;
  TTable(const TTable&) = delete;
  TTable& operator=(const TTable&) = delete;

  std::string Path() const { return DatabaseName + TableName; }
  // Opens the table (throws XbaseError; the table stays closed then).
  void Open();
  void Close();
  bool Active() const noexcept { return engine_ != nullptr; }
  void SetActive(bool on) { on ? Open() : Close(); }
  // The open engine work area (throws when closed).
  Table& Engine();
  const Table& Engine() const;

  void First();
  void Last();
  void Next();
  void Prior();
  bool Eof() const;
  void Append();
  void Edit();
  void Post();
  void Cancel();
  void Delete();
  // Reads the current row again and tells the views.
  void Refresh();
  // The current record number, or the record count + 1 when there is none.
  std::uint32_t RecNo() const;

  // Field values by name (UTF-8 text; dates "YYYYMMDD" or ""; logicals; numbers).
  std::string AsString(const std::string& field) const;
  bool AsBoolean(const std::string& field) const;
  void SetAsString(const std::string& field, const std::string& value);
  void SetAsDate(const std::string& field, const std::string& yyyymmdd);
  void SetAsBoolean(const std::string& field, bool value);
  void SetAsInteger(const std::string& field, long long value);

  // While disabled (nestable), views are not told of changes and must not read the table;
  // they are told once when the last EnableControls comes.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const noexcept { return disabled_ > 0; }

  // Views register for "the rows may have changed"; the returned id unregisters.
  int Subscribe(std::function<void()> changed);
  void Unsubscribe(int id);
  // Tells the views now (or when controls are enabled again).
  void DataChanged();

 private:
  int Field(const std::string& name) const;

  std::unique_ptr<Table> engine_;
  int disabled_ = 0;
  bool pending_ = false;
  int nextId_ = 1;
  std::vector<std::pair<int, std::function<void()>>> views_;
};

class TXBase {
 public:
  explicit TXBase(TTable& table) : Table(table) {}
  TTable& Table;
  std::function<void(int)> Gauge;        // set by sx_SetGaugeHook
};

}  // namespace vel::xbase
