// Throughput of the relay session's hot path: one incoming text frame from the socket's message
// handler through parsing, validation, per-phone ordering and dispatch to a pointer sink.
// Run with `npm run bench:session` (bundled by run-session-bench.mjs and run in node).
//
// The variants run interleaved, one round each in turn, so that a busy machine slows them alike.
// Two rates are printed: frames per second of wall-clock time, and frames per second of this
// process's CPU time (the rate of one core, with the time other processes took from it left out).
import { parsePhoneMessage, parseRoomMessage } from "../src/messages";
import { MultiSession } from "../src/overlay/multi-session";
import type { PointerSink } from "../src/overlay/pointer-sink";
import { FakeSocketFactory, FakeTimers } from "../src/overlay/relay-fakes";
import { SingleSession } from "../src/overlay/single-session";

const FRAMES = Number(process.env["BENCH_FRAMES"] ?? 200_000);
const ROUNDS = Number(process.env["BENCH_ROUNDS"] ?? 15);

/** Counts calls and folds the arguments in, so the work cannot be optimised away. */
class CountingSink implements PointerSink {
  calls = 0;
  acc = 0;
  down(x: number, y: number, ts: number): void {
    this.calls++;
    this.acc += x + y + ts;
  }
  move(x: number, y: number, ts: number): void {
    this.calls++;
    this.acc += x + y + ts;
  }
  up(ts: number | undefined): void {
    this.calls++;
    this.acc += ts ?? 0;
  }
  clear(): void {}
  pad(): void {}
  undo(): void {}
  clearInk(): void {}
  spot(): void {}
  hideSpot(): void {}
}

const TOKEN = "tok_0123456789-abcdefgh";
const RESUME = "res_0123456789-abcdefgh";

function lcg(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

/** A move as a phone writes it: full-precision positions and a fractional clock. */
function moveFrame(seq: number, rnd: () => number): string {
  return JSON.stringify({ t: "move", seq, x: rnd(), y: rnd(), ts: 100000 + seq * 16.6667 + rnd() });
}

const rndSingle = lcg(1);
const singleFrames = Array.from({ length: FRAMES }, (_, i) => moveFrame(i, rndSingle));
const rndRoom = lcg(2);
const roomFrames = Array.from(
  { length: FRAMES },
  (_, i) => `{"t":"phone","s":${(i % 5) + 1},"m":${moveFrame(Math.floor(i / 5), rndRoom)}}`,
);

interface Variant {
  name: string;
  frames: string[];
  deliver: (frame: string) => void;
  /** Called before each round, outside the timing (the sessions' ordering starts over). */
  reset: () => void;
  /** How many frames got through so far; each round must pass every frame. */
  count: () => number;
  wall: number[];
  cpu: number[];
}

function variant(name: string, frames: string[], deliver: (f: string) => void, reset: () => void, count: () => number): Variant {
  return { name, frames, deliver, reset, count, wall: [], cpu: [] };
}

function singleSession(): Variant {
  const factory = new FakeSocketFactory();
  const sink = new CountingSink();
  const s = new SingleSession("ws://bench", "http://bench", sink, { factory: factory.make, timers: new FakeTimers() });
  s.start();
  const ws = factory.last;
  ws.open();
  ws.receive(JSON.stringify({ t: "session", code: "123456", token: TOKEN, resume: RESUME }));
  ws.receive('{"t":"paired"}');
  if (s.current.status !== "paired") throw new Error("single session did not pair");
  return variant('single session, "move"', singleFrames, (f) => ws.receive(f), () => (s.lastSeq = -1), () => sink.calls);
}

function roomSession(): Variant {
  const factory = new FakeSocketFactory();
  const sinks = [1, 2, 3, 4, 5].map(() => new CountingSink());
  const s = new MultiSession("ws://bench", "http://bench", (slot) => sinks[slot - 1]!, {
    factory: factory.make,
    timers: new FakeTimers(),
  });
  s.start();
  const ws = factory.last;
  ws.open();
  ws.receive(JSON.stringify({ t: "session", code: "123456", token: TOKEN, resume: RESUME }));
  for (let slot = 1; slot <= 5; slot++) ws.receive(JSON.stringify({ t: "joined", slot }));
  if (s.current.phones?.length !== 5) throw new Error("room did not fill");
  const reset = () => {
    for (const phone of s.phones.values()) phone.lastSeq = -1;
  };
  return variant('room session, "phone"', roomFrames, (f) => ws.receive(f), reset, () =>
    sinks.reduce((n, k) => n + k.calls, 0),
  );
}

function parserOnly(name: string, frames: string[], parse: (text: string) => unknown): Variant {
  let ok = 0;
  return variant(name, frames, (f) => void (parse(f) !== undefined && ok++), () => {}, () => ok);
}

const variants = [
  singleSession(),
  roomSession(),
  parserOnly('  JSON.parse alone, "move"', singleFrames, (f) => JSON.parse(f) as unknown),
  parserOnly('  parsePhoneMessage, "move"', singleFrames, parsePhoneMessage),
  parserOnly('  JSON.parse alone, "phone"', roomFrames, (f) => JSON.parse(f) as unknown),
  parserOnly('  parseRoomMessage, "phone"', roomFrames, parseRoomMessage),
];

for (let r = 0; r < ROUNDS; r++) {
  for (const v of variants) {
    v.reset();
    const before = v.count();
    const c0 = process.cpuUsage();
    const t0 = process.hrtime.bigint();
    const { frames, deliver } = v;
    for (let i = 0; i < frames.length; i++) deliver(frames[i]!);
    const ns = Number(process.hrtime.bigint() - t0);
    const cpu = process.cpuUsage(c0);
    const passed = v.count() - before;
    if (passed !== frames.length) throw new Error(`${v.name}: ${passed} of ${frames.length} frames got through`);
    v.wall.push(frames.length / (ns / 1e9));
    v.cpu.push(frames.length / ((cpu.user + cpu.system) / 1e6));
  }
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
const fmt = (n: number) => Math.round(n).toLocaleString("en-US").padStart(10);
const sample = moveFrame(123456, lcg(3));
console.log(
  `node ${process.version}; ${FRAMES.toLocaleString("en-US")} frames a round, ${ROUNDS} rounds; ` +
    `frames of ${sample.length} ("move") and ${sample.length + 24} ("phone") characters`,
);
console.log(`${"".padEnd(30)}${"wall median".padStart(12)}${"wall best".padStart(12)}${"CPU median".padStart(12)}  frames/s`);
for (const v of variants) {
  console.log(`${v.name.padEnd(30)}${fmt(median(v.wall))}  ${fmt(Math.max(...v.wall))}  ${fmt(median(v.cpu))}`);
  if (v === variants[1]) console.log("for comparison, the parsers alone on the same frames:");
}
