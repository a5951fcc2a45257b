#!/usr/bin/env bash
# tools/run-host as a user types it, from a folder of their own: relative
# paths, the default output name, runs started side by side (each ends with
# its own output and the figures of a run alone, or with --no-wait is
# refused at once saying why), and SIGTERM at three moments of a run.
# Argument: the repository's root.
set -u
run="$1/tools/run-host"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
key() { sed -n "s/^$1=//p" "$2" | tr -d '\r'; }

mkdir "$work/take" && cd "$work/take" || fail "no scratch folder"

# The scene, its recordings written by relative name; the output lands under
# the default name in the folder the command was typed in.
"$run" --no-build --quiet --report --write-scene-mic mic.wav --write-scene-far far.wav >solo.txt 2>solo.err ||
  fail "scene run: $(cat solo.err)"
for f in mic.wav far.wav vorlane-out.wav; do [ -s "$f" ] || fail "$f not written in the caller's folder"; done
solo_echo=$(key echo_reduction_db solo.txt)
[ -n "$solo_echo" ] || fail "no echo figure: $(cat solo.txt)"

# The recordings by relative paths, one through the parent folder, and the
# output one folder up: the same samples as the scene run.
"$run" --no-build --quiet --report --mic mic.wav --far ../take/far.wav --out ../files-out.wav >files.txt 2>files.err ||
  fail "recordings run: $(cat files.err)"
cmp -s vorlane-out.wav ../files-out.wav || fail "recordings by relative path gave other output than the scene"

# A missing recording, named relatively: the reason and exit code 3.
"$run" --no-build --quiet --mic missing.wav --far far.wav >/dev/null 2>missing.err
code=$?
[ "$code" = 3 ] || fail "missing recording: exit $code"
grep -q "missing.wav: cannot open" missing.err || fail "missing recording: $(cat missing.err)"
# A failed run leaves no output under its name, not even the earlier run's.
[ ! -e vorlane-out.wav ] || fail "the failed run left vorlane-out.wav behind"

# Four runs of the scene at once take turns: each ends with its own output,
# bit for bit the run alone's, and a run that waited said so in one line.
pids=()
for i in 1 2 3 4; do
  "$run" --no-build --quiet --report --out "par$i.wav" >"par$i.txt" 2>"par$i.err" &
  pids+=($!)
done
waited=0
for i in 1 2 3 4; do
  wait "${pids[$((i - 1))]}"
  code=$?
  [ "$code" = 0 ] || fail "run $i: exit $code: $(cat "par$i.err")"
  [ "$(key echo_reduction_db "par$i.txt")" = "$solo_echo" ] ||
    fail "run $i: echo reduction $(key echo_reduction_db "par$i.txt") dB, alone $solo_echo dB"
  cmp -s "par$i.wav" ../files-out.wav || fail "run $i: output differs from the run alone"
  n=$(grep -c "waiting for the run ahead to end" "par$i.err")
  [ "$n" -le 1 ] || fail "run $i said it was waiting $n times"
  waited=$((waited + n))
done
[ "$waited" -ge 1 ] || fail "four runs side by side and none waited"
echo "side by side: 4 of 4 ran, $waited waited their turn"

# With --no-wait a run refuses at once while another holds the ring, and leaves no output.
"$run" --no-build --quiet --scene-cycles 30 --out long.wav >/dev/null 2>long.err &
long=$!
for _ in $(seq 1 100); do
  [ -e "$work/take/long.wav" ] && break
  "$run" --no-build --quiet --no-wait --out refused.wav >/dev/null 2>refused.err
  code=$?
  [ "$code" = 0 ] || break
  rm -f refused.wav
done
wait "$long" || fail "the long run: $(cat long.err)"
[ "$code" = 6 ] || fail "--no-wait beside another run: exit $code: $(cat refused.err)"
grep -q "another" refused.err || fail "--no-wait refused without saying why: $(cat refused.err)"
[ ! -e refused.wav ] || fail "the refused run left an output"

# SIGTERM while Wine starts, while the recordings are read and measured, and
# while the module processes: exit 130, said, no output (not even an earlier
# one), and the next run works.
"$run" --no-build --quiet --scene-cycles 20 --write-scene-mic long_mic.wav --write-scene-far long_far.wav \
  --out long_out.wav >/dev/null 2>long.err || fail "long scene: $(cat long.err)"
for delay in 0.3 1.5 3; do
  echo "an earlier run's output" >stopped.wav
  "$run" --no-build --progress off --mic long_mic.wav --far long_far.wav --out stopped.wav >/dev/null 2>stop.err &
  pid=$!
  sleep "$delay"
  kill -TERM "$pid"
  wait "$pid"
  code=$?
  [ "$code" = 130 ] || fail "SIGTERM after $delay s: exit $code: $(cat stop.err)"
  grep -q "stopped: no output written" stop.err || fail "SIGTERM after $delay s, not said: $(cat stop.err)"
  [ ! -e stopped.wav ] && [ ! -e stopped.wav.partial ] || fail "SIGTERM after $delay s left an output behind"
done
"$run" --no-build --quiet --report --out after.wav >after.txt 2>after.err || fail "the run after the stops: $(cat after.err)"
cmp -s after.wav ../files-out.wav || fail "the run after the stops gave other output"
echo "stopped at three moments, the next run whole"
