// Raw WebSocket clients for tests that must speak the wire format by hand: frames the `ws`
// client would never send, and sockets that stop reading.
import { connect, type Socket } from "node:net";
import { connect as connectTls } from "node:tls";
import type { Relay } from "./harness";

export const KEY = "dGhlIHNhbXBsZSBub25jZQ==";
export const ACCEPT = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

/** A client frame: masked, FIN set unless `fin` is false. */
export function frame(opcode: number, payload: string | Buffer, fin = true, masked = true): Buffer {
  const data = typeof payload === "string" ? Buffer.from(payload) : payload;
  const head: number[] = [(fin ? 0x80 : 0) | opcode];
  const m = masked ? 0x80 : 0;
  if (data.length < 126) head.push(m | data.length);
  else head.push(m | 126, data.length >> 8, data.length & 0xff);
  if (!masked) return Buffer.concat([Buffer.from(head), data]);
  const key = Buffer.from([0x12, 0x34, 0x56, 0x78]);
  const body = Buffer.from(data.map((b, i) => b ^ key[i & 3]!));
  return Buffer.concat([Buffer.from(head), key, body]);
}

export interface ServerFrame {
  opcode: number;
  payload: Buffer;
}

/** A raw TCP client that speaks the handshake and frames by hand. */
export class Raw {
  private buf = Buffer.alloc(0);
  private waiters: (() => void)[] = [];
  ended = false;
  head = "";

  constructor(readonly sock: Socket) {
    sock.on("data", (d: Buffer) => {
      this.buf = Buffer.concat([this.buf, d]);
      this.wake();
    });
    sock.on("close", () => {
      this.ended = true;
      this.wake();
    });
    sock.on("error", () => {});
  }

  static async open(relay: Relay, path: string, headers: Record<string, string> = {}, extra?: Buffer): Promise<Raw> {
    // A relay that serves https is spoken to over TLS (its test certificate is self-signed).
    const secure = relay.http.startsWith("https:");
    const sock = secure ? connectTls({ port: relay.port, host: "127.0.0.1", rejectUnauthorized: false }) : connect(relay.port, "127.0.0.1");
    await new Promise<void>((res, rej) => sock.once(secure ? "secureConnect" : "connect", () => res()).once("error", rej));
    const raw = new Raw(sock);
    const h = { Host: `127.0.0.1:${relay.port}`, Upgrade: "websocket", Connection: "Upgrade", "Sec-WebSocket-Key": KEY, "Sec-WebSocket-Version": "13", ...headers };
    const req = `GET ${path} HTTP/1.1\r\n${Object.entries(h).map(([k, v]) => `${k}: ${v}`).join("\r\n")}\r\n\r\n`;
    sock.write(extra ? Buffer.concat([Buffer.from(req), extra]) : Buffer.from(req));
    await raw.until(() => raw.buf.indexOf("\r\n\r\n") >= 0 || raw.ended, "the answer");
    const end = raw.buf.indexOf("\r\n\r\n");
    raw.head = raw.buf.subarray(0, end).toString();
    raw.buf = raw.buf.subarray(end + 4);
    return raw;
  }

  private wake() {
    const w = this.waiters;
    this.waiters = [];
    for (const f of w) f();
  }

  async until(check: () => boolean, what: string, timeoutMs = 5000): Promise<void> {
    const deadline = Date.now() + timeoutMs;
    while (!check()) {
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`timed out waiting for ${what}`);
      await new Promise<void>((res) => {
        const t = setTimeout(res, left);
        this.waiters.push(() => {
          clearTimeout(t);
          res();
        });
      });
    }
  }

  private take(): ServerFrame | undefined {
    if (this.buf.length < 2) return undefined;
    let len = this.buf[1]! & 0x7f;
    let pos = 2;
    if (len === 126) {
      if (this.buf.length < 4) return undefined;
      len = this.buf.readUInt16BE(2);
      pos = 4;
    }
    if (this.buf[1]! & 0x80) throw new Error("the server masked a frame");
    if (this.buf.length < pos + len) return undefined;
    const f = { opcode: this.buf[0]! & 0x0f, payload: this.buf.subarray(pos, pos + len) };
    if (!(this.buf[0]! & 0x80)) throw new Error("the server fragmented a frame");
    this.buf = this.buf.subarray(pos + len);
    return f;
  }

  async next(timeoutMs = 5000): Promise<ServerFrame> {
    let f: ServerFrame | undefined;
    await this.until(() => (f = this.take()) !== undefined || this.ended, "a frame", timeoutMs);
    if (!f) throw new Error("the socket ended");
    return f;
  }

  /** Waits for the close frame, skipping others; gives its code. */
  async closeCode(): Promise<number> {
    for (;;) {
      const f = await this.next();
      if (f.opcode === 0x8) return f.payload.length >= 2 ? f.payload.readUInt16BE(0) : 0;
    }
  }

  write(b: Buffer) {
    this.sock.write(b);
  }
}
