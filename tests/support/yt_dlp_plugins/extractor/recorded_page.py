# A yt-dlp extractor for the tests only: a page on the loopback server whose
# info record was written ahead, in the shape of YouTube's, is returned as it
# is, so format sorting, selection, downloads and merges all run as they do
# on a real YouTube page.
from yt_dlp.extractor.common import InfoExtractor
from yt_dlp.utils import ExtractorError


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
