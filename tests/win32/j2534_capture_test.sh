#!/usr/bin/env bash
# j2534.exe monitor --pcap under Wine: tshark (Debian's) reads the capture frame for frame as the
# candump log of the same run, time stamps included. Run by scripts/wine-e2e, which starts q4sim
# (with --traffic) on QLQ_Q4SIM_ADDRESS.
#
#   j2534_capture_test.sh J2534_EXE
set -uo pipefail

[[ $# -eq 1 && -n ${QLQ_Q4SIM_ADDRESS:-} ]] || {
  echo "usage: QLQ_Q4SIM_ADDRESS=A $0 J2534_EXE" >&2
  exit 2
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

out=$(wine "$1" monitor "tcp://$QLQ_Q4SIM_ADDRESS" --protocol can --count 30 \
  --log "$(winepath -w "$work/run.log")" --pcap "$(winepath -w "$work/run.pcap")" 2>&1)
grep -q "30 messages received, logged to .*, captured to " <<<"$out" || {
  printf 'FAIL  monitor did not capture:\n%s\n' "$out"
  exit 1
}
# Its own HOME, so that no preferences of the machine's user change what tshark prints.
HOME=$work tshark -r "$work/run.pcap" -T fields -e frame.time_epoch -e can.id -e can.flags.xtd -e data.data \
  2>/dev/null | while read -r time id extended data; do
  format='(%s) can0 %03X#%s\n'
  [[ $extended == 1 ]] && format='(%s) can0 %08X#%s\n'
  printf "$format" "${time%???}" "$id" "${data^^}"
done >"$work/from-capture.log"
tr -d '\r' <"$work/run.log" >"$work/run-unix.log"
if [[ $(wc -l <"$work/run-unix.log") -eq 30 ]] && cmp -s "$work/from-capture.log" "$work/run-unix.log"; then
  echo "ok    tshark reads the capture as the candump log of the run"
else
  echo "FAIL  the capture and the log differ:"
  diff "$work/from-capture.log" "$work/run-unix.log"
  exit 1
fi
