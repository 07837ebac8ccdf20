#!/bin/bash
# Makes the signature cases that the program's own reading of yt-dlp's
# signature is held against, and gpgv's verdict on each: a key that stands
# for yt-dlp's (RSA 4096, signing with its primary key, as yt-dlp's does), a
# stranger's RSA key and an Ed25519 key; the sums they sign, and signatures
# good, tampered with or malformed.
# OUT/pinned.asc, OUT/fingerprint (and the others' keys and
# fingerprints), OUT/CASE.sig with OUT/CASE.data, and
# OUT/verdicts: "CASE valid TIMESTAMP" or "CASE refused", one a line.
# usage: make_signatures.sh OUT
set -euo pipefail
out=$1
rm -rf "$out"
mkdir -p "$out"
export GNUPGHOME=$out/gnupg
mkdir -m 700 "$GNUPGHOME"
trap 'gpgconf --kill gpg-agent 2>/dev/null || true; rm -rf "$GNUPGHOME"' EXIT
gen() { gpg --batch --quiet --passphrase '' --quick-gen-key "$1" "$2" sign never 2>/dev/null; }
gen publication@test.invalid rsa4096
gen stranger@test.invalid rsa3072
gen edwards@test.invalid ed25519
gpg --batch --armor --export publication@test.invalid > "$out/pinned.asc"
gpg --batch --export publication@test.invalid > "$GNUPGHOME/pinned.gpg"
fingerprint() { gpg --batch --with-colons --fingerprint "$1" | awk -F: '/^fpr:/ { print $10; exit }'; }
fingerprint publication@test.invalid > "$out/fingerprint"
fingerprint stranger@test.invalid > "$out/stranger.fingerprint"
fingerprint edwards@test.invalid > "$out/edwards.fingerprint"
# A key file that holds a stranger's key before the pinned one; an Ed25519 one.
gpg --batch --armor --export stranger@test.invalid publication@test.invalid > "$out/both.asc"
gpg --batch --armor --export edwards@test.invalid > "$out/edwards.asc"

printf '%s  yt-dlp\n%s  yt-dlp.exe\n' "$(printf 'a%.0s' {1..64})" "$(printf 'b%.0s' {1..64})" > "$out/sums"
sed 's/^a/c/' "$out/sums" > "$out/changed"
sign() { # CASE KEY DATA [OPTION...]
    local name=$1 key=$2 data=$3
    shift 3
    gpg --batch --quiet --yes --local-user "$key" "$@" --detach-sign --output "$out/$name.sig" "$out/$data"
    cp "$out/$data" "$out/$name.data"
}
sign sha256 publication@test.invalid sums --digest-algo SHA256
sign sha512 publication@test.invalid sums --digest-algo SHA512
sign sha256-armored publication@test.invalid sums --digest-algo SHA256 --armor
sign sha512-armored publication@test.invalid sums --digest-algo SHA512 --armor
sign sha1 publication@test.invalid sums --digest-algo SHA1
sign sha384 publication@test.invalid sums --digest-algo SHA384
sign text-mode publication@test.invalid sums --digest-algo SHA512 --textmode
sign other-key stranger@test.invalid sums --digest-algo SHA512
sign other-algorithm edwards@test.invalid sums
cp "$out/sha512.sig" "$out/changed-byte.sig"
cp "$out/changed" "$out/changed-byte.data"

# Cases made from the good SHA-512 signature, by its packet's fields.
python3 - "$out" <<'PYTHON'
import os, sys
out = sys.argv[1]
good = open(os.path.join(out, 'sha512.sig'), 'rb').read()
stranger = open(os.path.join(out, 'other-key.sig'), 'rb').read()
sha256 = open(os.path.join(out, 'sha256.sig'), 'rb').read()
sums = open(os.path.join(out, 'sums'), 'rb').read()

def header(packet):
    """(size of the header, size of the body)"""
    first = packet[0]
    if first & 0x40:
        octet = packet[1]
        if octet < 192:
            return 2, octet
        if octet < 224:
            return 3, ((octet - 192) << 8) + packet[2] + 192
        return 6, int.from_bytes(packet[2:6], 'big')
    size = 1 << (first & 3)
    return 1 + size, int.from_bytes(packet[1:1 + size], 'big')

def with_body(packet, body):
    return bytes([0xC2, 0xFF]) + len(body).to_bytes(4, 'big') + body

start, size = header(good)
body = bytearray(good[start:start + size])
hashed_size = int.from_bytes(body[4:6], 'big')

def write(name, data):
    open(os.path.join(out, name + '.sig'), 'wb').write(data)
    open(os.path.join(out, name + '.data'), 'wb').write(sums)

for version in (3, 5):
    changed = bytearray(body)
    changed[0] = version
    write('version-%d' % version, with_body(good, bytes(changed)))
write('truncated', good[:-10])
oversized = bytearray(with_body(good, bytes(body)))
oversized[2:6] = (size + 100).to_bytes(4, 'big')
write('length-past-end', bytes(oversized))
write('two-signatures', good + stranger)
write('two-good-signatures', sha256 + good)
write('trailing-garbage', good + b'garbage\n')
# A byte of the signed subpackets (the creation time's last), and one of the
# unsigned ones (the issuer's key id's last).
changed = bytearray(body)
changed[6 + hashed_size - 1] ^= 1
for i in range(6, 6 + hashed_size - 5):
    if changed[i] == 5 and changed[i + 1] == 2:
        changed[i + 5] ^= 1
        break
write('changed-creation-time', with_body(good, bytes(changed)))
changed = bytearray(body)
unhashed = 6 + hashed_size
unhashed_size = int.from_bytes(body[unhashed:unhashed + 2], 'big')
changed[unhashed + 2 + unhashed_size - 1] ^= 1
write('changed-issuer', with_body(good, bytes(changed)))
value = bytearray(body)
value[-1] ^= 1
write('changed-value', with_body(good, bytes(value)))
write('new-format-header', with_body(good, bytes(body)))
write('empty', b'')
PYTHON

for sig in "$out"/*.sig; do
    name=$(basename "$sig" .sig)
    status=$(gpgv --homedir "$GNUPGHOME" --keyring "$GNUPGHOME/pinned.gpg" --status-fd 1 "$sig" "$out/$name.data" 2>/dev/null) \
        && code=0 || code=$?
    # As the program reads gpgv: it ended well and says the pinned key made a valid signature.
    valid=$(printf '%s\n' "$status" | awk -v fpr="$(cat "$out/fingerprint")" \
        '$1 == "[GNUPG:]" && $2 == "VALIDSIG" && $12 == fpr { print $5; exit }')
    if [ "$code" -eq 0 ] && [ -n "$valid" ]; then
        echo "$name valid $valid"
    else
        echo "$name refused"
    fi
done > "$out/verdicts"
