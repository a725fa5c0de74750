#!/usr/bin/env bash
# Each installed tool answers --help with exit status 0 and names every
# option its argument parser accepts, so a new option cannot go undocumented.
# Usage: help_test.sh TOOL SOURCE [SOURCE...]
set -uo pipefail
tool=$1
shift
help=$("$tool" --help) || { echo "$tool --help: exit status $?"; exit 1; }
options=$(grep -ohE '(arg|a) == "(--?[a-zA-Z][a-zA-Z0-9-]*)"' "$@" | sed -E 's/.*"(.*)"/\1/' | sort -u)
[ -n "$options" ] || { echo "no options found in $*"; exit 1; }
failed=0
for option in $options; do
  [ "$option" = "-h" ] && continue
  grep -qE -- "(^|[ [])$option([ =]|$)" <<< "$help" || { echo "$(basename "$tool") --help does not name $option"; failed=1; }
  grep -qE -- "^ +$option( |$)" <<< "$help" || { echo "$(basename "$tool") --help does not explain $option"; failed=1; }
done
[ $failed -eq 0 ] && echo "$(basename "$tool") --help names: $(echo $options)"
exit $failed
