# Sourced by the scripts that run the Windows build under Wine.
# `fresh_wine_prefix` makes the prefix WINEPREFIX names anew. Wine links the
# user's Downloads, Documents, Music… to the Linux user's home: made folders
# of the prefix's own here, so that nothing a test saves lands there.
fresh_wine_prefix() {
    local folder
    rm -rf "$WINEPREFIX"
    wineboot -i > /dev/null 2>&1
    wineserver -w
    for folder in "$WINEPREFIX/drive_c/users/$(id -un)"/*; do
        if [ -L "$folder" ]; then
            rm "$folder"
            mkdir "$folder"
        fi
    done
}
