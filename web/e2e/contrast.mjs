// The contrast check over a rendered page in the real window. For every element that draws text of
// its own, the page gives its box, its computed colour and its size; then every text is made
// transparent and the window is captured, so what lies behind each text (gradients, glass, blur)
// is read from the real pixels. The text's colour is laid over each background pixel (for a colour
// with alpha) and the contrast is taken against the brightest and darkest background pixel of its
// box. The floor is 4.5:1, and 3:1 for text of 18.66 px bold / 24 px or larger.

import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";

const lum = ([r, g, b]) => {
  const c = (v) => {
    const s = v / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * c(r) + 0.7152 * c(g) + 0.0722 * c(b);
};
export const ratio = (a, b) => {
  const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
};
const over = ([r, g, b, a], bg) => [r * a + bg[0] * (1 - a), g * a + bg[1] * (1 - a), b * a + bg[2] * (1 - a)];

/** Every text-drawing element of the page: its text, box, colour [r, g, b, a] and whether it is large. */
const COLLECT = `
  const out = [];
  const parse = (c) => { const m = c.match(/rgba?\\(([^)]+)\\)/); if (!m) return null; const p = m[1].split(/[ ,\\/]+/).filter(Boolean).map(Number); return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1]; };
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const seen = new Set();
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!n.textContent.trim()) continue;
    const el = n.parentElement;
    if (!el || seen.has(el)) continue;
    seen.add(el);
    const cs = getComputedStyle(el);
    if (cs.visibility === "hidden" || Number(cs.opacity) === 0) continue;
    let op = 1;
    for (let a = el; a; a = a.parentElement) op *= Number(getComputedStyle(a).opacity);
    if (op < 0.05) continue;
    const range = document.createRange(); range.selectNodeContents(n);
    const t = range.getBoundingClientRect();
    // Only the part in sight counts: what a scrolling box clips (and its scrollbar covers) does not.
    const r = { left: t.left, top: t.top, right: t.right, bottom: t.bottom };
    for (let a = el; a && a !== document.body && a !== document.documentElement; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === "visible" && s.overflowY === "visible") continue;
      const b = a.getBoundingClientRect();
      r.left = Math.max(r.left, b.left + a.clientLeft); r.top = Math.max(r.top, b.top + a.clientTop);
      r.right = Math.min(r.right, b.left + a.clientLeft + a.clientWidth); r.bottom = Math.min(r.bottom, b.top + a.clientTop + a.clientHeight);
    }
    r.width = r.right - r.left; r.height = r.bottom - r.top;
    if (r.width < 1 || r.height < 1 || r.right < 0 || r.bottom < 0 || r.left > innerWidth || r.top > innerHeight) continue;
    // SVG text is drawn with its fill, not its colour.
    const color = parse(el instanceof SVGElement ? cs.fill : cs.color); if (!color) continue;
    // A disabled control and a decoration hidden from assistive technology are exempt.
    if (el.closest("button:disabled, input:disabled, [aria-disabled=true], [aria-hidden=true]")) continue;
    color[3] *= op;
    const size = parseFloat(cs.fontSize), weight = Number(cs.fontWeight) || 400;
    out.push({ text: n.textContent.trim().slice(0, 60), box: [Math.max(0, r.left), Math.max(0, r.top), Math.min(innerWidth, r.right), Math.min(innerHeight, r.bottom)],
               color, large: size >= 24 || (size >= 18.66 && weight >= 700) });
  }
  return out;`;

/** The window's pixels as RGB bytes, cut from the root window (a capture of the window itself reads its transparent visual as black). */
function capture(display, window) {
  const r = spawnSync("import", ["-display", display, "-window", "root", "-crop", `${window.width}x${window.height}+${window.x}+${window.y}`, "+repage", "-depth", "8", "rgb:-"], { maxBuffer: 64 << 20 });
  if (r.status !== 0) throw new Error(`import failed: ${r.stderr}`);
  return r.stdout;
}

const HIDE = `const s = document.createElement("style"); s.id = "velmo-contrast-hide";
  s.textContent = "*, *::placeholder { color: transparent !important; -webkit-text-fill-color: transparent !important; text-shadow: none !important; caret-color: transparent !important; text-decoration-color: transparent !important; transition: none !important; } svg text, svg tspan { fill: transparent !important; stroke: transparent !important; }";
  document.head.appendChild(s); return true;`;
// Texts fade back in with their own transitions once shown again; a check that follows at once would
// read their colours half way.
const SHOW = `document.getElementById("velmo-contrast-hide")?.remove();
  await Promise.all(document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => null)));
  return true;`;

/** The window with every text made transparent, once the screen shows it; the texts are shown again after. */
async function hiddenTextCapture(js, display, window) {
  await js(HIDE);
  // The web view may take a moment to put a changed page on the screen: wait until a capture shows
  // the page (not the black of a window not drawn yet) and two captures agree.
  let previous = null;
  let same = 0;
  for (let i = 0; i < 30 && same < 2; i++) {
    await new Promise((r) => setTimeout(r, 250));
    const now = capture(display, window);
    same = previous && now.equals(previous) && now.some((b) => b !== 0) ? same + 1 : 0;
    previous = now;
  }
  const px = capture(display, window);
  await js(SHOW);
  return px;
}

/**
 * Checks the page shown in `window` (from the caller's mainWindow()) on `display`; `js` runs script
 * in it. Answers { checked, lowest, failures: [{ text, ratio, needed }] }.
 */
export async function contrastReport({ js, display, window, temp, name, floor = 4.5, largeFloor = 3 }) {
  // A view that polls may lay itself out anew between reading the boxes and the capture (a line that
  // appears above shifts everything below it onto other backgrounds): such a round is taken again,
  // until the texts sit in the same boxes after the capture as before it.
  let texts, px;
  for (let round = 0; round < 5; round++) {
    texts = await js(COLLECT);
    px = await hiddenTextCapture(js, display, window);
    const boxes = (list) => JSON.stringify(list.map((t) => t.box.map(Math.round)));
    if (boxes(await js(COLLECT)) === boxes(texts)) break;
  }
  if (process.env.VELMO_CONTRAST_PNG) {
    const file = join(temp, "contrast.rgb");
    writeFileSync(file, px);
    spawnSync("convert", ["-size", `${window.width}x${window.height}`, "-depth", "8", `rgb:${file}`, `${process.env.VELMO_CONTRAST_PNG}/${name.replace(/\W+/g, "-")}.png`]);
  }
  const W = window.width;
  const at = (x, y) => {
    const i = (y * W + x) * 3;
    return [px[i], px[i + 1], px[i + 2]];
  };
  const failures = [];
  let lowest = Infinity;
  for (const t of texts) {
    const [x0, y0, x1, y1] = t.box.map(Math.round);
    let worst = Infinity;
    for (let y = y0; y < y1; y += 2) {
      for (let x = x0; x < x1; x += 2) {
        if (x >= W || y >= window.height) continue;
        const bg = at(x, y);
        worst = Math.min(worst, ratio(over(t.color, bg), bg));
      }
    }
    if (!Number.isFinite(worst)) continue;
    lowest = Math.min(lowest, worst);
    const needed = t.large ? largeFloor : floor;
    if (worst < needed) failures.push({ text: t.text, ratio: Number(worst.toFixed(2)), needed });
  }
  return { checked: texts.length, lowest, failures };
}
