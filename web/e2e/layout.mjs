// What a screen shows out of reach or badly placed, measured in the rendered page. The screen is the
// part of the page under `root` (a selector), scrolled by its nearest scrolling box (the view area).
// Answers lists of findings, each a short text naming what is wrong:
//   unreachable  a button, input or link that scrolling cannot bring into sight, or that stays covered
//   outside      a box (a rounded element with a fill or a border: card, badge, button, bar) or a
//                text that reaches past the box it sits in, or past the window's sides
//   overlap      two texts drawn over each other
//   cut          a text cut off by a box that does not scroll (an ellipsis is a cut on purpose, except
//                in a figure: a value that reads "0.00 …" is a wrong value)
//   broken       a text broken after every word: three words or more, or a heading or a button of
//                two (squeezed into a box too narrow for any of its lines)
//   sideways     a box that scrolls sideways where nothing may (`sidewaysAllowed` false); where one
//                may, it must fit in the height of the view, so that its scrollbar is in sight while
//                its rows are
// The scroll positions are restored before the answer.

/** The in-page script; `ROOT` and `NO_SIDEWAYS` are replaced by the caller. */
const SCRIPT = `
  const root = document.querySelector(ROOT);
  if (!root) throw new Error("no " + ROOT);
  const W = innerWidth, H = innerHeight;
  const out = { unreachable: [], outside: [], overlap: [], cut: [], broken: [], sideways: [] };
  const css = (e) => getComputedStyle(e);
  const shown = (e) => {
    for (let a = e; a; a = a.parentElement) {
      const s = css(a);
      if (s.display === "none" || s.visibility === "hidden" || Number(s.opacity) === 0) return false;
    }
    return true;
  };
  const scrolls = (s) => /auto|scroll/.test(s.overflowX) || /auto|scroll/.test(s.overflowY);
  const clips = (s) => s.overflowX !== "visible" || s.overflowY !== "visible";
  const transparent = (c) => c === "transparent" || /rgba\\([^)]*,\\s*0\\)$/.test(c);
  const isBox = (e) => {
    const s = css(e);
    if (parseFloat(s.borderTopLeftRadius) < 6 && parseFloat(s.borderBottomLeftRadius) < 6) return false;
    return !transparent(s.backgroundColor) || s.backgroundImage !== "none" || parseFloat(s.borderTopWidth) > 0;
  };
  const name = (e) => ((e.getAttribute && (e.getAttribute("aria-label") || e.getAttribute("title"))) || e.innerText || e.textContent || e.tagName || "").trim().split("\\n")[0].slice(0, 40);
  const box = (r) => ({ l: r.left, t: r.top, r: r.right, b: r.bottom });
  const cut = (a, q) => ({ l: Math.max(a.l, q.l), t: Math.max(a.t, q.t), r: Math.min(a.r, q.r), b: Math.min(a.b, q.b) });
  const empty = (a) => a.r - a.l < 0.5 || a.b - a.t < 0.5;
  const within = (a, q, slack = 1.5) => a.l >= q.l - slack && a.r <= q.r + slack && a.t >= q.t - slack && a.b <= q.b + slack;
  const px = (a) => Math.round(a.l) + "," + Math.round(a.t) + "-" + Math.round(a.r) + "," + Math.round(a.b);
  // The inner box (inside the borders) of an element that clips.
  const inner = (e) => {
    const r = e.getBoundingClientRect(), s = css(e);
    return { l: r.left + parseFloat(s.borderLeftWidth), t: r.top + parseFloat(s.borderTopWidth), r: r.right - parseFloat(s.borderRightWidth), b: r.bottom - parseFloat(s.borderBottomWidth) };
  };
  // The part of a rectangle of e (or of a text in e) left by e and the boxes around it that clip it.
  // The view area itself does not count: what lies below its fold is reached by scrolling it.
  const clipped = (e, a, alsoRoot = false) => {
    for (let p = e; p && p !== document.body; p = p.parentElement) {
      if (p === root && !alsoRoot) break;
      if (clips(css(p))) a = cut(a, inner(p));
      if (p === root) break;
    }
    return a;
  };
  // The nearest element above e that is a box or scrolls (up to the view area).
  const holder = (e) => {
    for (let p = e.parentElement; p && p !== root; p = p.parentElement) if (isBox(p) || scrolls(css(p))) return p;
    return root;
  };
  const sides = (() => { const r = inner(root); return { l: Math.max(0, r.l), r: Math.min(W, r.r) }; })();

  const saved = [...root.querySelectorAll("*"), root].filter((e) => e.scrollTop || e.scrollLeft).map((e) => [e, e.scrollTop, e.scrollLeft]);
  const all = [...root.querySelectorAll("*")].filter(shown);

  // Boxes inside the box (or the window) they sit in.
  for (const e of all) {
    if (!isBox(e)) continue;
    const r = box(e.getBoundingClientRect());
    if (empty(r)) continue;
    const h = holder(e);
    const v = clipped(e.parentElement, r);
    if (!empty(v) && (v.l < sides.l - 1.5 || v.r > sides.r + 1.5)) { out.outside.push(name(e) + " " + px(v) + " past the window's sides"); continue; }
    // A box clipped by the box it sits in (a bar's fill) is cut on purpose.
    if (h !== root && !clips(css(h)) && !within(r, box(h.getBoundingClientRect()))) out.outside.push(name(e) + " " + px(r) + " out of " + name(h) + " " + px(box(h.getBoundingClientRect())));
  }

  // Texts: inside their box, not cut, not broken at every word, not over each other.
  const texts = [];
  // The opaque box pinned in place (sticky) that holds e, if any: it is drawn over whatever scrolls
  // under it, so a text there covers the texts beneath rather than overlapping them.
  const pinnedOver = (e) => {
    for (let p = e; p && p !== root; p = p.parentElement) {
      const s = css(p);
      if (s.position === "sticky" && /^rgb\\(/.test(s.backgroundColor)) return p;
    }
    return null;
  };
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = n.textContent.replace(/\\s+/g, " ").trim();
    if (!text) continue;
    const el = n.parentElement;
    if (!el || !shown(el)) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    const whole = box(range.getBoundingClientRect());
    if (empty(whole)) continue;
    const lines = [...range.getClientRects()].filter((q) => q.width > 0.5 && q.height > 0.5).map(box);
    const seen = lines.map((q) => clipped(el, q));
    const label = text.slice(0, 40);
    // Cut by a box that does not scroll.
    for (let p = el; p && p !== root; p = p.parentElement) {
      const s = css(p);
      if (!clips(s) || scrolls(s)) continue;
      if (!within(whole, inner(p), 1)) {
        const dots = css(el).textOverflow === "ellipsis" || s.textOverflow === "ellipsis";
        if (!dots || /^[-+]?[0-9]/.test(text)) out.cut.push(label + " " + px(whole) + " cut by " + name(p) + " " + px(inner(p)));
        break;
      }
    }
    const h = holder(el);
    const past = seen.find((q) => !empty(q) && (q.l < sides.l - 1.5 || q.r > sides.r + 1.5));
    if (past) out.outside.push(label + " " + px(past) + " past the window's sides");
    else if (h !== root && isBox(h) && !scrolls(css(h))) {
      const hb = box(h.getBoundingClientRect());
      for (const q of seen) if (!empty(q) && !within(q, hb)) { out.outside.push(label + " " + px(q) + " out of " + name(h) + " " + px(hb)); break; }
    }
    const words = text.split(" ").filter((w) => w.length > 0);
    const rows = new Set(lines.map((q) => Math.round(q.t)));
    const heading = el.closest("h1, h2, h3, h4, h5, h6, button, [role=button]") && !el.closest("th");
    if (rows.size >= words.length && (words.length >= 3 || (words.length === 2 && heading)) && !el.closest("th")) out.broken.push(label + " on " + rows.size + " lines");
    for (const q of seen) if (!empty(q)) texts.push({ label, q, el, pin: pinnedOver(el) });
  }
  // A button's label broken after every word, counted over all its texts ("October" and " ▾").
  for (const e of all) {
    if (!e.matches("button, [role=button]") || e.closest("th")) continue;
    const words = e.textContent.replace(/\s+/g, " ").trim().split(" ").filter((w) => w.length > 0);
    if (words.length < 2) continue;
    const rows = new Set();
    const walk = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      if (!n.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      for (const q of range.getClientRects()) if (q.width > 0.5 && q.height > 0.5) rows.add(Math.round(q.top));
    }
    if (rows.size >= words.length) out.broken.push(words.join(" ").slice(0, 40) + " on " + rows.size + " lines");
  }
  for (let i = 0; i < texts.length; i++) {
    for (let j = i + 1; j < texts.length; j++) {
      const a = texts[i], b = texts[j];
      if (a.el === b.el || a.pin !== b.pin) continue;
      const o = cut(a.q, b.q);
      if (o.r - o.l > 2 && o.b - o.t > 3) out.overlap.push(JSON.stringify(a.label) + " over " + JSON.stringify(b.label) + " at " + px(o));
    }
  }

  // Boxes that scroll sideways.
  for (const e of [root, ...all]) {
    const s = css(e);
    if (!(/auto|scroll/.test(s.overflowX) || e === root) || e.scrollWidth <= e.clientWidth + 1) continue;
    if (e === root || NO_SIDEWAYS) out.sideways.push(name(e).slice(0, 20) + " scrolls sideways " + e.scrollWidth + " > " + e.clientWidth);
    else if (e.getBoundingClientRect().height > root.clientHeight + 1) out.sideways.push(name(e).slice(0, 20) + " scrolls sideways and is " + Math.round(e.getBoundingClientRect().height) + " px high, its scrollbar out of sight below a " + root.clientHeight + " px view");
  }

  // Brings e to the middle of each box around it that the user can scroll (a box that hides its
  // overflow can be scrolled by a script, but not by a user).
  const scrollTo = (e) => {
    for (let p = e.parentElement; p && p !== document.body; p = p.parentElement) {
      const s = css(p), r = e.getBoundingClientRect(), q = inner(p);
      if (/auto|scroll/.test(s.overflowY)) p.scrollTop += (r.top + r.bottom) / 2 - (q.t + q.b) / 2;
      if (/auto|scroll/.test(s.overflowX)) p.scrollLeft += (r.left + r.right) / 2 - (q.l + q.r) / 2;
      if (p === root) break;
    }
  };
  // Every control brought into sight the way scrolling does it, then hit at its middle.
  const CONTROLS = "button, input:not([type=hidden]), select, textarea, a[href], [role=button], [role=checkbox], [role=switch], [role=tab], [role=menuitem], [role=slider]";
  for (const e of root.querySelectorAll(CONTROLS)) {
    if (!shown(e)) continue;
    const r0 = e.getBoundingClientRect();
    if (r0.width < 2 || r0.height < 2) continue;
    scrollTo(e);
    const r = box(e.getBoundingClientRect());
    const v = cut(clipped(e, r, true), { l: 0, t: 0, r: W, b: H });
    const what = (e.tagName.toLowerCase() + " " + name(e)).slice(0, 50);
    if (empty(v) || (v.r - v.l) * (v.b - v.t) < 0.5 * (r.r - r.l) * (r.b - r.t)) { out.unreachable.push(what + " " + px(r) + ", in sight " + (empty(v) ? "nothing" : px(v))); continue; }
    if (css(e).pointerEvents === "none") continue;
    const x = (v.l + v.r) / 2, y = (v.t + v.b) / 2;
    const hit = document.elementFromPoint(x, y);
    if (hit && hit !== e && !e.contains(hit) && !hit.contains(e)) out.unreachable.push(what + " covered by " + (hit.tagName.toLowerCase() + " " + name(hit)).slice(0, 40));
  }
  for (const e of [...root.querySelectorAll("*"), root]) if (e.scrollTop || e.scrollLeft) { e.scrollTop = 0; e.scrollLeft = 0; }
  for (const [e, t, l] of saved) { e.scrollTop = t; e.scrollLeft = l; }
  for (const k of Object.keys(out)) out[k] = [...new Set(out[k])];
  return out;`;

/**
 * Measures the screen under `root` in the page that `js` runs script in. `sidewaysAllowed`: a box
 * inside it may scroll sideways (the view itself never may).
 */
export function layoutReport(js, { root, sidewaysAllowed }) {
  return js(SCRIPT.replaceAll("ROOT", JSON.stringify(root)).replace("NO_SIDEWAYS", sidewaysAllowed ? "false" : "true"));
}
