// How a media element plays one library item: straight from the file when
// the browser can decode it, else through the server's live transcoding,
// which has no byte ranges. A transcoded stream starts at an offset, so its
// element time runs from 0 and a seek asks for a new stream.
import { localUrl } from './urls.js';

// Video codecs a browser can be expected to decode from the original file.
const browserVideo = new Set(['h264', 'avc', 'avc1', 'vp8', 'vp9', 'av1', 'theora']);
const browserAudio = new Set(['aac', 'mp3', 'opus', 'vorbis', 'flac', 'pcm_s16le', 'pcm_s24le', 'pcm_f32le', 'alac']);

// True when the element says it may play the item's type and the probed
// codecs (when known) are ones browsers decode.
export function canPlayDirect(el, item) {
  const verdict = item.mime_type ? el.canPlayType(item.mime_type) : '';
  if (verdict !== 'probably' && verdict !== 'maybe') return false;
  if (item.type !== 'music' && item.video_codec && !browserVideo.has(item.video_codec.toLowerCase())) return false;
  const first = (item.audio_tracks || [])[0];
  if (first && first.codec && !browserAudio.has(first.codec.toLowerCase())) return false;
  return true;
}

export function transcodeUrl(id, start, audio) {
  const s = new URLSearchParams();
  if (start > 0) s.set('start', start.toFixed(3));
  s.set('audio', String(audio || 0));
  return `/stream/transcode/${encodeURIComponent(id)}?${s}`;
}

// The total length a transcoded stream announces. Reads only the headers
// of the media request and drops the body at once.
export async function transcodeDuration(id, audio) {
  const ctrl = new AbortController();
  try {
    const res = await fetch(transcodeUrl(id, 0, audio), { signal: ctrl.signal });
    const v = Number(res.headers.get('X-Content-Duration'));
    return Number.isFinite(v) && v > 0 ? v : 0;
  } catch {
    return 0;
  } finally {
    ctrl.abort();
  }
}

export class StreamSource {
  // `onCues` receives the cues of the chosen subtitle that show now, each
  // time they change; the page draws them. The browser itself draws none:
  // its own drawing sits under the page's controls, and keeps a line of a
  // track already removed on screen.
  constructor(el, { onCues = null } = {}) {
    this.el = el;
    this.item = null;
    this.mode = 'direct';
    this.offset = 0;
    this.total = 0;
    this.audio = 0;
    this.keepConverted = false; // the person chose the converted mode
    this.subtitle = ''; // id of the shown subtitle, '' for none
    this.subtitleLanguage = ''; // language of the last one chosen, for the next item
    this.onCues = onCues;
    this.cueTrack = null;
    // Chromium turns subtitles on by itself once a person has shown one;
    // only the choice made here counts.
    const enforce = () => this.applySubtitle();
    el.textTracks.addEventListener('change', enforce);
    el.textTracks.addEventListener('addtrack', enforce);
  }

  // Starts the item; `forceTranscode` skips the direct-play check.
  async load(item, { start = 0, audio = 0, forceTranscode = false } = {}) {
    this.item = item;
    this.audio = audio;
    this.keepConverted = forceTranscode;
    const direct = !forceTranscode && audio === 0 && canPlayDirect(this.el, item);
    this.mode = direct ? 'direct' : 'transcode';
    this.total = item.duration || 0;
    if (!direct && !this.total) this.total = await transcodeDuration(item.id, audio);
    this.setSource(start);
  }

  setSource(start) {
    const el = this.el;
    if (this.mode === 'direct') {
      this.offset = 0;
      if (el.getAttribute('src') !== localUrl(this.item.stream_url)) el.src = localUrl(this.item.stream_url);
      if (start > 0) {
        const seek = () => { el.currentTime = start; };
        if (el.readyState >= 1) seek();
        else el.addEventListener('loadedmetadata', seek, { once: true });
      }
    } else {
      this.offset = Math.max(0, start);
      el.src = transcodeUrl(this.item.id, this.offset, this.audio);
    }
    this.syncTracks();
  }

  // <track> elements for the item's subtitles, shifted by the stream's
  // start offset so they line up with a transcoded stream.
  syncTracks() {
    const el = this.el;
    if (el.tagName !== 'VIDEO') return;
    this.followCues(null);
    for (const t of [...el.querySelectorAll('track')]) t.remove();
    const subs = (this.item && this.item.subtitles) || [];
    subs.forEach((s, i) => {
      let src = localUrl(s.url);
      if (!src) return;
      if (this.offset > 0) src += `${src.includes('?') ? '&' : '?'}start=${this.offset.toFixed(3)}`;
      const track = document.createElement('track');
      track.kind = 'subtitles';
      track.label = s.label || s.language || `Legenda ${i + 1}`;
      if (s.language && s.language !== 'und') track.srclang = s.language;
      track.src = src;
      track.dataset.id = s.id;
      if (s.id === this.subtitle) track.default = true;
      el.appendChild(track);
    });
    this.applySubtitle();
  }

  applySubtitle() {
    const chosen = [...this.el.querySelectorAll('track')].filter((t) => t.dataset.id === this.subtitle).map((t) => t.track);
    const wantDraw = !this.onCues && chosen.length ? 'showing' : 'hidden';
    for (const track of this.el.textTracks) {
      const want = chosen.includes(track) ? wantDraw : 'disabled';
      if (track.mode !== want) track.mode = want;
    }
    this.followCues(chosen[0] || null);
  }

  // Passes the shown cues of `track` on as they change.
  followCues(track) {
    if (!this.onCues || track === this.cueTrack) return;
    if (this.cueTrack) this.cueTrack.oncuechange = null;
    this.cueTrack = track;
    const tell = () => this.onCues(track && track.activeCues ? [...track.activeCues] : []);
    if (track) track.oncuechange = tell;
    tell();
  }

  setSubtitle(id) {
    this.subtitle = id || '';
    const sub = ((this.item && this.item.subtitles) || []).find((s) => s.id === this.subtitle);
    this.subtitleLanguage = sub ? sub.language || '' : '';
    this.applySubtitle();
  }

  // The subtitle to show for a new item: the same one, or one in the
  // language chosen last, or none.
  pickSubtitle(item) {
    const subs = item.subtitles || [];
    if (subs.some((s) => s.id === this.subtitle)) return;
    const same = this.subtitleLanguage ? subs.find((s) => s.language === this.subtitleLanguage) : null;
    this.subtitle = same ? same.id : '';
  }

  get position() {
    return this.mode === 'direct' ? this.el.currentTime || 0 : this.offset + (this.el.currentTime || 0);
  }

  get duration() {
    if (this.mode === 'direct') {
      const d = this.el.duration;
      return Number.isFinite(d) && d > 0 ? d : this.total;
    }
    return this.total;
  }

  seek(t) {
    const max = this.duration || Infinity;
    t = Math.max(0, Math.min(t, max > 1 ? max - 0.5 : max));
    if (this.mode === 'direct') {
      this.el.currentTime = t;
      return;
    }
    const playing = !this.el.paused;
    this.setSource(t);
    if (playing) this.el.play().catch(() => {});
  }

  // Another audio track: only the server's conversion picks one; the first
  // track goes back to the original file when the browser plays it and
  // the person did not choose the converted mode.
  async setAudio(index) {
    const at = this.position;
    const playing = !this.el.paused;
    this.audio = index;
    if (this.mode === 'direct') {
      if (index === 0) return;
      this.mode = 'transcode';
      if (!this.total) this.total = this.item.duration || (await transcodeDuration(this.item.id, index));
    } else if (index === 0 && !this.keepConverted && this.canGoDirect()) {
      this.mode = 'direct';
    }
    this.setSource(at);
    if (playing) this.el.play().catch(() => {});
  }

  // From direct play to transcoding at the current position, for files the
  // browser turned out not to decode.
  async fallBack() {
    if (this.mode !== 'direct') return false;
    await this.switchMode('transcode', { chosen: false });
    return true;
  }

  // Direct play needs the first audio track and a type the browser takes.
  canGoDirect() {
    return !!this.item && this.audio === 0 && canPlayDirect(this.el, this.item);
  }

  async switchMode(mode, { chosen = true } = {}) {
    if (chosen) this.keepConverted = mode === 'transcode';
    if (mode === this.mode || (mode === 'direct' && !this.canGoDirect())) return;
    const at = this.position;
    const playing = !this.el.paused;
    this.mode = mode;
    if (mode === 'transcode' && !this.total) this.total = this.item.duration || (await transcodeDuration(this.item.id, this.audio));
    this.setSource(at);
    if (playing) this.el.play().catch(() => {});
  }

  stop() {
    const el = this.el;
    el.pause();
    for (const t of [...el.querySelectorAll('track')]) t.remove();
    this.followCues(null);
    // Dropping the source ends the request, and with it the server's FFmpeg.
    el.removeAttribute('src');
    el.load();
    this.item = null;
  }
}
