import { describe, expect, test } from "vitest";
import { actFrame, cleanCodeInput, joinFrame, clampSpot, newSlideId, parsePhonePath, parseRelayFrame, phoneSocketUrl, rejoinFrame, slideFrame } from "../src/wire";

const presume = "A".repeat(22);
const welcome = { t: "welcome", room: true, slot: 2, color: "#0A84FF", presume, keep: true, ink: 3 };

describe("parseRelayFrame", () => {
  test("reads every relay message and keeps only its own fields", () => {
    expect(parseRelayFrame(JSON.stringify({ ...welcome, extra: 1 }))).toEqual(welcome);
    expect(parseRelayFrame('{"t":"keep","on":false}')).toEqual({ t: "keep", on: false });
    expect(parseRelayFrame('{"t":"ink","n":0}')).toEqual({ t: "ink", n: 0 });
    expect(parseRelayFrame('{"t":"desktop_away"}')).toEqual({ t: "desktop_away" });
    expect(parseRelayFrame('{"t":"desktop_back"}')).toEqual({ t: "desktop_back" });
    expect(parseRelayFrame('{"t":"ended"}')).toEqual({ t: "ended" });
    expect(parseRelayFrame('{"t":"error","code":"rate_limited"}')).toEqual({ t: "error", code: "rate_limited" });
    expect(parseRelayFrame("pong")).toEqual({ t: "pong" });
  });

  test("reads the fields of a relay that tells restarts, waits and press answers", () => {
    expect(parseRelayFrame(JSON.stringify({ ...welcome, relay: "abc123", slide_ms: 1000 }))).toEqual({ ...welcome, relay: "abc123", slideMs: 1000 });
    expect(parseRelayFrame('{"t":"ended","reason":"expired"}')).toEqual({ t: "ended", reason: "expired" });
    expect(parseRelayFrame('{"t":"ended","reason":"shutdown"}')).toEqual({ t: "ended", reason: "shutdown" });
    expect(parseRelayFrame('{"t":"ended","reason":"bogus"}')).toEqual({ t: "ended" });
    expect(parseRelayFrame('{"t":"error","code":"not_found","restarted":true}')).toEqual({ t: "error", code: "not_found", restarted: true });
    expect(parseRelayFrame('{"t":"error","code":"rate_limited","wait":1799000}')).toEqual({ t: "error", code: "rate_limited", wait: 1799000 });
    expect(parseRelayFrame('{"t":"error","code":"rate_limited","wait":-5}')).toEqual({ t: "error", code: "rate_limited" });
    expect(parseRelayFrame('{"t":"slide_ack","id":"abc","ok":false}')).toEqual({ t: "slide_ack", id: "abc", ok: false });
    expect(parseRelayFrame('{"t":"slide_ack","id":"a b","ok":true}')).toBeUndefined();
    expect(parseRelayFrame('{"t":"slide_ack","id":"abc","ok":1}')).toBeUndefined();
  });

  test.each([
    ["not JSON", "{"],
    ["null", "null"],
    ["array", "[]"],
    ["number", "42"],
    ["unknown type", '{"t":"Welcome"}'],
    ["keep with a number", '{"t":"keep","on":1}'],
    ["keep with a string", '{"t":"keep","on":"true"}'],
    ["negative ink", '{"t":"ink","n":-1}'],
    ["fractional ink", '{"t":"ink","n":1.5}'],
    ["unknown error code", '{"t":"error","code":"boom"}'],
    ["welcome with slot 6", JSON.stringify({ ...welcome, slot: 6 })],
    ["welcome with a colour that is not #RRGGBB", JSON.stringify({ ...welcome, color: "red;background:url(x)" })],
    ["welcome with a short presume", JSON.stringify({ ...welcome, presume: "abc" })],
    ["welcome without keep", JSON.stringify({ ...welcome, keep: undefined })],
    ["an oversized frame", JSON.stringify({ ...welcome, pad: "x".repeat(5000) })],
  ])("drops %s", (_name, text) => {
    expect(parseRelayFrame(text)).toBeUndefined();
  });

  test("reads an offer exactly as the desktop may send it, and nothing looser", () => {
    const offer = { t: "offer", slide: false, act: ["end", "black", "start_here"], spot: true };
    expect(parseRelayFrame(JSON.stringify(offer))).toEqual(offer);
    expect(parseRelayFrame('{"t":"offer","slide":true,"act":[],"spot":false}')).toEqual({ t: "offer", slide: true, act: [], spot: false });
    for (const bad of [
      { ...offer, act: ["black", "black"] },
      { ...offer, act: ["black", "reboot"] },
      { ...offer, act: "black" },
      { ...offer, act: [1] },
      { ...offer, slide: "false" },
      { ...offer, spot: 1 },
      { ...offer, extra: true },
      { t: "offer", slide: true, act: [] },
    ])
      expect(parseRelayFrame(JSON.stringify(bad)), JSON.stringify(bad)).toBeUndefined();
  });

  test("drops what is not text", () => {
    expect(parseRelayFrame(new ArrayBuffer(4))).toBeUndefined();
  });
});

describe("parsePhonePath", () => {
  const token = "abcDEF012_-abcDEF012_-";
  test.each([
    ["/p/123456/" + token, { code: "123456", token }],
    ["/p/123456/" + token + "/", { code: "123456", token }],
    ["/p/123456", { code: "123456" }],
    ["/p/123456/", { code: "123456" }],
    ["/p/12345", undefined],
    ["/p/1234567", undefined],
    ["/p/12345a", undefined],
    ["/p/123456/short", undefined],
    ["/p/123456/" + token + ".x", undefined],
    ["/p/123456/" + token + "/more", undefined],
    ["/", undefined],
    ["/q/123456", undefined],
  ])("%s", (path, want) => {
    expect(parsePhonePath(path)).toEqual(want);
  });
});

test("frames the phone sends to join", () => {
  expect(joinFrame({ code: "012345", token: "t".repeat(22) })).toBe(`{"t":"join","code":"012345","token":"${"t".repeat(22)}"}`);
  expect(joinFrame({ code: "012345" })).toBe('{"t":"join","code":"012345"}');
  expect(rejoinFrame("012345", presume)).toBe(`{"t":"rejoin","code":"012345","presume":"${presume}"}`);
  expect(joinFrame({ code: "012345" }, 1700000000123.7)).toBe('{"t":"join","code":"012345","at":1700000000123}');
  expect(rejoinFrame("012345", presume, "ep0ch", 5)).toBe(`{"t":"rejoin","code":"012345","presume":"${presume}","relay":"ep0ch","at":5}`);
  expect(slideFrame("id1", "prev", 7)).toBe('{"t":"slide","id":"id1","dir":"prev","at":7}');
  expect(actFrame("id2", "start_here", 8.9)).toBe('{"t":"act","a":"start_here","id":"id2","at":8}');
  // The spotlight's radius stays within what the desktop takes.
  expect([0.2, 0.01, 0.9, 0.12345, Number.NaN, Infinity].map(clampSpot)).toEqual([0.2, 0.05, 0.5, 0.123, 0.15, 0.15]);
});

test("the socket address follows the page's own scheme and host", () => {
  expect(phoneSocketUrl({ protocol: "https:", host: "relay.example" })).toBe("wss://relay.example/ws/phone");
  expect(phoneSocketUrl({ protocol: "http:", host: "127.0.0.1:8787" })).toBe("ws://127.0.0.1:8787/ws/phone");
});

test("manual entry keeps six digits and drops the rest", () => {
  expect(cleanCodeInput("123 456")).toBe("123456");
  expect(cleanCodeInput("12-34-56-78")).toBe("123456");
  expect(cleanCodeInput("abc")).toBe("");
});

test("slide ids are 16 characters of base64url and differ from each other", () => {
  const ids = new Set(Array.from({ length: 200 }, () => newSlideId()));
  expect(ids.size).toBe(200);
  for (const id of ids) expect(id).toMatch(/^[A-Za-z0-9_-]{16}$/);
});
