# A yt-dlp extractor for the tests only: a page on the loopback server whose
# info record was written ahead, in the shape of YouTube's, is returned as it
# is, so format sorting, selection, downloads and merges all run as they do
# on a real YouTube page.
from yt_dlp.extractor.common import InfoExtractor


class RecordedPageIE(InfoExtractor):
    _VALID_URL = r'http://127\.0\.0\.1:(?P<port>\d+)/watch\?(?:[^#]*&)?v=(?P<id>[^&#]+)'

    def _real_extract(self, url):
        port, video_id = self._match_valid_url(url).group('port', 'id')
        return self._download_json(f'http://127.0.0.1:{port}/records/{video_id}.json', video_id)
