// The guard every writing operation of Table holds: a second call while one runs (from a
// progress callback that handles events) is refused.
#pragma once

#include "platform/xbase/table.h"
#include "platform/xbase/table_io.h"

namespace vel::xbase {

class Table::BusyGuard {
 public:
  explicit BusyGuard(Table& t) : t_(t) {
    if (t.busy_) detail::Fail(t.dbfPath_, "is busy with a pack or an index build");
    t.busy_ = true;
  }
  ~BusyGuard() { t_.busy_ = false; }

 private:
  Table& t_;
};

}  // namespace vel::xbase
