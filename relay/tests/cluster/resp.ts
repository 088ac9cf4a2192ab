// A small client of the engine's wire protocol (RESP2): enough to ping it and to read back every
// key and value it holds, byte for byte.
import { connect, type Socket } from "node:net";

export type Reply = null | number | Buffer | Reply[] | RespError;

export class RespError extends Error {}

/** Parses one reply starting at `at`; undefined when the buffer does not hold all of it yet. */
function parse(buf: Buffer, at: number): [Reply, number] | undefined {
  const eol = buf.indexOf("\r\n", at);
  if (eol < 0) return undefined;
  const head = buf.toString("latin1", at + 1, eol);
  const next = eol + 2;
  switch (String.fromCharCode(buf[at]!)) {
    case "+":
      return [Buffer.from(head, "latin1"), next];
    case "-":
      return [new RespError(head), next];
    case ":":
      return [Number(head), next];
    case "$": {
      const n = Number(head);
      if (n < 0) return [null, next];
      if (buf.length < next + n + 2) return undefined;
      return [buf.subarray(next, next + n), next + n + 2];
    }
    case "*": {
      const n = Number(head);
      if (n < 0) return [null, next];
      const items: Reply[] = [];
      let pos = next;
      for (let i = 0; i < n; i++) {
        const item = parse(buf, pos);
        if (item === undefined) return undefined;
        items.push(item[0]);
        pos = item[1];
      }
      return [items, pos];
    }
    default:
      throw new Error(`unexpected reply byte ${buf[at]} from the engine`);
  }
}

export class Resp {
  private pending: { resolve: (r: Reply) => void; reject: (e: Error) => void }[] = [];
  /** Replies nobody asked for: the messages of a subscription. */
  onPush: (r: Reply) => void = () => {};
  private buf: Buffer = Buffer.alloc(0);
  private failure: Error | undefined;

  private constructor(private readonly sock: Socket) {
    sock.on("data", (d: Buffer) => {
      this.buf = this.buf.length === 0 ? d : Buffer.concat([this.buf, d]);
      for (;;) {
        const r = parse(this.buf, 0);
        if (r === undefined) break;
        this.buf = this.buf.subarray(r[1]);
        const waiting = this.pending.shift();
        if (waiting) waiting.resolve(r[0]);
        else this.onPush(r[0]);
      }
    });
    const fail = (e: Error) => {
      this.failure ??= e;
      for (const p of this.pending.splice(0)) p.reject(this.failure);
    };
    sock.on("error", fail);
    sock.on("close", () => fail(new Error("engine connection closed")));
  }

  static connect(port: number, host = "127.0.0.1"): Promise<Resp> {
    return new Promise((resolve, reject) => {
      const sock = connect({ port, host }, () => {
        sock.off("error", reject);
        resolve(new Resp(sock));
      });
      sock.once("error", reject);
    });
  }

  command(...args: (string | Buffer)[]): Promise<Reply> {
    if (this.failure) return Promise.reject(this.failure);
    const parts: Buffer[] = [Buffer.from(`*${args.length}\r\n`)];
    for (const a of args) {
      const b = typeof a === "string" ? Buffer.from(a) : a;
      parts.push(Buffer.from(`$${b.length}\r\n`), b, Buffer.from("\r\n"));
    }
    return new Promise((resolve, reject) => {
      this.pending.push({ resolve, reject });
      this.sock.write(Buffer.concat(parts));
    });
  }

  close(): void {
    this.sock.destroy();
  }
}

/** One key of the engine with its type and every byte string it holds (members, fields, values, scores). */
export interface EngineEntry {
  key: Buffer;
  type: string;
  parts: Buffer[];
}

function flatten(r: Reply, out: Buffer[]): void {
  if (r instanceof RespError) throw r;
  if (Buffer.isBuffer(r)) out.push(r);
  else if (typeof r === "number") out.push(Buffer.from(String(r)));
  else if (Array.isArray(r)) for (const x of r) flatten(x, out);
}

/** Every key in every logical database of the engine (or the first `databases`), with everything stored under it. */
export async function dumpEngine(port: number, databases?: number): Promise<EngineEntry[]> {
  const c = await Resp.connect(port);
  try {
    const entries: EngineEntry[] = [];
    const dbs = await c.command("CONFIG", "GET", "databases");
    const count = databases ?? (Array.isArray(dbs) && Buffer.isBuffer(dbs[1]) ? Number(dbs[1].toString()) : 16);
    for (let db = 0; db < count; db++) {
      await c.command("SELECT", String(db));
      let cursor = "0";
      do {
        const r = await c.command("SCAN", cursor, "COUNT", "1000");
        if (!Array.isArray(r) || !Buffer.isBuffer(r[0]) || !Array.isArray(r[1])) throw new Error("bad SCAN reply");
        cursor = r[0].toString();
        for (const k of r[1]) {
          if (!Buffer.isBuffer(k)) continue;
          const t = await c.command("TYPE", k);
          const type = Buffer.isBuffer(t) ? t.toString() : "?";
          const read: Record<string, (string | Buffer)[]> = {
            string: ["GET", k],
            hash: ["HGETALL", k],
            set: ["SMEMBERS", k],
            zset: ["ZRANGE", k, "0", "-1", "WITHSCORES"],
            list: ["LRANGE", k, "0", "-1"],
            stream: ["XRANGE", k, "-", "+"],
          };
          const cmd = read[type];
          const parts: Buffer[] = [];
          // A key that expired between SCAN and TYPE reads as "none" and holds nothing.
          if (cmd) flatten(await c.command(...cmd), parts);
          else if (type !== "none") throw new Error(`engine key of unexpected type ${type}`);
          entries.push({ key: k, type, parts });
        }
      } while (cursor !== "0");
    }
    return entries;
  } finally {
    c.close();
  }
}
