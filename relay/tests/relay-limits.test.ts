// Bad input, refusals and limits: malformed frames, Origin, manual-entry and message-rate
// limits, connections per address, slow readers, TLS and shutdown.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { Client, health, joinPhone, openDesktop, openPhone, startRelay, until, type Relay } from "./harness";

describe("bad frames", () => {
  let relay: Relay;
  beforeAll(async () => {
    relay = await startRelay();
  });
  afterAll(async () => {
    await relay?.stop();
  });

  test("are dropped without harm on every socket", async () => {
    const s = await openDesktop(relay);
    const waiting = await openPhone(relay);
    // Before joining: junk is ignored, the phone can still join.
    for (const junk of ["", "null", "[]", "{", '{"t":"join"}', '{"t":"join","code":123456,"token":"x"}', '{"t":"hello"}', "pong"])
      waiting.send(junk);
    waiting.send({ t: "join", code: s.code, token: s.token });
    expect(await waiting.next()).toMatchObject({ t: "welcome" });
    expect(await s.desktop.next()).toEqual({ t: "paired" });

    const bad = [
      "not json",
      "42",
      '"move"',
      "[1,2]",
      "null",
      '{"t":"Move","seq":1}',
      '{"t":"join","code":"1"}',
      '{"t":5}',
      '{"seq":1}',
      '{"t":"move"',
      '{"t":"move"}}',
      '{"t":"move","x":01}',
      '{"t":"move","x":"\\q"}',
      `{"t":"move","pad":"${"x".repeat(470)}"}`, // 481 characters: more than a forwarded frame may carry
    ];
    expect(bad.at(-1)!.length).toBeGreaterThan(480);
    for (const f of bad) waiting.send(f);
    const fits = `{"t":"move","pad":"${"y".repeat(459)}"}`; // exactly 480
    expect(fits.length).toBe(480);
    waiting.send(fits);
    expect(await s.desktop.nextText()).toBe(fits);

    for (const f of ["junk", "[]", '{"t":"end","x":}', '{"t":"keep","on":1}', '{"t":"ink","n":"3"}', '{"t":"nope"}', "PING"])
      s.desktop.send(f);
    s.desktop.send({ t: "ink", n: 1 });
    expect(await waiting.next()).toEqual({ t: "ink", n: 1 });
    // Binary frames are ignored too.
    waiting.ws.send(Buffer.from('{"t":"undo"}'));
    waiting.send('{"t":"undo"}');
    expect(await s.desktop.nextText()).toBe('{"t":"undo"}');
    expect(s.desktop.unread()).toEqual([]);
    expect(waiting.closed).toBe(false);
    expect(s.desktop.closed).toBe(false);
    await s.desktop.close();
  });

  test("a frame beyond 4 KiB closes only that socket (1009), and the phone may rejoin", async () => {
    const s = await openDesktop(relay);
    const [phone, welcome] = await joinPhone(relay, s);
    await s.desktop.nextOfType("paired");
    phone.send(`{"t":"move","big":"${"z".repeat(5000)}"}`);
    expect(await phone.waitClosed()).toBe(1009);
    expect(await s.desktop.next()).toEqual({ t: "peer_left" });
    const back = await openPhone(relay);
    back.send({ t: "rejoin", code: s.code, presume: welcome.presume });
    expect(await back.next()).toMatchObject({ t: "welcome" });
    expect(await s.desktop.next()).toEqual({ t: "peer_back" });
    await s.desktop.close();
  });

  test("unknown paths and unknown phone pages answer 404; health answers JSON", async () => {
    for (const path of ["/nope.js", "/p/12345", "/p/1234567", "/p/123456/short", "/p/123456/abc.def.ghi.jkl.mno", "/ws/other"])
      expect((await fetch(relay.http + path)).status, path).toBe(404);
    // A phone link that is not valid gets the phone page itself, which says so in its own words.
    const page = await (await fetch(relay.http + "/p/123456")).text();
    for (const path of ["/p/12345", "/p/123456/short", "/p/123456/" + "x".repeat(22) + "/more"]) {
      const res = await fetch(relay.http + path);
      expect(res.status, path).toBe(404);
      expect(res.headers.get("content-type"), path).toContain("text/html");
      expect(await res.text(), path).toBe(page);
    }
    expect(await (await fetch(relay.http + "/nope.js")).text()).toBe("not found\n");
    const h = await health(relay);
    expect(h).toMatchObject({ ok: true });
    expect(typeof h.sessions).toBe("number");
    expect(h.connections).toBeGreaterThanOrEqual(1);
    const post = await fetch(relay.http + "/healthz", { method: "POST", body: "x" });
    expect(post.status).toBe(405);
  });

  test("the phone socket refuses a foreign or missing Origin with 403", async () => {
    const refused: Record<string, string>[] = [{ Origin: "http://evil.example" }, { Origin: `http://127.0.0.1:${relay.port + 1}` }, {}];
    for (const headers of refused) {
      await expect(Client.open(`${relay.ws}/ws/phone`, { headers })).rejects.toThrow("HTTP 403");
    }
  });
});

describe("manual code entry", () => {
  test("failed code-only joins are limited per address; correct ones cost nothing", async () => {
    const relay = await startRelay(["--manual-addr-burst", "2", "--error-delay", "400"]);
    try {
      const room = await openDesktop(relay, true);
      // A correct code-only join succeeds, again and again.
      for (let i = 0; i < 3; i++) {
        const p = await openPhone(relay);
        p.send({ t: "join", code: room.code });
        expect(await p.next()).toMatchObject({ t: "welcome", slot: 1 });
        p.send({ t: "bye" });
        await p.waitClosed();
      }
      const wrong = room.code === "000000" ? "000001" : "000000";
      for (let i = 0; i < 2; i++) {
        const p = await openPhone(relay);
        p.send({ t: "join", code: wrong });
        expect(await p.next()).toEqual({ t: "error", code: "not_found" });
      }
      const p = await openPhone(relay);
      const sent = Date.now();
      p.send({ t: "join", code: room.code });
      const limited = await p.next();
      expect(Date.now() - sent).toBeGreaterThanOrEqual(350); // answered late, so a reconnect loop cannot spin
      // With the real wait: one attempt refills in half an hour (2 an hour), counted from the answer.
      expect(limited).toEqual({ t: "error", code: "rate_limited", wait: expect.any(Number) });
      expect(limited.wait as number).toBeGreaterThan(1_790_000);
      expect(limited.wait as number).toBeLessThanOrEqual(1_800_000);
      await p.waitClosed();
      // The QR code's token still works for the same address.
      const [qr, welcome] = await joinPhone(relay, room);
      expect(welcome).toMatchObject({ t: "welcome" });
      await qr.close();
    } finally {
      await relay.stop();
    }
  });

  test("the total limit holds across addresses named by a trusted proxy, and only by one", async () => {
    const relay = await startRelay([
      "--trusted-proxy", "127.0.0.1",
      "--manual-addr-burst", "5",
      "--manual-global-burst", "3",
      "--error-delay", "0",
    ]);
    const untrusted = await startRelay(["--manual-addr-burst", "1", "--error-delay", "0"]);
    try {
      const s = await openDesktop(relay);
      const wrong = s.code === "000000" ? "000001" : "000000";
      const attempt = async (r: Relay, addr: string) => {
        const p = await Client.open(`${r.ws}/ws/phone`, { headers: { Origin: r.origin, "X-Forwarded-For": `203.0.113.9, ${addr}` } });
        p.send({ t: "join", code: wrong });
        const m = await p.next();
        await p.waitClosed();
        return m.code;
      };
      // Three addresses, one failure each: the total burst is used up, the fourth is refused.
      expect(await attempt(relay, "10.0.0.1")).toBe("not_found");
      expect(await attempt(relay, "10.0.0.2")).toBe("not_found");
      expect(await attempt(relay, "10.0.0.3")).toBe("not_found");
      expect(await attempt(relay, "10.0.0.4")).toBe("rate_limited");
      // Without --trusted-proxy the header is ignored: every attempt is 127.0.0.1's.
      expect(await attempt(untrusted, "10.0.0.1")).toBe("not_found");
      expect(await attempt(untrusted, "10.0.0.2")).toBe("rate_limited");
      await s.desktop.close();
    } finally {
      await relay.stop();
      await untrusted.stop();
    }
  });
});

describe("limits", () => {
  test("a connection that floods is cut off with rate_limited", async () => {
    const relay = await startRelay(["--msg-rate", "20", "--msg-burst", "20", "--error-delay", "0"]);
    try {
      const s = await openDesktop(relay);
      const [phone] = await joinPhone(relay, s);
      await s.desktop.nextOfType("paired");
      for (let i = 0; i < 200; i++) phone.send(`{"t":"move","seq":${i},"x":0,"y":0,"ts":${i}}`);
      expect(await phone.nextOfType("error")).toEqual({ t: "error", code: "rate_limited" });
      await phone.waitClosed();
      expect(await s.desktop.nextOfType("peer_left")).toEqual({ t: "peer_left" });
      const moves = s.desktop.frames.filter((f) => f.includes('"move"'));
      expect(moves.length).toBeGreaterThanOrEqual(10); // the burst went through
      expect(moves.length).toBeLessThan(200);
    } finally {
      await relay.stop();
    }
  });

  test("connections per address are capped", async () => {
    const relay = await startRelay(["--max-conns-per-addr", "3"]);
    try {
      const held = [await openPhone(relay), await openPhone(relay), await openPhone(relay)];
      await expect(openPhone(relay)).rejects.toThrow();
      await held[0]!.close();
      await until(async () => {
        try {
          (await openPhone(relay)).drop();
          return true;
        } catch {
          return false;
        }
      });
    } finally {
      await relay.stop();
    }
  });

  test("a desktop that does not read loses stale moves, never downs, ups or slides", async () => {
    const relay = await startRelay(["--msg-rate", "1000000", "--msg-burst", "1000000"]);
    try {
      const s = await openDesktop(relay);
      const [phone] = await joinPhone(relay, s);
      await s.desktop.nextOfType("paired");
      const socket = (s.desktop.ws as unknown as { _socket: import("node:net").Socket })._socket;
      socket.pause();
      const pad = "p".repeat(400);
      const total = 30_000;
      phone.send('{"t":"down","seq":0,"x":0,"y":0,"ts":0}');
      for (let i = 1; i < total; i++) {
        phone.send(`{"t":"move","seq":${i},"x":0.5,"y":0.5,"ts":${i},"pad":"${pad}"}`);
        if (i % 10_000 === 0) phone.send(`{"t":"slide","id":"s${i}","dir":"next"}`);
      }
      phone.send(`{"t":"up","seq":${total}}`);
      await new Promise<void>((res) => phone.ws.send("ping", () => res()));
      await phone.nextOfType("pong"); // the relay has read everything the phone sent
      socket.resume();
      await s.desktop.nextOfType("up", 30_000);
      const got = s.desktop.frames.map((f) => JSON.parse(f) as { t: string; seq?: number; id?: string });
      const moves = got.filter((m) => m.t === "move");
      expect(got.filter((m) => m.t === "down")).toHaveLength(1);
      expect(got.filter((m) => m.t === "slide").map((m) => m.id)).toEqual(["s10000", "s20000"]);
      expect(moves.length).toBeLessThan(total - 1);
      const seqs = got.filter((m) => m.seq !== undefined).map((m) => m.seq!);
      expect(seqs).toEqual([...seqs].sort((a, b) => a - b)); // order kept
      expect(moves.at(-1)!.seq).toBe(total - 1); // the newest position always arrives
      expect(s.desktop.closed).toBe(false);
    } finally {
      await relay.stop();
    }
  }, 90_000);
});

describe("service", () => {
  test("serves wss with --tls-cert/--tls-key", async () => {
    const dir = mkdtempSync(join(tmpdir(), "relay-tls-"));
    try {
      execFileSync("openssl", [
        "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
        "-keyout", join(dir, "key.pem"), "-out", join(dir, "cert.pem"),
      ], { stdio: "ignore" });
      const relay = await startRelay(["--tls-cert", join(dir, "cert.pem"), "--tls-key", join(dir, "key.pem")], "https");
      try {
        const d = await Client.open(`${relay.ws}/ws/desktop`, { rejectUnauthorized: false });
        const s = await d.next();
        expect(s).toMatchObject({ t: "session" });
        const phone = await Client.open(`${relay.ws}/ws/phone`, { rejectUnauthorized: false, headers: { Origin: relay.origin } });
        phone.send({ t: "join", code: s.code, token: s.token });
        expect(await phone.next()).toMatchObject({ t: "welcome" });
        expect(await d.next()).toEqual({ t: "paired" });
        // Plain ws on the TLS port does not get through.
        await expect(Client.open(`ws://127.0.0.1:${relay.port}/ws/desktop`)).rejects.toThrow();
        await d.close();
      } finally {
        await relay.stop();
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test("SIGTERM closes every WebSocket going away (1001), tells phones ended, closes idle HTTP connections and exits with 0", async () => {
    const relay = await startRelay();
    const s = await openDesktop(relay);
    const [phone] = await joinPhone(relay, s);
    await s.desktop.nextOfType("paired");
    const waiting = await openPhone(relay);
    // An HTTP/1.1 connection kept alive after its request, idle.
    const idle = connect(relay.port, "127.0.0.1");
    let answer = "";
    const idleClosed = new Promise<void>((res) => idle.on("close", () => res()));
    idle.on("data", (d: Buffer) => (answer += d.toString()));
    idle.write(`GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`);
    await until(() => answer.includes('"ok":true'), 5000, "the health answer");
    const code = await relay.stop();
    expect(code).toBe(0);
    for (const c of [s.desktop, phone, waiting]) expect(await c.waitClosed()).toBe(1001);
    // The relay is stopping, not the session's desktop: the page may find its session again.
    expect(phone.unread()).toEqual(['{"t":"ended","reason":"shutdown"}']);
    await idleClosed;
  });

  test("HTTP: a request without exactly one Host is refused (400), a body over the limit gets 413", async () => {
    const relay = await startRelay();
    try {
      const ask = (request: string) =>
        new Promise<string>((res, rej) => {
          const sock = connect(relay.port, "127.0.0.1");
          let got = "";
          sock.on("data", (d: Buffer) => (got += d.toString()));
          sock.on("error", rej);
          sock.on("close", () => res(got.split("\r\n")[0] ?? ""));
          sock.end(request);
        });
      expect(await ask("GET /healthz HTTP/1.1\r\n\r\n")).toBe("HTTP/1.1 400 Bad Request");
      expect(await ask("GET /healthz HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n")).toBe("HTTP/1.1 400 Bad Request");
      expect(await ask("GET /healthz HTTP/1.0\r\n\r\n")).toBe("HTTP/1.0 200 OK");
      expect(await ask("GET /healthz HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")).toBe("HTTP/1.1 200 OK");
      const body = "x".repeat(1025);
      expect(await ask(`POST /healthz HTTP/1.1\r\nHost: a\r\nContent-Length: ${body.length}\r\n\r\n${body}`)).toBe("HTTP/1.1 413 Payload Too Large");
    } finally {
      await relay.stop();
    }
  });

  test("--help and bad options", () => {
    const run = (args: string[]) => {
      try {
        execFileSync(process.env.ZESTREL_RELAY_BIN ?? join(__dirname, "../../build/relay/zestrel-relay"), args, { stdio: "pipe" });
        return 0;
      } catch (e) {
        return (e as { status: number }).status;
      }
    };
    expect(run(["--help"])).toBe(0);
    expect(run(["--bogus"])).toBe(2);
    expect(run(["--port", "x"])).toBe(2);
    expect(run(["--tls-cert", "a.pem"])).toBe(2);
    for (const bad of ["-1", "10001", "1.5", "x"]) expect(run(["--gather-us", bad])).toBe(2);
    expect(run(["--io", "poll"])).toBe(2);
  });

  test("--io: batched socket calls where the kernel allows them, never with epoll, or insisted on", async () => {
    const batching = /plain sockets batch their receives and sends through io_uring/;
    const plain = await startRelay(["--io", "epoll"]);
    await plain.stop();
    expect(plain.stderr()).not.toMatch(batching);
    const auto = await startRelay(["--io", "auto"]);
    await auto.stop();
    if (batching.test(auto.stderr())) {
      const insisted = await startRelay(["--io", "uring"]);
      await insisted.stop();
      expect(insisted.stderr()).toMatch(batching);
    } else {
      // A kernel (or a sandbox) without io_uring: auto falls back and says why; uring refuses to start.
      expect(auto.stderr()).toMatch(/io_uring: .*one system call per receive and send/);
      const bin = process.env.ZESTREL_RELAY_BIN ?? join(__dirname, "../../build/relay/zestrel-relay");
      let status = 0;
      try {
        execFileSync(bin, ["--port", "0", "--io", "uring"], { stdio: "pipe", timeout: 10_000 });
      } catch (e) {
        status = (e as { status: number }).status;
      }
      expect(status).toBe(1);
    }
  });
});

