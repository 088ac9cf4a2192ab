// What the phone page speaks with the relay on /ws/phone: the frames it sends, the checks every
// incoming frame must pass, and the code/token it reads from its own address.

export const ERROR_CODES = ["expired", "taken", "not_found", "rate_limited", "ended", "full"] as const;
export type ErrorCode = (typeof ERROR_CODES)[number];

/** Longest frame the page reads; the relay never sends anything near this. */
export const MAX_FRAME_LENGTH = 4096;

export type Welcome = {
  t: "welcome";
  room: boolean;
  slot: number;
  color: string;
  presume: string;
  keep: boolean;
  ink: number;
  /** Names the relay's memory of sessions; a rejoin names it back so a restart can be told. */
  relay?: string;
  /** How old a slide press may be when it reaches the relay; older ones are dropped. */
  slideMs?: number;
};

/** The screen and slideshow actions a desktop may press for the phone. */
export const ACTIONS = ["black", "white", "start", "start_here", "end"] as const;
export type Action = (typeof ACTIONS)[number];

/** What the computer offers: slide keys that work, the actions it presses, the spotlight. */
export type Offer = { t: "offer"; slide: boolean; act: Action[]; spot: boolean };

/** The spotlight's radius, as a fraction of the screen's shorter side. */
export const SPOT_MIN = 0.05;
export const SPOT_MAX = 0.5;
export const SPOT_DEFAULT = 0.15;

/** Why the session is over: the computer ended it, its time ran out, or the relay is stopping. */
export type EndReason = "ended" | "expired" | "shutdown";

export type RelayToPhone =
  | Welcome
  | { t: "keep"; on: boolean }
  | { t: "ink"; n: number }
  | { t: "desktop_away" }
  | { t: "desktop_back" }
  | { t: "ended"; reason?: EndReason }
  | { t: "error"; code: ErrorCode; restarted?: boolean; wait?: number }
  | { t: "slide_ack"; id: string; ok: boolean }
  | Offer
  | { t: "pong" };

const CODE_RE = /^[0-9]{6}$/;
const SECRET_RE = /^[A-Za-z0-9_-]{16,64}$/;
const COLOR_RE = /^#[0-9A-Fa-f]{6}$/;
const PRESS_ID_RE = /^[A-Za-z0-9_-]{1,64}$/;
const EPOCH_RE = /^[A-Za-z0-9_-]{1,64}$/;

export function isCode(v: unknown): v is string {
  return typeof v === "string" && CODE_RE.test(v);
}

/** Tokens and resume values: 16 to 64 of A–Z, a–z, 0–9, underscore, hyphen. */
export function isSecret(v: unknown): v is string {
  return typeof v === "string" && SECRET_RE.test(v);
}

function isSlot(v: unknown): v is number {
  return typeof v === "number" && Number.isInteger(v) && v >= 1 && v <= 5;
}

function isCount(v: unknown): v is number {
  return typeof v === "number" && Number.isSafeInteger(v) && v >= 0;
}

export function isAction(v: unknown): v is Action {
  return typeof v === "string" && (ACTIONS as readonly string[]).includes(v);
}

/** An offer has exactly its three members, of the right types, each action known and named once. */
function parseOffer(o: Record<string, unknown>): Offer | undefined {
  const keys = Object.keys(o);
  if (keys.length !== 4 || !["slide", "act", "spot"].every((k) => keys.includes(k))) return undefined;
  if (typeof o.slide !== "boolean" || typeof o.spot !== "boolean" || !Array.isArray(o.act)) return undefined;
  const act: unknown[] = o.act;
  if (!act.every(isAction) || new Set(act).size !== act.length) return undefined;
  return { t: "offer", slide: o.slide, act: [...(act as Action[])], spot: o.spot };
}

function isErrorCode(v: unknown): v is ErrorCode {
  return typeof v === "string" && (ERROR_CODES as readonly string[]).includes(v);
}

/** Reads one frame from the relay; anything malformed gives undefined and is ignored. */
export function parseRelayFrame(text: unknown): RelayToPhone | undefined {
  if (typeof text !== "string" || text.length > MAX_FRAME_LENGTH) return undefined;
  if (text === "pong") return { t: "pong" };
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (typeof v !== "object" || v === null || Array.isArray(v)) return undefined;
  const o = v as Record<string, unknown>;
  switch (o.t) {
    case "welcome":
      if (
        typeof o.room !== "boolean" ||
        !isSlot(o.slot) ||
        typeof o.color !== "string" ||
        !COLOR_RE.test(o.color) ||
        !isSecret(o.presume) ||
        typeof o.keep !== "boolean" ||
        !isCount(o.ink)
      )
        return undefined;
    {
      const w: Welcome = { t: "welcome", room: o.room, slot: o.slot, color: o.color, presume: o.presume, keep: o.keep, ink: o.ink };
      if (typeof o.relay === "string" && EPOCH_RE.test(o.relay)) w.relay = o.relay;
      if (isCount(o.slide_ms) && o.slide_ms <= 60_000) w.slideMs = o.slide_ms;
      return w;
    }
    case "keep":
      return typeof o.on === "boolean" ? { t: "keep", on: o.on } : undefined;
    case "ink":
      return isCount(o.n) ? { t: "ink", n: o.n } : undefined;
    case "desktop_away":
    case "desktop_back":
      return { t: o.t };
    case "ended":
      return o.reason === "expired" || o.reason === "shutdown" ? { t: "ended", reason: o.reason } : { t: "ended" };
    case "error": {
      if (!isErrorCode(o.code)) return undefined;
      const e: { t: "error"; code: ErrorCode; restarted?: boolean; wait?: number } = { t: "error", code: o.code };
      if (o.restarted === true) e.restarted = true;
      if (isCount(o.wait)) e.wait = o.wait;
      return e;
    }
    case "slide_ack":
      return typeof o.id === "string" && PRESS_ID_RE.test(o.id) && typeof o.ok === "boolean" ? { t: "slide_ack", id: o.id, ok: o.ok } : undefined;
    case "offer":
      return parseOffer(o);
    default:
      return undefined;
  }
}

export type Target = { code: string; token?: string };

/**
 * The code and token from the page's own path: "/p/<code>/<token>" (the QR link) or "/p/<code>"
 * (manual entry), a trailing slash allowed. Anything else gives undefined.
 */
export function parsePhonePath(path: string): Target | undefined {
  const m = /^\/p\/([^/]+)(?:\/([^/]+))?\/?$/.exec(path);
  if (!m || !isCode(m[1])) return undefined;
  if (m[2] === undefined) return { code: m[1] };
  return isSecret(m[2]) ? { code: m[1], token: m[2] } : undefined;
}

/** The manual-entry field: digits only (spaces and dashes people type are dropped), at most six. */
export function cleanCodeInput(raw: string): string {
  return raw.replace(/[^0-9]/g, "").slice(0, 6);
}

/** The relay's phone endpoint on the page's own host. */
export function phoneSocketUrl(loc: { protocol: string; host: string }): string {
  return `${loc.protocol === "https:" ? "wss:" : "ws:"}//${loc.host}/ws/phone`;
}

/** The first frame with the QR link's code and token (or the code alone); `at` is the phone's clock. */
export function joinFrame(t: Target, at?: number): string {
  const f: Record<string, unknown> = t.token === undefined ? { t: "join", code: t.code } : { t: "join", code: t.code, token: t.token };
  if (at !== undefined) f.at = Math.floor(at);
  return JSON.stringify(f);
}

/** The phone's own resume: its resume value and the relay memory it got it from. */
export function rejoinFrame(code: string, presume: string, relay?: string, at?: number): string {
  const f: Record<string, unknown> = { t: "rejoin", code, presume };
  if (relay !== undefined) f.relay = relay;
  if (at !== undefined) f.at = Math.floor(at);
  return JSON.stringify(f);
}

/** A slide press stamped with the phone's clock, so that the relay can drop it when it is stale. */
export function slideFrame(id: string, dir: "next" | "prev", at: number): string {
  return JSON.stringify({ t: "slide", id, dir, at: Math.floor(at) });
}

/** A screen or slideshow action, stamped and answered like a slide press. */
export function actFrame(id: string, a: Action, at: number): string {
  return JSON.stringify({ t: "act", a, id, at: Math.floor(at) });
}

/** A spotlight radius held within its range and kept to three decimals (a stray value gives the default). */
export function clampSpot(r: number): number {
  if (!Number.isFinite(r)) return SPOT_DEFAULT;
  return Math.round(Math.min(SPOT_MAX, Math.max(SPOT_MIN, r)) * 1000) / 1000;
}

/** A slide command id: 16 random characters of the base64url alphabet. */
export function newSlideId(random: (bytes: Uint8Array) => void = (b) => crypto.getRandomValues(b)): string {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const bytes = new Uint8Array(16);
  random(bytes);
  let id = "";
  for (const b of bytes) id += alphabet[b & 63];
  return id;
}
