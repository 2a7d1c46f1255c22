// The contrast check over a rendered page in the real window, measured on what the window paints.
// For every text the page gives its box, its colour and its size; the window is captured as it is
// and again with every text made transparent, so both the text's own pixels and what lies behind
// them (gradients, glass, blur) are read from the screen. Each text is judged twice, and the lower
// figure counts:
//   painted  along the text, a piece about five letters wide at a time: the most contrasting of its
//            pixels against the same pixel without the text (the core of a stroke, where the glyph
//            covers the pixel whole); the weakest piece is the text's figure. Whatever makes a text
//            fainter on the screen (opacity on it or on a box around it, a colour mixed with
//            transparency, a filter) is in it.
//   colour   the text's colour (any CSS colour, resolved by the page) laid over each pixel behind
//            it, against the worst of them; this one sees texts too small or too thin to show a
//            full pixel of ink (a dash, a dot).
// The floor is 4.5:1, and 3:1 for text of 18.66 px bold / 24 px or larger.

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
  // Colours come in any form the page's styles give (rgb(), oklab(), color(), color-mix()): a
  // canvas turns each into sRGB bytes and an alpha.
  const canvas = document.createElement("canvas"); canvas.width = canvas.height = 1;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  const parse = (c) => {
    if (!c || c === "none") return null;
    ctx.clearRect(0, 0, 1, 1); ctx.fillStyle = "rgba(0, 0, 0, 0)"; ctx.fillStyle = c; ctx.fillRect(0, 0, 1, 1);
    const d = ctx.getImageData(0, 0, 1, 1).data; return [d[0], d[1], d[2], d[3] / 255];
  };
  // Table cells pinned in place with a solid background are drawn over the cells that scroll under
  // them: what they cover does not show.
  const pins = [...document.querySelectorAll("td, th")]
    .filter((c) => getComputedStyle(c).position === "sticky" && (parse(getComputedStyle(c).backgroundColor)?.[3] ?? 0) > 0.9)
    .map((c) => ({ c, b: c.getBoundingClientRect() }));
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
    for (const { c, b } of pins) {
      if (c.contains(el) || b.bottom <= r.top || b.top >= r.bottom || b.right <= r.left || b.left >= r.right) continue;
      if (b.left > r.left) r.right = Math.min(r.right, b.left);
      else if (b.right < r.right) r.left = Math.max(r.left, b.right);
      else r.right = r.left;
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
               color, size, large: size >= 24 || (size >= 18.66 && weight >= 700) });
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

/**
 * The web view may take a moment to put a changed page on the screen: answers a capture once one
 * shows the page (not the black of a window not drawn yet) and two more agree with it. A page that
 * keeps changing (a spinner) is taken as it is after a few seconds.
 */
async function steadyCapture(display, window) {
  let previous = null;
  let same = 0;
  for (let i = 0; i < 30 && same < 2; i++) {
    await new Promise((r) => setTimeout(r, 250));
    const now = capture(display, window);
    same = previous && now.equals(previous) && now.some((b) => b !== 0) ? same + 1 : 0;
    previous = now;
  }
  return previous;
}

/** The window as it is, then with every text made transparent; the texts are shown again after. */
async function textAndBackgroundCaptures(js, display, window) {
  const shown = await steadyCapture(display, window);
  await js(HIDE);
  const hidden = await steadyCapture(display, window);
  await js(SHOW);
  return { shown, hidden };
}

/**
 * Checks the page shown in `window` (from the caller's mainWindow()) on `display`; `js` runs script
 * in it. Answers { checked, lowest, failures: [{ text, ratio, needed }] }.
 */
export async function contrastReport({ js, display, window, temp, name, floor = 4.5, largeFloor = 3 }) {
  // A view that polls may lay itself out anew between reading the boxes and the capture (a line that
  // appears above shifts everything below it onto other backgrounds): such a round is taken again,
  // until the texts sit in the same boxes after the capture as before it.
  let texts, shown, hidden;
  for (let round = 0; round < 5; round++) {
    texts = await js(COLLECT);
    ({ shown, hidden } = await textAndBackgroundCaptures(js, display, window));
    const boxes = (list) => JSON.stringify(list.map((t) => t.box.map(Math.round)));
    if (boxes(await js(COLLECT)) === boxes(texts)) break;
  }
  if (process.env.VELMO_CONTRAST_PNG) {
    const file = join(temp, "contrast.rgb");
    writeFileSync(file, hidden);
    spawnSync("convert", ["-size", `${window.width}x${window.height}`, "-depth", "8", `rgb:${file}`, `${process.env.VELMO_CONTRAST_PNG}/${name.replace(/\W+/g, "-")}.png`]);
  }
  const failures = [];
  let lowest = Infinity;
  for (const t of texts) {
    const { painted, colour } = measureText(t, shown, hidden, window);
    const worst = Math.min(painted ?? Infinity, colour);
    if (!Number.isFinite(worst)) continue;
    // VELMO_CONTRAST_LOG=1 prints both figures of every text, to see where a colour stands.
    if (process.env.VELMO_CONTRAST_LOG) console.log(`      contrast ${name}: painted ${painted?.toFixed(2) ?? "-"} colour ${colour.toFixed(2)} ${t.size}px "${t.text}"`);
    lowest = Math.min(lowest, worst);
    const needed = t.large ? largeFloor : floor;
    if (worst < needed) failures.push({ text: t.text, ratio: Number(worst.toFixed(2)), needed, by: painted !== null && painted < colour ? "painted" : "colour" });
  }
  return { checked: texts.length, lowest, failures };
}

/**
 * One text's two figures (see the top of this file) from the captures with and without the texts:
 * `painted` is null where no piece of it holds ink enough to show a stroke's core.
 */
function measureText(t, shown, hidden, window) {
  const W = window.width;
  const [x0, y0, x1, y1] = [Math.max(0, Math.round(t.box[0])), Math.max(0, Math.round(t.box[1])), Math.min(W, Math.round(t.box[2])), Math.min(window.height, Math.round(t.box[3]))];
  const at = (px, x, y) => {
    const i = (y * W + x) * 3;
    return [px[i], px[i + 1], px[i + 2]];
  };
  let colour = Infinity;
  for (let y = y0; y < y1; y += 2) {
    for (let x = x0; x < x1; x += 2) {
      const bg = at(hidden, x, y);
      colour = Math.min(colour, ratio(over(t.color, bg), bg));
    }
  }
  // The text is cut into even pieces about five letters wide; a piece that shows fewer inked pixels
  // than a few strokes leave (a lone dash or dot) holds no core to read and is left out.
  const pieces = Math.max(1, Math.round((x1 - x0) / (t.size * 3)));
  const enough = Math.round(t.size * 2);
  let painted = null;
  for (let k = 0; k < pieces; k++) {
    const from = x0 + Math.floor(((x1 - x0) * k) / pieces);
    const to = x0 + Math.floor(((x1 - x0) * (k + 1)) / pieces);
    let best = 0;
    let inked = 0;
    for (let y = y0; y < y1; y++) {
      for (let x = from; x < to; x++) {
        const s = at(shown, x, y);
        const b = at(hidden, x, y);
        if (s[0] === b[0] && s[1] === b[1] && s[2] === b[2]) continue;
        inked += 1;
        best = Math.max(best, ratio(s, b));
      }
    }
    if (inked >= enough) painted = Math.min(painted ?? Infinity, best);
  }
  return { painted, colour };
}
