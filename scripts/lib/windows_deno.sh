# Sourced by scripts/windows.sh: `windows_deno CACHE` fetches Deno's own
# Windows build from the npm registry (`@deno/win32-x64`), checks the
# package against the integrity pinned here (npm's sha512, as a lock file
# holds it), and sets `deno_exe` to its deno.exe, kept in CACHE.

deno_windows_version=2.9.6
deno_windows_integrity=sha512-qRGnmVz/Ea6UWPht/S3xFRK17UZ/ls38DSVfgGB17fpASLxPkksqzWUI/BzL9YYoOknYzfc94mySGyInZu/JXw==

windows_deno() {
    local cache=$1 work package got
    work=$cache/deno-win32-x64-$deno_windows_version
    deno_exe=$work/deno.exe
    [ -f "$work/.checked" ] && return 0
    rm -rf "$work"
    mkdir -p "$work"
    # npm pack fetches the package whatever the system it is for, and
    # checks it against the registry's own integrity as it goes.
    if ! package=$(cd "$work" && npm pack --loglevel=error "@deno/win32-x64@$deno_windows_version" | tail -n 1) \
        || [ ! -f "$work/$package" ]; then
        echo "windows: npm could not fetch @deno/win32-x64 $deno_windows_version" >&2
        return 1
    fi
    got=sha512-$(openssl dgst -sha512 -binary "$work/$package" | base64 -w0)
    if [ "$got" != "$deno_windows_integrity" ]; then
        echo "windows: @deno/win32-x64 $deno_windows_version is not the package pinned ($got)" >&2
        return 1
    fi
    tar -xzf "$work/$package" -C "$work" package/deno.exe package/LICENSE.md 2>/dev/null \
        || tar -xzf "$work/$package" -C "$work" package/deno.exe
    mv "$work/package/deno.exe" "$deno_exe"
    [ -f "$work/package/LICENSE.md" ] && mv "$work/package/LICENSE.md" "$work/Deno-LICENSE.md"
    rm -rf "$work/package" "${work:?}/$package"
    touch "$work/.checked"
}
