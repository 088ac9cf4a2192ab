// The WebSocket layer of TLS sockets, seen on the wire: the same framing, frame counting,
// pongs, close handshake and idle cut-off as plain sockets.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { startRelay, type Relay } from "./harness";
import { frame, Raw } from "./raw";

const json = (b: Buffer) => JSON.parse(b.toString()) as Record<string, unknown>;

describe("TLS WebSocket sockets", () => {
  let dir = "";
  let tls: string[] = [];
  beforeAll(() => {
    dir = mkdtempSync(join(tmpdir(), "relay-tls-"));
    execFileSync("openssl", [
      "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
      "-keyout", join(dir, "key.pem"), "-out", join(dir, "cert.pem"),
    ], { stdio: "ignore" });
    tls = ["--tls-cert", join(dir, "cert.pem"), "--tls-key", join(dir, "key.pem")];
  });
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  /** A desktop and a phone that joined, with its join sent along with its upgrade request or after it. */
  async function pair(relay: Relay, joinWithUpgrade: boolean): Promise<{ desktop: Raw; phone: Raw }> {
    const desktop = await Raw.open(relay, "/ws/desktop");
    const s = json((await desktop.next()).payload);
    expect(s).toMatchObject({ t: "session" });
    const join = frame(0x1, JSON.stringify({ t: "join", code: s.code, token: s.token }));
    const phone = await Raw.open(relay, "/ws/phone", { Origin: relay.origin }, joinWithUpgrade ? join : undefined);
    expect(phone.head).toMatch(/^HTTP\/1\.1 101 /);
    if (!joinWithUpgrade) phone.write(join);
    expect(json((await phone.next()).payload)).toMatchObject({ t: "welcome", slot: 1 });
    expect(json((await desktop.next()).payload)).toEqual({ t: "paired" });
    return { desktop, phone };
  }

  test("frames sent with the upgrade request are read; a fragmented message with a ping between its parts is put together, the ping answered, and the close handshake ends the stream", async () => {
    const relay = await startRelay(tls, "https");
    try {
      const { desktop, phone } = await pair(relay, true);
      phone.write(Buffer.concat([frame(0x1, '{"t":"move",', false), frame(0x9, "hi"), frame(0x0, '"seq":1,', false), frame(0x0, '"x":0.5}')]));
      const pong = await phone.next();
      expect(pong.opcode).toBe(0xa);
      expect(pong.payload.toString()).toBe("hi");
      expect((await desktop.next()).payload.toString()).toBe('{"t":"move","seq":1,"x":0.5}');

      phone.write(frame(0x8, Buffer.from([0x03, 0xe8])));
      expect(await phone.closeCode()).toBe(1000);
      await phone.until(() => phone.ended, "the end of the stream");
      expect(json((await desktop.next()).payload)).toEqual({ t: "peer_left" });
      desktop.sock.destroy();
    } finally {
      await relay.stop();
    }
  });

  test("every frame counts toward the frame rate: a flood of fragments or pings is cut off with rate_limited", async () => {
    const relay = await startRelay([...tls, "--msg-rate", "20", "--msg-burst", "20", "--error-delay", "0"], "https");
    try {
      const cases: [string, Buffer, Buffer?][] = [
        ["empty continuation frames", frame(0x0, "", false), frame(0x1, '{"t":"move",', false)],
        ["pings", frame(0x9, "")],
      ];
      for (const [what, tiny, first] of cases) {
        const { desktop, phone } = await pair(relay, false);
        phone.write(Buffer.concat([...(first ? [first] : []), ...Array.from({ length: 200 }, () => tiny)]));
        const texts: string[] = [];
        let pongs = 0;
        for (;;) {
          const f = await phone.next();
          if (f.opcode === 0x8) break;
          if (f.opcode === 0xa) pongs++;
          if (f.opcode === 0x1) texts.push(f.payload.toString());
        }
        expect(texts, what).toEqual(['{"t":"error","code":"rate_limited"}']);
        // Pings that arrive together get one pong, not one each.
        expect(pongs, what).toBeLessThanOrEqual(1);
        expect(json((await desktop.next()).payload), what).toEqual({ t: "peer_left" });
        phone.sock.destroy();
        desktop.sock.destroy();
      }
    } finally {
      await relay.stop();
    }
  });

  test("a silent socket is pinged at half the idle time and dropped at the end of it", async () => {
    const relay = await startRelay([...tls, "--idle-timeout", "600"], "https");
    try {
      const opened = Date.now();
      const silent = await Raw.open(relay, "/ws/desktop");
      expect((await silent.next()).opcode).toBe(0x1); // session
      expect((await silent.next(2000)).opcode).toBe(0x9);
      expect(Date.now() - opened).toBeGreaterThanOrEqual(290);
      await silent.until(() => silent.ended, "the silent socket to be dropped", 3000);
      expect(Date.now() - opened).toBeGreaterThanOrEqual(550);
    } finally {
      await relay.stop();
    }
  });
});
