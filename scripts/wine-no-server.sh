#!/usr/bin/env bash
# The wineserver beside the Wine loader of a session's programs (see
# refusing_wine in wine-session.py): a Wine program that finds no server
# starts this one, which refuses, so that no program of a session ever runs
# on a server of its own once the session's has gone.
echo "wine-session: no Wine server of the session of ${WINEPREFIX:-this prefix} answers (it has ended, or its" \
  "socket under ${TMPDIR:-/tmp} was removed), and a program of the session never starts one of its own:" \
  "the session has ended; run again for a new one." >&2
exit 1
