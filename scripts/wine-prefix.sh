#!/usr/bin/env bash
# Creates the project's Wine prefix at $1 once: Windows 10, the dialog font
# "宋体" mapped to an installed CJK font, and Dropsum's caption drawn by Wine
# as Windows draws it (title, minimise, disabled maximise and close buttons),
# also on an X display without a window manager. A relative PREFIX is taken
# from the current folder. The prefix is marked made only once Wine's server
# has saved it (it saves when it ends), so that a setup cut short is done
# again. The session's supervisor (wine-session.py) runs this before its own
# server starts. With --in-session, it runs inside the prefix's session
# (wine-session.py DROPSUM_WINE_SESSION), to bring newer settings into a
# prefix whose session is up: their marker waits in MARKER.pending, with the
# session's id, for the supervisor to see its server save them.
set -euo pipefail
in_session=
if [ "${1:-}" = --in-session ]; then
  in_session=yes
  shift
fi
if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: wine-prefix.sh [--in-session] PREFIX" >&2
  exit 2
fi
prefix=$(realpath -m -- "$1")
# The marker names the settings version, so an older prefix is brought up to date.
ready=$prefix/.dropsum-ready-4
booted=$prefix/.dropsum-booted
made() {
  [ -f "$ready" ] || { [ -n "$in_session" ] && [ "$(cat "$ready.pending" 2>/dev/null)" = "${DROPSUM_WINE_SESSION:-}" ]; }
}
made && exit 0
mkdir -p "$(dirname "$prefix")"
# Wine's programs inherit descriptors, and its services outlive this script:
# none of them may keep this lock.
exec 9>"$prefix.lock"
flock 9
made && exit 0

# Wine's menu builder would put the prefix's programs into the desktop
# menus and file associations under HOME: off for the first boot here, and
# for every later one through the prefix's own overrides below.
export WINEPREFIX=$prefix WINEDEBUG=-all LANG=C.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe="
if [ -n "$in_session" ]; then
  [ -d "$prefix/drive_c" ] || {
    echo "wine-prefix.sh: $prefix has no drive_c: it was removed while its session was up; run again" >&2
    exit 1
  }
else
  # A first boot that was cut short leaves a prefix that Wine cannot finish
  # (its own programs miss their DLLs): nothing in it is worth keeping, so it
  # is made anew, all but the session's folder. A prefix of an older settings
  # version has its boot behind it.
  if [ ! -f "$booted" ] && [ -d "$prefix/drive_c" ] && ! compgen -G "$prefix/.dropsum-ready-*" >/dev/null; then
    echo "wine-prefix.sh: the first boot of $prefix was cut short; it is made anew" >&2
    find "$prefix" -mindepth 1 -maxdepth 1 ! -name .session -exec rm -rf {} +
  fi
  # A new prefix's first boot is the slow step: said, so that a run is not silent meanwhile.
  [ -d "$prefix/drive_c" ] || echo "wine-prefix.sh: making the Wine prefix $prefix: about 10 s, once" >&2
  wineboot -i >/dev/null 2>&1 9>&- || {
    echo "wine-prefix.sh: wineboot could not create the Wine prefix $prefix" >&2
    exit 1
  }
fi
wine winecfg -v win10 >/dev/null 2>&1 9>&-
reg=$(mktemp --suffix=.reg)
printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' \
  '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]' \
  '"宋体"="AR PL UMing CN"' '"SimSun"="AR PL UMing CN"' '' \
  '[HKEY_CURRENT_USER\Software\Wine\AppDefaults\dropsum.exe\X11 Driver]' '"Decorated"="N"' '' \
  '[HKEY_CURRENT_USER\Software\Wine\DllOverrides]' '"winemenubuilder.exe"=""' '' |
  iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; } >"$reg"
wine regedit /S "$reg" >/dev/null 2>&1 9>&-
rm -f "$reg"
# The caption buttons are Marlett glyphs; this Wine does not find its own
# copy of the font unless it is in the prefix.
cp /usr/share/wine/fonts/marlett.ttf "$prefix/drive_c/windows/Fonts/"
if [ -n "$in_session" ]; then
  echo "${DROPSUM_WINE_SESSION:?}" >"$ready.pending"
else
  wineserver -w 9>&-
  touch "$booted" "$ready"
fi
