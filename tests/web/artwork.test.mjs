// Where the dashboard's pictures and streams point (web/js/urls.js and
// web/js/artwork.js), for a page given as an argument instead of a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { localUrl } from '../../web/js/urls.js';
import { posterCandidates, thumbnailUrl, photoThumbnailUrl } from '../../web/js/artwork.js';

const page = new URL('http://localhost:8080/#/biblioteca');

test('URLs of this server become relative to the page; others stay as they are', () => {
  const cases = [
    // The server writes its LAN address; the page may be open as localhost.
    ['http://192.168.0.10:8080/stream/abc', '/stream/abc'],
    ['http://10.1.2.3:9000/thumbnails/abc.jpg?v=2', '/thumbnails/abc.jpg?v=2'],
    ['http://172.20.0.5/api/media', '/api/media'],
    ['http://localhost:8080/api/status', '/api/status'],
    ['/stream/subtitles/abc?file=00', '/stream/subtitles/abc?file=00'],
    // Another machine on the same port is still this server seen from outside.
    ['http://tovira.example:8080/stream/abc', '/stream/abc'],
    // Only the server's own routes: anything else keeps its address.
    ['http://192.168.0.10:8080/index.html', 'http://192.168.0.10:8080/index.html'],
    ['https://image.tmdb.org/t/p/w500/poster.jpg', 'https://image.tmdb.org/t/p/w500/poster.jpg'],
    ['http://172.32.0.5/api/media', 'http://172.32.0.5/api/media'],
    ['http://8.8.8.8/stream/abc', 'http://8.8.8.8/stream/abc'],
    ['', ''],
    [undefined, ''],
    ['http://[bad', ''],
  ];
  for (const [url, want] of cases) assert.equal(localUrl(url, page), want, `localUrl(${JSON.stringify(url)})`);
});

test('a thumbnail URL escapes the id and names the backdrop', () => {
  assert.equal(thumbnailUrl('0123abcd'), '/thumbnails/0123abcd.jpg');
  assert.equal(thumbnailUrl('0123abcd', true), '/thumbnails/0123abcd_backdrop.jpg');
  assert.equal(thumbnailUrl('a/b c'), '/thumbnails/a%2Fb%20c.jpg');
});

test('posters come from the item first, then from the server\'s own thumbnail of a video', () => {
  const tmdb = 'https://image.tmdb.org/t/p/w500/p.jpg';
  const backdrop = 'https://image.tmdb.org/t/p/w1280/b.jpg';
  const cases = [
    ['movie with a poster', { id: 'm1', type: 'movie', poster_url: tmdb, backdrop_url: backdrop }, false, [tmdb, '/thumbnails/m1.jpg']],
    ['movie, wide', { id: 'm1', type: 'movie', poster_url: tmdb, backdrop_url: backdrop }, true, [backdrop, '/thumbnails/m1_backdrop.jpg']],
    ['wide without a backdrop', { id: 'm1', type: 'movie', poster_url: tmdb }, true, [tmdb, '/thumbnails/m1_backdrop.jpg']],
    ['poster without a poster', { id: 'm1', type: 'movie', backdrop_url: backdrop }, false, [backdrop, '/thumbnails/m1.jpg']],
    ['episode with nothing', { id: 'e1', type: 'series' }, false, ['/thumbnails/e1.jpg']],
    // The server may already point at its own thumbnail: listed once.
    ['own thumbnail as poster', { id: 'e1', type: 'series', poster_url: 'http://192.168.0.10:8080/thumbnails/e1.jpg' }, false, ['/thumbnails/e1.jpg']],
    ['photo', { id: 'p1', type: 'photo', stream_url: 'http://192.168.0.10:8080/stream/p1', poster_url: tmdb }, false, ['/stream/p1']],
    ['music without a cover', { id: 's1', type: 'music' }, false, []],
    ['music with a cover', { id: 's1', type: 'music', poster_url: tmdb }, false, [tmdb]],
    // A stock picture is no cover: the placeholder shows instead.
    ['music with a stock picture', { id: 's1', type: 'music', poster_url: 'https://images.unsplash.com/photo-1?w=500', backdrop_url: 'https://images.unsplash.com/photo-2' }, false, []],
  ];
  for (const [what, item, wide, want] of cases) assert.deepEqual(posterCandidates(item, wide, page), want, what);
});

test('a photo shows the server\'s small thumbnail where it makes them, and itself after that or without', () => {
  const photo = { id: 'p1', type: 'photo', stream_url: 'http://192.168.0.10:8080/stream/p1' };
  assert.deepEqual(posterCandidates(photo, false, page, { photoThumbs: true }), ['/thumbnails/photo/p1.jpg', '/stream/p1']);
  assert.deepEqual(posterCandidates(photo, true, page, { photoThumbs: true }), ['/thumbnails/photo/p1.jpg', '/stream/p1']);
  assert.deepEqual(posterCandidates(photo, false, page, { photoThumbs: false }), ['/stream/p1']);
  assert.equal(photoThumbnailUrl('a b'), '/thumbnails/photo/a%20b.jpg');
});
