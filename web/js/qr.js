// QR codes drawn as inline SVG by the bundled encoder: nothing is fetched
// from elsewhere.
import qrcode from '../vendor/qrcode-generator/qrcode.mjs';

// Dark modules on a white quiet zone, so phone cameras read it on the dark
// page. `label` names the image for assistive technology (by default the
// text it holds).
export function qrSvg(text, label = `Código QR para ${text}`) {
  const qr = qrcode(0, 'M');
  qr.addData(text);
  qr.make();
  const n = qr.getModuleCount();
  const margin = 4;
  const size = n + margin * 2;
  let d = '';
  for (let r = 0; r < n; r++) {
    for (let c = 0; c < n; c++) {
      if (qr.isDark(r, c)) d += `M${c + margin} ${r + margin}h1v1h-1z`;
    }
  }
  const safe = String(label).replace(/[&<>"]/g, (ch) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[ch]);
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${size} ${size}" shape-rendering="crispEdges" role="img" aria-label="${safe}"><rect width="${size}" height="${size}" fill="#fff"/><path d="${d}" fill="#0b0d12"/></svg>`;
}
