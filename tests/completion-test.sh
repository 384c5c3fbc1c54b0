#!/usr/bin/env bash
# The bash completion of abrlayers, run as bash runs it: registered for the
# command, offering the commands and options the tool's help names, the
# values of an option, and brush files and folders (no other files).
#
#   completion-test.sh COMPLETION_FILE ABRLAYERS
set -euo pipefail
completion=$(realpath "$1") tool=$(realpath "$2")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
mkdir brushes tips
touch Leaves.abr OLD.ABR notes.txt sheet.png tips/a.png tips/B.PNG tips/maple.gbr tips/pipe.gih tips/round.vbr tips/notes.txt

# complete WORD... : what the completion offers for the last word, one a line.
complete_words() {
  bash --norc --noprofile -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=()
    _abrlayers
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort' _ "$completion" "$@"
}

status=0
# expect "WORDS" "OFFERED..." [ "NOT OFFERED..." ]
expect() {
  local words=$1 want=$2 not=${3-} got
  read -r -a argv <<<"$words"
  [[ $words == *' ' ]] && argv+=("")
  got=$(complete_words "$tool" "${argv[@]:1}")
  for w in $want; do grep -qxF -- "$w" <<<"$got" || { echo "FAIL: '$words' does not offer $w (offers: $(echo $got))"; status=1; }; done
  for w in $not; do grep -qxF -- "$w" <<<"$got" && { echo "FAIL: '$words' offers $w"; status=1; }; done
  return 0
}

bash --norc --noprofile -c 'source "$1"; complete -p abrlayers' _ "$completion" | grep -q -- '-F _abrlayers abrlayers' ||
  { echo "FAIL: the completion is not registered for abrlayers"; status=1; }

expect "abrlayers " "list export sheet presets patterns pack gimp help" "Leaves.abr"
expect "abrlayers e" "export" "list sheet"
expect "abrlayers --" "--help --version --columns --tile --progress"
expect "abrlayers -" "-h -V --help"
expect "abrlayers help " "list export sheet" "help Leaves.abr"
expect "abrlayers sheet --" "--columns --tile --help --newer --brush --computed --patterns" "--json --format"
expect "abrlayers presets --" "--json --newer --progress" "--columns --tile"
expect "abrlayers export --" "--format --force --brush --patterns" "--columns --json"
expect "abrlayers patterns --" "--json --newer --progress" "--columns --format --patterns"
expect "abrlayers pa" "patterns" "presets"
expect "abrlayers patterns " "Leaves.abr OLD.ABR brushes" "notes.txt patterns"
expect "abrlayers export --format " "png alpha gbr gih" "Leaves.abr"
expect "abrlayers export --format=g" "--format=gbr --format=gih" "--format=png"
expect "abrlayers export --brush " "" "Leaves.abr brushes"
expect "abrlayers export --format gbr " "Leaves.abr brushes" "gbr export"
expect "abrlayers sheet --label " "name index both" "Leaves.abr"
expect "abrlayers sheet --label=b" "--label=both" "--label=name"
expect "abrlayers list --" "--json --newer" "--format --label --patterns"
# As bash splits at COMP_WORDBREAKS: "--format=g" comes as "--format" "=" "g",
# and only what follows the "=" is replaced.
expect "abrlayers export --format =" "png alpha gbr gih" "--format=png Leaves.abr"
expect "abrlayers export --format = g" "gbr gih" "--format=gbr png Leaves.abr"
expect "abrlayers sheet --label = b" "both" "--label=both Leaves.abr"
expect "abrlayers --progress = never l" "list" "Leaves.abr"
expect "abrlayers --progress = never list --brush = 3 " "Leaves.abr brushes" "list"
expect "abrlayers --progress=" "--progress=auto --progress=always --progress=never"
expect "abrlayers --progress=a" "--progress=auto --progress=always" "--progress=never"
expect "abrlayers list " "Leaves.abr OLD.ABR brushes" "notes.txt sheet.png list"
expect "abrlayers --progress=never list L" "Leaves.abr"
expect "abrlayers export Leaves.abr " "brushes Leaves.abr" "notes.txt"
expect "abrlayers sheet Leaves.abr " "sheet.png Leaves.abr brushes" "notes.txt"
expect "abrlayers sheet --tile " "" "Leaves.abr brushes sheet.png"
# gimp's profile is a folder.
expect "abrlayers gimp --profile " "brushes" "Leaves.abr notes.txt"
expect "abrlayers gimp --profile=b" "--profile=brushes" "Leaves.abr"
expect "abrlayers gimp --profile brushes " "Leaves.abr" "notes.txt"
expect "abrlayers sheet --columns 4 " "Leaves.abr" "list"
# pack's inputs: brush files, PNG tips, GIMP brushes and image pipes,
# generated brushes, and folders (exports).
expect "abrlayers pack " "Leaves.abr brushes tips sheet.png" "notes.txt"
expect "abrlayers pack tips/" "tips/a.png tips/B.PNG tips/maple.gbr tips/pipe.gih tips/round.vbr" "tips/notes.txt"
expect "abrlayers pack --preset=0 Leaves.abr tips/m" "tips/maple.gbr"
expect "abrlayers export tips/" "" "tips/a.png tips/maple.gbr"
exit $status
