import { describe, expect, it } from "vitest";
import { ACTIONS, offerFor, parsePhoneMessage, parseRoomMessage, validateHostTools } from "./index";

describe("act from a phone", () => {
  it("is accepted with a known action and a slide-press id, and rebuilt with exactly its fields", () => {
    for (const a of ACTIONS) {
      expect(parsePhoneMessage(JSON.stringify({ t: "act", id: "a-1_Z", a }))).toEqual({ t: "act", id: "a-1_Z", a });
    }
    // A member the desktop does not use (the phone's clock, should it come through) is left out.
    expect(parsePhoneMessage('{"t":"act","id":"x","a":"end","at":5}')).toEqual({ t: "act", id: "x", a: "end" });
    expect(parseRoomMessage('{"t":"phone","s":3,"m":{"t":"act","id":"q","a":"start_here"}}')).toEqual({
      t: "phone",
      s: 3,
      m: { t: "act", id: "q", a: "start_here" },
    });
  });

  it("is dropped when the action is unknown or the id malformed", () => {
    const bad: unknown[] = [
      { t: "act", id: "1", a: "Black" },
      { t: "act", id: "1", a: "black " },
      { t: "act", id: "1", a: "startHere" },
      { t: "act", id: "1", a: "next" },
      { t: "act", id: "1", a: "B" },
      { t: "act", id: "1", a: "" },
      { t: "act", id: "1", a: ["black"] },
      { t: "act", id: "1", a: null },
      { t: "act", id: "1" },
      { t: "act", a: "black" },
      { t: "act", id: "", a: "black" },
      { t: "act", id: "x".repeat(65), a: "black" },
      { t: "act", id: "a b", a: "black" },
      { t: "act", id: "a/b", a: "black" },
      { t: "act", id: "\u00e9", a: "black" },
      { t: "act", id: 7, a: "black" },
      { t: "Act", id: "1", a: "black" },
    ];
    for (const m of bad) expect(parsePhoneMessage(JSON.stringify(m)), JSON.stringify(m)).toBeUndefined();
    expect(parsePhoneMessage(JSON.stringify({ t: "act", id: "x".repeat(64), a: "white" }))).toBeDefined();
    // A bad act in a room frame drops the whole frame.
    expect(parseRoomMessage('{"t":"phone","s":1,"m":{"t":"act","id":"q","a":"toggle"}}')).toBeUndefined();
  });

  it("lists the five actions in the host's order", () => {
    expect(ACTIONS).toEqual(["black", "white", "start", "start_here", "end"]);
  });
});

describe("the host's tools and the offer", () => {
  it("take the host's answer as it is and add the spotlight", () => {
    const all = { slide: true, act: ["black", "white", "start", "start_here", "end"] };
    expect(validateHostTools(all)).toEqual(all);
    expect(offerFor(validateHostTools(all)!)).toEqual({ t: "offer", ...all, spot: true });
    expect(JSON.stringify(offerFor({ slide: false, act: [] }))).toBe('{"t":"offer","slide":false,"act":[],"spot":true}');
    expect(validateHostTools({ slide: true, act: ["end", "black"] })).toEqual({ slide: true, act: ["end", "black"] });
  });

  it("refuse a malformed answer as a whole", () => {
    const bad: unknown[] = [
      undefined,
      null,
      [],
      "tools",
      {},
      { slide: true },
      { act: [] },
      { slide: 1, act: [] },
      { slide: true, act: "black" },
      { slide: true, act: ["black", "black"] },
      { slide: true, act: ["black", "pink"] },
      { slide: true, act: [null] },
      { slide: true, act: [], spot: true },
    ];
    for (const v of bad) expect(validateHostTools(v), JSON.stringify(v)).toBeUndefined();
  });
});
