#!/usr/bin/env bash
# Compiles uninstall.rc and checks the compiled resources for the faults that
# slip in when texts or layouts are edited by hand:
#   - a text the program asks for is missing or empty, or a text that nothing
#     asks for has crept in;
#   - a percent sign outside the two format texts, or a format text without
#     exactly one %s (the formatter would read a missing argument);
#   - a control id that the program or a translation addresses is missing
#     from its dialog;
#   - a control outside the 7-unit margin, two controls on top of each other,
#     an access key used twice in one dialog, or a default button other than OK;
#   - an icon image size missing, or an image without alpha.
# Prints every fault found and exits with 1 if there was any.
# Usage: res/check-resources.sh [SCRIPT.rc]   (default: uninstall.rc beside
# this script; needs x86_64-w64-mingw32-windres)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
rc=${1:-$here/uninstall.rc}
windres=${WINDRES:-x86_64-w64-mingw32-windres}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The version header that CMake writes, made here from project() the same way.
version=$(sed -n 's/^project(.* VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' "$here/../CMakeLists.txt")
IFS=. read -r major minor patch <<<"$version"
sed -e "s/@PROJECT_VERSION_MAJOR@/$major/g" -e "s/@PROJECT_VERSION_MINOR@/$minor/g" \
    -e "s/@PROJECT_VERSION_PATCH@/$patch/g" "$here/productversion.h.in" >"$work/productversion.h"

"$windres" -I "$(dirname "$rc")" -I "$here" -I "$work" "$rc" -O coff -o "$work/res.o"
"$windres" -J coff -i "$work/res.o" -O rc -o "$work/res.rc"

# Texts the program asks for; the format texts say how many %s they take.
texts="
IDS_UNINSTTITLE IDS_ZELVOXHELP IDS_QEXHELP IDS_WHATSNEW IDS_WHATSNEWNAME
IDS_UNINSTALLQEX IDS_UNINSTALLCOMPLETED IDS_UNINSTALLSHOULDDELETE
IDS_SETTINGSWARN IDS_CONTINUEUNINSTALL IDS_CANNOTOPENLIST IDS_ZELVOXARC
IDS_ZELVOXZIPARC IDS_QEXRECVOL IDS_HOMEURL IDS_ZELVOXDESC IDS_REBOOTREQUIRED
IDS_ADMINREQUIRED IDS_INSTHELP1 IDS_INSTHELP2 IDS_INSTHELP3 IDS_INSTHELP4 IDS_INSTHELP5
IDS_INSTHELP6 IDS_64BIT IDS_SINGLETOPITEM IDS_INSTINFOFOLDER
IDS_INSTINFOASSOCIATE IDS_INSTINFOSETTINGS IDS_SWITCHHELP IDS_ALREADYRUNNING
IDS_CLOSEPROGRAMS"
formats="IDS_UNINSTALLSHOULDDELETE IDS_CANNOTOPENLIST IDS_CLOSEPROGRAMS"
unasked="IDS_WARN32BIT IDS_INSTREBOOTREQUIRED IDS_BETA IDS_32BIT"

# Controls each dialog must have: those the program drives and those a
# translation addresses (group labels included).
declare -A controls
controls[SETUPDLG]="
IDC_ASSOCWITH IDC_ASSOCQEX IDC_ASSOCZIP IDC_ASSOCCAB IDC_ASSOCARJ IDC_ASSOCLZ
IDC_ASSOCLZH IDC_ASSOC7Z IDC_ASSOCTAR IDC_ASSOCGZ IDC_ASSOCUUE IDC_ASSOCBZ2
IDC_ASSOCJAR IDC_ASSOCISO IDC_ASSOCZ IDC_ASSOCXZ IDC_ASSOCZIPX IDC_ASSOCZST
IDC_ASSOC001 IDC_ASSOCALL IDC_INTEGRATIONINTERFACE IDC_LINKDESKTOP
IDC_LINKSTARTMENU IDC_LINKPROGRAMS IDC_SHELLINTEGRATION IDC_SHELLEXT
IDC_SHELLCASCADED IDC_SHELLICONS IDC_SHELLLEGACYMENU IDC_SETCONTEXTMENU
IDC_HELPTEXT IDOK IDCANCEL IDHELP"
controls[SETUPCONTEXTITEMS]="
IDC_CONTEXTMENUITEMS IDC_CONTEXTEXTRACTTO IDC_CONTEXTEXTRACTHERE
IDC_CONTEXTEXTRACT IDC_CONTEXTEXTRACTSEPARATE IDC_CONTEXTOPENSFX
IDC_CONTEXTOPENARC IDC_CONTEXTADD IDC_CONTEXTADDARC IDC_CONTEXTEMAILARC
IDC_CONTEXTEMAILARCOPT IDC_CONTEXTTEST IDC_CONTEXTCONVERT
IDC_CONTEXTTOPEXTRACT IDC_CONTEXTTOPEXTRACTTO IDC_CONTEXTTOPEXTRACTHERE
IDC_CONTEXTTOPEXTRACTSEPARATE IDC_CONTEXTTOPADDARC IDC_CONTEXTTOPADD
IDC_CONTEXTSFXARCHIVES IDC_CONTEXTSFXLOCAL IDC_CONTEXTSFXNETWORK
IDC_CONTEXTSFXOTHER IDC_CONTEXTDROPMENU IDC_CONTEXTDRAGADD
IDC_CONTEXTDRAGEXTRACT IDC_CONTEXTNEWMENU IDC_CONTEXTNEWQEX IDC_CONTEXTNEWZIP
IDC_CONTEXTALWAYSARCTITLE IDC_ALWAYSARC IDOK IDCANCEL IDHELP"
controls[DONEDLG]="
IDC_THANKS IDC_INSTINFO IDC_RUNZELVOX IDC_WHATSNEW IDC_VIEWHELP
IDC_VIEWLICENSE IDC_HOMEPAGE IDOK"

# Identifier names to numbers, from resource.h and the three standard buttons.
declare -A num=([IDOK]=1 [IDCANCEL]=2 [IDHELP]=9)
while read -r _ name value; do
    num[$name]=$value
done < <(grep -E '^#define (IDS|IDC)_[A-Z0-9]+ [0-9]+' "$here/resource.h")

# The Windows 11 top-level items stand in the places of their classic twins;
# the program shows one of each pair only, so these pairs may overlap.
twins=""
for pair in IDC_CONTEXTEXTRACTTO:IDC_CONTEXTTOPEXTRACTTO IDC_CONTEXTEXTRACTHERE:IDC_CONTEXTTOPEXTRACTHERE \
            IDC_CONTEXTEXTRACT:IDC_CONTEXTTOPEXTRACT IDC_CONTEXTEXTRACTSEPARATE:IDC_CONTEXTTOPEXTRACTSEPARATE \
            IDC_CONTEXTADD:IDC_CONTEXTTOPADD IDC_CONTEXTADDARC:IDC_CONTEXTTOPADDARC; do
    twins="$twins ${num[${pair%%:*}]}:${num[${pair##*:}]}"
done

faults=0
fault() { echo "FAULT: $*"; faults=1; }

# --- Texts ------------------------------------------------------------------
# The decompiled string table has lines of the form:  5101, "text"
declare -A text
while IFS= read -r line; do
    id=${line%%,*}; id=${id//[[:space:]]/}
    value=${line#*, \"}; value=${value%\"}
    text[$id]=${value//\"\"/\"}
done < <(grep -E '^  [0-9]+, "' "$work/res.rc")

for name in $texts; do
    id=${num[$name]}
    [ -n "${text[$id]:-}" ] || fault "text $name ($id) is missing or empty"
done
for name in $unasked; do
    [ -z "${text[${num[$name]}]+set}" ] || fault "text $name is in the table, but nothing asks for it"
done
for id in "${!text[@]}"; do
    value=${text[$id]}
    percents=${value//[^%]/}
    is_format=0
    for name in $formats; do [ "${num[$name]}" = "$id" ] && is_format=1; done
    if [ $is_format = 1 ]; then
        rest=${value/\%s/}
        if [ "$rest" = "$value" ] || [ -n "${rest//[^%]/}" ]; then
            fault "text $id must hold exactly one %s and no other percent sign: $value"
        fi
    elif [ -n "$percents" ]; then
        fault "text $id holds a percent sign but is not formatted: $value"
    fi
done

# --- Dialogs ----------------------------------------------------------------
# One line per control: kind|id|x|y|w|h|text, from the decompiled templates.
dialog_controls() {
    awk -v want="\"$1\"" '
        $1 == want && $2 == "DIALOGEX" { inside = 1; next }
        inside && /^END/ { exit }
        inside && /^  [A-Z]/ {
            line = $0; sub(/^  /, "", line)
            kind = line; sub(/ .*/, "", kind); sub(/^[A-Z]+ /, "", line)
            label = ""
            if (line ~ /^"/) {                      # leading quoted text
                match(line, /^"([^"]|"")*"/)
                label = substr(line, 2, RLENGTH - 2); line = substr(line, RLENGTH + 3)
            }
            n = split(line, f, /, */)
            if (kind == "CONTROL")                  # id, class, style, x, y, w, h
                print kind "|" f[1] "|" f[4] "|" f[5] "|" f[6] "|" f[7] "|" label
            else                                    # id, x, y, w, h, style
                print kind "|" f[1] "|" f[2] "|" f[3] "|" f[4] "|" f[5] "|" label
        }' "$work/res.rc"
}

for dialog in SETUPDLG SETUPCONTEXTITEMS DONEDLG; do
    size=$(grep -E "^\"$dialog\" DIALOGEX" "$work/res.rc" || true)
    if [ -z "$size" ]; then fault "dialog $dialog is missing"; continue; fi
    read -r width height < <(echo "$size" | awk -F', *' '{ print $3, $4 }')
    dialog_controls "$dialog" > "$work/$dialog.txt"

    declare -A present=()
    while IFS='|' read -r _ id _; do present[$id]=1; done < "$work/$dialog.txt"
    for name in ${controls[$dialog]}; do
        [ -n "${present[${num[$name]}]:-}" ] || fault "$dialog has no control $name (${num[$name]})"
    done
    unset present

    defaults=$(awk -F'|' '$1 == "DEFPUSHBUTTON" { print $2 }' "$work/$dialog.txt" | tr '\n' ' ')
    [ "$defaults" = "1 " ] || fault "$dialog: the default button must be OK alone, found ids: $defaults"

    # Margins, overlaps and access keys in one pass. Group boxes enclose other
    # controls by design, so they only take part in the margin test.
    awk -F'|' -v dialog="$dialog" -v W="$width" -v H="$height" -v twins="$twins" '
        BEGIN {
            n = split(twins, pairs, " ")
            for (p = 1; p <= n; p++) { split(pairs[p], t, ":"); twin[t[1] ":" t[2]] = 1; twin[t[2] ":" t[1]] = 1 }
        }
        {
            kind[NR] = $1; id[NR] = $2; x[NR] = $3; y[NR] = $4; w[NR] = $5; h[NR] = $6; label[NR] = $7
            if ($3 < 7 || $4 < 7 || $3 + $5 > W - 7 || $4 + $6 > H - 7)
                printf "FAULT: %s: control %s (%s) leaves the 7-unit margin\n", dialog, $2, $7
            key = $7; gsub(/&&/, "", key)
            if (match(key, /&./)) {
                k = tolower(substr(key, RSTART + 1, 1))
                if (k in owner)
                    printf "FAULT: %s: access key %s is used by controls %s and %s\n", dialog, k, owner[k], $2
                owner[k] = $2
            }
        }
        END {
            for (i = 1; i <= NR; i++) for (j = i + 1; j <= NR; j++) {
                if (kind[i] == "GROUPBOX" || kind[j] == "GROUPBOX") continue
                if ((id[i] ":" id[j]) in twin) continue
                if (x[i] < x[j] + w[j] && x[j] < x[i] + w[i] && y[i] < y[j] + h[j] && y[j] < y[i] + h[i])
                    printf "FAULT: %s: controls %s and %s overlap\n", dialog, id[i], id[j]
            }
        }' "$work/$dialog.txt" > "$work/$dialog.faults"
    if [ -s "$work/$dialog.faults" ]; then cat "$work/$dialog.faults"; faults=1; fi
done

# --- Icon -------------------------------------------------------------------
# The group entries read:  "\020\020\000\000", 1, 32, ...  (width, height as
# octal escapes, 0 meaning 256), then planes and bits per pixel.
icon_sizes=$(awk '
    /"QEXICON" 14/ { inside = 1; next }
    inside && /^END/ { exit }
    inside && /^    "\\/ {
        w = substr($0, 7, 3); bits = $0; sub(/^[^,]*, *[0-9]+, */, "", bits); sub(/,.*/, "", bits)
        size = (w == "000") ? 256 : (substr(w, 1, 1) * 64 + substr(w, 2, 1) * 8 + substr(w, 3, 1))
        print size "x" bits
    }' "$work/res.rc" | sort -n | tr '\n' ' ')
[ "$icon_sizes" = "16x32 32x32 48x32 256x32 " ] ||
    fault "QEXICON must hold 16, 32, 48 and 256 pixel images at 32 bits; it holds: ${icon_sizes:-nothing}"

if [ $faults = 0 ]; then echo "resources: no faults"; fi
exit $faults
