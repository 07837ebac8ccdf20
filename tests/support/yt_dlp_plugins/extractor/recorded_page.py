# A yt-dlp extractor for the tests only: a page on the loopback server whose
# info record was written ahead, in the shape of YouTube's, is returned as it
# is, so format sorting, selection, downloads and merges all run as they do
# on a real YouTube page.
from yt_dlp.extractor.common import InfoExtractor
from yt_dlp.utils import ExtractorError
from yt_dlp.version import __version__


def release_moment(version):
    """A version as a moment, as the program compares them: a build of the
    day's number after the date is its time, a release is its day's start."""
    parts = version.split('.')
    time = int(parts[3]) if len(parts) > 3 and len(parts[3]) == 6 else 0
    return (int(parts[0]), int(parts[1]), int(parts[2]), time)


class RecordedPageIE(InfoExtractor):
    _VALID_URL = r'http://127\.0\.0\.1:(?P<port>\d+)/watch\?(?:[^#]*&)?v=(?P<id>[^&#]+)'

    def _real_extract(self, url):
        port, video_id = self._match_valid_url(url).group('port', 'id')
        return self._download_json(f'http://127.0.0.1:{port}/records/{video_id}.json', video_id)


class GatedPageIE(InfoExtractor):
    """The same pages behind a sign-in wall: the record is what the server
    gives, and without the session's cookie it gives YouTube's refusal
    instead, which the extractor raises as YouTube's does."""
    IE_NAME = 'youtube:gated'
    _VALID_URL = r'http://127\.0\.0\.1:(?P<port>\d+)/gated\?(?:[^#]*&)?v=(?P<id>[^&#]+)'

    def _real_extract(self, url):
        port, video_id = self._match_valid_url(url).group('port', 'id')
        record = self._download_json(f'http://127.0.0.1:{port}/records/{video_id}.json', video_id)
        if 'refusal' in record:
            raise ExtractorError(record['refusal'], expected=True, video_id=video_id)
        return record


class ChangedPageIE(InfoExtractor):
    """A page after YouTube changed: only an engine at least as new as the
    version `since` reads its media; an older one finds nothing but its
    storyboard images, in YouTube's extractor's words. The title says which
    engine read it, from the release's own code."""
    IE_NAME = 'youtube:changed'
    _VALID_URL = r'http://127\.0\.0\.1:(?P<port>\d+)/changed\?v=(?P<id>[^&#]+)&since=(?P<since>[0-9.]+)'

    def _real_extract(self, url):
        port, video_id, since = self._match_valid_url(url).group('port', 'id', 'since')
        if release_moment(__version__) < release_moment(since):
            raise ExtractorError('Only images are available for download. use --list-formats to see them',
                                 expected=True, video_id=video_id)
        record = self._download_json(f'http://127.0.0.1:{port}/records/{video_id}.json', video_id)
        record['title'] = f'{record["title"]} (yt-dlp {__version__})'
        return record


class ListingIE(InfoExtractor):
    """A playlist laid out as YouTube's: a listing of ids and titles, each
    item's own page read only when the item is downloaded."""
    IE_NAME = 'youtube:listing'
    _VALID_URL = r'http://127\.0\.0\.1:(?P<port>\d+)/playlist\?(?:[^#]*&)?list=(?P<id>[^&#]+)'

    def _real_extract(self, url):
        port, list_id = self._match_valid_url(url).group('port', 'id')
        listing = self._download_json(f'http://127.0.0.1:{port}/listings/{list_id}.json', list_id)
        entries = [
            self.url_result(f'http://127.0.0.1:{port}/{entry["page"]}?v={entry["id"]}', ie=entry['ie'],
                            video_id=entry['id'], video_title=entry['title'])
            for entry in listing['entries']]
        return self.playlist_result(entries, list_id, listing['title'])
