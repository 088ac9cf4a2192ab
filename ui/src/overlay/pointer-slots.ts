// The page's one registry of per-slot pointer state: every slot (1 to 5) in use gets its own laser
// engine, stroke list, gesture tracker, colour and spotlight setting, created on first use. Page-wide actions walk the
// slots in ascending order, slot 1 first.

import { GestureTracker } from "./gesture-tracker";
import { InkStrokes } from "./ink-strokes";
import { LaserEngine } from "./laser-engine";
import { SpotState } from "./spotlight";

export interface SlotEntry {
  readonly engine: LaserEngine;
  readonly ink: InkStrokes;
  readonly gesture: GestureTracker;
  /** "#" and six hexadecimal digits. */
  readonly color: string;
  /** The phone's spotlight setting. */
  readonly spot: SpotState;
}

/** The colour of a slot's laser and ink, "#" and six hexadecimal digits. */
export type SlotColorLookup = (slot: number) => string;

/** Spreads ink versions of different epochs apart; see `inkVersion`. */
const EPOCH_WEIGHT = 1000003;

export class PointerSlots {
  private readonly map = new Map<number, SlotEntry>();
  /** The slots that have an entry, ascending. */
  private order: number[] = [];
  private keepOn = false;
  private resets = 0;
  private readonly colorFor: SlotColorLookup;

  /** `colorFor` gives the colour of each slot; the page passes its slot colour table. */
  constructor(colorFor: SlotColorLookup) {
    this.colorFor = colorFor;
  }

  get keep(): boolean {
    return this.keepOn;
  }

  /** The number of resets so far. */
  get epoch(): number {
    return this.resets;
  }

  get(slot: number): SlotEntry {
    const existing = this.map.get(slot);
    if (existing !== undefined) return existing;
    const engine = new LaserEngine();
    const ink = new InkStrokes();
    const gesture = new GestureTracker(engine, ink);
    const entry: SlotEntry = { engine, ink, gesture, color: this.colorFor(slot), spot: new SpotState() };
    // Switching keep on reads no time, so the time argument is immaterial here.
    if (this.keepOn) engine.setKeep(true, 0);
    this.map.set(slot, entry);
    this.order = [...this.order, slot].sort((a, b) => a - b);
    return entry;
  }

  /** (slot, entry) pairs of the slots that have an entry, ascending by slot. */
  all(): [number, SlotEntry][] {
    const out: [number, SlotEntry][] = [];
    for (const slot of this.order) {
      const entry = this.map.get(slot);
      if (entry !== undefined) out.push([slot, entry]);
    }
    return out;
  }

  setKeep(on: boolean, now: number): void {
    this.keepOn = on;
    for (const [, e] of this.all()) e.engine.setKeep(on, now);
  }

  clearAll(now: number): void {
    for (const [, e] of this.all()) e.engine.clear(now);
  }

  /** Ends strokes in progress, releases dots held for drawing and removes all strokes of every slot. */
  clearAllInk(now: number): void {
    for (const [, e] of this.all()) e.gesture.clearInk(now);
  }

  /** Drops every entry: dots and ink vanish with the next frame, without fading. Keep stays. */
  reset(_now: number): void {
    this.map.clear();
    this.order = [];
    this.resets += 1;
  }

  /** The earliest local deadline of any slot's gesture, or undefined when none waits. */
  get nextDeadline(): number | undefined {
    let best: number | undefined;
    for (const [, e] of this.all()) {
      const d = e.gesture.nextDeadline;
      if (d !== undefined && (best === undefined || d < best)) best = d;
    }
    return best;
  }

  tick(now: number): void {
    for (const [, e] of this.all()) e.gesture.tick(now);
  }

  /**
   * A change detector for all ink of the page. Versions only rise and slot numbers are at least 1,
   * so within one epoch any stroke change raises the sum; a reset restarts the sum and adds one
   * epoch weight.
   */
  get inkVersion(): number {
    let sum = this.resets * EPOCH_WEIGHT;
    for (const [slot, e] of this.all()) sum += e.ink.version * slot;
    return sum;
  }

  get isActive(): boolean {
    for (const [, e] of this.all()) if (e.engine.isActive) return true;
    return false;
  }
}
