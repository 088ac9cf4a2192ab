// The phone page: a full-screen touch pad with slide, keep and ink controls, joined to the relay
// with the code and token from its own address.
import { ScreenAwake, type WakeLockLike } from "./awake";
import { GestureHint } from "./hint";
import { attachLifecycle } from "./lifecycle";
import { PhoneLink, type LinkState } from "./link";
import { PadModeWatch, type PadMode } from "./mode";
import { normalise, padSize, phoneTime, TouchStream } from "./pad";
import { inkText, slotText, stateView, TEXTS, waitText, type Notice } from "./texts";
import { parsePhonePath, phoneSocketUrl } from "./wire";

function el<T extends HTMLElement>(id: string): T {
  const node = document.getElementById(id);
  if (!node) throw new Error(`missing #${id}`);
  return node as T;
}

const app = el<HTMLElement>("app");
const statusText = el<HTMLElement>("status-text");
const me = el<HTMLElement>("me");
const meText = el<HTMLElement>("me-text");
const pad = el<HTMLElement>("pad");
const finger = el<HTMLElement>("finger");
const gestureHint = el<HTMLElement>("gesture-hint");
const padHint = el<HTMLElement>("pad-hint");
const modeLabel = el<HTMLElement>("mode");
const modeText = el<HTMLElement>("mode-text");
const demoButton = el<HTMLButtonElement>("demo");
const awakeNote = el<HTMLElement>("awake-note");
const notice = el<HTMLElement>("notice");
const noticeTitle = el<HTMLElement>("notice-title");
const noticeHint = el<HTMLElement>("notice-hint");
const noticeRetry = el<HTMLButtonElement>("notice-retry");
const noticeCode = el<HTMLAnchorElement>("notice-code");
const inkLabel = el<HTMLElement>("ink");
const undoButton = el<HTMLButtonElement>("undo");
const clearButton = el<HTMLButtonElement>("clear");
const keepSwitch = el<HTMLButtonElement>("keep");
const prevButton = el<HTMLButtonElement>("prev");
const nextButton = el<HTMLButtonElement>("next");
const pressNote = el<HTMLElement>("press-note");

const controls = [undoButton, clearButton, keepSwitch, prevButton, nextButton];

const MODE_TEXTS: Record<PadMode, string> = {
  pointing: "Laser",
  held: "Bodka stojí · ťahaj",
  drawing: "Kreslíš",
};

/** How long a slide button shows that its press did not go through. */
const FAILED_SHOW_MS = 2500;
/** A short buzz: the press reached the computer. */
const WENT_VIBRATE_MS = 30;

function showNotice(n: Notice | undefined): void {
  notice.hidden = n === undefined;
  if (!n) return;
  notice.dataset.tone = n.tone;
  noticeTitle.textContent = n.title;
  noticeHint.textContent = n.hint;
  noticeRetry.hidden = n.action?.kind !== "retry";
  noticeCode.hidden = n.action?.kind !== "code";
  if (n.action?.kind === "retry") noticeRetry.textContent = n.action.label;
  if (n.action?.kind === "code") noticeCode.textContent = n.action.label;
}

const target = parsePhonePath(location.pathname);
if (!target) {
  app.dataset.state = "bad_link";
  statusText.textContent = TEXTS.notConnected;
  for (const c of controls) c.disabled = true;
  showNotice({ title: TEXTS.badLink, hint: TEXTS.badLinkHint, tone: "bad", action: { kind: "code", label: "Zadať kód ručne" } });
} else {
  run(target.code, target.token);
}

function sessionStore(): Storage | undefined {
  try {
    return window.sessionStorage;
  } catch {
    return undefined;
  }
}

function run(code: string, token: string | undefined): void {
  const link = new PhoneLink({
    url: phoneSocketUrl(location),
    target: token === undefined ? { code } : { code, token },
    createSocket: (url) => new WebSocket(url),
    storage: sessionStore(),
  });

  let ink = 0;
  let lastPad = "";
  let storage: Storage | undefined;
  try {
    storage = window.localStorage;
  } catch {
    storage = undefined;
  }
  const hint = new GestureHint((visible) => showDemo(visible), storage);

  const modeWatch = new PadModeWatch((m) => showMode(m), () => performance.now());

  // Every frame that goes to the computer also goes through the phone's copy of its recogniser.
  const touches = new TouchStream(
    (frame) => {
      if (link.send(frame)) modeWatch.frame(frame);
    },
    (cb) => requestAnimationFrame(() => cb()),
  );

  const wakeLock = (navigator as Navigator & { wakeLock?: WakeLockLike }).wakeLock;
  const awake = new ScreenAwake(
    wakeLock,
    () => document.visibilityState === "visible",
    () => {
      awakeNote.textContent = TEXTS.awake;
      awakeNote.hidden = false;
    },
  );

  function showDemo(visible: boolean): void {
    gestureHint.hidden = !visible;
    padHint.hidden = visible;
    if (visible) {
      // A replay starts the animation from its beginning.
      for (const a of gestureHint.getAnimations?.({ subtree: true }) ?? []) a.currentTime = 0;
    }
  }

  function showMode(m: PadMode): void {
    modeLabel.dataset.mode = m;
    modeText.textContent = MODE_TEXTS[m];
  }

  function sendPad(force: boolean): void {
    const size = padSize(pad.getBoundingClientRect());
    if (!size) return;
    const key = `${size.w}x${size.h}`;
    if (!force && key === lastPad) return;
    if (link.send({ t: "pad", w: size.w, h: size.h })) {
      lastPad = key;
      modeWatch.pad(size.w, size.h);
    }
  }

  function renderControls(): void {
    // Nothing a control does can arrive unless the link is ready; it says so by its look.
    const live = link.ready;
    for (const c of controls) c.disabled = !live;
    undoButton.disabled ||= ink === 0;
    clearButton.disabled ||= ink === 0;
    modeLabel.hidden = !live;
    demoButton.hidden = !live;
  }

  let rateTimer: ReturnType<typeof setInterval> | undefined;
  function stopRateCountdown(): void {
    if (rateTimer !== undefined) clearInterval(rateTimer);
    rateTimer = undefined;
  }

  /** The relay's real wait, counted down on the notice; trying again is offered once it is over. */
  function rateCountdown(waitMs: number): void {
    const until = performance.now() + waitMs;
    const tick = () => {
      const left = until - performance.now();
      noticeHint.textContent = waitText(left);
      noticeRetry.disabled = left > 0;
      if (left <= 0) stopRateCountdown();
    };
    tick();
    if (waitMs > 0) rateTimer = setInterval(tick, 1000);
  }

  function wantsAwake(s: LinkState): boolean {
    switch (s.kind) {
      case "connecting":
      case "connected":
      case "reconnecting":
      case "desktop_away":
        return true;
      case "relay_down":
        return !s.restarted;
      default:
        return false;
    }
  }

  function renderState(s: LinkState): void {
    app.dataset.state = s.kind;
    const view = stateView(s);
    statusText.textContent = view.status;
    stopRateCountdown();
    noticeRetry.disabled = false;
    showNotice(view.notice);
    if (s.kind === "rate_limited") rateCountdown(s.waitMs);
    if (s.kind === "connected") hint.connected();
    else {
      hint.dismiss();
      touches.reset();
      modeWatch.reset();
      finger.hidden = true;
    }
    awake.want(wantsAwake(s));
    renderControls();
  }

  function renderKeep(on: boolean): void {
    keepSwitch.setAttribute("aria-checked", on ? "true" : "false");
  }

  link.onState = renderState;
  link.onWelcome = (w) => {
    touches.reset();
    modeWatch.reset();
    document.documentElement.style.setProperty("--room", w.color);
    const slot = slotText(w.room, w.slot);
    meText.textContent = slot ?? "";
    me.hidden = slot === undefined;
    // The desktop learns the pad size on every (re)join.
    sendPad(true);
    renderControls();
  };
  link.onKeep = renderKeep;
  link.onInk = (n) => {
    ink = n;
    inkLabel.textContent = inkText(n);
    renderControls();
  };

  // The pad: one finger drives the laser; the page itself never scrolls or zooms under it.
  pad.addEventListener("pointerdown", (e) => {
    if (e.target instanceof Element && e.target.closest("button")) return;
    if (!link.ready || touches.touching || (e.pointerType === "mouse" && e.button !== 0)) return;
    e.preventDefault();
    hint.dismiss();
    awakeNote.hidden = true;
    try {
      pad.setPointerCapture(e.pointerId);
    } catch {
      // the pointer is already gone
    }
    const p = normalise(e.clientX, e.clientY, pad.getBoundingClientRect());
    touches.down(e.pointerId, p.x, p.y, phoneTime(e.timeStamp));
    showFinger(e.clientX, e.clientY);
  });
  pad.addEventListener("pointermove", (e) => {
    if (!touches.touching) return;
    e.preventDefault();
    const rect = pad.getBoundingClientRect();
    const p = normalise(e.clientX, e.clientY, rect);
    touches.move(e.pointerId, p.x, p.y, phoneTime(e.timeStamp));
    showFinger(e.clientX, e.clientY);
  });
  const lift = (e: PointerEvent) => {
    if (!touches.touching) return;
    touches.up(e.pointerId, phoneTime(e.timeStamp));
    if (!touches.touching) finger.hidden = true;
  };
  pad.addEventListener("pointerup", lift);
  pad.addEventListener("pointercancel", lift);
  pad.addEventListener("lostpointercapture", lift);
  for (const type of ["touchstart", "touchmove", "touchend"] as const) {
    pad.addEventListener(
      type,
      (e) => {
        // The "?" keeps its own taps; everything else on the pad is the finger's.
        if (e.target instanceof Element && e.target.closest("button")) return;
        if (e.cancelable) e.preventDefault();
      },
      { passive: false },
    );
  }
  pad.addEventListener("contextmenu", (e) => e.preventDefault());
  // Pinch zoom on iOS ignores the viewport setting; gesture events are how it is refused there.
  document.addEventListener("gesturestart", (e) => e.preventDefault());
  document.addEventListener("dblclick", (e) => e.preventDefault());

  function showFinger(clientX: number, clientY: number): void {
    const rect = pad.getBoundingClientRect();
    finger.style.transform = `translate(${clientX - rect.left}px, ${clientY - rect.top}px)`;
    finger.hidden = false;
  }

  new ResizeObserver(() => sendPad(false)).observe(pad);

  const failedTimers = new Map<HTMLButtonElement, ReturnType<typeof setTimeout>>();
  function pressed(button: HTMLButtonElement, ok: boolean): void {
    const old = failedTimers.get(button);
    if (old !== undefined) clearTimeout(old);
    failedTimers.delete(button);
    if (ok) {
      delete button.dataset.press;
      navigator.vibrate?.(WENT_VIBRATE_MS);
      return;
    }
    button.dataset.press = "failed";
    pressNote.textContent = TEXTS.pressFailed;
    failedTimers.set(
      button,
      setTimeout(() => {
        failedTimers.delete(button);
        delete button.dataset.press;
        pressNote.textContent = "";
      }, FAILED_SHOW_MS),
    );
  }

  function slide(dir: "next" | "prev", button: HTMLButtonElement): void {
    if (!link.slide(dir, (ok) => pressed(button, ok))) {
      pressed(button, false);
      return;
    }
    // The computer clears the ink and starts the gesture afresh on a slide change.
    modeWatch.reset();
  }

  prevButton.addEventListener("click", () => slide("prev", prevButton));
  nextButton.addEventListener("click", () => slide("next", nextButton));
  undoButton.addEventListener("click", () => {
    if (link.send({ t: "undo" })) modeWatch.reset();
  });
  clearButton.addEventListener("click", () => {
    if (link.send({ t: "clear_ink" })) modeWatch.reset();
  });
  keepSwitch.addEventListener("click", () => {
    const on = keepSwitch.getAttribute("aria-checked") !== "true";
    // The switch moves at once; the desktop's answer ("keep") settles it.
    if (link.send({ t: "keep", on })) renderKeep(on);
  });
  demoButton.addEventListener("click", () => hint.replay());
  noticeRetry.addEventListener("click", () => link.start());

  // The browser lets the wake lock go whenever the page is hidden (or kept in the back-forward cache).
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") awake.shown();
  });
  window.addEventListener("pageshow", () => awake.shown());

  attachLifecycle(link, window);

  link.start();
}
