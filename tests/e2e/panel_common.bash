# Shared by the control panel's whole-program scripts: a virtual X display,
# the panel started under Wine, and the test tool (tests/tools) that reads and
# drives its window. Sourced after common.bash, with $bin, $build and $work
# set; $log receives the panel's output.

command -v Xvfb >/dev/null || fail "Xvfb is missing (scripts/setup.sh installs it)"
export WINEARCH=win64 WINEDEBUG=-all
tool_exe=$build/tests/panel_driver.exe
[ -f "$tool_exe" ] || fail "test tool missing: $tool_exe"
xvfb_pid= panel_pid=

# A display number the X server picks itself, so parallel runs never clash.
# Set before the Wine prefix starts: Wine's desktop process keeps the display
# it was first started with.
start_display() {
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  local i
  for ((i = 0; i < 100; i++)); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  [ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=:$(tr -d '\n' <"$work/display")
}

winpath() { echo "Z:${1//\//\\}"; }

# start_panel <ProgramData folder (Windows form) or empty>: the panel with
# that ProgramData, or without the variable (Wine sets its own for a process
# started from Linux, so it is set through cmd). The working directory is $work.
start_panel() {
  (cd "$work" && exec "$root/scripts/wine-run" cmd /c "set ProgramData=$1&& $(winpath "$bin")" \
    </dev/null >"$log" 2>"$work/err.log") &
  panel_pid=$!
  tool wait >/dev/null || fail "the panel window did not appear"
}

# The tool runs through wine itself: the panel's start has brought the prefix
# and its persistent server up (scripts/wine-run), and the checks below call
# the tool often.
tool() { wine "$tool_exe" "$@" 2>>"$work/tool.err" </dev/null | tr -d '\r'; }
# click <id>: presses a button; an action that does not answer within 30 s
# has frozen the window.
click() {
  timeout 30 wine "$tool_exe" click "$1" </dev/null >/dev/null 2>>"$work/tool.err"
  local code=$?
  [ $code = 124 ] && fail "the panel did not answer a click on $1 within 30 s"
  [ $code = 0 ] || fail "click on $1: tool exit code $code"
}
dump() { tool dump; }
# The window works on its own thread of messages and a loaded machine may lag
# behind the tool: every check polls for a few seconds before it fails.
has() {  # has <dump line>: the line is in the control list
  wait_for "$1" 5
}
message() {  # message <text>: the footer line (last control) reads this
  local i got
  for ((i = 0; i < 25; i++)); do
    got=$(dump | tail -1)
    [ "$got" = "ve- $1" ] && return 0
    sleep 0.2
  done
  fail "message line: [$got], expected [$1]"
}
wait_for() {  # wait_for <dump line> <seconds>
  local i
  for ((i = 0; i < $2 * 5; i++)); do
    dump >"$work/dump.txt"
    grep -qxF -- "$1" "$work/dump.txt" && return 0
    sleep 0.2
  done
  fail "no control line [$1] in:
$(cat "$work/dump.txt")"
}

# check_layout <expected lines>: every control, in creation order, as the
# tool's layout lists it (kind x y width height id text); '*' in an expected
# line stands for any text.
check_layout() {
  local -a want got
  mapfile -t want <<<"$1"
  tool layout >"$work/layout.txt"
  mapfile -t got <"$work/layout.txt"
  [ ${#got[@]} = ${#want[@]} ] || fail "${#got[@]} controls, expected ${#want[@]}:
$(cat "$work/layout.txt")"
  local i pattern
  for i in "${!want[@]}"; do
    # Only '*' is a wildcard: backslashes, '?' and '[' stand for themselves.
    pattern=${want[i]//\\/\\\\}
    pattern=${pattern//\?/\\?}
    pattern=${pattern//\[/\\[}
    # shellcheck disable=SC2053
    [[ ${got[i]} == $pattern ]] || fail "control $((i + 1)): [${got[i]}], expected [${want[i]}]"
  done
}

# tint <#RRGGBB>: the pill colour of a badge of that colour (each channel
# c * 0.12 + 224.4, rounded down).
tint() {
  local c=${1#\#} out='#' i
  for i in 0 2 4; do printf -v out '%s%02X' "$out" $(((16#${c:i:2} * 12 + 22440) / 100)); done
  echo "$out"
}

# badge <x> <y> <width> <text> <#RRGGBB>: the badge at that place (24 high)
# shows the text, its pill in the colour's tint and its text in the colour
# itself. Read from the screen, so the dashboard must be shown.
badge() {
  local x=$1 y=$2 w=$3 text=$4 colour=$5 i fill
  local line="owner $x $y $w 24 0 $text"
  for ((i = 0; i < 30; i++)); do
    if tool layout | grep -qxF -- "$line"; then
      tool colours "$x" "$y" "$w" 24 >"$work/colours.txt"
      fill=$(head -1 "$work/colours.txt" | cut -d' ' -f1)
      [ "$fill" = "$(tint "$colour")" ] && grep -q "^$colour " "$work/colours.txt" && return 0
    fi
    sleep 0.2
  done
  fail "badge at $x,$y: expected [$text] in $colour on $(tint "$colour"); controls:
$(tool layout | grep "^owner $x $y ")
colours (most frequent first):
$(head -5 "$work/colours.txt" 2>/dev/null)"
}

close_panel() {
  tool close
  local i
  for ((i = 0; i < 100; i++)); do
    kill -0 "$panel_pid" 2>/dev/null || break
    sleep 0.1
  done
  wait "$panel_pid"
  local code=$?
  panel_pid=
  [ "$code" = 0 ] || fail "the panel ended with code $code"
  grep -q "Starting desktop mode (native Win32 GUI)" "$log" || fail "no start line"
  grep -q "GUI closed" "$log" || fail "no \"GUI closed\" line"
}
