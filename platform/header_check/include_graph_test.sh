#!/usr/bin/env bash
# include_graph_test.sh: scripts/include-graph over small source trees, one per case: the exit
# status it gives and a line its output must hold.
set -uo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/include-graph
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# tree NAME FILE=INCLUDE[,INCLUDE...]...: a tree whose files hold only those includes.
tree() {
  local dir=$work/$1 entry file names name
  shift
  for entry in "$@"; do
    file=${entry%%=*}
    names=${entry#*=}
    mkdir -p "$(dirname "$dir/$file")"
    : >"$dir/$file"
    IFS=, read -ra includes <<<"$names"
    for name in "${includes[@]}"; do [ -z "$name" ] || echo "#include $name" >>"$dir/$file"; done
  done
}

# check CASE STATUS PATTERN FOLDER: the script over FOLDER of tree CASE.
check() {
  local name=$1 expected=$2 pattern=$3 folder=$4 output status line
  output=$("$script" --root "$work/$name" "$folder" 2>&1)
  status=$?
  if [ "$status" -ne "$expected" ] || ! grep -qE -- "$pattern" <<<"$output"; then
    echo "FAIL $name: status $status (want $expected), output:"
    while IFS= read -r line; do echo "  $line"; done <<<"$output"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

tree chain 'lib/a.h="lib/b.h"' 'lib/b.h=' 'lib/b.cpp="lib/b.h"'
check chain 0 '^lib/a\.h -> lib/b\.h$' lib

tree pair 'lib/a.h="lib/b.h"' 'lib/b.h="lib/a.h"'
check pair 1 '^  lib/b\.h$' lib

tree through_other_folder 'lib/a.h="other/c.h"' 'other/c.h="lib/a.h"'
check through_other_folder 1 '^  other/c\.h$' lib

tree relative 'lib/sub/x.h="y.h"' 'lib/sub/y.h="../sub/x.h"'
check relative 1 '^lib/sub/y\.h -> lib/sub/x\.h$' lib

tree implementation_file 'lib/t.h="lib/t.inl"' 'lib/t.inl="lib/u.h"' 'lib/u.h=' 'lib/u.cpp="lib/u.h","lib/t.h"'
check implementation_file 0 '^lib/t\.inl -> lib/u\.h$' lib

tree unknown_includes 'lib/a.h=<vector>,"missing.h","lib/a.h.orig"'
check unknown_includes 0 '^$' lib

tree no_folder 'lib/a.h='
check no_folder 2 'no folder nowhere' nowhere

[ "$failures" -eq 0 ]
