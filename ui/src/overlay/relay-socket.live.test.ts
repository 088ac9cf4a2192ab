// The relay link over a real WebSocket connection: a loopback server plays the relay.
import type { IncomingMessage } from "node:http";
import type { AddressInfo } from "node:net";
import { afterEach, describe, expect, it, vi } from "vitest";
import { WebSocket, WebSocketServer, type WebSocket as ServerSocket } from "ws";
import type { SocketLike } from "./relay-socket";
import { RelaySocket } from "./relay-socket";
import { SingleSession } from "./single-session";
import { RecordingSink } from "./relay-fakes";

const TOKEN = "tok_AAAAAAAAAAAAAAAAAAAA";
const RESUME1 = "res1_BBBBBBBBBBBBBBBBBB";
const RESUME2 = "res2_CCCCCCCCCCCCCCCCCC";

let server: WebSocketServer | undefined;
let stopSession: (() => void) | undefined;

afterEach(async () => {
  stopSession?.();
  stopSession = undefined;
  await new Promise<void>((resolve) => {
    if (!server) return resolve();
    for (const client of server.clients) client.terminate();
    server.close(() => resolve());
  });
  server = undefined;
});

async function listen(): Promise<{ base: string; connections: { url: string; ws: ServerSocket; got: string[] }[] }> {
  const connections: { url: string; ws: ServerSocket; got: string[] }[] = [];
  server = new WebSocketServer({ host: "127.0.0.1", port: 0 });
  server.on("connection", (ws: ServerSocket, req: IncomingMessage) => {
    const entry = { url: req.url ?? "", ws, got: [] as string[] };
    connections.push(entry);
    ws.on("message", (data, isBinary) => {
      const text = isBinary ? "<binary>" : data.toString();
      entry.got.push(text);
      if (text === "ping") ws.send("pong");
    });
  });
  await new Promise<void>((resolve) => server!.once("listening", () => resolve()));
  const { port } = server.address() as AddressInfo;
  return { base: `ws://127.0.0.1:${port}`, connections };
}

const realSocket = (url: string): SocketLike => new WebSocket(url) as unknown as SocketLike;

describe("relay link over a real WebSocket", () => {
  it("pairs, answers with keep and ink, and resumes with the same code after the relay drops it", async () => {
    const { base, connections } = await listen();
    const log: string[] = [];
    const s = new SingleSession(base, "https://phone.test", new RecordingSink(log), {
      factory: realSocket,
      minDelayMs: 20,
    });
    s.onView = (v) => log.push(`view ${v.status}`);
    stopSession = () => s.stop();
    s.start();

    await vi.waitFor(() => expect(connections).toHaveLength(1), { timeout: 10_000 });
    const first = connections[0]!;
    expect(first.url).toBe("/ws/desktop");
    first.ws.send(JSON.stringify({ t: "session", code: "123456", token: TOKEN, resume: RESUME1 }));
    first.ws.send('{"t":"paired"}');
    first.ws.send('{"t":"down","seq":1,"x":0.5,"y":0.5,"ts":10}');
    first.ws.send(Buffer.from('{"t":"up","seq":2}'), { binary: true }); // not text: never handed up
    await vi.waitFor(() => expect(first.got).toEqual(['{"t":"keep","on":false}', '{"t":"ink","n":0}']), {
      timeout: 10_000,
    });
    await vi.waitFor(() => expect(log).toContain("down 0.5 0.5 10"), { timeout: 10_000 });

    first.ws.close();
    await vi.waitFor(() => expect(connections).toHaveLength(2), { timeout: 10_000 });
    expect(connections[1]!.url).toBe(`/ws/desktop?code=123456&resume=${RESUME1}`);
    connections[1]!.ws.send(JSON.stringify({ t: "session", code: "123456", token: TOKEN, resume: RESUME2 }));
    connections[1]!.ws.send('{"t":"peer_back"}');
    await vi.waitFor(() => expect(log.at(-1)).toBe("view paired"), { timeout: 10_000 });
    expect(log).toEqual([
      "view waiting",
      "view paired",
      "down 0.5 0.5 10",
      "clear",
      "clearInk",
      "view offline",
      "view paired",
    ]);
  });

  it("sends ping on the heartbeat and never passes the relay's pong on", async () => {
    const { base, connections } = await listen();
    const sock = new RelaySocket(() => `${base}/ws/room/desktop`, { factory: realSocket, heartbeatMs: 30 });
    const got: string[] = [];
    sock.onMessage = (text) => got.push(text);
    stopSession = () => sock.stop();
    sock.start();
    await vi.waitFor(() => expect(connections[0]?.got.filter((f) => f === "ping").length).toBeGreaterThanOrEqual(3), {
      timeout: 10_000,
    });
    connections[0]!.ws.send("hello");
    await vi.waitFor(() => expect(got).toEqual(["hello"]), { timeout: 10_000 });
    expect(sock.isOpen).toBe(true);
  });
});
