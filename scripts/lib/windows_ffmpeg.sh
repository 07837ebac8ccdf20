# Sourced by scripts/windows.sh: `windows_ffmpeg CACHE JOBS` makes
# ffmpeg.exe and ffprobe.exe for 64-bit Windows from Debian's own ffmpeg and
# lame sources (fetched through a private APT folder, checked by apt against
# the archive's signed index), static and LGPL (no --enable-gpl), with only
# what yt-dlp asks of FFmpeg. The result is kept in CACHE, keyed by both
# sources' versions and this recipe, and its folder is set in `ffmpeg_bin`.

# What yt-dlp runs FFmpeg for: reading what a site serves (WebM, MP4/M4A,
# MP3, Ogg, HLS pieces), MP3 through LAME, the merge and remux into MP4 with
# AAC sound, tags, chapters and covers (JPEG, PNG, WebP), and ffprobe's
# look at a file. FFmpeg 5.1 reads a VP9 stream's pixel format to write the
# MP4's VP9 header, so VP9 needs its decoder; its AV1 decoder works only
# with hardware: AV1 is remuxed through its parser. Raw video and WAV: what
# the tests' stand-in engine hands FFmpeg to convert.
ffmpeg_components=(
    --enable-decoder=aac,aac_latm,alac,flac,mp3,mp3float,mp2,opus,vorbis,pcm_s16le,pcm_s24le,pcm_f32le
    --enable-decoder=h264,hevc,vp8,vp9,mpeg4,mjpeg,png,webp,bmp,gif,rawvideo
    --enable-encoder=libmp3lame,aac,flac,pcm_s16le,mjpeg,png,mpeg4
    --enable-parser=aac,aac_latm,ac3,av1,flac,h264,hevc,mjpeg,mpegaudio,opus,png,vorbis,vp8,vp9,webp
    --enable-demuxer=aac,flac,hls,image2,image_jpeg_pipe,image_png_pipe,image_webp_pipe,matroska,mov,mp3
    --enable-demuxer=mpegts,ogg,wav,ffmetadata,concat,flv,rawvideo
    --enable-muxer=adts,flac,ipod,matroska,mov,mp3,mp4,ogg,opus,webm,wav,image2,mjpeg,ffmetadata,null
    --enable-bsf=aac_adtstoasc,av1_frame_merge,extract_extradata,h264_mp4toannexb,hevc_mp4toannexb,mjpeg2jpeg
    --enable-bsf=vp9_superframe,vp9_superframe_split,null
    --enable-protocol=file,pipe,concat,crypto,data,http,https,tcp,tls,hls
    --enable-filter=aformat,anull,aresample,asetpts,atrim,concat,copy,crop,format,null,pad,scale,setpts,trim
)

windows_ffmpeg() {
    local cache=$1 jobs=$2
    local work=$cache/ffmpeg-source ffmpeg_version lame_version recipe script
    script=${BASH_SOURCE[0]}
    . "$(dirname "$script")/private_apt.sh"
    private_apt "$work" @ deb-src
    apt-get "${apt_options[@]}" update >&2
    ffmpeg_version=$(source_version ffmpeg)
    lame_version=$(source_version lame)
    # Made again when this recipe changes (its comments aside).
    recipe=$(grep -v '^ *#' "$script" | sha256sum | cut -c1-8)
    ffmpeg_bin=$cache/ffmpeg-$ffmpeg_version-lame-$lame_version-mingw-$recipe
    [ -f "$ffmpeg_bin/.built" ] && return 0
    # One build kept at a time.
    rm -rf "$cache"/ffmpeg-*-mingw-*

    echo "windows: building FFmpeg $ffmpeg_version with LAME $lame_version for MinGW (once)"
    rm -rf "$work/src" "$ffmpeg_bin"
    mkdir -p "$work/src"
    (cd "$work/src" && apt-get "${apt_options[@]}" source --download-only ffmpeg lame >&2)
    local lame_src=$work/src/lame ffmpeg_src=$work/src/ffmpeg deps=$work/src/deps
    mkdir -p "$lame_src" "$ffmpeg_src" "$deps"
    # The upstream archive, not its signature beside it.
    tar -xf "$(ls "$work"/src/lame_*.orig.tar.* | grep -v '\.asc$')" -C "$lame_src" --strip-components=1
    tar -xf "$(ls "$work"/src/ffmpeg_*.orig.tar.* | grep -v '\.asc$')" -C "$ffmpeg_src" --strip-components=1

    (cd "$lame_src" && ./configure --host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix \
        --prefix="$deps" --enable-static --disable-shared --disable-frontend --disable-decoder >&2 \
        && make -j"$jobs" >&2 && make install >&2)

    # Nothing found on the build machine by itself (--disable-autodetect):
    # Windows' own TLS (Schannel) and zlib for PNG are named.
    (cd "$ffmpeg_src" && ./configure --prefix="$work/src/install" \
        --enable-cross-compile --arch=x86_64 --target-os=mingw32 --cross-prefix=x86_64-w64-mingw32- \
        --cc=x86_64-w64-mingw32-gcc-posix --cxx=x86_64-w64-mingw32-g++-posix \
        --pkg-config=false --extra-cflags="-I$deps/include" --extra-ldflags="-L$deps/lib -static" \
        --enable-static --disable-shared --disable-autodetect --disable-doc --disable-ffplay \
        --disable-avdevice --enable-network --enable-zlib --enable-schannel \
        --enable-libmp3lame --disable-everything "${ffmpeg_components[@]}" >&2 \
        && make -j"$jobs" >&2 && make install >&2)

    mkdir -p "$ffmpeg_bin"
    for tool in ffmpeg ffprobe; do
        x86_64-w64-mingw32-strip -o "$ffmpeg_bin/$tool.exe" "$work/src/install/bin/$tool.exe"
    done
    # What a user is owed of FFmpeg's and LAME's licences (both LGPL).
    cp "$ffmpeg_src/COPYING.LGPLv2.1" "$ffmpeg_bin/FFmpeg-COPYING.LGPLv2.1.txt"
    cp "$lame_src/COPYING" "$ffmpeg_bin/LAME-COPYING.txt"
    echo "FFmpeg $ffmpeg_version, LAME $lame_version (Debian's sources)" > "$ffmpeg_bin/VERSION.txt"
    rm -rf "$work/src"
    touch "$ffmpeg_bin/.built"
}

# The version of Debian's source package NAME, as its .dsc names it.
source_version() {
    local found
    found=$(apt-get "${apt_options[@]}" source --print-uris "$1" 2>/dev/null | grep -o "${1}_[^ ']*\.dsc" | head -n 1)
    found=${found#"${1}"_}
    found=${found%.dsc}
    found=${found//%2b/+}
    found=${found//%3a/:}
    [ -n "$found" ] || { echo "windows: no source of $1 in the release's archive" >&2; return 1; }
    echo "$found"
}
