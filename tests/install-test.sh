#!/usr/bin/env bash
# Installs the build into a temporary root (DESTDIR) as `cmake --install`
# would into /usr/local, and the plug-in as a user would into
# ~/.config/GIMP/2.10; lists what landed and checks every path: the plug-in
# in GIMP's system plug-in folder whatever the prefix, the tool in bin/, its
# sheet helper in libexec/abrlayers/ (and found there), the man page, the
# completion; the programs stripped when the build strips them; the man
# page's sections, and its lines within 80 columns.
#
#   install-test.sh BUILD_DIR PLUGIN_DIR STRIP(ON|OFF) MAN(ON|OFF) MAKE_SAMPLE
set -euo pipefail
build=$1 plugin_dir=$2 strip=$3 man=$4 make_sample=$5
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# Lists every file and link under $1, relative to it.
landed() { (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\.||' | LC_ALL=C sort); }

echo "== DESTDIR=ROOT cmake --install BUILD --prefix /usr/local"
DESTDIR="$root/sys" cmake --install "$build" --prefix /usr/local >"$root/install.log" || { cat "$root/install.log"; exit 1; }
landed "$root/sys" | tee "$root/sys.list"
{
  echo "$plugin_dir/file-abr"
  echo /usr/local/bin/abrlayers
  echo /usr/local/libexec/abrlayers/abrlayers-sheet
  [ "$man" = ON ] && echo /usr/local/share/man/man1/abrlayers.1.gz
  echo /usr/local/share/bash-completion/completions/abrlayers
} | LC_ALL=C sort >"$root/sys.expected"
diff -u "$root/sys.expected" "$root/sys.list" || fail "the system install differs from the expected paths (- expected, + landed)"

echo "== cmake --install BUILD --component plugin --prefix ROOT/user/.config/GIMP/2.10"
cmake --install "$build" --component plugin --prefix "$root/user/.config/GIMP/2.10" >"$root/user.log" ||
  { cat "$root/user.log"; exit 1; }
landed "$root/user" | tee "$root/user.list"
echo /.config/GIMP/2.10/plug-ins/file-abr/file-abr | diff -u - "$root/user.list" ||
  fail "the per-user install differs from the expected path"

for f in "$root/sys$plugin_dir/file-abr" "$root/sys/usr/local/bin/abrlayers" \
  "$root/sys/usr/local/libexec/abrlayers/abrlayers-sheet" "$root/user/.config/GIMP/2.10/plug-ins/file-abr/file-abr"; do
  [ -x "$f" ] || { fail "not an executable: $f"; continue; }
  if [ "$strip" = ON ] && readelf -S "$f" | grep -q -E '\.(debug_info|symtab)'; then
    fail "not stripped: $f"
  fi
done

echo "== the installed tool, with its helper found in libexec/abrlayers/"
tool="$root/sys/usr/local/bin/abrlayers"
PATH=/usr/bin:/bin "$tool" --version | grep -q -E '^abrlayers [0-9]' || fail "abrlayers --version"
mkdir "$root/samples"
"$make_sample" "$root/samples" >/dev/null
PATH=/usr/bin:/bin "$tool" sheet "$root/samples/sample-tips.abr" "$root/sheet.png" || fail "installed abrlayers sheet"
[ -s "$root/sheet.png" ] || fail "installed abrlayers sheet wrote no picture"

if [ "$man" = ON ]; then
  echo "== the man page"
  page=$(gzip -dc "$root/sys/usr/local/share/man/man1/abrlayers.1.gz")
  grep -q '^\.TH ABRLAYERS "1"' <<<"$page" || fail "man page without its title line"
  for word in list export sheet '\-\-version'; do
    grep -q -F -e "$word" <<<"$page" || fail "man page does not mention $word"
  done
  # Each command's section, its help and then its reference text.
  for c in list export sheet presets patterns; do
    grep -q -F -e ".SS \"abrlayers $c\"" <<<"$page" || fail "man page has no section for $c"
  done
  grep -q -F -e 'cut_short' <<<"$page" || fail "man page lacks the reference texts (dist/reference/)"
  # No line wider than 80 columns on an 80-column terminal.
  if command -v man >/dev/null; then
    wide=$(MANWIDTH=80 MAN_KEEP_FORMATTING= man -l "$root/sys/usr/local/share/man/man1/abrlayers.1.gz" 2>/dev/null |
      perl -CS -ne 'chomp; print "$_\n" if length > 80')
    [ -z "$wide" ] || fail "man page lines over 80 columns at MANWIDTH=80:"$'\n'"$wide"
    # Laid out as a man page: nothing but the section headings at column 0
    # (the commands' help texts stand indented under their headings), and
    # no pointer to the page inside the page.
    rendered=$(MANWIDTH=80 man -l "$root/sys/usr/local/share/man/man1/abrlayers.1.gz" 2>/dev/null)
    flush=$(grep -n -E '^[^ A-Z]|^[A-Z][^A-Z ]' <<<"$rendered" | grep -v -E '^[0-9]+:abrlayers [0-9]' || true)
    [ -z "$flush" ] || fail "man page lines at column 0 that are no section heading:"$'\n'"$flush"
    if grep -q -F "man abrlayers" <<<"$rendered"; then fail "the man page tells its reader to see 'man abrlayers'"; fi
  else
    echo "man is not installed: the man page's width is not checked"
  fi
  # Every non-ASCII character of the help texts as it is (not as question marks).
  commands=$("$tool" --help | sed -n -E 's/^[[:space:]]*(Usage:|or:)?[[:space:]]*abrlayers[[:space:]]+([a-z][a-z0-9-]*).*/\2/p')
  help=$("$tool" --help; for c in $commands; do "$tool" "$c" --help 2>/dev/null || true; done)
  for char in $(grep -o -P '[^\x00-\x7F]' <<<"$help" | LC_ALL=C sort -u); do
    grep -q -F -e "$char" <<<"$page" || fail "man page lacks the help's character $char"
  done
fi
exit $status
