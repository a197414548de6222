// URLs that point back at this server. Plain functions: the page's own
// address is an argument that defaults to the page's location.

// The server writes its own URLs with its LAN address. The page may be open
// as localhost, and the server refuses API calls from another origin, so
// every URL that points back at the server is made relative.
export function localUrl(url, page = location) {
  if (!url) return '';
  try {
    const u = new URL(url, page.href);
    const own = /^\/(stream|thumbnails|api)\//.test(u.pathname) && (u.host === page.host || u.port === page.port || isPrivateHost(u.hostname));
    return own ? u.pathname + u.search : u.href;
  } catch {
    return '';
  }
}

function isPrivateHost(host) {
  return host === 'localhost' || /^(127\.|10\.|192\.168\.|172\.(1[6-9]|2\d|3[01])\.)/.test(host);
}
