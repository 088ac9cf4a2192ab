// The relay wire protocol as the desktop sees it: build settings, endpoint and phone-page URLs,
// room slots and their colours, and the parsers for every incoming frame.
//
// Parsers and validators never throw: anything that does not pass gives undefined, and the caller
// drops it. Every accepted record is built anew and carries exactly the fields of its message type.

/** Base URL of the relay's WebSocket endpoints (scheme://host[:port], no trailing slash). */
export const RELAY_WS_BASE: string = __RELAY_WS_BASE__;
/** Base URL of the phone web page, on the relay's host (scheme://host[:port], no trailing slash). */
export const PHONE_BASE_URL: string = __PHONE_BASE_URL__;

export type Slot = 1 | 2 | 3 | 4 | 5;

/** The room slots, in the one order every walk over slots uses. */
export const SLOTS: readonly Slot[] = Object.freeze([1, 2, 3, 4, 5] as const);

/** Laser and ink colour of each slot. */
export const SLOT_COLORS: Readonly<Record<Slot, string>> = Object.freeze({
  1: "#FF3B30",
  2: "#0A84FF",
  3: "#30D158",
  4: "#FF9F0A",
  5: "#BF5AF2",
});

export type ErrorCode = "expired" | "taken" | "not_found" | "rate_limited" | "ended" | "full";

/** Every code the relay may end a session with; the desktop treats them all alike. */
export const ERROR_CODES: readonly ErrorCode[] = Object.freeze([
  "expired",
  "taken",
  "not_found",
  "rate_limited",
  "ended",
  "full",
] as const);

/** Longest incoming text frame, in UTF-16 code units, that is read at all. */
export const MAX_TEXT_LENGTH = 512;

/** Largest integer a double holds exactly: the top of the `seq` range. */
const MAX_SEQ = 9007199254740991;

export const SINGLE_ENDPOINT_PATH = "/ws/desktop";
export const ROOM_ENDPOINT_PATH = "/ws/room/desktop";

export type SlideDir = "next" | "prev";

/** A screen or slideshow action the phone asks for; the host presses the key it allows for each. */
export type ActionName = "black" | "white" | "start" | "start_here" | "end";

/** Every action, in the order the host names them. */
export const ACTIONS: readonly ActionName[] = Object.freeze(["black", "white", "start", "start_here", "end"] as const);

// ---------------------------------------------------------------------------------------------
// Messages

export interface DownMessage {
  readonly t: "down";
  readonly seq: number;
  readonly x: number;
  readonly y: number;
  readonly ts: number;
}
export interface MoveMessage {
  readonly t: "move";
  readonly seq: number;
  readonly x: number;
  readonly y: number;
  readonly ts: number;
}
export interface UpMessage {
  readonly t: "up";
  readonly seq: number;
  /** Absent (no key at all) when the phone sent no time. */
  readonly ts?: number;
}
export interface SlideMessage {
  readonly t: "slide";
  readonly id: string;
  readonly dir: SlideDir;
}
export interface KeepMessage {
  readonly t: "keep";
  readonly on: boolean;
}
export interface PadMessage {
  readonly t: "pad";
  readonly w: number;
  readonly h: number;
}
export interface UndoMessage {
  readonly t: "undo";
}
export interface ClearInkMessage {
  readonly t: "clear_ink";
}
/** The phone's spotlight mode: on or off, and the circle's radius as a fraction of the screen's shorter side. */
export interface SpotMessage {
  readonly t: "spot";
  readonly on: boolean;
  readonly r: number;
}

/** Smallest and largest spotlight radius, as a fraction of the screen's shorter side. */
export const SPOT_RADIUS_MIN = 0.05;
export const SPOT_RADIUS_MAX = 0.5;

/** A screen or slideshow action pressed on the phone; `id` as for a slide press. */
export interface ActMessage {
  readonly t: "act";
  readonly id: string;
  readonly a: ActionName;
}

/** A message sent by a phone: bare on the single endpoint, wrapped in "phone" in a room. */
export type PhoneMessage =
  | ActMessage
  | DownMessage
  | MoveMessage
  | UpMessage
  | SlideMessage
  | KeepMessage
  | PadMessage
  | UndoMessage
  | ClearInkMessage
  | SpotMessage;

export interface SessionMessage {
  readonly t: "session";
  readonly code: string;
  readonly token: string;
  readonly resume: string;
}
export interface ErrorMessage {
  readonly t: "error";
  readonly code: ErrorCode;
}

/** What the relay itself says on the single endpoint (phone messages are parsed separately). */
export type RelayMessage =
  | SessionMessage
  | { readonly t: "paired" }
  | { readonly t: "peer_left" }
  | { readonly t: "peer_back" }
  | { readonly t: "peer_gone" }
  | ErrorMessage;

export interface SlotMessage<T extends "joined" | "left" | "back" | "gone"> {
  readonly t: T;
  readonly slot: Slot;
}
export interface RoomPhoneMessage {
  readonly t: "phone";
  readonly s: Slot;
  readonly m: PhoneMessage;
}

/** Everything the relay sends on the room endpoint. */
export type RoomMessage =
  | SessionMessage
  | SlotMessage<"joined">
  | SlotMessage<"left">
  | SlotMessage<"back">
  | SlotMessage<"gone">
  | RoomPhoneMessage
  | ErrorMessage;

/** What the host can press now, as its `get_tools` command answers. */
export interface HostTools {
  readonly slide: boolean;
  readonly act: readonly ActionName[];
}

/** What this desktop offers the phones: slide keys, the actions it presses, the spotlight. */
export interface OfferMessage {
  readonly t: "offer";
  readonly slide: boolean;
  readonly act: readonly ActionName[];
  readonly spot: boolean;
}

/** What the desktop sends to the relay. Key order here is the order on the wire. */
export type DesktopMessage =
  | OfferMessage
  | { readonly t: "end" }
  | { readonly t: "keep"; readonly on: boolean }
  | { readonly t: "ink"; readonly n: number }
  | { readonly t: "ink"; readonly s: Slot; readonly n: number }
  | { readonly t: "kick" };

/** A parsed JSON object: any non-null, non-array object value. */
export type JsonObject = { readonly [key: string]: unknown };

// ---------------------------------------------------------------------------------------------
// Field rules

/** True for an integer 1 to 5 (2.0 counts as 2). */
export function isSlot(value: unknown): value is Slot {
  return value === 1 || value === 2 || value === 3 || value === 4 || value === 5;
}

function isSeq(v: unknown): v is number {
  return typeof v === "number" && Number.isInteger(v) && v >= 0 && v <= MAX_SEQ;
}

/** Finite and within [0, 1]; NaN fails both comparisons. */
function isUnit(v: unknown): v is number {
  return typeof v === "number" && v >= 0 && v <= 1;
}

function isTime(v: unknown): v is number {
  return typeof v === "number" && v >= 0 && v !== Infinity;
}

function isPadSize(v: unknown): v is number {
  return typeof v === "number" && v >= 1 && v <= 10000;
}

function isSlideId(v: unknown): v is string {
  return typeof v === "string" && v.length >= 1 && v.length <= 64;
}

const ACTION_ID_RE = /^[A-Za-z0-9_-]{1,64}$/;

function isActionId(v: unknown): v is string {
  return typeof v === "string" && ACTION_ID_RE.test(v);
}

/** True for one of the five action names, exactly. */
export function isActionName(v: unknown): v is ActionName {
  return typeof v === "string" && (ACTIONS as readonly string[]).includes(v);
}

const CODE_RE = /^[0-9]{6}$/;
const SECRET_RE = /^[A-Za-z0-9_-]{16,64}$/;

function isCode(v: unknown): v is string {
  return typeof v === "string" && CODE_RE.test(v);
}

function isSecret(v: unknown): v is string {
  return typeof v === "string" && SECRET_RE.test(v);
}

function isErrorCode(v: unknown): v is ErrorCode {
  return (
    v === "expired" || v === "taken" || v === "not_found" || v === "rate_limited" || v === "ended" || v === "full"
  );
}

function isObject(v: unknown): v is JsonObject {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

// ---------------------------------------------------------------------------------------------
// Parsers

/** Reads one frame as a JSON object; gives undefined for non-text, over-long, invalid or non-object input. */
export function parseJsonObject(text: unknown): JsonObject | undefined {
  if (typeof text !== "string" || text.length > MAX_TEXT_LENGTH) return undefined;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  return isObject(value) ? value : undefined;
}

/** Checks a JSON object against the phone message rules and builds a fresh record. */
export function validatePhoneMessage(obj: unknown): PhoneMessage | undefined {
  if (!isObject(obj)) return undefined;
  try {
    return phoneFrom(obj);
  } catch {
    // Only an exotic object (a throwing getter or proxy) gets here; JSON never makes one.
    return undefined;
  }
}

function phoneFrom(o: JsonObject): PhoneMessage | undefined {
  switch (o["t"]) {
    case "act": {
      const id = o["id"], a = o["a"];
      return isActionId(id) && isActionName(a) ? { t: "act", id, a } : undefined;
    }
    case "move":
    case "down": {
      const seq = o["seq"], x = o["x"], y = o["y"], ts = o["ts"];
      if (!isSeq(seq) || !isUnit(x) || !isUnit(y) || !isTime(ts)) return undefined;
      return o["t"] === "move" ? { t: "move", seq, x, y, ts } : { t: "down", seq, x, y, ts };
    }
    case "up": {
      const seq = o["seq"];
      if (!isSeq(seq)) return undefined;
      const ts = o["ts"];
      if (ts === undefined) return { t: "up", seq };
      return isTime(ts) ? { t: "up", seq, ts } : undefined;
    }
    case "slide": {
      const id = o["id"], dir = o["dir"];
      if (!isSlideId(id) || (dir !== "next" && dir !== "prev")) return undefined;
      return { t: "slide", id, dir };
    }
    case "keep": {
      const on = o["on"];
      return typeof on === "boolean" ? { t: "keep", on } : undefined;
    }
    case "pad": {
      const w = o["w"], h = o["h"];
      return isPadSize(w) && isPadSize(h) ? { t: "pad", w, h } : undefined;
    }
    case "undo":
      return { t: "undo" };
    case "clear_ink":
      return { t: "clear_ink" };
    case "spot":
      return spotFrom(o);
    default:
      return undefined;
  }
}

/** `on` a boolean and `r` a finite number within the radius range; anything else is dropped. */
function spotFrom(o: JsonObject): SpotMessage | undefined {
  const on = o["on"], r = o["r"];
  if (typeof on !== "boolean" || typeof r !== "number" || !(r >= SPOT_RADIUS_MIN && r <= SPOT_RADIUS_MAX)) return undefined;
  return { t: "spot", on, r };
}

/** One frame as a phone message, or undefined. */
export function parsePhoneMessage(text: unknown): PhoneMessage | undefined {
  const obj = parseJsonObject(text);
  return obj === undefined ? undefined : validatePhoneMessage(obj);
}

function sessionFrom(o: JsonObject): SessionMessage | undefined {
  const code = o["code"], token = o["token"], resume = o["resume"];
  if (!isCode(code) || !isSecret(token) || !isSecret(resume)) return undefined;
  return { t: "session", code, token, resume };
}

function errorFrom(o: JsonObject): ErrorMessage | undefined {
  const code = o["code"];
  return isErrorCode(code) ? { t: "error", code } : undefined;
}

/** Checks a JSON object against the single endpoint's relay message rules. */
export function validateRelayMessage(obj: unknown): RelayMessage | undefined {
  if (!isObject(obj)) return undefined;
  try {
    switch (obj["t"]) {
      case "session":
        return sessionFrom(obj);
      case "paired":
        return { t: "paired" };
      case "peer_left":
        return { t: "peer_left" };
      case "peer_back":
        return { t: "peer_back" };
      case "peer_gone":
        return { t: "peer_gone" };
      case "error":
        return errorFrom(obj);
      default:
        return undefined;
    }
  } catch {
    return undefined;
  }
}

/** One frame of the single endpoint as a relay message, or undefined (phone messages are not recognised). */
export function parseRelayMessage(text: unknown): RelayMessage | undefined {
  const obj = parseJsonObject(text);
  return obj === undefined ? undefined : validateRelayMessage(obj);
}

/** Checks a JSON object against the room endpoint's message rules. */
export function validateRoomMessage(obj: unknown): RoomMessage | undefined {
  if (!isObject(obj)) return undefined;
  try {
    const t = obj["t"];
    switch (t) {
      case "phone": {
        const s = obj["s"];
        if (!isSlot(s)) return undefined;
        const m = validatePhoneMessage(obj["m"]);
        return m === undefined ? undefined : { t: "phone", s, m };
      }
      case "joined":
      case "left":
      case "back":
      case "gone": {
        const slot = obj["slot"];
        return isSlot(slot) ? { t, slot } : undefined;
      }
      case "session":
        return sessionFrom(obj);
      case "error":
        return errorFrom(obj);
      default:
        return undefined;
    }
  } catch {
    return undefined;
  }
}

/** One frame of the room endpoint, or undefined. */
export function parseRoomMessage(text: unknown): RoomMessage | undefined {
  const obj = parseJsonObject(text);
  return obj === undefined ? undefined : validateRoomMessage(obj);
}

/**
 * Checks the host's `get_tools` answer: exactly `slide` (boolean) and `act` (known action names,
 * each at most once). Anything else gives undefined.
 */
export function validateHostTools(value: unknown): HostTools | undefined {
  if (!isObject(value)) return undefined;
  try {
    const keys = Object.keys(value);
    if (keys.length !== 2 || !keys.includes("slide") || !keys.includes("act")) return undefined;
    const slide = value["slide"], act = value["act"];
    if (typeof slide !== "boolean" || !Array.isArray(act)) return undefined;
    const names: ActionName[] = [];
    for (const a of act as unknown[]) {
      if (!isActionName(a) || names.includes(a)) return undefined;
      names.push(a);
    }
    return { slide, act: names };
  } catch {
    return undefined;
  }
}

/** The offer a desktop with these host tools sends; it draws the spotlight. */
export function offerFor(tools: HostTools): OfferMessage {
  return { t: "offer", slide: tools.slide, act: [...tools.act], spot: true };
}

// ---------------------------------------------------------------------------------------------
// URLs

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/**
 * Percent-encodes a URI component: everything but A–Z a–z 0–9 - _ . ! ~ * ' ( ) becomes %XX of
 * its UTF-8 bytes. A lone surrogate, which has no UTF-8 form, is written as U+FFFD.
 */
export function encodeComponent(value: string): string {
  try {
    return encodeURIComponent(value);
  } catch {
    return encodeURIComponent(value.replace(LONE_SURROGATE, "\uFFFD"));
  }
}

function endpointUrl(base: string, path: string, code: string | undefined, resume: string | undefined): string {
  if (code === undefined || resume === undefined) return base + path;
  return `${base}${path}?code=${code}&resume=${encodeComponent(resume)}`;
}

/** The single endpoint: resuming when both code and resume are given, fresh otherwise. */
export function singleEndpointUrl(relayWs: string, code?: string, resume?: string): string {
  return endpointUrl(relayWs, SINGLE_ENDPOINT_PATH, code, resume);
}

/** The room endpoint: resuming when both code and resume are given, fresh otherwise. */
export function roomEndpointUrl(relayWs: string, code?: string, resume?: string): string {
  return endpointUrl(relayWs, ROOM_ENDPOINT_PATH, code, resume);
}

/** The phone page URL that the QR code opens. */
export function phonePageUrl(phoneUrl: string, code: string, token: string): string {
  return `${phoneUrl}/p/${code}/${token}`;
}
