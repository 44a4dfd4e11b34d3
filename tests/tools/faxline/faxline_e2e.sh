#!/usr/bin/env bash
# End-to-end calls over faxline with efax as the program at the port, proving the line before
# it judges our own engine. Each case runs on its own pseudo-terminals in its own folder.
#   faxline_e2e.sh CASE FAXLINE
# The pages are made with netpbm and efix; what arrives is decoded with libtiff's tools and
# compared pixel for pixel with what was sent.
set -uo pipefail

CASE=${1:?case}
FAXLINE=${2:?faxline executable}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/faxline-e2e-$CASE.XXXXXX")
PIDS=()

cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null; done
  if [ "${KEEP:-}" = "" ]; then rm -rf "$WORK"; else echo "kept $WORK"; fi
}
trap cleanup EXIT

FAILED=0
fail() {
  echo "FAIL: $*"
  FAILED=1
}

show_logs() {
  echo "---- faxline report"; grep -v '^frame=' "$WORK/report.txt" 2>/dev/null
  grep '^frame=' "$WORK/report.txt" 2>/dev/null | cut -d' ' -f1-3
  for f in "$WORK"/efax*.log; do [ -f "$f" ] && { echo "---- $f (tail)"; tail -25 "$f"; }; done
}

# Value of a report key (the first line with it).
report() { grep -m1 "^$1=" "$WORK/report.txt" | cut -d= -f2-; }
# Names of the frames the far terminal saw, in order, "rx:DCS tx:CFR ...".
frames() { grep '^frame=' "$WORK/report.txt" | awk '{print $2 ":" $3}' | tr '\n' ' '; }
# The frames the line's own listener heard, "to-port:DIS to-far:DCS ...".
line_frames() { grep '^line_frame=' "$WORK/report.txt" | awk '{print $2 ":" $3}' | tr '\n' ' '; }
# The terminal's frames as the line's listener should have heard them (rx = to-far).
terminal_frames_on_line() { grep '^frame=' "$WORK/report.txt" | awk '{d = $2 == "rx" ? "to-far" : "to-port"; print d ":" $3 ":" $4}'; }

# Pages with text on them, 1728 pixels wide, fine resolution; long enough (several seconds
# of image data) that a cut one second into a page lands inside it.
make_pages() {
  local p
  for p in 1 2; do
    printf 'PAGE %s OF 2  FAXLINE LINE TEST\nTHE QUICK BROWN FOX JUMPS OVER THE LAZY DOG\n0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ\nPACK MY BOX WITH FIVE DOZEN LIQUOR JUGS %s\n' "$p" "$p" |
      pbmtext -builtin fixed 2>/dev/null | pnmenlarge 4 > "$WORK/text$p.pbm" || return 1
    pnmpad -white -width=1728 -height=1100 -halign=0.2 -valign=0.$((p + 1)) "$WORK/text$p.pbm" > "$WORK/page$p.pbm" || return 1
    efix -v '' -i pbm -o tiffg3 -n "$WORK/page$p.tif" "$WORK/page$p.pbm" || return 1
  done
  tiffcp -c g3 "$WORK/page1.tif" "$WORK/page2.tif" "$WORK/pages.tif" || return 1
}

start_faxline() {
  rm -rf "$WORK/ports"
  "$FAXLINE" --report "$WORK/report.txt" --log "$WORK/faxline.log" --timeout 150 "$@" \
    > "$WORK/faxline.out" 2>&1 &
  FAXLINE_PID=$!
  PIDS+=("$FAXLINE_PID")
  local i
  for i in $(seq 100); do
    [ -L "$WORK/ports/COM1" ] && return 0
    kill -0 "$FAXLINE_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "faxline did not start:"; cat "$WORK/faxline.out"
  return 1
}

wait_faxline() {
  wait "$FAXLINE_PID"
  local rc=$?
  [ "$rc" -eq 0 ] || fail "faxline exited with $rc"
  [ -f "$WORK/report.txt" ] || fail "no report"
}

# efax sends the two pages through the port modem: -h "" keeps its header rows blank.
efax_send() {
  timeout 140 efax -d "$WORK/ports/COM1" -o1 -l "$1" -h "" -v ewinch -t 5551234 \
    "$WORK/page1.tif" "$WORK/page2.tif" > "$WORK/efax-send.log" 2>&1
}

# efax answers on the given port and writes rcv.001, rcv.002 ...
efax_receive() {
  (cd "$WORK" && timeout 140 efax -d "$WORK/ports/$1" -o1 -l "$2" -v ewinch $3 -r rcv) \
    > "$WORK/efax-receive-$1.log" 2>&1
}

# Page N of a TIFF file as PBM.
tiff_page() { tiffcp "$1,$2" "$WORK/one.tif" 2>/dev/null && tifftopnm "$WORK/one.tif" 2>/dev/null; }

# A page efax sent carries blank header rows on top; below them it must be the page itself.
same_page_below_header() {
  local got=$1 want=$2
  local gh wh
  gh=$(pamfile "$got" | sed -n 's/.* by \([0-9]*\).*/\1/p')
  wh=$(pamfile "$want" | sed -n 's/.* by \([0-9]*\).*/\1/p')
  [ -n "$gh" ] && [ -n "$wh" ] && [ "$gh" -ge "$wh" ] || { echo "height $gh < $wh"; return 1; }
  local extra=$((gh - wh))
  [ "$extra" -le 100 ] || { echo "$extra header rows"; return 1; }
  pamcut -top "$extra" "$got" | cmp -s - "$want" || { echo "page differs"; return 1; }
  if [ "$extra" -gt 0 ]; then
    pamcut -bottom $((extra - 1)) "$got" | cmp -s - <(pbmmake -white 1728 "$extra") || { echo "header not blank"; return 1; }
  fi
}

check_efax_pages_at_terminal() {
  local p
  for p in 1 2; do
    tiff_page "$WORK/rx.tif" $((p - 1)) > "$WORK/got$p.pbm" || { fail "page $p missing in the terminal's TIFF"; continue; }
    same_page_below_header "$WORK/got$p.pbm" "$WORK/page$p.pbm" || fail "page $p differs from what efax sent"
  done
  [ "$(tiffinfo "$WORK/rx.tif" 2>/dev/null | grep -c 'TIFF Directory')" = 2 ] || fail "the terminal's TIFF does not hold two pages"
}

# NOISY=1: a noisy line may spoil or lose a few rows, as a receiver accepts a page with a few
# bad lines: at most 10 rows of the page may be missing from what arrived (each looked for
# near its place). Otherwise the page must be the same pixel for pixel.
check_terminal_pages_at_efax() {
  local p here
  here=$(dirname "$0")
  for p in 1 2; do
    [ -f "$WORK/rcv.00$p" ] || { fail "efax did not write page $p"; continue; }
    tifftopnm "$WORK/rcv.00$p" 2>/dev/null > "$WORK/got$p.pbm"
    if [ "${NOISY:-0}" = 1 ]; then
      local missing
      missing=$(python3 "$here/pbm_rows_missing.py" "$WORK/page$p.pbm" "$WORK/got$p.pbm")
      [ -n "$missing" ] && [ "$missing" -le 10 ] || fail "page $p at efax lacks $missing rows of what the terminal sent"
    else
      cmp -s "$WORK/got$p.pbm" "$WORK/page$p.pbm" || fail "page $p at efax differs from what the terminal sent"
    fi
  done
  [ ! -f "$WORK/rcv.003" ] || fail "efax got a third page"
}

make_pages || { echo "cannot make the test pages"; exit 1; }

case "$CASE" in
  efax_sends)
    # efax -> port modem -> line -> spandsp's T.30 terminal, which answers and writes a TIFF.
    start_faxline --port "$WORK/ports/COM1" --far answer --rx-tiff "$WORK/rx.tif" --ident "FAR 1" || exit 1
    # What the modem-line hook file says over the call.
    (while kill -0 "$FAXLINE_PID" 2>/dev/null; do cat "$WORK/ports/COM1.lines" 2>/dev/null; sleep 0.2; done) \
      > "$WORK/lines.seen" &
    PIDS+=("$!")
    efax_send "+1 555 0100" || fail "efax failed to send ($?)"
    wait_faxline
    grep -q '^DCD=0 CTS=1 DSR=1 RI=0$' "$WORK/lines.seen" || fail "no idle lines in the hook file"
    grep -q '^DCD=1 CTS=1 DSR=1 RI=0$' "$WORK/lines.seen" || fail "no carrier in the hook file"
    [ ! -e "$WORK/ports/COM1.lines" ] || fail "hook file left behind"
    [ "$(report call)" = connected ] || fail "call: $(report call)"
    [ "$(report result)" = 0 ] || fail "terminal result $(report result) $(report result_text)"
    [ "$(report pages)" = 2 ] || fail "pages: $(report pages)"
    [ "$(report remote_id)" = "+1 555 0100" ] || fail "remote id: $(report remote_id)"
    [ "$(report width)" = 1728 ] || fail "width: $(report width)"
    [ "$(report resolution)" = fine ] || fail "resolution: $(report resolution)"
    [ "$(report bad_rows)" = 0 ] || fail "bad rows: $(report bad_rows)"
    [ "$(report number)" = 5551234 ] || fail "dialled number: $(report number)"
    [[ "$(frames)" == *"rx:DCS"*"tx:CFR"*"rx:MPS"*"tx:MCF"*"rx:EOP"*"tx:MCF"*"rx:DCN"* ]] || fail "frames: $(frames)"
    grep -q 'sent EOP' "$WORK/efax-send.log" || fail "efax sent no EOP"
    # The line's listener heard the same frames, byte for byte, as the terminal's T.30.
    [ "$(terminal_frames_on_line)" = "$(grep '^line_frame=' "$WORK/report.txt" | awk '{print $2 ":" $3 ":" $4}')" ] ||
      fail "the line heard other frames: $(line_frames)"
    check_efax_pages_at_terminal
    ;;
  efax_receives)
    # spandsp's terminal calls and sends; efax answers on the port and receives.
    start_faxline --port "$WORK/ports/COM1" --far call --tx-tiff "$WORK/pages.tif" --ident "FAR 2" || exit 1
    efax_receive COM1 "+1 555 0200" "" || fail "efax failed to receive ($?)"
    wait_faxline
    [ "$(report result)" = 0 ] || fail "terminal result $(report result) $(report result_text)"
    [ "$(report pages)" = 2 ] || fail "pages: $(report pages)"
    [ "$(report remote_id)" = "+1 555 0200" ] || fail "remote id: $(report remote_id)"
    [ "$(report bit_rate)" = 14400 ] || fail "bit rate: $(report bit_rate)"
    check_terminal_pages_at_efax
    ;;
  efax_auto_answer)
    # The same with efax waiting for RING and letting the modem answer on the first ring.
    start_faxline --port "$WORK/ports/COM1" --far call --tx-tiff "$WORK/pages.tif" || exit 1
    efax_receive COM1 "+1 555 0201" "-w -iS0=1" || fail "efax failed to receive ($?)"
    wait_faxline
    [ "$(report result)" = 0 ] || fail "terminal result $(report result) $(report result_text)"
    [ "$(report rings)" -ge 1 ] || fail "no ring: $(report rings)"
    check_terminal_pages_at_efax
    ;;
  noise_fallback)
    # An attenuated line with white noise and a far end with V.29 and V.27ter only: 9600 bit/s
    # fails the training check at efax, the terminal falls back as T.30 says (FTT, a new
    # DCS at a lower rate) and the pages still arrive intact.
    start_faxline --port "$WORK/ports/COM1" --far call --tx-tiff "$WORK/pages.tif" \
      --modems v27ter,v29 --loss 20 --noise -50 || exit 1
    efax_receive COM1 "+1 555 0300" "" || fail "efax failed to receive ($?)"
    NOISY=1
    wait_faxline
    [ "$(report result)" = 0 ] || fail "terminal result $(report result) $(report result_text)"
    [ "$(report pages)" = 2 ] || fail "pages: $(report pages)"
    rate=$(report bit_rate)
    [ -n "$rate" ] && [ "$rate" -lt 9600 ] && [ "$rate" -ge 2400 ] || fail "no fall back: bit rate $rate"
    [[ "$(frames)" == *"tx:DCS"*"rx:FTT"*"tx:DCS"*"rx:CFR"* ]] || fail "frames: $(frames)"
    check_terminal_pages_at_efax
    ;;
  noise_fails)
    # More noise on the same line: efax no longer makes out the terminal's DCS, and T.30
    # gives up after the third DCS without a response.
    start_faxline --port "$WORK/ports/COM1" --far call --tx-tiff "$WORK/pages.tif" \
      --loss 25 --noise -48 || exit 1
    efax_receive COM1 "+1 555 0400" ""
    wait_faxline
    [ "$(report result)" = 20 ] || fail "terminal result $(report result) $(report result_text), expected no response to DCS"
    [ "$(report pages)" = 0 ] || fail "pages: $(report pages)"
    [ "$(grep -c '^frame=.* tx DCS ' "$WORK/report.txt")" = 3 ] || fail "not three DCS: $(frames)"
    [[ "$(frames)" != *"rx:CFR"* && "$(frames)" != *"rx:FTT"* ]] || fail "a DCS was answered: $(frames)"
    ;;
  hangup_sending)
    # The line is cut one second into page 2 while efax sends: both ends see the call end.
    start_faxline --port "$WORK/ports/COM1" --far answer --rx-tiff "$WORK/rx.tif" --hangup-at page:2 || exit 1
    efax_send "+1 555 0500"
    rc=$?
    [ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] || fail "efax: exit $rc (success, or hung until its time-out)"
    wait_faxline
    [ "$(report cleared_by)" = line ] || fail "cleared by: $(report cleared_by)"
    [ "$(report result)" != 0 ] && [ "$(report result)" != -1 ] || fail "terminal result $(report result) $(report result_text)"
    [ "$(report pages)" = 1 ] || fail "pages: $(report pages)"
    [[ "$(frames)" == *"rx:MPS"*"tx:MCF"* ]] || fail "frames: $(frames)"
    [[ "$(frames)" != *"rx:EOP"* ]] || fail "page 2 was finished: $(frames)"
    grep -q 'NO CARRIER' "$WORK/efax-send.log" || fail "efax was not told NO CARRIER"
    ;;
  hangup_receiving)
    # The line is cut one second into page 1 while efax receives.
    start_faxline --port "$WORK/ports/COM1" --far call --tx-tiff "$WORK/pages.tif" --hangup-at page:1 || exit 1
    efax_receive COM1 "+1 555 0600" ""
    rc=$?
    [ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] || fail "efax: exit $rc (success, or hung until its time-out)"
    wait_faxline
    [ "$(report cleared_by)" = line ] || fail "cleared by: $(report cleared_by)"
    [ "$(report result)" != 0 ] && [ "$(report result)" != -1 ] || fail "terminal result $(report result) $(report result_text)"
    [ "$(report pages)" = 0 ] || fail "pages: $(report pages)"
    [[ "$(frames)" == *"rx:CFR"* ]] || fail "page 1 never started: $(frames)"
    grep -q 'NO CARRIER' "$WORK/efax-receive-COM1.log" || fail "efax was not told NO CARRIER"
    ;;
  hangup_phase_d)
    # The line is cut as soon as efax's first post-page command (MPS) is on it: the page went
    # across, but its confirmation never comes back.
    start_faxline --port "$WORK/ports/COM1" --far answer --rx-tiff "$WORK/rx.tif" --hangup-at phase:D || exit 1
    efax_send "+1 555 0550"
    rc=$?
    [ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] || fail "efax: exit $rc (success, or hung until its time-out)"
    wait_faxline
    [ "$(report cleared_by)" = line ] || fail "cleared by: $(report cleared_by)"
    [ "$(report result)" != 0 ] && [ "$(report result)" != -1 ] || fail "terminal result $(report result) $(report result_text)"
    # The terminal may have begun its MCF, but the line carried none of it to efax.
    [[ "$(line_frames)" == *"to-far:MPS " ]] || fail "line frames: $(line_frames)"
    ! grep -q 'received MCF' "$WORK/efax-send.log" || fail "efax got the page confirmed"
    ;;
  mute_start)
    # The port hears nothing for the first eight seconds of the call: efax misses the
    # terminal's first DIS, T.30 repeats it, and the fax goes through.
    start_faxline --port "$WORK/ports/COM1" --far answer --rx-tiff "$WORK/rx.tif" --mute to-port:0:8 || exit 1
    efax_send "+1 555 0560" || fail "efax failed to send ($?)"
    wait_faxline
    [ "$(report result)" = 0 ] || fail "terminal result $(report result) $(report result_text)"
    [ "$(report pages)" = 2 ] || fail "pages: $(report pages)"
    [ "$(grep -c '^frame=.* tx DIS ' "$WORK/report.txt")" -ge 2 ] || fail "DIS not repeated: $(frames)"
    first_heard=$(grep -m1 '^line_frame=.* to-port ' "$WORK/report.txt" | cut -d= -f2 | cut -d' ' -f1)
    connected=$(report connected_at)
    awk -v h="$first_heard" -v c="$connected" 'BEGIN { exit !(h != "" && h - c >= 8) }' ||
      fail "the port heard a frame at $first_heard, inside the mute from $connected"
    ;;
  modem_pair)
    # Two Class 1 modems back to back: efax sends to another efax.
    start_faxline --port "$WORK/ports/COM1" --far modem --port2 "$WORK/ports/COM2" || exit 1
    efax_receive COM2 "+1 555 0702" "-w -iS0=1" &
    RECEIVER=$!
    PIDS+=("$RECEIVER")
    sleep 1
    efax_send "+1 555 0701" || fail "efax failed to send ($?)"
    wait "$RECEIVER" || fail "efax failed to receive"
    wait_faxline
    [ "$(report call)" = connected ] || fail "call: $(report call)"
    [ "$(report port2.answers)" = 1 ] || fail "answers at port2: $(report port2.answers)"
    [[ "$(line_frames)" == *"to-port:DIS"*"to-far:DCS"*"to-port:CFR"*"to-far:MPS"*"to-port:MCF"*"to-far:EOP"*"to-port:MCF"*"to-far:DCN"* ]] ||
      fail "line frames: $(line_frames)"
    for p in 1 2; do
      [ -f "$WORK/rcv.00$p" ] || { fail "page $p not received"; continue; }
      tifftopnm "$WORK/rcv.00$p" 2>/dev/null > "$WORK/got$p.pbm"
      same_page_below_header "$WORK/got$p.pbm" "$WORK/page$p.pbm" || fail "page $p differs"
    done
    ;;
  restricted_far_end)
    # A far end of standard resolution and V.27ter only, announcing itself with an NSF: efax
    # sends at 4800 bit/s and halves its fine pages. The slow line makes the modem hold efax
    # back often, here with XOFF/XON as well.
    start_faxline --port "$WORK/ports/COM1" --far answer --rx-tiff "$WORK/rx.tif" --resolutions standard \
      --modems v27ter --nsf "00 00 0e 46 41 58 4c 49 4e 45" --flow xonxoff || exit 1
    efax_send "+1 555 1000" || fail "efax failed to send ($?)"
    wait_faxline
    [ "$(report result)" = 0 ] || fail "terminal result $(report result) $(report result_text)"
    [ "$(report pages)" = 2 ] || fail "pages: $(report pages)"
    [ "$(report bit_rate)" = 4800 ] || fail "bit rate: $(report bit_rate)"
    [ "$(report resolution)" = standard ] || fail "resolution: $(report resolution)"
    len=$(report length)
    [ "$len" -ge 550 ] && [ "$len" -le 600 ] || fail "length $len, expected about half of 1100 rows and the header"
    grep -q '^frame=.* tx NSF ff032000000e4641584c494e45$' "$WORK/report.txt" || fail "NSF not sent as given: $(frames)"
    [[ "$(frames)" == "tx:NSF tx:CSI tx:DIS"* ]] || fail "frames: $(frames)"
    grep -q 'received NSF' "$WORK/efax-send.log" || fail "efax saw no NSF"
    [ "$(tiffinfo "$WORK/rx.tif" 2>/dev/null | grep -c 'Resolution: 204, 98')" = 2 ] || fail "the TIFF's pages are not of standard resolution"
    ;;
  dtr_drop)
    # The program drops DTR (through the serial layer's hook file) during page 1: the modem
    # hangs up, as a modem set to &D2 does, and the terminal sees the call end.
    start_faxline --port "$WORK/ports/COM1" --far answer --rx-tiff "$WORK/rx.tif" || exit 1
    echo "DTR=1 RTS=1" > "$WORK/ports/COM1.lines.out"
    efax_send "+1 555 0900" &
    SENDER=$!
    PIDS+=("$SENDER")
    for i in $(seq 600); do grep -q 'far: >> CFR' "$WORK/faxline.log" && break; sleep 0.1; done
    sleep 2
    echo "DTR=0 RTS=0" > "$WORK/ports/COM1.lines.out.tmp" && mv "$WORK/ports/COM1.lines.out.tmp" "$WORK/ports/COM1.lines.out"
    wait "$SENDER" && fail "efax reported success"
    wait_faxline
    grep -q 'DTR dropped during the call' "$WORK/faxline.log" || fail "the modem did not see DTR drop"
    [ "$(report cleared_by)" = port ] || fail "cleared by: $(report cleared_by)"
    [ "$(report pages)" = 0 ] || fail "pages: $(report pages)"
    [ "$(report result)" != 0 ] || fail "terminal result $(report result)"
    ;;
  modem_pair_hangup)
    # Two modems, the line cut during page 2 (found from the frames the line hears): the
    # receiving efax keeps page 1 only, and neither efax reports success.
    start_faxline --port "$WORK/ports/COM1" --far modem --port2 "$WORK/ports/COM2" --hangup-at page:2 || exit 1
    efax_receive COM2 "+1 555 0712" "-w -iS0=1" &
    RECEIVER=$!
    PIDS+=("$RECEIVER")
    sleep 1
    efax_send "+1 555 0711" && fail "the sending efax reported success"
    wait "$RECEIVER" && fail "the receiving efax reported success"
    wait_faxline
    [ "$(report cleared_by)" = line ] || fail "cleared by: $(report cleared_by)"
    [[ "$(line_frames)" == *"to-far:MPS"*"to-port:MCF"* && "$(line_frames)" != *"EOP"* ]] || fail "line frames: $(line_frames)"
    [ -f "$WORK/rcv.001" ] || fail "page 1 not received"
    tifftopnm "$WORK/rcv.001" 2>/dev/null > "$WORK/got1.pbm"
    same_page_below_header "$WORK/got1.pbm" "$WORK/page1.pbm" || fail "page 1 differs"
    ;;
  busy)
    # The far end is busy, as a script file says: efax is told BUSY and gives up at once.
    printf '# a busy far end\nfar answer\nrx-tiff %s\ndial-result busy\n' "$WORK/rx.tif" > "$WORK/busy.script"
    start_faxline --port "$WORK/ports/COM1" --script "$WORK/busy.script" || exit 1
    efax_send "+1 555 0800"
    rc=$?
    [ "$rc" = 1 ] || fail "efax exit $rc, expected 1 (busy)"
    wait_faxline
    [ "$(report call)" = busy ] || fail "call: $(report call)"
    [ "$(report result)" = -1 ] || fail "a session ran: $(report result)"
    grep -q '"BUSY"' "$WORK/efax-send.log" || fail "efax saw no BUSY"
    [ ! -e "$WORK/rx.tif" ] || fail "a TIFF was written"
    ;;
  *)
    echo "unknown case $CASE"
    exit 2
    ;;
esac

if [ "$FAILED" -ne 0 ]; then
  show_logs
  echo "0 passed, 1 failed: $CASE"
  exit 1
fi
echo "ok: $CASE"
