#!/bin/sh
# Runs a Windows test program under Wine for CTest. Wine's helper processes (winedevice,
# explorer) outlive the program and would keep CTest's output pipe open, so the program
# writes to a file that is shown once it has ended.
log=$(mktemp)
wine "$@" >"$log" 2>&1 </dev/null
rc=$?
cat "$log"
rm -f "$log"
exit $rc
