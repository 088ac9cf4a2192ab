// The overlay page's top level: it owns the pointer slots and the drawing, holds the one relay
// session of the stored mode, feeds each phone's input into its slot through a PointerSink, turns
// slide requests into `send_slide`, reports every published view with `set_status` and the
// "zestrel://view" event, keeps the two user switches in local storage and answers the events of
// the host and of the pairing page.
import {
  EVENTS,
  SLOT_COLORS,
  isSlot,
  offerFor,
  validateHostTools,
  type ActionName,
  type SlideDir,
  type Slot,
} from "../messages";
import type { ScreenSize } from "./laser-engine";
import { MultiSession } from "./multi-session";
import type { PointerSink } from "./pointer-sink";
import { PointerSlots } from "./pointer-slots";
import type { RelaySocketOptions } from "./relay-socket";
import { SingleSession } from "./single-session";
import type { ViewState } from "./view-state";

export const KEEP_KEY = "zestrel.keep";
export const MULTI_KEY = "zestrel.multi";

/** The page side of the host bridge, as the controller uses it. */
export interface ControllerBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  emit(event: string, payload?: unknown): void;
  listen(event: string, handler: (payload: unknown) => void): unknown;
}

/** The page's monotonic clock and the one-shot timer of the gesture deadlines. */
export interface ControllerClock {
  /** Local time, milliseconds of the page's monotonic clock. */
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/** The part of the page's local storage the switches use. */
export type FlagStorage = Pick<Storage, "getItem" | "setItem">;

/** What the controller needs of the page's drawing: a way to make sure the next frames are drawn. */
export interface ControllerDrawing {
  readonly loop: { kickFrames(): void };
}

export interface ControllerDeps {
  clock: ControllerClock;
  /** Looked up at every access; it may throw or give nothing when the storage is unavailable. */
  storage: () => FlagStorage | null | undefined;
  bridge: ControllerBridge;
  /** Creates the renderers on the page's canvases, the frame loop over `slots` and their resize handling. */
  setupDrawing(slots: PointerSlots): ControllerDrawing;
  /** The view size, taken afresh at every call. */
  screenSize(): ScreenSize;
  relayWs: string;
  phoneUrl: string;
  /** Handed unchanged to every session's relay socket; the page passes none. */
  socketOptions?: RelaySocketOptions;
  /** Where failed host commands are written; the page console by default. */
  console?: Pick<Console, "error">;
}

export type Mode = { readonly multi: false; readonly session: SingleSession } | { readonly multi: true; readonly session: MultiSession };

/**
 * Animation frames timed by the page clock read when the frame's callback runs. The timestamp the
 * browser hands a frame callback is the frame's start, which on a busy page can lie tens of
 * milliseconds before input that was handled just before the callback ran; a fade that input
 * started would then look unchanged over two frames and the loop would stop with the dot still
 * shown. A frame is never timed before the page clock's current reading.
 */
export function framesOnPageClock(
  requestFrame: (callback: (now: number) => void) => unknown,
  now: () => number,
): (callback: (now: number) => void) => unknown {
  return (callback) => requestFrame((t) => callback(Math.max(t, now())));
}

/** True only when the stored text is exactly "1"; a failing storage reads as off. */
export function readFlag(storage: () => FlagStorage | null | undefined, key: string): boolean {
  try {
    return storage()?.getItem(key) === "1";
  } catch {
    return false;
  }
}

/** Stores "1" or "0"; a failing write is ignored. */
export function writeFlag(storage: () => FlagStorage | null | undefined, key: string, on: boolean): void {
  try {
    storage()?.setItem(key, on ? "1" : "0");
  } catch {
    // The running page keeps the value; it is just not remembered.
  }
}

function colorOf(slot: number): string {
  return isSlot(slot) ? SLOT_COLORS[slot] : SLOT_COLORS[1];
}

/** The payload's `on` when it is a boolean; otherwise undefined. */
function booleanOn(payload: unknown): boolean | undefined {
  if (typeof payload !== "object" || payload === null) return undefined;
  const on = (payload as { on?: unknown }).on;
  return typeof on === "boolean" ? on : undefined;
}

export class OverlayController {
  readonly slots: PointerSlots;
  readonly drawing: ControllerDrawing;
  private readonly deps: ControllerDeps;
  private readonly log: Pick<Console, "error">;
  private mode: Mode;
  /** The pending gesture-deadline timer, if any. */
  private deadlineTimer: unknown = undefined;
  private deadlinePending = false;

  /** Runs the page's start-up: drawing, the stored mode and keep, the listeners, then the session's start. */
  constructor(deps: ControllerDeps) {
    this.deps = deps;
    this.log = deps.console ?? console;
    this.slots = new PointerSlots(colorOf);
    this.drawing = deps.setupDrawing(this.slots);
    this.mode = this.createMode(readFlag(deps.storage, MULTI_KEY));
    this.mode.session.setKeep(readFlag(deps.storage, KEEP_KEY));
    this.registerListeners();
    this.mode.session.start();
  }

  /** The current mode record. */
  get currentMode(): Mode {
    return this.mode;
  }

  /** A sink bound to one slot; it looks the slot up at every call, so it outlives a reset of the slots. */
  makeSink(slot: number): PointerSink {
    const entry = () => this.slots.get(slot);
    const now = () => this.deps.clock.now();
    return {
      down: (x, y, ts) => {
        const e = entry();
        e.spot.touched();
        e.gesture.down(x, y, ts, now(), this.deps.screenSize());
        this.afterPointerInput();
      },
      move: (x, y, ts) => {
        entry().gesture.move(x, y, ts, now(), this.deps.screenSize());
        this.afterPointerInput();
      },
      up: (ts) => {
        entry().gesture.up(ts, now());
        this.afterPointerInput();
      },
      clear: () => {
        entry().engine.clear(now());
        this.drawing.loop.kickFrames();
      },
      pad: (w, h) => {
        entry().gesture.setPad(w, h);
      },
      undo: () => {
        entry().gesture.undo(now());
        this.afterPointerInput();
      },
      clearInk: () => {
        entry().gesture.clearInk(now());
        this.afterPointerInput();
      },
      spot: (on, r) => {
        entry().spot.set(on, r);
        this.drawing.loop.kickFrames();
      },
      hideSpot: () => {
        entry().spot.hide();
        this.drawing.loop.kickFrames();
      },
    };
  }

  /** After every pointer input, deadline tick, display change and mode switch: ink counts, deadline, frames. */
  afterPointerInput(): void {
    const mode = this.mode;
    if (mode.multi) {
      for (const [slot, entry] of this.slots.all()) mode.session.setInkCount(slot, entry.ink.count);
    } else {
      mode.session.setInkCount(this.slots.get(1).ink.count);
    }
    this.armDeadlineTimer();
    this.drawing.loop.kickFrames();
  }

  /** One timer serves the earliest gesture deadline of all slots. */
  armDeadlineTimer(): void {
    const clock = this.deps.clock;
    if (this.deadlinePending) clock.clearTimeout(this.deadlineTimer);
    this.deadlinePending = false;
    this.deadlineTimer = undefined;
    const d = this.slots.nextDeadline;
    if (d === undefined) return;
    this.deadlinePending = true;
    this.deadlineTimer = clock.setTimeout(
      () => {
        this.deadlinePending = false;
        this.deadlineTimer = undefined;
        this.slots.tick(clock.now());
        this.afterPointerInput();
      },
      Math.max(0, d - clock.now()),
    );
  }

  /** The sessions' `onKeep`. */
  applyKeep(on: boolean): void {
    this.slots.setKeep(on, this.deps.clock.now());
    writeFlag(this.deps.storage, KEEP_KEY, on);
    this.drawing.loop.kickFrames();
  }

  /** The sessions' `onSlide`: not awaited, a failure is logged and not retried. */
  requestSlide(dir: SlideDir): void {
    this.callHost("send_slide", { dir }, "send_slide failed");
  }

  /** The sessions' `onAction`: the host presses the action's key; not awaited, a failure is logged. */
  requestAction(action: ActionName): void {
    this.callHost("press_action", { action }, "press_action failed");
  }

  /**
   * The sessions' `onOfferDue`: asks the host what it can press and offers that, with the
   * spotlight, on the session that asked. A failed or malformed answer is logged and nothing is
   * offered (the phones then keep their plain buttons).
   */
  offerTools(session: Mode["session"]): void {
    const fail = (err: unknown): void => {
      this.log.error("get_tools failed", err);
    };
    try {
      this.deps.bridge.invoke("get_tools", {}).then((answer) => {
        const tools = validateHostTools(answer);
        if (tools === undefined) fail(answer);
        else session.sendOffer(offerFor(tools));
      }, fail);
    } catch (err) {
      fail(err);
    }
  }

  /** The sessions' `onView`: the status to the host, then the view to every window. */
  publishView(view: ViewState): void {
    this.callHost("set_status", { status: view.status, multi: this.mode.multi }, "set_status failed");
    this.deps.bridge.emit(EVENTS.view, view);
  }

  /** A new session for the mode, wired to this controller but not started. */
  createMode(multi: boolean): Mode {
    const { relayWs, phoneUrl, socketOptions } = this.deps;
    const mode: Mode = multi
      ? { multi: true, session: new MultiSession(relayWs, phoneUrl, (slot: Slot) => this.makeSink(slot), socketOptions) }
      : { multi: false, session: new SingleSession(relayWs, phoneUrl, this.makeSink(1), socketOptions) };
    const session = mode.session;
    session.onKeep = (on) => this.applyKeep(on);
    session.onSlide = (dir) => this.requestSlide(dir);
    session.onAction = (action) => this.requestAction(action);
    session.onOfferDue = () => this.offerTools(session);
    session.onView = (view) => this.publishView(view);
    return mode;
  }

  /** Replaces the session by one of the other mode, carrying the keep setting over. */
  switchMode(multi: boolean): void {
    if (multi === this.mode.multi) return;
    const old = this.mode.session;
    const keep = old.current.keep;
    old.end();
    // The dropped session has nothing more to say to the page.
    old.onView = () => {};
    old.onSlide = () => {};
    old.onKeep = () => {};
    old.onAction = () => {};
    old.onOfferDue = () => {};
    this.slots.reset(this.deps.clock.now());
    writeFlag(this.deps.storage, MULTI_KEY, multi);
    this.mode = this.createMode(multi);
    this.mode.session.setKeep(keep);
    this.mode.session.start();
    this.afterPointerInput();
  }

  private registerListeners(): void {
    const { bridge, clock } = this.deps;
    bridge.listen(EVENTS.viewRequest, () => {
      bridge.emit(EVENTS.view, this.mode.session.current);
    });
    bridge.listen(EVENTS.disconnectPhone, () => {
      const mode = this.mode;
      if (mode.multi) mode.session.disconnectAll();
      else mode.session.disconnectPhone();
    });
    bridge.listen(EVENTS.kickAll, () => {
      const mode = this.mode;
      if (mode.multi) mode.session.disconnectAll();
    });
    bridge.listen(EVENTS.setKeep, (payload) => {
      const on = booleanOn(payload);
      if (on !== undefined) this.mode.session.setKeep(on);
    });
    bridge.listen(EVENTS.setMulti, (payload) => {
      const on = booleanOn(payload);
      if (on !== undefined) this.switchMode(on);
    });
    bridge.listen(EVENTS.displayChanged, () => {
      const now = clock.now();
      this.slots.clearAll(now);
      this.slots.clearAllInk(now);
      this.afterPointerInput();
    });
    bridge.listen(EVENTS.slideChanged, () => {
      this.mode.session.slideChangedLocally();
    });
    // A permission granted (or taken back) after start-up changes what the phones may use.
    bridge.listen(EVENTS.toolsChanged, () => {
      this.offerTools(this.mode.session);
    });
  }

  /** Calls a host command without waiting; a failure goes to the console with `failText`. */
  private callHost(command: string, args: Record<string, unknown>, failText: string): void {
    const fail = (err: unknown): void => {
      this.log.error(failText, err);
    };
    try {
      this.deps.bridge.invoke(command, args).then(undefined, fail);
    } catch (err) {
      fail(err);
    }
  }
}

/** Starts the overlay page's controller with these dependencies. */
export function createController(deps: ControllerDeps): OverlayController {
  return new OverlayController(deps);
}
