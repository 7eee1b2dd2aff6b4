#!/bin/sh
# Where apt on this machine already gets SUITE from, so that another suite
# can be added on the same mirror instead of one named here.
#
#   configured-mirror.sh SUITE [FILE...]
#
# Reads FILE..., by default the machine's sources (sources.list, and *.list
# and *.sources in sources.list.d), in either format: one-line and deb822.
# Prints what a one-line entry for the first binary source of SUITE has
# between "deb" and the suite: "[signed-by=KEYRING] URI", or "URI" where the
# source names no keyring file. Exits 1 when no enabled source has SUITE.
set -eu

[ $# -ge 1 ] || { echo "usage: configured-mirror.sh SUITE [FILE...]" >&2; exit 64; }
suite=$1
shift
if [ $# -eq 0 ]; then
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] && set -- "$@" "$file"
    done
fi
[ $# -gt 0 ] || exit 1

awk -v suite="$suite" '
function has_word(list, word,    n, i, words) {
    n = split(list, words, /[ \t]+/)
    for (i = 1; i <= n; i++) if (words[i] == word) return 1
    return 0
}
function first_word(list,    words) {
    split(list, words, /[ \t]+/)
    return words[1]
}
function found(keyring, uri) {
    # A cdrom holds no other suite.
    if (uri == "" || uri ~ /^cdrom:/) return
    print (keyring == "" ? "" : "[signed-by=" keyring "] ") uri
    done = 1
    exit 0
}
function trim(text) {
    sub(/^[ \t]+/, "", text)
    sub(/[ \t\r]+$/, "", text)
    return text
}
# deb822: one source per paragraph. A Signed-By with lines of its own holds
# a key, not a file, and cannot go into a one-line entry.
function end_paragraph() {
    if (tolower(field["enabled"]) != "no" && has_word(field["types"], "deb") &&
        has_word(field["suites"], suite))
        found(multiline["signed-by"] ? "" : field["signed-by"], first_word(field["uris"]))
    split("", field)
    split("", multiline)
    name = ""
}
FNR == 1 {
    if (deb822) end_paragraph()
    deb822 = FILENAME ~ /\.sources$/
}
deb822 {
    line = $0
    sub(/\r$/, "", line)
    if (line ~ /^[ \t]*$/) { end_paragraph(); next }
    if (line ~ /^[ \t]/) {
        if (name != "") { field[name] = trim(field[name] " " line); multiline[name] = 1 }
        next
    }
    colon = index(line, ":")
    if (colon == 0) next
    name = tolower(trim(substr(line, 1, colon - 1)))
    field[name] = trim(substr(line, colon + 1))
    next
}
{
    # One-line format: deb [OPTION=VALUE ...] URI SUITE COMPONENT...
    line = $0
    n = split(line, word, /[ \t]+/)
    first = (word[1] == "") ? 2 : 1
    if (word[first] != "deb") next
    i = first + 1
    keyring = ""
    if (substr(word[i], 1, 1) == "[") {
        options = ""
        for (; i <= n; i++) {
            options = options " " word[i]
            if (word[i] ~ /\]$/) { i++; break }
        }
        gsub(/[][]/, " ", options)
        m = split(options, option, /[ \t]+/)
        for (j = 1; j <= m; j++)
            if (option[j] ~ /^signed-by=/) keyring = substr(option[j], 11)
    }
    if (word[i + 1] == suite) found(keyring, word[i])
}
END {
    if (!done && deb822) end_paragraph()
    exit done ? 0 : 1
}
' "$@"
