// The engine calls as the program's windows make them, each a thin layer over Table on the
// work area of the bound component.  Results keep the engine's convention: non-zero (or
// true) on success; the calls that return a number give 0 on failure.  None throws.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/xbase/dataset.h"

namespace vel::xbase {

// The table type of FoxPro-compatible DBF tables with a CDX production index.
constexpr int kSxFoxPro = 2;

// Creating a table: start, declare each field in file order, finish.  One creation at a
// time (the engine keeps it pending between the calls).
int sx_CreateNew(const std::string& path, const std::string& alias, int tableType, int fieldCount);
void sx_CreateField(const std::string& name, const std::string& type, int width, int decimals);
int sx_CreateExec();

// Builds a tag into the production index (`indexFile` empty) and makes it the order; the
// option must be 0 (a standard tag).  Gives the new order number, 0 on failure.
int sx_IndexTag(TXBase& x, const std::string& indexFile, const std::string& tag, const std::string& expr,
                int option, bool descending, const std::string& condition);
int sx_IndexOrd(TXBase& x);
int sx_SetOrder(TXBase& x, int order);
int sx_TagArea(TXBase& x, const std::string& tag);
void sx_CloseIndexes(TXBase& x);
// Sets (and keeps) the query filter; "" shows every row.  False when the expression is refused.
bool sx_Query(TXBase& x, const std::string& expr);
std::uint32_t sx_QueryRecCount(TXBase& x);
std::uint32_t sx_RecCount(TXBase& x);
void sx_Go(TXBase& x, std::uint32_t recno);
bool sx_Pack(TXBase& x);
// While set, long operations report their progress, 0 to 100.  An empty hook clears it.
void sx_SetGaugeHook(TXBase& x, std::function<void(int percent)> hook);

// The message of the last failed call (for the notice that names table and error).
const std::string& sx_LastError();

}  // namespace vel::xbase
