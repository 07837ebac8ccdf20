# Sourced by scripts/windows.sh: `sign_windows FILE` signs a Windows program
# in place with Authenticode (Debian's osslsigncode), by the certificate
# that TELECHARGEUR_SIGN_PFX names and the password in
# TELECHARGEUR_SIGN_PASSWORD, then checks the signature. Without the
# variable nothing is signed, and it says so once.

sign_windows() {
    local file=$1 signed
    if [ -z "${TELECHARGEUR_SIGN_PFX:-}" ]; then
        if [ -z "${sign_windows_told:-}" ]; then
            echo "windows: TELECHARGEUR_SIGN_PFX is not set: the program and its installer are not signed"
            sign_windows_told=1
        fi
        return 0
    fi
    signed=$file.signed
    rm -f "$signed"
    # The password goes through a file, never on a command line.
    local password_file
    password_file=$(mktemp)
    printf '%s' "${TELECHARGEUR_SIGN_PASSWORD:-}" > "$password_file"
    local timestamp=()
    [ -n "${TELECHARGEUR_SIGN_TIMESTAMP:-}" ] && timestamp=(-ts "$TELECHARGEUR_SIGN_TIMESTAMP")
    osslsigncode sign -pkcs12 "$TELECHARGEUR_SIGN_PFX" -readpass "$password_file" -h sha256 \
        -n "Téléchargeur" "${timestamp[@]}" -in "$file" -out "$signed" > /dev/null
    rm -f "$password_file"
    mv "$signed" "$file"
    local verify=()
    [ -n "${TELECHARGEUR_SIGN_CA:-}" ] && verify=(-CAfile "$TELECHARGEUR_SIGN_CA")
    osslsigncode verify "${verify[@]}" -in "$file" > /dev/null
    echo "windows: $(basename "$file") signed"
}
