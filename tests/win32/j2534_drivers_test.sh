#!/usr/bin/env bash
# j2534.exe drivers and --driver under Wine, over PassThruSupport.04.04 entries this test writes
# with `wine reg add` (and removes again): a usable entry that names the built qlq432.dll, one
# without a FunctionLibrary, and per-user registration refused. With a 64-bit Wine prefix (the
# optional third argument, when it has been initialised) also the two registry views: an entry of
# each, the 64-bit one listed but not loaded by the 32-bit program. Run by scripts/wine-e2e, which
# starts q4sim on QLQ_Q4SIM_ADDRESS.
#
#   j2534_drivers_test.sh J2534_EXE QLQ432_DLL [WINE64_PREFIX]
set -uo pipefail

[[ ($# -eq 2 || $# -eq 3) && -n ${QLQ_Q4SIM_ADDRESS:-} ]] || {
  echo "usage: QLQ_Q4SIM_ADDRESS=A $0 J2534_EXE QLQ432_DLL [WINE64_PREFIX]" >&2
  exit 2
}
exe=$1
wine64_prefix=${3:-}
dll=$(winepath -w "$2" 2>/dev/null)
root='HKLM\SOFTWARE\PassThruSupport.04.04'
good="QLQ432 test $$"
broken="QLQ432 broken $$"
failures=0

expect() {  # expect DESCRIPTION PATTERN TEXT
  if grep -Eq -- "$2" <<<"$3"; then
    echo "ok    $1"
  else
    printf 'FAIL  %s: no /%s/ in:\n%s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}
cleanup() {
  for key in "$good" "$broken"; do wine reg delete "$root\\$key" /f >/dev/null 2>&1 || true; done
  if [[ -n $wine64_prefix ]]; then
    for view in 32 64; do
      WINEPREFIX=$wine64_prefix wine reg delete "$root\\$good" /f "/reg:$view" >/dev/null 2>&1 || true
    done
  fi
}
trap cleanup EXIT

# add KEY NAME TYPE DATA [REG_OPTION...]
add() { wine reg add "$root\\$1" /v "$2" /t "$3" /d "$4" /f "${@:5}" >/dev/null; }
add "$good" Name REG_SZ "Quillon Q4 test $$"
add "$good" Vendor REG_SZ Orvane
add "$good" FunctionLibrary REG_SZ "$dll"
add "$good" ConfigApplication REG_SZ 'C:\Program Files\Quillon\q4config.exe'
for protocol in CAN ISO15765 ISO14230; do add "$good" "$protocol" REG_DWORD 1; done
add "$good" J1850PWM REG_DWORD 0
add "$broken" Name REG_SZ "Broken $$"

out=$(wine "$exe" drivers 2>&1)
expect "drivers lists the entry" "Quillon Q4 test $$" "$out"
expect "drivers shows its library" "library: +.*qlq432\\.dll" "$out"
expect "drivers lists the protocols set to 1 only" "protocols: +CAN ISO15765 ISO14230$" "$(tr -d '\r' <<<"$out")"
expect "drivers names the registry key" "from: +HKLM.SOFTWARE.PassThruSupport\\.04\\.04.$good \\(32-bit view\\)" "$out"
expect "drivers shows why an entry is ignored" "ignored: .*$broken .*it has no FunctionLibrary text" "$out"

out=$(wine "$exe" --driver "quillon q4 test $$" info "tcp://$QLQ_Q4SIM_ADDRESS" 2>&1)
expect "--driver NAME loads the entry's library" "GenericID: +0x88000000" "$out"
out=$(wine "$exe" --driver "$broken" info 2>&1)
expect "--driver of an ignored entry says why" "is ignored: it has no FunctionLibrary text" "$out"
out=$(wine "$exe" register 2>&1)
expect "register is not a Windows step" "the installer registers the driver" "$out"

if [[ -n $wine64_prefix && -f $wine64_prefix/system.reg ]]; then
  export WINEPREFIX=$wine64_prefix
  add "$good" Name REG_SZ "Q4 32-bit $$" /reg:32
  add "$good" FunctionLibrary REG_SZ "$dll" /reg:32
  add "$good" Name REG_SZ "Q4 64-bit $$" /reg:64
  add "$good" FunctionLibrary REG_SZ 'C:\Program Files\Quillon\qlq464.dll' /reg:64
  out=$(wine "$exe" drivers 2>&1)
  expect "drivers lists the 32-bit view's entry" "from: +HKLM.*$good \(32-bit view\)$" "$(tr -d '\r' <<<"$out")"
  expect "drivers lists the 64-bit view's entry" "from: +HKLM.*$good \(64-bit view\) \(for programs of the other bitness\)" "$out"
  out=$(wine "$exe" --driver "Q4 32-bit $$" info "tcp://$QLQ_Q4SIM_ADDRESS" 2>&1)
  expect "--driver loads the entry of the program's own view" "GenericID: +0x88000000" "$out"
  out=$(wine "$exe" --driver "Q4 64-bit $$" info 2>&1)
  expect "--driver refuses the other view's library" "is for programs of the other bitness" "$out"
else
  echo "skip  the two registry views: no 64-bit Wine prefix${wine64_prefix:+ at $wine64_prefix}"
fi

[[ $failures -eq 0 ]]
