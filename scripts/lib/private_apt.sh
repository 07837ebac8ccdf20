# Sourced by the scripts that fetch Debian packages without touching the
# machine's own APT lists: `private_apt WORK SUITE TYPES` writes a sources
# file under WORK/apt for SUITE (TYPES: "deb", "deb-src" or both) on the
# mirror and keyring the machine already uses for its main archive, and sets
# `apt_options`, the options that make apt-get use that folder alone.

private_apt() {
    local work=$1 suite=$2 types=$3
    local codename uri="" keyring="" file
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:?}")
    # The archive keyring of a Debian release also holds the keys of the next one.
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        # deb822 stanzas: the first whose suites name the release itself.
        read -r uri keyring < <(awk -v want="$codename" '
            function flush() { if (!found && types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " want " ")) { print uris, keys; found = 1 } types = uris = suites = keys = "" }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { flush(); next }
            /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
            /^URIs:/ { sub(/^URIs:[ \t]*/, ""); split($0, u, " "); uris = u[1] }
            /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
            /^Signed-By:/ { sub(/^Signed-By:[ \t]*/, ""); keys = $0 }
            END { flush() }' "$file") || true
        [ -n "$uri" ] && break
    done
    if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
        uri=$(awk -v want="$codename" '$1 == "deb" {
            i = 2
            if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
            if ($(i + 1) == want) { print $i; exit } }' /etc/apt/sources.list)
    fi
    if [ -z "$uri" ]; then
        echo "no Debian mirror for $codename in the machine's APT sources" >&2
        return 1
    fi

    mkdir -p "$work/apt/lists/partial" "$work/apt/archives/partial" "$work/apt/sources"
    rm -f "$work"/apt/sources/*.sources
    {
        echo "Types: $types"
        echo "URIs: $uri"
        echo "Suites: ${suite/#@/$codename}"
        echo "Components: main"
        [ -n "$keyring" ] && echo "Signed-By: $keyring"
    } > "$work/apt/sources/private.sources"
    apt_options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$work/apt/sources"
                 -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt"
                 -o "Dir::Cache::Archives=$work/apt/archives" -o "APT::Sandbox::User=root" -q)
}
