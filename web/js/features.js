// What this server offers beyond the routes every version has, found out
// by asking: small thumbnails of photos, and its settings (server name and
// TMDB key). Both answer 404 on servers without them, and the dashboard
// then works as before.
import { getSettings } from './api.js';
import { photoThumbnailUrl } from './artwork.js';
import { state, emit } from './state.js';

export const features = {
  photoThumbs: null, // null until asked; then true or false
  settings: undefined, // undefined until asked; null without the route
};

let photoProbe = null;

// Asks once, with the first photo of the library, whether the server makes
// photo thumbnails: a JPEG reply says it does.
export function probePhotoThumbnails(items) {
  if (features.photoThumbs !== null) return Promise.resolve(features.photoThumbs);
  const photo = items.find((i) => i.type === 'photo');
  if (!photo) return Promise.resolve(false);
  if (!photoProbe) {
    photoProbe = fetch(photoThumbnailUrl(photo.id), { cache: 'no-store' })
      .then(async (res) => {
        const ok = res.ok && (res.headers.get('Content-Type') || '').startsWith('image/');
        await res.arrayBuffer().catch(() => {});
        features.photoThumbs = ok;
        return ok;
      })
      .catch(() => {
        // No answer at all: the server may be away; ask again next time.
        photoProbe = null;
        return false;
      });
  }
  return photoProbe;
}

// The settings, or null on a server without them; read again on demand.
export async function loadSettings() {
  try {
    features.settings = await getSettings();
  } catch {
    // Unknown for now (the server may be away): nothing changes.
    return features.settings ?? null;
  }
  emit('settings', features.settings);
  return features.settings;
}

// Trailers need a TMDB key. The settings say whether one is set; a server
// without them says so in its answer to the first lookup, and from then on
// the dashboard stops offering trailers.
const noKeyFlag = 'tovira.noTmdbKey';

export function trailerOffered() {
  if (features.settings) return !!features.settings.tmdb_key_set;
  return sessionStorage.getItem(noKeyFlag) !== '1';
}

export function noTrailerKey() {
  sessionStorage.setItem(noKeyFlag, '1');
  emit('settings', features.settings);
}

export function keyChanged(settings) {
  features.settings = settings;
  if (settings && settings.tmdb_key_set) sessionStorage.removeItem(noKeyFlag);
  emit('settings', settings);
}

// A television is known when a renderer was found or a cast is running;
// only then are casting controls shown.
export const tvKnown = () => state.devices.length > 0 || !!state.casting;
