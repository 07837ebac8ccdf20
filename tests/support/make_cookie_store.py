# Makes a browser's cookie store holding one cookie, as the browser itself
# keeps it, for the engine to read: Firefox's cookies.sqlite, or Chromium's
# Cookies with the value encrypted the way Chromium does when no keyring
# holds its key ("v10", the key derived from "peanuts").
#
#   make_cookie_store.py firefox|chromium PROFILE_FOLDER HOST NAME VALUE
import hashlib
import os
import sqlite3
import sys
import time


def firefox(path, host, name, value):
    db = sqlite3.connect(path)
    db.execute('CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL DEFAULT "", '
               'name TEXT, value TEXT, host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER, '
               'creationTime INTEGER, isSecure INTEGER, isHttpOnly INTEGER, inBrowserElement INTEGER DEFAULT 0, '
               'sameSite INTEGER DEFAULT 0, rawSameSite INTEGER DEFAULT 0, schemeMap INTEGER DEFAULT 0)')
    now = int(time.time())
    db.execute('INSERT INTO moz_cookies (name, value, host, path, expiry, lastAccessed, creationTime, isSecure, '
               'isHttpOnly) VALUES (?, ?, ?, "/", ?, ?, ?, 0, 0)',
               (name, value, host, now + 86400 * 365, now * 1000000, now * 1000000))
    db.commit()
    db.close()


def _rotl8(x, shift):
    return ((x << shift) | (x >> (8 - shift))) & 0xff


def _sbox():
    box = [0x63] * 256
    p = q = 1
    while True:  # p runs over the field's elements, q over their inverses
        p = p ^ ((p << 1) & 0xff) ^ (0x1b if p & 0x80 else 0)
        q ^= q << 1
        q ^= q << 2
        q ^= q << 4
        q &= 0xff
        if q & 0x80:
            q ^= 0x09
        box[p] = q ^ _rotl8(q, 1) ^ _rotl8(q, 2) ^ _rotl8(q, 3) ^ _rotl8(q, 4) ^ 0x63
        if p == 1:
            return box


def _xtime(x):
    return ((x << 1) ^ (0x1b if x & 0x80 else 0)) & 0xff


def _aes128_encrypt_block(block, key):
    # Python has no AES of its own, and the store needs nothing more than
    # this: one key, encryption only.
    sbox = _sbox()
    words = [list(key[i:i + 4]) for i in range(0, 16, 4)]
    rcon = 1
    for i in range(4, 44):
        word = list(words[i - 1])
        if i % 4 == 0:
            word = [sbox[b] for b in word[1:] + word[:1]]
            word[0] ^= rcon
            rcon = _xtime(rcon)
        words.append([a ^ b for a, b in zip(words[i - 4], word)])
    round_keys = [sum(words[r * 4:r * 4 + 4], []) for r in range(11)]
    state = [b ^ k for b, k in zip(block, round_keys[0])]
    for r in range(1, 11):
        state = [sbox[b] for b in state]
        # Byte i is row i % 4 of column i // 4: row r moves r columns left.
        state = [state[(i + 4 * (i % 4)) % 16] for i in range(16)]
        if r != 10:
            mixed = []
            for c in range(4):
                a = state[c * 4:c * 4 + 4]
                total = a[0] ^ a[1] ^ a[2] ^ a[3]
                mixed += [a[i] ^ total ^ _xtime(a[i] ^ a[(i + 1) % 4]) for i in range(4)]
            state = mixed
        state = [b ^ k for b, k in zip(state, round_keys[r])]
    return bytes(state)


def _aes128_cbc_encrypt(data, key, iv):
    pad = 16 - len(data) % 16
    data += bytes([pad]) * pad
    out = b''
    previous = iv
    for i in range(0, len(data), 16):
        previous = _aes128_encrypt_block(bytes(a ^ b for a, b in zip(data[i:i + 16], previous)), key)
        out += previous
    return out


def chromium(path, host, name, value):
    key = hashlib.pbkdf2_hmac('sha1', b'peanuts', b'saltysalt', 1, 16)
    encrypted = b'v10' + _aes128_cbc_encrypt(value.encode(), key, b' ' * 16)
    db = sqlite3.connect(path)
    db.execute('CREATE TABLE meta (key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR)')
    # Below 24: no digest of the host before the value, which older engines
    # would not strip.
    db.execute("INSERT INTO meta VALUES ('version', '23')")
    db.execute('CREATE TABLE cookies (creation_utc INTEGER NOT NULL, host_key TEXT NOT NULL, '
               'top_frame_site_key TEXT NOT NULL DEFAULT "", name TEXT NOT NULL, value TEXT NOT NULL, '
               'encrypted_value BLOB DEFAULT "", path TEXT NOT NULL, expires_utc INTEGER NOT NULL, '
               'is_secure INTEGER NOT NULL, is_httponly INTEGER NOT NULL, last_access_utc INTEGER NOT NULL, '
               'has_expires INTEGER NOT NULL DEFAULT 1, is_persistent INTEGER NOT NULL DEFAULT 1, '
               'priority INTEGER NOT NULL DEFAULT 1, samesite INTEGER NOT NULL DEFAULT -1, '
               'source_scheme INTEGER NOT NULL DEFAULT 0, source_port INTEGER NOT NULL DEFAULT -1, '
               'last_update_utc INTEGER NOT NULL DEFAULT 0)')
    # Microseconds since 1601, as Chromium counts.
    now = (int(time.time()) + 11644473600) * 1000000
    db.execute('INSERT INTO cookies (creation_utc, host_key, name, value, encrypted_value, path, expires_utc, '
               'is_secure, is_httponly, last_access_utc) VALUES (?, ?, ?, "", ?, "/", ?, 0, 0, ?)',
               (now, host, name, encrypted, now + 86400 * 365 * 1000000, now))
    db.commit()
    db.close()


def main():
    kind, folder, host, name, value = sys.argv[1:6]
    os.makedirs(folder, exist_ok=True)
    if kind == 'firefox':
        firefox(os.path.join(folder, 'cookies.sqlite'), host, name, value)
    else:
        chromium(os.path.join(folder, 'Cookies'), host, name, value)


if __name__ == '__main__':
    main()
