/*
 * Wraps the calls on a table so that exceptions become return values. Calls on a work area go
 * through Guarded, which stores the message and returns the caller's failure value. Creating a
 * table needs no work area: its description gathers in one pending object, shared by the whole
 * process, until sx_CreateExec hands it to Table::Create. A success does not clear the last error,
 * so it means something only after a failed call.
 */
#include "platform/xbase/sx.h"

#include <optional>

namespace vel::xbase {

namespace {

struct Pending {
  std::string path;
  int fieldCount = 0;
  std::vector<DbfField> fields;
  bool bad = false;
};
std::optional<Pending>& Creation() {
  static std::optional<Pending> p;
  return p;
}
std::string& LastError() {
  static std::string e;
  return e;
}

// Runs `f` on the open work area; a failure is kept as the last error and gives `failed`.
template <class F, class R>
R Guarded(TXBase& x, R failed, F f) {
  try {
    // Engine() is called inside the try, so its own failure is reported the same way.
    return f(x.Table.Engine());
  } catch (const std::exception& e) {
    LastError() = e.what();
    return failed;
  }
}

}  // namespace

const std::string& sx_LastError() { return LastError(); }

int sx_CreateNew(const std::string& path, const std::string& /*alias*/, int tableType, int fieldCount) {
  if (tableType != kSxFoxPro || fieldCount < 1) {
    LastError() = path + ": only FoxPro tables with fields can be created";
    return 0;
  }
  // Replaces a creation that was begun and not finished; nothing is written to disk yet.
  Creation() = Pending{path, fieldCount, {}, false};
  return 1;
}

void sx_CreateField(const std::string& name, const std::string& type, int width, int decimals) {
  if (!Creation()) return;
  // This call has no result to give, so a malformed type is remembered and makes sx_CreateExec
  // fail.
  if (type.size() != 1) Creation()->bad = true;
  Creation()->fields.push_back({name, type.empty() ? '?' : type[0], width, decimals, 0, false});
}

int sx_CreateExec() {
  if (!Creation()) return 0;
  Pending p = std::move(*Creation());
  // Cleared before the attempt, so a failed creation is over too and must be declared again from
  // the start.
  Creation().reset();
  try {
    // Three fields announced and two declared, for example, is refused before any file is touched.
    if (p.bad || static_cast<int>(p.fields.size()) != p.fieldCount)
      throw XbaseError(p.path + ": the fields declared do not match the field count");
    Table::Create(p.path, p.fields);
    return 1;
  } catch (const std::exception& e) {
    LastError() = e.what();
    return 0;
  }
}

int sx_IndexTag(TXBase& x, const std::string& indexFile, const std::string& tag, const std::string& expr,
                int option, bool descending, const std::string& condition) {
  return Guarded(x, 0, [&](Table& t) {
    if (!indexFile.empty() || option != 0) throw XbaseError(tag + ": only standard tags of the production index are kept");
    t.SetProgress(x.Gauge);
    t.IndexTag({tag, expr, condition, descending});
    x.Table.DataChanged();
    return t.Order();
  });
}

int sx_IndexOrd(TXBase& x) { return Guarded(x, 0, [](Table& t) { return t.Order(); }); }

int sx_SetOrder(TXBase& x, int order) {
  return Guarded(x, 0, [&](Table& t) {
    const std::uint32_t here = t.RecNo();
    t.SetOrder(order);
    // Keeps the same record current and finds its place in the new order; 0 leaves no current row.
    t.Go(here);
    x.Table.DataChanged();
    return 1;
  });
}

int sx_TagArea(TXBase& x, const std::string& tag) { return Guarded(x, 0, [&](Table& t) { return t.TagOrder(tag); }); }

void sx_CloseIndexes(TXBase& x) {
  Guarded(x, 0, [&](Table& t) {
    t.CloseIndexes();
    x.Table.DataChanged();
    return 1;
  });
}

bool sx_Query(TXBase& x, const std::string& expr) {
  return Guarded(x, false, [&](Table& t) {
    // Throws on a refused expression before anything else changes, so the old filter, its text and
    // the position stay.
    t.SetFilter(expr);
    x.Table.Filter = expr;
    // The former row may be hidden by the new filter, so the cursor goes to the first row shown.
    t.First();
    x.Table.DataChanged();
    return true;
  });
}

// The 0u makes the result type unsigned, so large counts do not pass through int.
std::uint32_t sx_QueryRecCount(TXBase& x) { return Guarded(x, 0u, [](Table& t) { return t.QueryRecCount(); }); }
std::uint32_t sx_RecCount(TXBase& x) { return Guarded(x, 0u, [](Table& t) { return t.RecCount(); }); }

void sx_Go(TXBase& x, std::uint32_t recno) {
  Guarded(x, 0, [&](Table& t) {
    // A number outside the table is no failure: Go then leaves no current row.
    t.Go(recno);
    return 1;
  });
}

bool sx_Pack(TXBase& x) {
  return Guarded(x, false, [&](Table& t) {
    t.SetProgress(x.Gauge);
    t.Pack();
    t.First();
    x.Table.DataChanged();
    return true;
  });
}

void sx_SetGaugeHook(TXBase& x, std::function<void(int)> hook) {
  // Kept in the component as well, because sx_IndexTag and sx_Pack hand it to the table again
  // before they start.
  x.Gauge = std::move(hook);
  if (x.Table.Active()) x.Table.Engine().SetProgress(x.Gauge);
}

}  // namespace vel::xbase
