// Throughput of the relay session's hot path: one incoming text frame from the socket's message
// handler through parsing, validation, per-phone ordering and dispatch to a pointer sink.
// Run with `npm run bench:session` (bundled by run-session-bench.mjs and run in node).
import { parsePhoneMessage, parseRoomMessage } from "../src/messages";
import { MultiSession } from "../src/overlay/multi-session";
import type { PointerSink } from "../src/overlay/pointer-sink";
import { FakeSocketFactory, FakeTimers } from "../src/overlay/relay-fakes";
import { SingleSession } from "../src/overlay/single-session";

const FRAMES = 200_000;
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
}

const TOKEN = "tok_0123456789-abcdefgh";
const RESUME = "res_0123456789-abcdefgh";

/** A move as a phone writes it: full-precision positions and a fractional clock. */
function moveFrame(seq: number, rnd: () => number): string {
  return JSON.stringify({ t: "move", seq, x: rnd(), y: rnd(), ts: 100000 + seq * 16.6667 + rnd() });
}

function lcg(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

interface Result {
  /** Frames per second of wall-clock time. */
  best: number;
  median: number;
  /** Frames per second of this process's CPU time: the rate of one core, less the machine's other load. */
  cpuMedian: number;
}

function measure(name: string, frames: string[], deliver: (frame: string) => void, resetRound: () => void, check: () => number): Result {
  const rates: number[] = [];
  const cpuRates: number[] = [];
  for (let r = 0; r < ROUNDS; r++) {
    resetRound();
    const before = check();
    const c0 = process.cpuUsage();
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < frames.length; i++) deliver(frames[i]!);
    const ns = Number(process.hrtime.bigint() - t0);
    const cpu = process.cpuUsage(c0);
    cpuRates.push(frames.length / ((cpu.user + cpu.system) / 1e6));
    const handled = check() - before;
    if (handled !== frames.length) throw new Error(`${name}: ${handled} of ${frames.length} frames reached the sink`);
    rates.push(frames.length / (ns / 1e9));
  }
  const sorted = [...rates].sort((a, b) => a - b);
  const cpuSorted = [...cpuRates].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return { best: sorted.at(-1)!, median: sorted[mid]!, cpuMedian: cpuSorted[mid]! };
}

function singleBench(): Result {
  const factory = new FakeSocketFactory();
  const sink = new CountingSink();
  const s = new SingleSession("ws://bench", "http://bench", sink, { factory: factory.make, timers: new FakeTimers() });
  s.start();
  const ws = factory.last;
  ws.open();
  ws.receive(JSON.stringify({ t: "session", code: "123456", token: TOKEN, resume: RESUME }));
  ws.receive('{"t":"paired"}');
  if (s.current.status !== "paired") throw new Error("single session did not pair");
  const rnd = lcg(1);
  const frames = Array.from({ length: FRAMES }, (_, i) => moveFrame(i, rnd));
  return measure("single", frames, (f) => ws.receive(f), () => (s.lastSeq = -1), () => sink.calls);
}

function roomBench(): Result {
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
  const rnd = lcg(2);
  const frames = Array.from({ length: FRAMES }, (_, i) => `{"t":"phone","s":${(i % 5) + 1},"m":${moveFrame(Math.floor(i / 5), rnd)}}`);
  const reset = () => {
    for (const phone of s.phones.values()) phone.lastSeq = -1;
  };
  return measure("room", frames, (f) => ws.receive(f), reset, () => sinks.reduce((n, k) => n + k.calls, 0));
}

/** The floor under both paths: the engine's JSON reader alone, and the parsers without a session. */
function parserBench(frames: string[], parse: (text: string) => unknown): [Result, Result] {
  let count = 0;
  const json = measure("JSON.parse", frames, (f) => { if (JSON.parse(f) !== null) count++; }, () => {}, () => count);
  let ok = 0;
  const parsed = measure("parser", frames, (f) => { if (parse(f) !== undefined) ok++; }, () => {}, () => ok);
  return [json, parsed];
}

const fmt = (n: number) => Math.round(n).toLocaleString("en-US");
console.log(`node ${process.version}, ${FRAMES.toLocaleString("en-US")} frames per round, ${ROUNDS} rounds`);
const rndS = lcg(1);
const [jsonS, parseS] = parserBench(Array.from({ length: FRAMES }, (_, i) => moveFrame(i, rndS)), parsePhoneMessage);
const rndR = lcg(2);
const [jsonR, parseR] = parserBench(
  Array.from({ length: FRAMES }, (_, i) => `{"t":"phone","s":${(i % 5) + 1},"m":${moveFrame(i, rndR)}}`),
  parseRoomMessage,
);
const single = singleBench();
const report = (name: string, r: Result) =>
  console.log(`${name}: ${fmt(r.median)} frames/s median (wall), ${fmt(r.best)} best, ${fmt(r.cpuMedian)} per CPU-second median`);
report('single "move" frames', single);
const room = roomBench();
report('room "phone" frames ', room);
console.log("for comparison, on the same kinds of frames:");
report('  JSON.parse alone, "move"  ', jsonS);
report('  parsePhoneMessage, "move" ', parseS);
report('  JSON.parse alone, "phone" ', jsonR);
report('  parseRoomMessage, "phone" ', parseR);
console.log(`sample frames: ${moveFrame(123456, lcg(3)).length} and ${`{"t":"phone","s":3,"m":${moveFrame(123456, lcg(3))}}`.length} characters`);
