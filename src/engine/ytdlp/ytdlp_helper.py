# Runs yt-dlp's own command line in this process, once per line of standard
# input (a JSON array of arguments), so that a job's inspection and its
# download share one Python start-up and one loaded engine. Its argument is
# the yt-dlp script that would otherwise run: it is loaded first, without
# running its main, so that "yt_dlp" is the module that script would use. After each run it
# writes "telechargeur-step-end-TOKEN CODE" on standard output and standard
# error; CODE is the exit status the command line would have had. At end of
# input it exits. Before each item of a playlist it writes
# "telechargeur-item-TOKEN K" on standard error. TOKEN is what the program
# drew for its run and hands over in TELECHARGEUR_MARK_TOKEN: yt-dlp prints
# a page's text (an item's id) raw on both streams, and no page can know it. Its first line is "telechargeur-helper-version VERSION", the version
# of the yt_dlp it loaded, so that nobody need start yt-dlp to ask it; it
# prints "telechargeur-helper-unavailable" and exits 3 instead when the
# yt_dlp module cannot be imported. With "--check" after the script, it
# runs no job: it loads YouTube's extractor as a job would, says
# "telechargeur-helper-check ok" and exits, or says what failed, the last
# line of the traceback, after "telechargeur-helper-check-failed", and
# exits 4: a release is tried that way before it is put in use.
import importlib
import json
import os
import runpy
import select
import shutil
import signal
import subprocess
import sys
import threading
import traceback

# Taken out of the environment, so that nothing yt-dlp starts sees it.
TOKEN = os.environ.pop('TELECHARGEUR_MARK_TOKEN', '')
MARK = f'telechargeur-step-end-{TOKEN}'


def end_children_with_us():
    """Has the programs yt-dlp starts (FFmpeg) killed when this process
    dies, as the program has this one: FFmpeg ignores the broken pipe that
    its parent's death leaves, and would otherwise finish its conversion."""
    if not sys.platform.startswith('linux'):
        return
    try:
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
    except (ImportError, OSError):
        return
    parent = os.getpid()

    def die_with_parent():  # in the child, between fork and exec
        libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
        if os.getppid() != parent:
            os._exit(127)

    original = subprocess.Popen.__init__

    def __init__(self, *args, **kwargs):
        if kwargs.get('preexec_fn') is None:
            kwargs['preexec_fn'] = die_with_parent
        original(self, *args, **kwargs)

    subprocess.Popen.__init__ = __init__


def run(argv):
    import yt_dlp
    try:
        yt_dlp.main(argv)
    except SystemExit as end:
        if end.code is None:
            return 0
        if isinstance(end.code, int):
            return end.code
        sys.stderr.write(f'{end.code}\n')  # what the interpreter would print
        return 1
    except Exception:  # as the command line, which would end with a traceback
        traceback.print_exc()
        return 1
    return 0


# YouTube's words when it rate-limits the connection (2025 and later).
RATE_LIMIT_SIGNS = (
    "This content isn't available, try again later",
    'This content isn\u2019t available, try again later',
    'rate-limited by YouTube',
    'requiring a captcha challenge',
    'HTTP Error 429',
)


def stop_at_rate_limit():
    """Ends the run at once when YouTube rate-limits the connection, as a
    cancelled download ends it: every further request would only extend the
    block. yt-dlp itself would go on to the playlist's next item."""
    try:
        from yt_dlp import YoutubeDL  # the class
        from yt_dlp.utils import DownloadCancelled
    except ImportError:
        return

    class RateLimited(DownloadCancelled):
        msg = 'YouTube rate-limits this connection: the remaining items are left'

    original = YoutubeDL.report_error

    def report_error(self, message, *args, **kwargs):
        original(self, message, *args, **kwargs)
        if any(sign in str(message) for sign in RATE_LIMIT_SIGNS):
            raise RateLimited()

    YoutubeDL.report_error = report_error


ITEM_MARK = f'telechargeur-item-{TOKEN}'
ITEM_LINE = '[download] Downloading item '


def tell_items_with_errors():
    """yt-dlp says on standard output which item of a playlist begins, and
    its errors on standard error: read from two pipes, an error may be read
    after the next item's line, and told of the wrong item. Each item is
    said on standard error too, before anything it writes there."""
    try:
        from yt_dlp import YoutubeDL  # the class
    except ImportError:
        return
    original = YoutubeDL.to_screen

    def to_screen(self, message, *args, **kwargs):
        text = str(message)
        if text.startswith(ITEM_LINE):
            number = text[len(ITEM_LINE):].split(' ', 1)[0]
            sys.stderr.write(f'{ITEM_MARK} {number}\n')
            sys.stderr.flush()
        return original(self, message, *args, **kwargs)

    YoutubeDL.to_screen = to_screen


MP4_SOUNDS = ('mp4a', 'aac', 'mp3')


def sound_made_aac():
    """An MP4's sound plays everywhere as AAC or MP3. The program has it
    made AAC for an item that offers neither, which it knows of a single
    item before the job; a playlist's items are only known as each is
    merged: there, a sound of another codec (Opus, Vorbis) is made AAC, the
    picture copied as it is."""
    try:
        from yt_dlp.postprocessor.ffmpeg import FFmpegMergerPP
    except ImportError:
        return
    original = FFmpegMergerPP.run

    def run(self, info):
        sounds = [fmt.get('acodec') or '' for fmt in info.get('requested_formats') or ()
                  if fmt.get('acodec') != 'none']
        if info.get('ext') != 'mp4' or not sounds or any(sound.startswith(MP4_SOUNDS) for sound in sounds):
            return original(self, info)
        merge = self.run_ffmpeg_multiple_files

        def with_aac(input_paths, out_path, opts, **kwargs):
            return merge(input_paths, out_path, opts + ['-c:a', 'aac', '-b:a', '192k'], **kwargs)

        self.run_ffmpeg_multiple_files = with_aac
        try:
            return original(self, info)
        finally:
            del self.run_ffmpeg_multiple_files

    FFmpegMergerPP.run = run

    # A single file of another container, remuxed into MP4: the same rule.
    try:
        from yt_dlp.postprocessor.ffmpeg import FFmpegVideoRemuxerPP
    except ImportError:
        return
    original_remux = FFmpegVideoRemuxerPP.run
    copied = FFmpegVideoRemuxerPP._options

    def remux(self, info):
        # An MP4 already (every merge's): nothing is remuxed, FFmpeg not asked.
        if info.get('ext') == 'mp4':
            return original_remux(self, info)
        sound = info.get('acodec') or ''
        if not sound and info.get('filepath'):
            try:  # a linked file says nothing of its codecs: FFmpeg is asked
                sound = self.get_audio_codec(info['filepath']) or ''
            except Exception:
                sound = ''
        if sound in ('', 'none') or sound.startswith(MP4_SOUNDS):
            return original_remux(self, info)

        def options(target_ext):
            extra = ['-c:a', 'aac', '-b:a', '192k'] if target_ext == 'mp4' else []
            return [*copied(target_ext), *extra]

        self._options = options
        try:
            return original_remux(self, info)
        finally:
            del self._options

    FFmpegVideoRemuxerPP.run = remux


def ask_ffmpeg_ahead():
    """yt-dlp asks ffmpeg and ffprobe their versions (some 0.35 s) the first
    time a conversion or a merge needs them, and keeps the answer for the
    process: asked while the helper waits, a job does not wait for it. Only
    when both are there, so that one installed meanwhile is found. Both die
    with this process, as every child of it does."""
    if not (shutil.which('ffmpeg') and shutil.which('ffprobe')):
        return
    try:
        from yt_dlp.postprocessor.ffmpeg import FFmpegPostProcessor
        FFmpegPostProcessor.get_versions()
    except Exception:
        pass  # the job's own run finds out again


def warm_up():
    """yt-dlp's first run in a process pays for what later runs reuse: the
    URL pattern of each extractor it tries, compiled as the URL is matched
    (some 0.4 s for a URL that only the last ones take), and YouTube's own
    extractor, loaded at its first use. Done here a slice at a time, with a
    pause point between slices."""
    from yt_dlp.extractor import gen_extractor_classes
    for index, extractor in enumerate(gen_extractor_classes()):
        if index % 50 == 0:
            yield
        try:
            extractor.suitable('')
        except Exception:
            pass  # matched again, and told, when a job asks
    yield
    importlib.import_module('yt_dlp.extractor.youtube')


def give_back_freed_memory():
    """Compiling the URL patterns, and a run, leave some 8 MB freed in the
    C heap that glibc keeps for later: handed back while the helper waits,
    at the cost of a couple of milliseconds. Elsewhere than glibc, nothing."""
    try:
        import ctypes
        ctypes.CDLL(None).malloc_trim(0)
    except (ImportError, OSError, AttributeError):
        pass


def warm_up_while_waiting():
    """Warms up until the first request comes, and not a slice longer:
    the request then runs at once, on what is ready."""
    try:
        for _ in warm_up():
            if select.select([sys.stdin], [], [], 0)[0]:
                return
    except Exception:
        pass  # what failed here is done again, and told, by the job's run
    give_back_freed_memory()


def check():
    """What a job needs of a release before its first page: YouTube's
    extractor, loaded and made, and the list it is matched in."""
    try:
        from yt_dlp.extractor import gen_extractor_classes, get_info_extractor
        get_info_extractor('Youtube')()
        if not any(extractor.ie_key() == 'Youtube' for extractor in gen_extractor_classes()):
            raise LookupError("YouTube's extractor is not in the list")
    except Exception as failure:
        line = traceback.format_exception_only(type(failure), failure)[-1].strip()
        print(f'telechargeur-helper-check-failed {line}', flush=True)
        return 4
    print('telechargeur-helper-check ok', flush=True)
    return 0


def main():
    end_children_with_us()
    checking = sys.argv[2:] == ['--check']
    try:
        if len(sys.argv) > 1:
            runpy.run_path(sys.argv[1], run_name='__telechargeur_helper__')
        import yt_dlp  # the slow part, done before any job comes
        from yt_dlp.version import __version__
    except Exception as failure:
        print('telechargeur-helper-unavailable', flush=True)
        if checking:
            line = traceback.format_exception_only(type(failure), failure)[-1].strip()
            print(f'telechargeur-helper-check-failed {line}', flush=True)
        return 3
    print(f'telechargeur-helper-version {__version__}', flush=True)
    if checking:
        return check()
    stop_at_rate_limit()
    tell_items_with_errors()
    sound_made_aac()
    # Beside the wait for the first request, never in its way.
    threading.Thread(target=ask_ffmpeg_ahead, daemon=True).start()
    warm_up_while_waiting()
    try:
        for line in sys.stdin:
            if not line.strip():
                continue
            code = run(json.loads(line))
            for stream in (sys.stdout, sys.stderr):
                stream.write(f'\n{MARK} {code}\n')
                stream.flush()
            give_back_freed_memory()
    except KeyboardInterrupt:
        return 130
    return 0


if __name__ == '__main__':
    sys.exit(main())
