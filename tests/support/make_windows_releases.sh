#!/bin/bash
# Makes the releases of yt-dlp for Windows that the tests serve on loopback,
# as yt-dlp publishes them: yt-dlp.exe (the tests' stand-in, carrying its
# version in its last line), SHA2-256SUMS, and SHA2-256SUMS.sig signed by a
# key made here (RSA, as yt-dlp's), one folder a case:
#   current, next       good releases, NEXT newer; each signed after the one before
#   nightly             a build of the day, newer than next
#   older               a good release older than current, signed last
#   tampered-exe        next's sums, a yt-dlp.exe with one byte more
#   tampered-sums       next's signature over sums that were changed since
#   other-key           next signed by a stranger's key
#   broken              signed, but its yt-dlp.exe is no program
#   failing             signed, a program whose trial (`--version`) fails
# OUT/key.asc, OUT/fingerprint, OUT/versions ("current VERSION" a line).
# usage: make_windows_releases.sh FAKE_YTDLP_EXE OUT
set -euo pipefail
fake=$1 out=$2
rm -rf "$out"
mkdir -p "$out"
export GNUPGHOME=$out/gnupg
mkdir -m 700 "$GNUPGHOME"
trap 'gpgconf --kill gpg-agent 2>/dev/null || true; rm -rf "$GNUPGHOME"' EXIT
for who in publication stranger; do
    gpg --batch --quiet --passphrase '' --quick-gen-key "$who@test.invalid" rsa3072 sign never 2>/dev/null
done
gpg --batch --armor --export publication@test.invalid > "$out/key.asc"
gpg --batch --with-colons --fingerprint publication@test.invalid | awk -F: '/^fpr:/ { print $10; exit }' \
    > "$out/fingerprint"

# Dated days ago, so that none is taken for an engine too old for YouTube.
declare -A versions=([older]=$(date -u -d '-30 days' +%Y.%m.%d) [current]=$(date -u -d '-20 days' +%Y.%m.%d)
                     [next]=$(date -u -d '-10 days' +%Y.%m.%d) [nightly]=$(date -u -d '-10 days' +%Y.%m.%d).101010)
for name in older current next nightly; do echo "$name ${versions[$name]}"; done > "$out/versions"

release() { # FOLDER VERSION [KEY]
    local folder=$out/$1
    mkdir -p "$folder"
    { cat "$fake"; printf '\nfake-ytdlp-version=%s\n' "$2"; } > "$folder/yt-dlp.exe"
    printf '%s  yt-dlp\n%s  yt-dlp.exe\n' "$(printf 'a%.0s' {1..64})" "$(sha256sum < "$folder/yt-dlp.exe" | cut -c1-64)" \
        > "$folder/SHA2-256SUMS"
    gpg --batch --quiet --yes --local-user "${3:-publication@test.invalid}" --detach-sign \
        --output "$folder/SHA2-256SUMS.sig" "$folder/SHA2-256SUMS"
}
release current "${versions[current]}"
sleep 1
release next "${versions[next]}"
release nightly "${versions[nightly]}"
release other-key "${versions[next]}" stranger@test.invalid
release failing fail
cp -r "$out/next" "$out/tampered-exe"
printf 'x' >> "$out/tampered-exe/yt-dlp.exe"
cp -r "$out/next" "$out/tampered-sums"
sed -i 's/^a/b/' "$out/tampered-sums/SHA2-256SUMS"
mkdir -p "$out/broken"
{ head -c 4096 /dev/urandom; printf '\nfake-ytdlp-version=%s\n' "${versions[next]}"; } > "$out/broken/yt-dlp.exe"
printf '%s  yt-dlp.exe\n' "$(sha256sum < "$out/broken/yt-dlp.exe" | cut -c1-64)" > "$out/broken/SHA2-256SUMS"
gpg --batch --quiet --yes --local-user publication@test.invalid --detach-sign \
    --output "$out/broken/SHA2-256SUMS.sig" "$out/broken/SHA2-256SUMS"
sleep 1
release older "${versions[older]}"
