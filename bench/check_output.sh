#!/bin/sh
# What a benchmark program prints through a pipe, with TERM naming a colour
# terminal: every argument in every benchmark name carries its name
# (level:1, not /1), the legend that explains them is printed, and one quick
# run prints no colour escapes. Run by CTest.
#   check_output.sh <program> <filter of one quick benchmark>
set -u
if [ $# -ne 2 ]; then
  echo "usage: $0 <program> <filter>" >&2
  exit 2
fi
program=$1
filter=$2
status=0

if ! names=$("$program" --benchmark_list_tests=true 2>/dev/null); then
  echo "$program --benchmark_list_tests=true failed"
  exit 1
fi
bare=$(printf '%s\n' "$names" | grep -E '^BM_[^ ]*/[0-9-]')
if [ -n "$bare" ]; then
  echo "Benchmarks whose arguments have no name:"
  printf '%s\n' "$bare" | sed 's/^/  /'
  status=1
fi

if ! out=$("$program" --benchmark_filter="$filter" --benchmark_min_time=0.001 2>&1); then
  printf '%s\n' "$out"
  echo "$program failed"
  exit 1
fi
if ! printf '%s\n' "$out" | grep -q '^BM_'; then
  echo "$program ran no benchmark for the filter $filter"
  status=1
fi
if ! printf '%s\n' "$out" | grep -q -e '^Arguments in the benchmark names:' -e '^No arguments'; then
  echo "$program printed no legend of its arguments"
  status=1
fi
escape=$(printf '\033')
case $out in
  *"$escape"*)
    echo "$program printed colour escapes into a pipe"
    status=1
    ;;
esac

if [ "$status" -eq 0 ]; then
  echo "$program: arguments named and explained, no colour escapes in a pipe"
fi
exit $status
