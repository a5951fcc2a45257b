#!/bin/sh
# Checks the per-level builds of one static library; run by CTest.
#   check-level-symbols.sh <nm> <library.a> <level>=<object>|<object>... ...
#
# 1. No object compiled with a level's flags defines a weak, weak-object or
#    unique symbol (nm W, V, u: inline functions, template instances, inline
#    variables) whose name does not lie in that level's namespace vl::l<n>.
#    The linker keeps one copy of such a symbol for the whole program; were it
#    shared with code of another level, that code would run the copy compiled
#    for this level's instruction set (or the reverse). A symbol that names
#    the level namespace anywhere (a template instance over a level's type) is
#    unique to the level and passes; so does DW.ref.__gxx_personality_v0, the
#    compiler's reference to the exception personality, which holds no code.
# 2. No symbol is defined strongly by two members of the library: a source
#    compiled for several levels outside its level namespace, whose copies the
#    linker would choose between by archive order.
# Any finding is printed and the check exits 1.
set -u

if [ $# -lt 3 ]; then
  echo "usage: $0 <nm> <library.a> <level>=<object>|<object>... ..." >&2
  exit 2
fi
nm=$1
library=$2
shift 2

status=0
objects=0
for group in "$@"; do
  level=${group%%=*}
  list=${group#*=}
  case $level in
    0|1|2) ;;
    *) echo "check-level-symbols: bad level group '$group'" >&2; exit 2 ;;
  esac
  old_ifs=$IFS
  IFS='|'
  set -f
  for object in $list; do
    IFS=$old_ifs
    objects=$((objects + 1))
    if ! symbols=$("$nm" -C --defined-only "$object"); then
      echo "check-level-symbols: $nm failed on $object" >&2
      exit 2
    fi
    escaped=$(printf '%s\n' "$symbols" | awk -v ns="vl::l$level::" '
      NF >= 3 && ($2 == "W" || $2 == "V" || $2 == "u") {
        name = $0
        sub(/^[0-9a-fA-F]* *[WVu] /, "", name)
        if (index(name, ns) == 0 && name != "DW.ref.__gxx_personality_v0") print "  " $2 " " name
      }')
    if [ -n "$escaped" ]; then
      echo "Level-$level object $object defines shared symbols outside vl::l$level:"
      printf '%s\n' "$escaped"
      status=1
    fi
    IFS='|'
  done
  IFS=$old_ifs
  set +f
done

if [ "$objects" -eq 0 ]; then
  echo "check-level-symbols: no per-level objects given for $library" >&2
  exit 2
fi

if ! members=$("$nm" -A -g --defined-only "$library"); then
  echo "check-level-symbols: $nm failed on $library" >&2
  exit 2
fi
twice=$(printf '%s\n' "$members" | awk '$(NF-1) ~ /^[TDBRGS]$/ { print $NF }' | sort | uniq -d)
if [ -n "$twice" ]; then
  echo "Symbols defined by more than one member of $library:"
  if command -v c++filt >/dev/null 2>&1; then
    printf '%s\n' "$twice" | c++filt | sed 's/^/  /'
  else
    printf '%s\n' "$twice" | sed 's/^/  /'
  fi
  status=1
fi

if [ "$status" -eq 0 ]; then
  echo "$library: $objects per-level objects, no symbol escapes its level"
fi
exit $status
