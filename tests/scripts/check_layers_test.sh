#!/usr/bin/env bash
# The layer check: the tree passes; a small tree with one deliberate bad include of each kind
# fails, naming the file and line, and passes again once the include is gone.
set -euo pipefail
script="$1/scripts/check-layers"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$script" "$1" >/dev/null || fail "the repository itself does not pass"

mkdir -p "$tree"/platform/core "$tree"/platform/comm "$tree"/platform/gfx/qt "$tree"/faxformat/components \
         "$tree"/faxsession
echo '#include <string>' > "$tree"/platform/core/a.h
printf '#include "platform/core/a.h"\n' > "$tree"/platform/comm/port.h
printf '#include <QImage>\n#include "platform/core/a.h"\n' > "$tree"/platform/gfx/qt/adapter.h
printf '#include <QObject>\n#include "faxformat/apf.h"\n' > "$tree"/faxformat/components/conv.h
printf '#include "platform/gfx/qt/adapter.h"\n' > "$tree"/faxformat/apf.h
printf '#include "faxformat/apf.h"\n#include "platform/comm/port.h"\n' > "$tree"/faxsession/modem.h
"$script" "$tree" >/dev/null || fail "a well-layered tree is refused"

check_refused() {  # file, text, expected message part
  local saved
  saved=$(cat "$tree/$1")
  printf '%s\n' "$2" >> "$tree/$1"
  local out
  if out=$("$script" "$tree"); then fail "$1 with '$2' passed"; fi
  grep -q "^$1:[0-9]*: .*$3" <<<"$out" || fail "no line naming $1 ($3) in: $out"
  printf '%s\n' "$saved" > "$tree/$1"
}
check_refused platform/core/a.h '#include "platform/comm/port.h"' 'a room above it'
check_refused faxformat/apf.h '#include "faxsession/modem.h"' 'a room above it'
check_refused faxformat/apf.h '#include "platform/comm/port.h"' 'a room above it'
check_refused faxsession/modem.h '#include <QString>' 'Qt header'
check_refused platform/comm/port.h '#  include <QtCore/QObject>' 'Qt header'
"$script" "$tree" >/dev/null || fail "the tree is refused after the bad includes went"
echo "layer check test passed"
