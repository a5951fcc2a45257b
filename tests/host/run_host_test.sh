#!/usr/bin/env bash
# tools/run-host as a user types it, from a folder of their own: relative
# paths, the default output name, and runs started side by side, each of
# which either ends with its own output and the figures of a run alone, or
# is refused at once saying why. Argument: the repository's root.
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

# Three runs of the scene at once.
pids=()
for i in 1 2 3; do
  "$run" --no-build --quiet --report --out "par$i.wav" >"par$i.txt" 2>"par$i.err" &
  pids+=($!)
done
done_runs=0
for i in 1 2 3; do
  wait "${pids[$((i - 1))]}"
  code=$?
  if [ "$code" = 0 ]; then
    [ -s "par$i.wav" ] || fail "run $i exited 0 without its output"
    [ "$(key echo_reduction_db "par$i.txt")" = "$solo_echo" ] ||
      fail "run $i: echo reduction $(key echo_reduction_db "par$i.txt") dB, alone $solo_echo dB"
    cmp -s "par$i.wav" vorlane-out.wav || fail "run $i: output differs from the run alone"
    done_runs=$((done_runs + 1))
  else
    [ "$code" = 6 ] || fail "run $i: exit $code: $(cat "par$i.err")"
    grep -q "another" "par$i.err" || fail "run $i refused without saying why: $(cat "par$i.err")"
    [ ! -e "par$i.wav" ] || fail "run $i was refused but left an output"
  fi
done
[ "$done_runs" -ge 1 ] || fail "no run of three ended"
echo "side by side: $done_runs of 3 ran, the others were refused"
