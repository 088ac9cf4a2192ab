import fc from "fast-check";
import { describe, expect, it } from "vitest";
import {
  ERROR_CODES,
  MAX_TEXT_LENGTH,
  PHONE_BASE_URL,
  RELAY_WS_BASE,
  SLOTS,
  SLOT_COLORS,
  isSlot,
  parseJsonObject,
  parsePhoneMessage,
  parseRelayMessage,
  parseRoomMessage,
  phonePageUrl,
  roomEndpointUrl,
  singleEndpointUrl,
  validatePhoneMessage,
} from "./index";

const TOKEN = "tok_0123456789-abcdef";
const RESUME = "RES-abcdefghijklmnop_9";

/** A valid "undo" frame padded with white space to exactly `length` code units. */
function undoFrame(length: number): string {
  const core = '{"t":"undo"}';
  return core.slice(0, -1) + " ".repeat(length - core.length) + "}";
}

/** A valid frame carrying an extra field of emoji (two code units each), `length` code units long. */
function emojiFrame(length: number): string {
  const head = '{"t":"undo","pad":"';
  const tail = '"}';
  const room = length - head.length - tail.length;
  return head + "\u{1F600}".repeat(Math.floor(room / 2)) + "x".repeat(room % 2) + tail;
}

describe("constants and URLs", () => {
  it("come from the build settings and the fixed tables", () => {
    expect(RELAY_WS_BASE).toBe("ws://127.0.0.1:8787");
    expect(PHONE_BASE_URL).toBe("http://127.0.0.1:8787");
    expect(SLOTS).toEqual([1, 2, 3, 4, 5]);
    expect(SLOTS.map((s) => SLOT_COLORS[s])).toEqual(["#FF3B30", "#0A84FF", "#30D158", "#FF9F0A", "#BF5AF2"]);
    expect(ERROR_CODES).toEqual(["expired", "taken", "not_found", "rate_limited", "ended", "full"]);
    expect(MAX_TEXT_LENGTH).toBe(512);
  });

  it("build fresh and resuming endpoints and the phone page URL", () => {
    const base = "wss://relay.example";
    expect(singleEndpointUrl(base)).toBe("wss://relay.example/ws/desktop");
    expect(singleEndpointUrl(base, "123456")).toBe("wss://relay.example/ws/desktop");
    expect(singleEndpointUrl(base, "123456", RESUME)).toBe(
      `wss://relay.example/ws/desktop?code=123456&resume=${RESUME}`,
    );
    expect(roomEndpointUrl(base)).toBe("wss://relay.example/ws/room/desktop");
    expect(roomEndpointUrl(base, "654321", "a b/ü&=~*'()!.")).toBe(
      "wss://relay.example/ws/room/desktop?code=654321&resume=a%20b%2F%C3%BC%26%3D~*'()!.",
    );
    // A lone surrogate has no UTF-8 form; it is written as U+FFFD instead of throwing.
    expect(roomEndpointUrl(base, "654321", "x\uD800")).toBe(
      "wss://relay.example/ws/room/desktop?code=654321&resume=x%EF%BF%BD",
    );
    expect(phonePageUrl("https://relay.example", "123456", TOKEN)).toBe(`https://relay.example/p/123456/${TOKEN}`);
  });

  it("isSlot accepts integers 1 to 5 only", () => {
    expect([1, 2, 3.0, 4, 5].map(isSlot)).toEqual([true, true, true, true, true]);
    expect([0, 6, 1.5, "1", null, undefined, NaN, true, [1]].map(isSlot).some(Boolean)).toBe(false);
  });
});

type Parser = (text: string) => unknown;

// [name, parser, frame, expected record (undefined: dropped)]
const CASES: [string, Parser, string, unknown][] = [
  ["512 code units are read", parsePhoneMessage, undoFrame(512), { t: "undo" }],
  ["513 code units are dropped", parsePhoneMessage, undoFrame(513), undefined],
  ["512 counted in UTF-16 units", parsePhoneMessage, emojiFrame(512), { t: "undo" }],
  ["513 counted in UTF-16 units", parsePhoneMessage, emojiFrame(513), undefined],
  ["null", parsePhoneMessage, "null", undefined],
  ["a number", parsePhoneMessage, "42", undefined],
  ["a string", parsePhoneMessage, '"undo"', undefined],
  ["an array", parsePhoneMessage, '[{"t":"undo"}]', undefined],
  ["not JSON", parsePhoneMessage, '{"t":"undo"', undefined],
  ["empty text", parsePhoneMessage, "", undefined],
  ["extra fields are dropped", parsePhoneMessage, '{"t":"undo","seq":1,"x":0}', { t: "undo" }],
  ["clear_ink", parsePhoneMessage, '{"t":"clear_ink"}', { t: "clear_ink" }],
  ["t in another case", parsePhoneMessage, '{"t":"Down","seq":1,"x":0,"y":0,"ts":0}', undefined],
  ["t not a string", parsePhoneMessage, '{"t":["undo"]}', undefined],
  ["down at the edges", parsePhoneMessage, '{"ts":5,"y":1,"x":0,"seq":0,"t":"down"}', { t: "down", seq: 0, x: 0, y: 1, ts: 5 }],
  ["move x just above 1", parsePhoneMessage, '{"t":"move","seq":1,"x":1.0000000000000002,"y":0,"ts":0}', undefined],
  ["move y just below 0", parsePhoneMessage, '{"t":"move","seq":1,"x":0,"y":-1e-300,"ts":0}', undefined],
  ["move x as text", parsePhoneMessage, '{"t":"move","seq":1,"x":"0.5","y":0,"ts":0}', undefined],
  ["move without ts", parsePhoneMessage, '{"t":"move","seq":1,"x":0.5,"y":0.5}', undefined],
  ["move ts negative", parsePhoneMessage, '{"t":"move","seq":1,"x":0.5,"y":0.5,"ts":-1}', undefined],
  ["move ts overflowing a double", parsePhoneMessage, '{"t":"move","seq":1,"x":0.5,"y":0.5,"ts":1e400}', undefined],
  ["seq 2^53 - 1", parsePhoneMessage, '{"t":"up","seq":9007199254740991}', { t: "up", seq: 9007199254740991 }],
  ["seq 2^53", parsePhoneMessage, '{"t":"up","seq":9007199254740992}', undefined],
  ["seq 3.5", parsePhoneMessage, '{"t":"up","seq":3.5}', undefined],
  ["seq -1", parsePhoneMessage, '{"t":"up","seq":-1}', undefined],
  ["seq as text", parsePhoneMessage, '{"t":"up","seq":"1"}', undefined],
  ["seq true", parsePhoneMessage, '{"t":"up","seq":true}', undefined],
  ["up with ts", parsePhoneMessage, '{"t":"up","seq":4,"ts":12.5}', { t: "up", seq: 4, ts: 12.5 }],
  ["up with ts null", parsePhoneMessage, '{"t":"up","seq":4,"ts":null}', undefined],
  ["slide id of 64 units", parsePhoneMessage, `{"t":"slide","id":"${"\u{1F600}".repeat(32)}","dir":"prev"}`, { t: "slide", id: "\u{1F600}".repeat(32), dir: "prev" }],
  ["slide id of 65 units", parsePhoneMessage, `{"t":"slide","id":"${"a".repeat(65)}","dir":"next"}`, undefined],
  ["slide id empty", parsePhoneMessage, '{"t":"slide","id":"","dir":"next"}', undefined],
  ["slide dir in capitals", parsePhoneMessage, '{"t":"slide","id":"a","dir":"NEXT"}', undefined],
  ["keep on 1", parsePhoneMessage, '{"t":"keep","on":1}', undefined],
  ["keep on as text", parsePhoneMessage, '{"t":"keep","on":"true"}', undefined],
  ["keep on false", parsePhoneMessage, '{"t":"keep","on":false}', { t: "keep", on: false }],
  ["pad at both limits", parsePhoneMessage, '{"t":"pad","w":1,"h":10000}', { t: "pad", w: 1, h: 10000 }],
  ["pad below 1", parsePhoneMessage, '{"t":"pad","w":0.999,"h":500}', undefined],
  ["pad above 10000", parsePhoneMessage, '{"t":"pad","w":500,"h":10000.5}', undefined],
  ["repeated key: last counts", parsePhoneMessage, '{"t":"keep","on":1,"on":true}', { t: "keep", on: true }],
  ["repeated key: last fails", parsePhoneMessage, '{"t":"keep","on":true,"on":1}', undefined],
  ["repeated t", parsePhoneMessage, '{"t":"down","t":"undo"}', { t: "undo" }],
  ["relay message is not a phone message", parsePhoneMessage, '{"t":"paired"}', undefined],
  ["phone wrapper on the single endpoint", parsePhoneMessage, '{"t":"phone","s":1,"m":{"t":"undo"}}', undefined],

  ["session", parseRelayMessage, `{"t":"session","code":"012345","token":"${TOKEN}","resume":"${RESUME}","x":1}`, { t: "session", code: "012345", token: TOKEN, resume: RESUME }],
  ["session code of 5 digits", parseRelayMessage, `{"t":"session","code":"12345","token":"${TOKEN}","resume":"${RESUME}"}`, undefined],
  ["session code of 7 digits", parseRelayMessage, `{"t":"session","code":"1234567","token":"${TOKEN}","resume":"${RESUME}"}`, undefined],
  ["session code with a letter", parseRelayMessage, `{"t":"session","code":"12345a","token":"${TOKEN}","resume":"${RESUME}"}`, undefined],
  ["session code with a newline", parseRelayMessage, `{"t":"session","code":"123456\\n","token":"${TOKEN}","resume":"${RESUME}"}`, undefined],
  ["session code as a number", parseRelayMessage, `{"t":"session","code":123456,"token":"${TOKEN}","resume":"${RESUME}"}`, undefined],
  ["token of 15", parseRelayMessage, `{"t":"session","code":"123456","token":"${"a".repeat(15)}","resume":"${RESUME}"}`, undefined],
  ["token of 16 and resume of 64", parseRelayMessage, `{"t":"session","code":"123456","token":"${"a".repeat(16)}","resume":"${"Z".repeat(64)}"}`, { t: "session", code: "123456", token: "a".repeat(16), resume: "Z".repeat(64) }],
  ["resume of 65", parseRelayMessage, `{"t":"session","code":"123456","token":"${TOKEN}","resume":"${"Z".repeat(65)}"}`, undefined],
  ["token with a full stop", parseRelayMessage, `{"t":"session","code":"123456","token":"abcdefgh.ijklmnop","resume":"${RESUME}"}`, undefined],
  ["paired", parseRelayMessage, '{"t":"paired","slot":1}', { t: "paired" }],
  ["peer_left", parseRelayMessage, '{"t":"peer_left"}', { t: "peer_left" }],
  ["peer_back", parseRelayMessage, '{"t":"peer_back"}', { t: "peer_back" }],
  ["peer_gone", parseRelayMessage, '{"t":"peer_gone"}', { t: "peer_gone" }],
  ["error not_found", parseRelayMessage, '{"t":"error","code":"not_found"}', { t: "error", code: "not_found" }],
  ["error of an unknown code", parseRelayMessage, '{"t":"error","code":"boom"}', undefined],
  ["Paired in another case", parseRelayMessage, '{"t":"Paired"}', undefined],
  ["phone message on parseRelayMessage", parseRelayMessage, '{"t":"undo"}', undefined],
  ["room message on parseRelayMessage", parseRelayMessage, '{"t":"joined","slot":1}', undefined],

  ["joined slot 3.0", parseRoomMessage, '{"t":"joined","slot":3.0}', { t: "joined", slot: 3 }],
  ["left slot 0", parseRoomMessage, '{"t":"left","slot":0}', undefined],
  ["back slot 6", parseRoomMessage, '{"t":"back","slot":6}', undefined],
  ["gone slot 1.5", parseRoomMessage, '{"t":"gone","slot":1.5}', undefined],
  ["gone slot as text", parseRoomMessage, '{"t":"gone","slot":"2"}', undefined],
  ["phone", parseRoomMessage, '{"t":"phone","s":2,"m":{"t":"up","seq":1,"x":3}}', { t: "phone", s: 2, m: { t: "up", seq: 1 } }],
  ["phone m an array", parseRoomMessage, '{"t":"phone","s":2,"m":[{"t":"undo"}]}', undefined],
  ["phone m null", parseRoomMessage, '{"t":"phone","s":2,"m":null}', undefined],
  ["phone m of a relay type", parseRoomMessage, '{"t":"phone","s":2,"m":{"t":"paired"}}', undefined],
  ["phone m invalid", parseRoomMessage, '{"t":"phone","s":2,"m":{"t":"move","seq":1,"x":2,"y":0,"ts":0}}', undefined],
  ["phone slot 1.5", parseRoomMessage, '{"t":"phone","s":1.5,"m":{"t":"undo"}}', undefined],
  ["bare phone message in a room", parseRoomMessage, '{"t":"undo"}', undefined],
  ["single endpoint message in a room", parseRoomMessage, '{"t":"paired"}', undefined],
  ["room error", parseRoomMessage, '{"t":"error","code":"full"}', { t: "error", code: "full" }],
  ["room session", parseRoomMessage, `{"t":"session","code":"999999","token":"${TOKEN}","resume":"${RESUME}"}`, { t: "session", code: "999999", token: TOKEN, resume: RESUME }],
];

describe("parsers", () => {
  it.each(CASES)("%s", (_name, parse, frame, expected) => {
    expect(parse(frame)).toStrictEqual(expected);
  });

  it("give an up without ts no ts key at all", () => {
    const up = parsePhoneMessage('{"t":"up","seq":1}');
    expect(up).toBeDefined();
    expect(Object.keys(up!)).toEqual(["t", "seq"]);
  });

  it("accept every error code and build new records", () => {
    for (const code of ERROR_CODES) {
      expect(parseRoomMessage(`{"t":"error","code":"${code}"}`)).toStrictEqual({ t: "error", code });
    }
    const input = { t: "keep", on: true };
    expect(validatePhoneMessage(input)).not.toBe(input);
  });

  it("never throw on inputs that are not text or not plain JSON objects", () => {
    const hostile = new Proxy(
      {},
      {
        get() {
          throw new Error("trap");
        },
      },
    );
    for (const v of [undefined, null, 42, {}, [], hostile, Symbol("s")]) {
      expect(parseJsonObject(v)).toBeUndefined();
      expect(parsePhoneMessage(v)).toBeUndefined();
      expect(parseRelayMessage(v)).toBeUndefined();
      expect(parseRoomMessage(v)).toBeUndefined();
    }
    expect(validatePhoneMessage(hostile)).toBeUndefined();
    expect(validatePhoneMessage([{ t: "undo" }])).toBeUndefined();
  });
});

// ---------------------------------------------------------------------------------------------
// Property test: random and mutated frames never make a parser throw, and whatever is accepted
// obeys every field rule and carries exactly the fields of its type.

const PHONE_FIELDS: Record<string, string[]> = {
  down: ["t", "seq", "x", "y", "ts"],
  move: ["t", "seq", "x", "y", "ts"],
  up: ["t", "seq", "ts"],
  slide: ["t", "id", "dir"],
  keep: ["t", "on"],
  pad: ["t", "w", "h"],
  undo: ["t"],
  clear_ink: ["t"],
  spot: ["t", "on", "r"],
};

const FIELD_RULES: Record<string, (v: unknown) => boolean> = {
  seq: (v) => typeof v === "number" && Number.isSafeInteger(v) && v >= 0,
  x: (v) => typeof v === "number" && Number.isFinite(v) && v >= 0 && v <= 1,
  y: (v) => typeof v === "number" && Number.isFinite(v) && v >= 0 && v <= 1,
  ts: (v) => typeof v === "number" && Number.isFinite(v) && v >= 0,
  id: (v) => typeof v === "string" && v.length >= 1 && v.length <= 64,
  dir: (v) => v === "next" || v === "prev",
  on: (v) => typeof v === "boolean",
  w: (v) => typeof v === "number" && Number.isFinite(v) && v >= 1 && v <= 10000,
  h: (v) => typeof v === "number" && Number.isFinite(v) && v >= 1 && v <= 10000,
  slot: (v) => [1, 2, 3, 4, 5].includes(v as number),
  s: (v) => [1, 2, 3, 4, 5].includes(v as number),
  token: (v) => typeof v === "string" && /^[A-Za-z0-9_-]{16,64}$/.test(v),
  resume: (v) => typeof v === "string" && /^[A-Za-z0-9_-]{16,64}$/.test(v),
  r: (v) => typeof v === "number" && Number.isFinite(v) && v >= 0.05 && v <= 0.5,
};

function checkPhone(rec: Record<string, unknown>, source: Record<string, unknown>): void {
  const fields = PHONE_FIELDS[rec["t"] as string];
  expect(fields).toBeDefined();
  const required = rec["t"] === "up" ? ["t", "seq"] : fields!;
  for (const key of Object.keys(rec)) expect(fields).toContain(key);
  for (const key of required) expect(Object.keys(rec)).toContain(key);
  if (rec["t"] === "up") expect("ts" in rec).toBe(source["ts"] !== undefined);
  for (const [key, value] of Object.entries(rec)) {
    if (key !== "t") expect(FIELD_RULES[key]!(value), `${key}=${String(value)}`).toBe(true);
    expect(value).toStrictEqual(source[key]);
  }
}

function checkRelayOrRoom(rec: Record<string, unknown>, source: Record<string, unknown>): void {
  const t = rec["t"] as string;
  const keys = Object.keys(rec);
  switch (t) {
    case "session":
      expect(keys).toEqual(["t", "code", "token", "resume"]);
      expect(/^[0-9]{6}$/.test(rec["code"] as string)).toBe(true);
      expect(FIELD_RULES["token"]!(rec["token"]) && FIELD_RULES["resume"]!(rec["resume"])).toBe(true);
      break;
    case "error":
      expect(keys).toEqual(["t", "code"]);
      expect(ERROR_CODES).toContain(rec["code"]);
      break;
    case "joined":
    case "left":
    case "back":
    case "gone":
      expect(keys).toEqual(["t", "slot"]);
      expect(FIELD_RULES["slot"]!(rec["slot"])).toBe(true);
      break;
    case "phone":
      expect(keys).toEqual(["t", "s", "m"]);
      expect(FIELD_RULES["s"]!(rec["s"])).toBe(true);
      checkPhone(rec["m"] as Record<string, unknown>, source["m"] as Record<string, unknown>);
      return;
    default:
      expect(["paired", "peer_left", "peer_back", "peer_gone"]).toContain(t);
      expect(keys).toEqual(["t"]);
  }
  for (const key of keys) if (key !== "m") expect(rec[key]).toStrictEqual(source[key]);
}

const TYPE_WORDS = [
  ...Object.keys(PHONE_FIELDS),
  "session", "paired", "peer_left", "peer_back", "peer_gone", "error",
  "joined", "left", "back", "gone", "phone", "Down", "MOVE", "",
];

const interestingNumber = fc.oneof(
  fc.constantFrom(0, -0, 1, -1, 0.5, 1.5, 2, 3, 5, 6, 9999, 10000, 10001, 2 ** 53 - 1, 2 ** 53, 1 + 2 ** -52, 1e-300, -1e-300),
  fc.double(),
  fc.integer({ min: -10, max: 20000 }),
);
const anyValue: fc.Arbitrary<unknown> = fc.oneof(
  interestingNumber,
  fc.boolean(),
  fc.constant(null),
  fc.constantFrom("next", "prev", "123456", "12345a", TOKEN, RESUME, "true", "", "a".repeat(64), "a".repeat(65)),
  fc.string({ maxLength: 70 }),
  fc.jsonValue({ maxDepth: 2 }),
);

const FIELD_NAMES = ["seq", "x", "y", "ts", "id", "dir", "on", "w", "h", "slot", "s", "code", "token", "resume", "m", "r"];

/** Objects shaped like messages: a type word and a random selection of the known fields. */
const messageLike: fc.Arbitrary<Record<string, unknown>> = fc.letrec((tie) => ({
  msg: fc
    .tuple(
      fc.constantFrom(...TYPE_WORDS),
      fc.dictionary(fc.constantFrom(...FIELD_NAMES), anyValue, { maxKeys: 6 }),
      fc.option(tie("msg"), { depthSize: "small" }),
    )
    .map(([t, fields, inner]) => {
      const o: Record<string, unknown> = { t, ...fields };
      if (inner !== null) o["m"] = inner;
      return o;
    }),
})).msg as fc.Arbitrary<Record<string, unknown>>;

const unit = fc.oneof(fc.constantFrom(0, 1, -0), fc.double({ min: 0, max: 1, noNaN: true }));
const seqValue = fc.oneof(fc.constantFrom(0, 2 ** 53 - 1), fc.nat());
const validPhone: fc.Arbitrary<Record<string, unknown>> = fc.oneof(
  fc.record({ t: fc.constantFrom("down", "move"), seq: seqValue, x: unit, y: unit, ts: fc.nat() }),
  fc.record({ t: fc.constant("up"), seq: seqValue, ts: fc.nat() }, { requiredKeys: ["t", "seq"] }),
  fc.record({ t: fc.constant("slide"), id: fc.string({ minLength: 1, maxLength: 64 }), dir: fc.constantFrom("next", "prev") }),
  fc.record({ t: fc.constant("keep"), on: fc.boolean() }),
  fc.record({ t: fc.constant("pad"), w: fc.double({ min: 1, max: 10000, noNaN: true }), h: fc.constantFrom(1, 10000) }),
  fc.record({ t: fc.constantFrom("undo", "clear_ink") }),
  fc.record({ t: fc.constant("spot"), on: fc.boolean(), r: fc.oneof(fc.constantFrom(0.05, 0.15, 0.5), fc.double({ min: 0.05, max: 0.5, noNaN: true })) }),
);
const validRoom: fc.Arbitrary<Record<string, unknown>> = fc.oneof(
  fc.record({ t: fc.constant("phone"), s: fc.constantFrom(...SLOTS), m: validPhone }),
  fc.record({ t: fc.constantFrom("joined", "left", "back", "gone"), slot: fc.constantFrom(...SLOTS) }),
  fc.record({ t: fc.constant("error"), code: fc.constantFrom(...ERROR_CODES) }),
  fc.record({ t: fc.constant("session"), code: fc.constant("000000"), token: fc.constant(TOKEN), resume: fc.constant(RESUME) }),
);

/** Values on and just past the edges of the field rules. */
const edgeValue: fc.Arbitrary<unknown> = fc.constantFrom(
  0, -0, 1, -1e-300, 1 + 2 ** -52, 0.05, 0.0499999, 0.5, 0.5000001, 1.5, 3.5, -1, 0.999, 10000, 10000.5, 6, 2 ** 53 - 1, 2 ** 53, 1e308,
  "", "a".repeat(64), "a".repeat(65), "\u{1F600}".repeat(32), "\u{1F600}".repeat(33), "1", "true", "NEXT",
  "12345", "1234567", "a".repeat(15), "abcdefgh.ijklmnop", null, true, [], {},
);

/** A valid message with one of its fields (or of its `m`) replaced or removed, or a field added. */
const mutatedMessage: fc.Arbitrary<Record<string, unknown>> = fc
  .tuple(
    fc.oneof(validPhone, validRoom),
    fc.constantFrom("keep", "set", "set", "set", "delete", "add"),
    fc.nat(),
    fc.constantFrom("t", ...FIELD_NAMES),
    fc.oneof({ arbitrary: edgeValue, weight: 3 }, { arbitrary: anyValue, weight: 1 }),
  )
  .map(([msg, how, pick, extraKey, value]) => {
    const o: Record<string, unknown> = { ...msg };
    let target = o;
    if (typeof o["m"] === "object" && pick % 2 === 1) target = o["m"] = { ...(o["m"] as object) };
    const own = Object.keys(target);
    const key = how === "add" ? extraKey : own[pick % own.length]!;
    if (how === "delete") delete target[key];
    else if (how !== "keep") target[key] = value;
    return o;
  });

/** A valid frame, to be mutated at the text level. */
const validFrame = fc.constantFrom(
  '{"t":"move","seq":12,"x":0.25,"y":1,"ts":1234.5}',
  '{"t":"up","seq":3}',
  '{"t":"slide","id":"s-1","dir":"next"}',
  '{"t":"pad","w":360,"h":560}',
  '{"t":"phone","s":2,"m":{"t":"down","seq":0,"x":0,"y":0,"ts":0}}',
  `{"t":"session","code":"123456","token":"${TOKEN}","resume":"${RESUME}"}`,
  '{"t":"joined","slot":5}',
);
const textMutation = fc
  .tuple(validFrame, fc.nat(), fc.string({ maxLength: 3, unit: "binary" }), fc.nat({ max: 3 }))
  .map(([frame, at, piece, drop]) => {
    const i = at % (frame.length + 1);
    return frame.slice(0, i) + piece + frame.slice(i + drop);
  });

const frames: fc.Arbitrary<string> = fc.oneof(
  { arbitrary: fc.string({ maxLength: 600, unit: "binary" }), weight: 1 },
  { arbitrary: messageLike.map((o) => JSON.stringify(o)), weight: 1 },
  { arbitrary: mutatedMessage.map((o) => JSON.stringify(o)), weight: 6 },
  {
    arbitrary: fc.oneof(messageLike, mutatedMessage).map((o) => {
      const text = JSON.stringify(o);
      return text.slice(0, -1) + " ".repeat(Math.max(0, 510 - text.length)) + "}";
    }),
    weight: 1,
  },
  { arbitrary: textMutation, weight: 1 },
);

describe("parsers under random input", () => {
  it("never throw, and accept only records that obey every rule", () => {
    fc.assert(
      fc.property(frames, (frame) => {
        const phone = parsePhoneMessage(frame);
        const relay = parseRelayMessage(frame);
        const room = parseRoomMessage(frame);
        if (phone === undefined && relay === undefined && room === undefined) return;
        expect(frame.length).toBeLessThanOrEqual(MAX_TEXT_LENGTH);
        const source = JSON.parse(frame) as Record<string, unknown>;
        if (phone !== undefined) checkPhone(phone as unknown as Record<string, unknown>, source);
        if (relay !== undefined) checkRelayOrRoom(relay as unknown as Record<string, unknown>, source);
        if (room !== undefined) checkRelayOrRoom(room as unknown as Record<string, unknown>, source);
        // The three families never claim the same frame, except a session or error (both endpoints).
        if (phone !== undefined) expect(relay ?? room).toBeUndefined();
      }),
      { numRuns: 10_000 },
    );
  }, 120_000);

  it("accept every well-formed touch message and give back its values", () => {
    fc.assert(
      fc.property(
        fc.constantFrom("down", "move"),
        fc.integer({ min: 0, max: Number.MAX_SAFE_INTEGER }),
        fc.double({ min: 0, max: 1, noNaN: true }),
        fc.double({ min: 0, max: 1, noNaN: true }),
        fc.double({ min: 0, max: 1e15, noNaN: true }),
        (t, seq, x, y, ts) => {
          const frame = JSON.stringify({ t, seq, x, y, ts });
          expect(parsePhoneMessage(frame)).toStrictEqual({ t, seq, x: x + 0, y: y + 0, ts: ts + 0 });
          const wrapped = `{"t":"phone","s":4,"m":${frame}}`;
          expect(parseRoomMessage(wrapped)).toStrictEqual({ t: "phone", s: 4, m: { t, seq, x: x + 0, y: y + 0, ts: ts + 0 } });
        },
      ),
      { numRuns: 5_000 },
    );
  });
});

describe("spot", () => {
  it.each([
    ["on at the default size", '{"t":"spot","on":true,"r":0.15}', { t: "spot", on: true, r: 0.15 }],
    ["off", '{"t":"spot","on":false,"r":0.15}', { t: "spot", on: false, r: 0.15 }],
    ["the smallest radius", '{"t":"spot","on":true,"r":0.05}', { t: "spot", on: true, r: 0.05 }],
    ["the largest radius", '{"t":"spot","on":true,"r":0.5}', { t: "spot", on: true, r: 0.5 }],
    ["extra fields are dropped", '{"t":"spot","on":true,"r":0.2,"x":1}', { t: "spot", on: true, r: 0.2 }],
    ["on missing", '{"t":"spot","r":0.15}', undefined],
    ["on a number", '{"t":"spot","on":1,"r":0.15}', undefined],
    ["on a text", '{"t":"spot","on":"true","r":0.15}', undefined],
    ["r missing", '{"t":"spot","on":true}', undefined],
    ["r below the range", '{"t":"spot","on":true,"r":0.049}', undefined],
    ["r above the range", '{"t":"spot","on":true,"r":0.51}', undefined],
    ["r a text", '{"t":"spot","on":true,"r":"0.15"}', undefined],
    ["r null", '{"t":"spot","on":true,"r":null}', undefined],
    ["r overflowing to infinity", '{"t":"spot","on":true,"r":1e999}', undefined],
  ] as const)("%s", (_name, frame, expected) => {
    expect(parsePhoneMessage(frame)).toStrictEqual(expected);
    const wrapped = `{"t":"phone","s":3,"m":${frame}}`;
    expect(parseRoomMessage(wrapped)).toStrictEqual(expected === undefined ? undefined : { t: "phone", s: 3, m: expected });
  });

  it("never acts on a non-finite radius built in the page", () => {
    for (const r of [NaN, Infinity, -Infinity]) expect(validatePhoneMessage({ t: "spot", on: true, r })).toBeUndefined();
  });
});
