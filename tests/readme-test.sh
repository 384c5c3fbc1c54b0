#!/usr/bin/env bash
# What a new user does with the README, on the project's own sample files:
#  - scripts/demo, run twice (a copy of it, against the build that is there:
#    scripts/setup and cmake stand in as no-ops), exits 0 both times, makes
#    what it says and ends by naming the tool;
#  - every command of the README's code blocks that runs the tool or moves
#    its files (lines starting with abrlayers, mkdir, mv or cp, and the
#    "$ abrlayers ..." examples), run in order in a fresh folder with HOME
#    there and the build on PATH, exits 0; an example shown with its output
#    on a sample file (out/sample-*.abr) prints that output, unless the
#    README elides some of it ("...").
# The brush files the README names (Pack.abr, Leaves.abr, ...) are copies of
# the samples; the commands that build, test or install (scripts/, cmake,
# cpack, sudo) are left to their own tests and are listed as not run.
#
#   readme-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$(realpath "$1") build=$(realpath "$2")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# --- scripts/demo, twice --------------------------------------------------------
mkdir -p "$dir/repo/scripts" "$dir/stubs"
cp "$source_dir/scripts/demo" "$dir/repo/scripts/demo"
printf '#!/bin/sh\nexit 0\n' >"$dir/repo/scripts/setup"
printf '#!/bin/sh\nexit 0\n' >"$dir/stubs/cmake"
chmod +x "$dir/repo/scripts/setup" "$dir/stubs/cmake"
for run in 1 2; do
  if ! (cd "$dir/repo" && PATH="$dir/stubs:$PATH" ABR_BUILD_DIR="$build" scripts/demo) >"$dir/demo.log" 2>&1; then
    cat "$dir/demo.log"
    fail "scripts/demo fails on run $run"
  fi
done
for f in out/sample-tips.abr out/sample-named.abr out/sheet.png out/export/sample-tips/layer-000.png \
  out/export/sample-named/image.json out/gbr/sample-tips/preset-000.gbr out/gih/sample-named/image.gih; do
  [ -e "$dir/repo/$f" ] || fail "scripts/demo made no $f"
done
grep -q -F "The tool is $build/abrlayers" "$dir/demo.log" || fail "scripts/demo does not say where the tool is"
grep -q -F -- "--component tool --prefix ~/.local" "$dir/demo.log" || fail "scripts/demo does not say how to install the tool"

# --- The README's commands ------------------------------------------------------------
work="$dir/user"
mkdir -p "$work/out" "$work/bin"
"$build/make-sample" "$work/out" >/dev/null
ln -s "$build/abrlayers" "$work/bin/abrlayers"
# GIMP's profile, as GIMP makes it when it first runs (abrlayers gimp).
mkdir -p "$work/.config/GIMP/2.10"
cd "$work"
cp out/sample-textured.abr Pack.abr
cp out/sample-textured.abr Textured.abr
cp out/sample-tips.abr Leaves.abr
cp out/sample-named.abr Grass.abr
# pack's other inputs: tips as PNGs, a GIMP brush and an image pipe.
abrlayers=$build/abrlayers
"$abrlayers" export out/sample-named.abr tips >/dev/null 2>&1
"$abrlayers" export --format=gbr out/sample-tips.abr gbr >/dev/null
"$abrlayers" export --format=gih out/sample-tips.abr gih >/dev/null
cp gbr/layer-003.gbr maple.gbr
cp gih/image.gih pipe.gih
rm -rf gbr gih

# Each command as a line "LINE_NUMBER\tCOMMAND", and after an example the
# output it shows, as lines "LINE_NUMBER\t> OUTPUT".
awk '
  /^```/ { if (block) { block = 0 } else { block = 1; sh = ($0 == "```sh") } next }
  !block { next }
  sh && /^(abrlayers|mkdir|mv|cp) / { print NR "\t" $0; next }
  sh { if ($0 != "") print NR "\t# " $0; next }
  /^\$ / { print NR "\t" substr($0, 3); shown = 1; next }
  shown { print NR "\t> " $0 }
' "$source_dir/README.md" >"$dir/commands"

# Runs the command of line $1 and compares what it printed with the output
# the README shows after it (when it shows all of it).
expected="" command="" at=""
check() {
  [ -n "$command" ] || return 0
  local got
  got=$(PATH="$work/bin:$PATH" HOME="$work" XDG_CONFIG_HOME="" bash -c "$command" 2>&1) || {
    fail "README line $at: '$command' fails: $got"
    return 0
  }
  case "$command" in *out/sample-*) ;; *) return 0 ;; esac
  [ -n "$expected" ] || return 0
  case "$expected" in *"..."* | *"…"*) return 0 ;; esac
  echo "compared (README line $at): $command"
  [ "$got" = "${expected%$'\n'}" ] || fail "README line $at: '$command' prints"$'\n'"$got"$'\n'"not"$'\n'"$expected"
}
while IFS=$'\t' read -r line text; do
  case "$text" in
    "> "* | ">") expected+="${text#> }"$'\n'; [ "$text" = ">" ] && expected+=$'\n'; continue ;;
    "# "*) echo "not run (README line $line): ${text#\# }"; continue ;;
  esac
  check
  command=$text at=$line expected=""
done <"$dir/commands"
check
exit $status
