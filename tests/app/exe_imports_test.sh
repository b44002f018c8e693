#!/usr/bin/env bash
# The exe is a 64-bit GUI program that needs nothing but Windows' own DLLs.
set -euo pipefail
exe=$1
kind=$(file -b "$exe")
echo "file: $kind"
case "$kind" in
  "PE32+ executable (GUI) x86-64"*) ;;
  *) echo "FAIL: not a PE32+ GUI x86-64 program"; exit 1 ;;
esac
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
echo "imports:" $imports
allowed='^(kernel32|user32|gdi32|comctl32|ole32|oleaut32|shell32|advapi32|ws2_32|winhttp|bcrypt|msvcrt|version|shlwapi|crypt32|iphlpapi)\.dll$'
status=0
for dll in $imports; do
  if ! [[ $dll =~ $allowed ]]; then echo "FAIL: imports $dll"; status=1; fi
done
exit $status
