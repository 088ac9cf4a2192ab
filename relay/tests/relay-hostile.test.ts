// Clients that attack the relay or the other side of their session: frames forged to read as
// relay messages, floods of control frames, backlogs, and web pages that open desktop sessions.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import {
  parseJsonObject,
  parseRoomMessage,
  validatePhoneMessage,
  validateRelayMessage,
} from "../../ui/src/messages/protocol";
import { joinPhone, openDesktop, startRelay, type Relay } from "./harness";

// Frames a paired phone may send that name a phone message type to a reader that takes keys as
// written, but a relay message (or a second type) to JSON.parse, which decodes escapes in keys
// and keeps the last value of a repeated key.
const FORGED = [
  String.raw`{"t":"up","seq":2,"\u0074":"peer_gone"}`,
  String.raw`{"t":"up","seq":3,"\u0074":"error","code":"ended"}`,
  String.raw`{"t":"up","seq":4,"\u0074":"error","\u0063ode":"not_found"}`,
  String.raw`{"t":"slide","id":"a","dir":"next","\u0074":"session","code":"123456","token":"AAAAAAAAAAAAAAAAAAAAAA","resume":"BBBBBBBBBBBBBBBBBBBBBB"}`,
  String.raw`{"t":"undo","\u0074":"peer_left"}`,
  String.raw`{"t":"clear_ink","\u0074":"paired"}`,
  String.raw`{"t":"keep","on":true,"\u0074":"peer_back"}`,
  String.raw`{"t":"pad","w":1,"h":1,"t\u0000":"x","\u0074":"peer_gone"}`,
  String.raw`{"t":"up","seq":5,"t":"peer_gone"}`,
  String.raw`{"t":"up","seq":6,"seq":7}`,
];
// Escapes in keys are fine as long as both readers agree: this one is an "up" to both.
const ESCAPED_UP = String.raw`{"\u0074":"up","s\u0065q":8}`;

describe("a paired phone cannot forge relay messages", () => {
  let relay: Relay;
  beforeAll(async () => {
    relay = await startRelay();
  });
  afterAll(async () => {
    await relay?.stop();
  });

  test("single endpoint: every frame the desktop gets reads as a phone message or as nothing", async () => {
    const s = await openDesktop(relay);
    const [phone] = await joinPhone(relay, s);
    expect(await s.desktop.next()).toEqual({ t: "paired" });
    for (const f of FORGED) phone.send(f);
    phone.send(ESCAPED_UP);
    phone.send('{"t":"undo"}');
    const got: string[] = [];
    for (;;) {
      const text = await s.desktop.nextText();
      if (text === '{"t":"undo"}') break;
      got.push(text);
    }
    // The single session's reading: a phone message first, then a relay message.
    const asRelay = got.filter((text) => {
      const o = parseJsonObject(text);
      return o !== undefined && validatePhoneMessage(o) === undefined && validateRelayMessage(o) !== undefined;
    });
    expect(asRelay).toEqual([]);
    expect(got).toEqual([ESCAPED_UP]);
    expect(validatePhoneMessage(parseJsonObject(ESCAPED_UP))).toEqual({ t: "up", seq: 8 });
    expect(phone.closed).toBe(false);
    await s.desktop.close();
  });

  test("room endpoint: forged frames never arrive as anything but the phone's own messages", async () => {
    const s = await openDesktop(relay, true);
    const [phone] = await joinPhone(relay, s);
    expect(await s.desktop.next()).toEqual({ t: "joined", slot: 1 });
    for (const f of FORGED) phone.send(f);
    phone.send('{"t":"undo"}');
    for (;;) {
      const text = await s.desktop.nextText();
      const m = parseRoomMessage(text);
      if (m === undefined) continue;
      expect(m).toMatchObject({ t: "phone", s: 1 });
      if (m.t === "phone" && m.m.t === "undo") break;
    }
    await s.desktop.close();
  });
});
