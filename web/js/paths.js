// Folder paths as the server writes them: Windows paths (D:\Filmes,
// \\nas\share) on the PC, plain POSIX paths elsewhere. Plain functions, so
// node tests them as they are.

const isWindows = (p) => /^[a-zA-Z]:/.test(p) || p.startsWith('\\\\');

// One spelling of a path: forward slashes, no trailing slash except at a
// root, and no letter case on Windows, whose file names ignore it.
export function normalizePath(path) {
  let p = String(path || '').trim();
  if (!p) return '';
  const win = isWindows(p);
  p = p.replace(/\\/g, '/');
  if (win && /^[a-zA-Z]:$/.test(p)) p += '/';
  while (p.length > 1 && p.endsWith('/') && !/^[a-zA-Z]:\/$/.test(p) && p !== '//') p = p.slice(0, -1);
  return win ? p.toLowerCase() : p;
}

// True when `path` is `folder` or lies below it.
export function isInside(path, folder) {
  const p = normalizePath(path);
  const f = normalizePath(folder);
  if (!p || !f) return false;
  if (p === f) return true;
  return p.startsWith(f.endsWith('/') ? f : `${f}/`);
}

// The library folder that already holds `path` (the same one, or one it
// lies inside), or ''.
export function coveringFolder(path, folders) {
  return (folders || []).find((f) => isInside(path, f)) || '';
}

// The folder that holds a file, in the file path's own spelling.
export function parentFolder(path) {
  const p = String(path || '');
  const cut = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
  if (cut < 0) return '';
  const parent = p.slice(0, cut);
  if (/^[a-zA-Z]:$/.test(parent)) return `${parent}${p[cut]}`;
  return parent || p[cut];
}
