# A private apt configuration beside the system's, sourced by the cross scripts: its own sources
# list, lists, cache and (empty) dpkg status, so nothing here changes what the host has installed
# or which architectures its dpkg knows. The archive URIs and keyrings are the system's own, read
# at run time from its apt sources.
#
#   private_apt_init DIR ARCH TYPES   writes DIR/sources.list with the system's URIs, suites and
#                                     components (TYPES: "deb", "deb-src" or both), and sets
#                                     PRIVATE_APT, the options for apt-get and apt-cache
#   private_apt_update                apt-get update into DIR/lists

# system_sources: one "URI SUITES COMPONENTS KEYRING" line per source of the system (deb822 files
# and the one-line sources.list alike); KEYRING is "-" where none is named.
system_sources() {
    local file
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        # Stanzas are separated by blank lines; comment lines are dropped.
        awk '
            function flush() {
                if (uris != "" && types ~ /(^| )deb( |$)/)
                    printf "%s\t%s\t%s\t%s\n", uris, suites, comps, (key == "" ? "-" : key)
                uris = suites = comps = key = types = ""
            }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { flush(); next }
            { field = tolower($1); sub(/:$/, "", field); $1 = ""; sub(/^ +/, "") }
            field == "types" { types = $0 }
            field == "uris" { uris = $0 }
            field == "suites" { suites = $0 }
            field == "components" { comps = $0 }
            field == "signed-by" { key = $0 }
            END { flush() }' "$file"
    done
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        awk '$1 == "deb" {
                key = "-"
                i = 2
                if ($2 ~ /^\[/) {
                    while (i <= NF) {
                        if ($i ~ /signed-by=/) { key = $i; sub(/.*signed-by=/, "", key); sub(/\]$/, "", key) }
                        if ($i ~ /\]$/) { i++; break }
                        i++
                    }
                }
                uri = $i; suite = $(i + 1); comps = ""
                for (j = i + 2; j <= NF; j++) comps = comps (comps == "" ? "" : " ") $j
                printf "%s\t%s\t%s\t%s\n", uri, suite, comps, key
            }' "$file"
    done
}

private_apt_init() {
    local dir=$1 arch=$2 types=$3 uris suites comps key uri suite type options
    mkdir -p "$dir/lists/partial" "$dir/archives/partial" "$dir/state"
    : > "$dir/state/status"
    : > "$dir/sources.list.new"
    while IFS=$'\t' read -r uris suites comps key; do
        options="arch=$arch"
        [ "$key" != "-" ] && options="$options signed-by=$key"
        for uri in $uris; do
            for suite in $suites; do
                for type in $types; do
                    echo "$type [$options] $uri $suite $comps" >> "$dir/sources.list.new"
                done
            done
        done
    done < <(system_sources)
    if [ ! -s "$dir/sources.list.new" ]; then
        echo "private-apt: no deb source found in /etc/apt/sources.list{,.d}" >&2
        return 1
    fi
    mv "$dir/sources.list.new" "$dir/sources.list"
    mkdir -p "$dir/empty.d"
    PRIVATE_APT=(
        -o "APT::Architecture=$arch" -o "APT::Architectures=$arch"
        -o "Dir::Etc::SourceList=$dir/sources.list" -o "Dir::Etc::SourceParts=$dir/empty.d"
        -o "Dir::Etc::Preferences=$dir/empty.d/none" -o "Dir::Etc::PreferencesParts=$dir/empty.d"
        -o "Dir::State=$dir/state" -o "Dir::State::Lists=$dir/lists"
        -o "Dir::State::status=$dir/state/status"
        -o "Dir::Cache=$dir/cache" -o "Dir::Cache::Archives=$dir/archives"
        -o "APT::Install-Recommends=false" -o "APT::Install-Suggests=false"
        -o "APT::Get::List-Cleanup=false" -o "Acquire::Languages=none"
    )
    mkdir -p "$dir/cache"
}

private_apt_update() {
    apt-get "${PRIVATE_APT[@]}" -qq update
}
