#!/usr/bin/env bash
# Checks how uninstall.exe was linked: a Windows GUI program, stripped, with
# ASLR (high-entropy too) and DEP, that imports system DLLs only (a runtime
# DLL of the compiler would keep it from starting in an installation folder).
#   check-image.sh PROGRAM.exe
set -euo pipefail
exe=$1
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
headers=$("$objdump" -p "$exe")
faults=0
fault() { echo "check-image: $exe: $*" >&2; faults=1; }

grep -q 'Subsystem.*(Windows GUI)' <<<"$headers" || fault "not a GUI program"
for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
    grep -qw "$flag" <<<"$headers" || fault "DllCharacteristics lacks $flag"
done
sections=$("$objdump" -h "$exe")
symbols=$("$objdump" -t "$exe")
grep -q '\.reloc' <<<"$sections" || fault "no relocations: ASLR cannot move it"
if grep -q '\.debug' <<<"$sections"; then fault "debug sections: not stripped"; fi
if grep -q '^\[' <<<"$symbols"; then fault "symbol table: not stripped"; fi

declare -A system_dll
for name in advapi32 bcrypt comctl32 comdlg32 crypt32 gdi32 imm32 kernel32 msvcrt ntdll ole32 oleaut32 \
            propsys psapi rpcrt4 secur32 setupapi shell32 shlwapi urlmon user32 userenv uxtheme version \
            wininet winmm ws2_32 wtsapi32; do
    system_dll[$name]=1
done
while read -r dll; do
    name=$(tr 'A-Z' 'a-z' <<<"$dll")
    [ -n "${system_dll[${name%.dll}]:-}" ] || fault "imports $dll, which is no system DLL"
done < <(sed -n 's/.*DLL Name: //p' <<<"$headers")
exit $faults
