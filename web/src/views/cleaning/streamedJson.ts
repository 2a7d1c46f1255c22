// JSON text parsed while it arrives, so a reply of tens of megabytes is mostly parsed by the time its
// last piece comes in. The outer containers are built as their text arrives; the members of a
// container `batchDepth` levels in (a scan's lists of files) are found by a light scan of the text
// and parsed by the engine's own JSON.parse, many at once. The value is the one JSON.parse gives.

type Frame = {
  value: unknown[] | Record<string, unknown>;
  array: boolean;
  /** Members are parsed many at a time by JSON.parse rather than token by token. */
  batched: boolean;
  /** Token by token: what comes next. */
  expect: "first" | "key" | "colon" | "value" | "next";
  key: string;
  /** Batched: where the members not yet parsed start, and how deep the scan is inside one. */
  from: number;
  level: number;
  /** Batched: a member ended at a comma and another must follow. */
  afterComma: boolean;
};

const SPACE = new Set([0x20, 0x0a, 0x0d, 0x09]);

function fail(what: string): never {
  throw new SyntaxError(`JSON: ${what}`);
}

/** Sets a member the way JSON.parse does, as an own property even when it is named "__proto__". */
function put(target: Record<string, unknown>, key: string, value: unknown): void {
  if (key === "__proto__") Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
  else target[key] = value;
}

/** Where the string starting at `at` (its opening quote) ends, past its closing quote; -1 if it has not all arrived. */
function stringEnd(text: string, at: number): number {
  let q = at;
  for (;;) {
    q = text.indexOf('"', q + 1);
    if (q < 0) return -1;
    let slashes = 0;
    while (text.charCodeAt(q - 1 - slashes) === 0x5c) slashes++;
    if (slashes % 2 === 0) return q + 1;
  }
}

export class StreamedJson {
  private text = "";
  private at = 0;
  private readonly stack: Frame[] = [];
  private root: { value: unknown } | null = null;

  /**
   * `batchDepth`: how many containers in the members are parsed many at a time (1 = the outermost's);
   * `atOnceFrom`: how much of a list of objects must be waiting before it is taken without a scan.
   */
  constructor(
    private readonly batchDepth = 4,
    private readonly atOnceFrom = 4096,
  ) {}

  /** Takes the next piece of the text. Throws a SyntaxError as soon as the text is not JSON. */
  push(piece: string): void {
    // What is already parsed is let go: up to the position reached, or in a batched container up to
    // its first member not yet parsed.
    const top = this.stack[this.stack.length - 1];
    const cut = top?.batched ? top.from : this.at;
    this.text = (cut > 0 ? this.text.slice(cut) : this.text) + piece;
    this.at -= cut;
    if (top?.batched) top.from = 0;
    this.advance(false);
  }

  /** The parsed value, once the whole text has been pushed. */
  end(): unknown {
    this.advance(true);
    if (!this.root || this.stack.length > 0) fail("unexpected end of the text");
    for (let i = this.at; i < this.text.length; i++) if (!SPACE.has(this.text.charCodeAt(i))) fail("text after the value");
    return this.root.value;
  }

  private advance(last: boolean): void {
    for (;;) {
      const top = this.stack[this.stack.length - 1];
      const moved = top?.batched ? this.scanBatch(top) : this.nextToken(top, last);
      if (!moved) return;
    }
  }

  private skipSpace(): void {
    const t = this.text;
    while (this.at < t.length && SPACE.has(t.charCodeAt(this.at))) this.at++;
  }

  /** One token of a container built token by token (or of the outermost value). False when more text is needed. */
  private nextToken(frame: Frame | undefined, last: boolean): boolean {
    this.skipSpace();
    const t = this.text;
    if (this.at >= t.length) return false;
    const c = t.charCodeAt(this.at);
    if (!frame) {
      if (this.root) return false; // what follows the value is checked at the end
      return this.value(null, last);
    }
    switch (frame.expect) {
      case "first":
      case "key":
        if (frame.expect === "first" && c === (frame.array ? 0x5d : 0x7d)) {
          this.at++;
          this.close();
          return true;
        }
        if (frame.array) return this.value(frame, last);
        if (c !== 0x22) fail(`expected a key at ${this.at}`);
        {
          const end = stringEnd(t, this.at);
          if (end < 0) return false;
          frame.key = JSON.parse(t.slice(this.at, end)) as string;
          this.at = end;
          frame.expect = "colon";
        }
        return true;
      case "colon":
        if (c !== 0x3a) fail(`expected ':' at ${this.at}`);
        this.at++;
        frame.expect = "value";
        return true;
      case "value":
        return this.value(frame, last);
      case "next":
        this.at++;
        if (c === 0x2c) {
          frame.expect = frame.array ? "value" : "key";
          return true;
        }
        if (c === (frame.array ? 0x5d : 0x7d)) {
          this.close();
          return true;
        }
        return fail(`expected ',' or a closing bracket at ${this.at - 1}`);
    }
  }

  /** A value at `this.at` (not space): opens a container, or takes a whole scalar. False when more text is needed. */
  private value(frame: Frame | null, last: boolean): boolean {
    const t = this.text;
    const c = t.charCodeAt(this.at);
    if (c === 0x7b || c === 0x5b) {
      const array = c === 0x5b;
      const value = array ? [] : {};
      this.at++;
      this.store(frame, value);
      const batched = this.stack.length + 1 >= this.batchDepth;
      this.stack.push({ value, array, batched, expect: "first", key: "", from: this.at, level: 0, afterComma: false });
      return true;
    }
    let end: number;
    if (c === 0x22) {
      end = stringEnd(t, this.at);
      if (end < 0) return false;
    } else {
      end = this.at;
      while (end < t.length && !",]}:\"{[ \n\r\t".includes(t[end])) end++;
      // A number may go on in the next piece.
      if (end === t.length && !last) return false;
      if (end === this.at) fail(`unexpected '${t[end]}' at ${end}`);
    }
    const scalar: unknown = JSON.parse(t.slice(this.at, end));
    this.at = end;
    this.store(frame, scalar);
    return true;
  }

  private store(frame: Frame | null, value: unknown): void {
    if (!frame) this.root = { value };
    else if (frame.array) (frame.value as unknown[]).push(value);
    else put(frame.value as Record<string, unknown>, frame.key, value);
    if (frame) frame.expect = "next";
  }

  /** Its parent already expects what follows it. */
  private close(): void {
    this.stack.pop();
  }

  /**
   * Scans a batched container's text from `this.at` for the ends of its members, parses those that
   * have all arrived, and closes it at its closing bracket. False when more text is needed.
   */
  private scanBatch(frame: Frame): boolean {
    if (frame.array) this.takeObjectsAtOnce(frame);
    const t = this.text;
    const n = t.length;
    let i = this.at;
    let level = frame.level;
    let done = -1; // where the last whole member ends (at its comma)
    let closedAt = -1;
    for (; i < n; i++) {
      const c = t.charCodeAt(i);
      if (c === 0x22) {
        const end = stringEnd(t, i);
        if (end < 0) break; // the string is taken whole once it has all arrived
        i = end - 1;
      } else if (c === 0x7b || c === 0x5b) {
        level++;
      } else if (c === 0x7d || c === 0x5d) {
        if (level > 0) {
          level--;
        } else {
          if (c !== (frame.array ? 0x5d : 0x7d)) fail(`unexpected '${t[i]}' at ${i}`);
          closedAt = i;
          break;
        }
      } else if (c === 0x2c && level === 0) {
        done = i;
      }
    }
    if (closedAt >= 0) {
      this.take(frame, closedAt, true);
      this.at = closedAt + 1;
      this.close();
      return true;
    }
    if (done >= 0) {
      this.take(frame, done, false);
      frame.from = done + 1;
    }
    frame.level = level;
    this.at = i;
    // The text before the members still to come is no longer needed.
    const drop = frame.from;
    if (drop > 0) {
      this.text = t.slice(drop);
      this.at -= drop;
      frame.from = 0;
    }
    return false;
  }

  /**
   * A list of objects is mostly taken without scanning its text: the last "},{" is tried as the end
   * of a member. JSON.parse itself tells whether it is one; a cut inside a string or a nested list
   * leaves the brackets unbalanced, so it cannot be taken for one. Only what follows it is scanned.
   */
  private takeObjectsAtOnce(frame: Frame): void {
    const t = this.text;
    if (t.length - frame.from < this.atOnceFrom) return;
    const cut = t.lastIndexOf("},{") + 1;
    if (cut <= frame.from || cut < this.at - 1) return;
    let parsed: unknown[];
    try {
      parsed = JSON.parse(`[${t.slice(frame.from, cut)}]`) as unknown[];
    } catch {
      return; // not a member's end (or the list ended before it): the scan finds the way
    }
    const into = frame.value as unknown[];
    for (let k = 0; k < parsed.length; k++) into.push(parsed[k]);
    frame.from = cut + 1;
    frame.afterComma = true;
    frame.level = 0;
    this.at = cut + 1;
  }

  /** Parses the members from `frame.from` to `to` (a comma, or the closing bracket when `closing`). */
  private take(frame: Frame, to: number, closing: boolean): void {
    const members = this.text.slice(frame.from, to);
    const blank = !/\S/.test(members);
    if (blank) {
      // "[]" holds nothing; "[1,]" and "[,]" are not JSON.
      if (!closing || frame.afterComma) fail(`a member is missing before ${to}`);
      return;
    }
    frame.afterComma = !closing;
    if (frame.array) {
      const parsed = JSON.parse(`[${members}]`) as unknown[];
      const into = frame.value as unknown[];
      for (let k = 0; k < parsed.length; k++) into.push(parsed[k]);
    } else {
      const parsed = JSON.parse(`{${members}}`) as Record<string, unknown>;
      const into = frame.value as Record<string, unknown>;
      for (const key of Object.keys(parsed)) put(into, key, parsed[key]);
    }
  }
}

/** Parses the JSON text of a stream of UTF-8 bytes as it arrives. */
export async function parseStreamedJson(bytes: ReadableStream<BufferSource>, batchDepth?: number): Promise<unknown> {
  const parser = new StreamedJson(batchDepth);
  // Decoded here rather than through a decoding stream: one step less for each piece.
  const decoder = new TextDecoder();
  const reader = bytes.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    parser.push(decoder.decode(value, { stream: true }));
  }
  parser.push(decoder.decode());
  return parser.end();
}
