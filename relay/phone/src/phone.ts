// The phone page: a full-screen touch pad with slide, keep and ink controls, joined to the relay
// with the code and token from its own address.
import { ScreenAwake, type WakeLockLike } from "./awake";
import { GestureHint } from "./hint";
import { attachLifecycle } from "./lifecycle";
import { PhoneLink, type LinkState } from "./link";
import { PadModeWatch, type PadMode } from "./mode";
import { normalise, padSize, phoneTime, TouchStream } from "./pad";
import { ACT_TEXTS, confirmText, inkText, slotText, spotSizeText, stateView, TEXTS, waitText, type Notice } from "./texts";
import { BUZZ_PATTERNS, TalkTimer } from "./timer";
import { CONFIRM_MS, ConfirmGate, HoldToUnlock, loadPrefs, Pinch, savePrefs } from "./tools";
import { ACTIONS, clampSpot, parsePhonePath, phoneSocketUrl, type Action, type Offer } from "./wire";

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
const slideNote = el<HTMLElement>("slide-note");
const barTools = document.querySelector<HTMLElement>(".bar-tools")!;
const settingsOpen = el<HTMLButtonElement>("settings-open");
const lockButton = el<HTMLButtonElement>("lock");
const timerBox = el<HTMLElement>("timer");
const timerTime = el<HTMLElement>("timer-time");
const timerGo = el<HTMLButtonElement>("timer-go");
const timerReset = el<HTMLButtonElement>("timer-reset");
const actsNav = el<HTMLElement>("acts");
const actButtons = new Map<Action, HTMLButtonElement>(ACTIONS.map((a) => [a, el<HTMLButtonElement>(`act-${a}`)]));
const spotSwitch = el<HTMLButtonElement>("spot");
const spotSize = el<HTMLElement>("spot-size");
const lockShield = el<HTMLElement>("lock-shield");
const unlockButton = el<HTMLButtonElement>("unlock");
const settings = el<HTMLElement>("settings");
const settingsClose = el<HTMLButtonElement>("settings-close");
const lengthForm = el<HTMLFormElement>("length-form");
const lengthInput = el<HTMLInputElement>("length-input");
const overBuzzSwitch = el<HTMLButtonElement>("over-buzz");
const leftHandSwitch = el<HTMLButtonElement>("left-hand");
const spotSetting = el<HTMLElement>("spot-setting");
const spotRange = el<HTMLInputElement>("spot-range");
const lengthButtons = [...document.querySelectorAll<HTMLButtonElement>("#settings .length")];
/** Everything behind the pocket lock and the settings sheet. */
const behind = [barTools, timerBox, actsNav, ...document.querySelectorAll<HTMLElement>(".stage, .tools, .keep, .slides")];

const controls = [undoButton, clearButton, keepSwitch, prevButton, nextButton, spotSwitch, ...actButtons.values()];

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

function localStore(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

function setSwitch(sw: HTMLButtonElement, on: boolean): void {
  sw.setAttribute("aria-checked", on ? "true" : "false");
}

const prefs = loadPrefs(localStore());
const savePrefsNow = () => savePrefs(localStore(), prefs);
let settingsShown = false;
/** Told when the pocket lock closes, so that a finger on the pad is let go. */
let onLocked = () => {};

// ---- the talk timer: its own clock, whatever the link does ----
const timer = new TalkTimer(() => Date.now(), localStore());
function renderTimer(): void {
  const v = timer.view();
  timerBox.dataset.run = v.run;
  timerBox.dataset.color = v.color;
  timerBox.dataset.over = v.over ? "true" : "false";
  if (timerTime.textContent !== v.text) timerTime.textContent = v.text;
  timerGo.setAttribute("aria-label", v.run === "running" ? TEXTS.timerPause : v.run === "paused" ? TEXTS.timerResume : TEXTS.timerStart);
  timerReset.disabled = v.run === "idle";
  for (const b of lengthButtons) b.setAttribute("aria-pressed", Number(b.dataset.min) * 60_000 === timer.lengthMs ? "true" : "false");
  setSwitch(overBuzzSwitch, timer.overBuzz);
  // A hidden page cannot vibrate, nor one not touched since it loaded (the browser refuses): a mark
  // passed meanwhile is buzzed once the page is seen again and has been touched.
  if (document.visibilityState !== "visible") return;
  if ((navigator as Navigator & { userActivation?: { hasBeenActive: boolean } }).userActivation?.hasBeenActive === false) return;
  const buzz = timer.due();
  if (buzz) navigator.vibrate?.(BUZZ_PATTERNS[buzz]);
}
timerGo.addEventListener("click", () => {
  if (timer.run === "running") timer.pause();
  else timer.start();
  renderTimer();
});
timerReset.addEventListener("click", () => {
  timer.reset();
  renderTimer();
});
for (const b of lengthButtons) {
  b.addEventListener("click", () => {
    timer.setLength(Number(b.dataset.min));
    renderTimer();
  });
}
lengthForm.addEventListener("submit", (e) => {
  e.preventDefault();
  const ok = timer.setLength(Number(lengthInput.value));
  lengthInput.setAttribute("aria-invalid", ok ? "false" : "true");
  if (ok) lengthInput.value = "";
  renderTimer();
});
overBuzzSwitch.addEventListener("click", () => {
  timer.setOverBuzz(!timer.overBuzz);
  renderTimer();
});
setInterval(renderTimer, 250);
document.addEventListener("visibilitychange", renderTimer);
document.addEventListener("pointerdown", renderTimer, { capture: true, passive: true });
renderTimer();

// ---- layout for either hand, the pocket lock, the settings sheet ----
function renderLayout(): void {
  app.dataset.hand = prefs.leftHand ? "left" : "right";
  setSwitch(leftHandSwitch, prefs.leftHand);
  app.dataset.locked = prefs.locked ? "true" : "false";
  lockShield.hidden = !prefs.locked;
  settings.hidden = !settingsShown || prefs.locked;
  const modal = prefs.locked || settingsShown;
  for (const part of behind) part.inert = modal;
  settings.inert = prefs.locked;
}
leftHandSwitch.addEventListener("click", () => {
  prefs.leftHand = !prefs.leftHand;
  savePrefsNow();
  renderLayout();
});
lockButton.addEventListener("click", () => {
  prefs.locked = true;
  settingsShown = false;
  savePrefsNow();
  renderLayout();
  onLocked();
  unlockButton.focus();
});
const hold = new HoldToUnlock(() => {
  prefs.locked = false;
  savePrefsNow();
  unlockButton.classList.remove("holding");
  renderLayout();
  lockButton.focus();
});
const holdStart = (e: Event) => {
  e.preventDefault();
  unlockButton.classList.add("holding");
  hold.press();
};
const holdEnd = () => {
  unlockButton.classList.remove("holding");
  hold.release();
};
unlockButton.addEventListener("pointerdown", holdStart);
for (const type of ["pointerup", "pointercancel", "pointerleave"] as const) unlockButton.addEventListener(type, holdEnd);
unlockButton.addEventListener("keydown", (e) => {
  if (e.key === "Enter" || e.key === " ") holdStart(e);
});
unlockButton.addEventListener("keyup", holdEnd);
unlockButton.addEventListener("contextmenu", (e) => e.preventDefault());
// Nothing under the lock moves, scrolls or zooms.
for (const type of ["touchstart", "touchmove"] as const) {
  lockShield.addEventListener(type, (e) => e.cancelable && e.preventDefault(), { passive: false });
}
settingsOpen.addEventListener("click", () => {
  settingsShown = true;
  renderLayout();
  settingsClose.focus();
});
const closeSettings = () => {
  settingsShown = false;
  renderLayout();
  settingsOpen.focus();
};
settingsClose.addEventListener("click", closeSettings);
settings.addEventListener("keydown", (e) => {
  if (e.key === "Escape") closeSettings();
});
renderLayout();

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
  const hint = new GestureHint((visible) => showDemo(visible), localStore());

  const modeWatch = new PadModeWatch((m) => showMode(m), () => performance.now());

  // Every frame that goes to the computer also goes through the phone's copy of its recogniser.
  const touches = new TouchStream(
    (frame) => {
      if (link.send(frame)) modeWatch.frame(frame);
    },
    (cb) => requestAnimationFrame(() => cb()),
  );

  const pinch = new Pinch();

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
    // A computer that cannot press keys in other programs says so; the slide buttons tell why.
    const noKeys = link.offer?.slide === false;
    prevButton.disabled ||= noKeys;
    nextButton.disabled ||= noKeys;
    slideNote.hidden = !noKeys;
    slideNote.textContent = noKeys ? TEXTS.noSlideKeys : "";
    modeLabel.hidden = !live;
    demoButton.hidden = !live;
    if (!live) gate.disarm();
    renderActs();
  }

  // ---- what the computer offers: screen and slideshow keys, the spotlight ----
  const gate = new ConfirmGate(() => performance.now());
  let confirmTimer: ReturnType<typeof setTimeout> | undefined;

  function renderActs(): void {
    const offered = new Set(link.offer?.act ?? []);
    actsNav.hidden = offered.size === 0;
    for (const a of ACTIONS) {
      const b = actButtons.get(a)!;
      b.hidden = !offered.has(a);
      const failed = b.dataset.press === "failed";
      const armed = !failed && gate.pending === a;
      if (armed) b.dataset.confirm = "armed";
      else delete b.dataset.confirm;
      const words = failed ? "Neprešlo" : armed ? TEXTS.confirmAgain : ACT_TEXTS[a].label;
      b.querySelector(".act-text")!.textContent = words;
      b.setAttribute("aria-label", failed ? `Neprešlo – ${ACT_TEXTS[a].name}` : armed ? confirmText(a) : ACT_TEXTS[a].name);
    }
    const spot = link.offer?.spot === true;
    spotSwitch.hidden = !spot;
    spotSetting.hidden = !spot;
    pad.dataset.spot = spot ? (prefs.spot ? "on" : "off") : "none";
    setSwitch(spotSwitch, prefs.spot);
    spotRange.value = String(Math.round(prefs.spotR * 100));
  }

  function act(a: Action, button: HTMLButtonElement): void {
    if (prefs.locked) return;
    const step = gate.tap(a);
    if (confirmTimer !== undefined) clearTimeout(confirmTimer);
    confirmTimer = undefined;
    if (step === "armed") {
      pressNote.textContent = confirmText(a);
      renderActs();
      confirmTimer = setTimeout(() => {
        confirmTimer = undefined;
        renderActs();
      }, CONFIRM_MS + 20);
      return;
    }
    if (!link.act(a, (ok) => pressed(button, ok, TEXTS.actFailed))) pressed(button, false, TEXTS.actFailed);
    renderActs();
  }
  for (const a of ACTIONS) {
    const b = actButtons.get(a)!;
    b.addEventListener("click", () => act(a, b));
  }

  /** The spotlight as the phone has it; sent only to a computer that offers it. */
  function sendSpot(): void {
    if (link.offer?.spot) link.send({ t: "spot", on: prefs.spot, r: prefs.spotR });
  }
  const spotOn = () => link.offer?.spot === true && prefs.spot;

  function setSpotR(r: number): void {
    const next = clampSpot(r);
    if (next === prefs.spotR) return;
    prefs.spotR = next;
    savePrefsNow();
    if (spotOn()) sendSpot();
    renderActs();
  }

  let spotSizeTimer: ReturnType<typeof setTimeout> | undefined;
  function showSpotSize(hideAfterMs?: number): void {
    if (spotSizeTimer !== undefined) clearTimeout(spotSizeTimer);
    spotSizeTimer = undefined;
    spotSize.textContent = spotSizeText(prefs.spotR);
    spotSize.hidden = false;
    if (hideAfterMs !== undefined) spotSizeTimer = setTimeout(() => (spotSize.hidden = true), hideAfterMs);
  }

  spotSwitch.addEventListener("click", () => {
    if (prefs.locked) return;
    prefs.spot = !prefs.spot;
    savePrefsNow();
    sendSpot();
    renderActs();
  });
  spotRange.addEventListener("input", () => setSpotR(Number(spotRange.value) / 100));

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
      pinch.reset();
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
    pinch.reset();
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
  link.onOffer = (o: Offer | undefined) => {
    // Every offer follows a welcome (or a computer that came back): a spotlight that is on goes again.
    if (o?.spot && prefs.spot) sendSpot();
    renderControls();
  };
  link.onInk = (n) => {
    ink = n;
    inkLabel.textContent = inkText(n);
    renderControls();
  };

  // The pad: one finger drives the laser; with the spotlight on, a second finger pinches its size.
  // The page itself never scrolls or zooms under it.
  const capture = (id: number) => {
    try {
      pad.setPointerCapture(id);
    } catch {
      // the pointer is already gone
    }
  };
  pad.addEventListener("pointerdown", (e) => {
    if (e.target instanceof Element && e.target.closest("button")) return;
    if (prefs.locked || !link.ready || (e.pointerType === "mouse" && e.button !== 0)) return;
    if (touches.touching) {
      if (spotOn() && pinch.down(e.pointerId, e.clientX, e.clientY, prefs.spotR)) {
        e.preventDefault();
        capture(e.pointerId);
        showSpotSize();
      }
      return;
    }
    e.preventDefault();
    pinch.reset();
    pinch.down(e.pointerId, e.clientX, e.clientY, prefs.spotR);
    hint.dismiss();
    awakeNote.hidden = true;
    capture(e.pointerId);
    const p = normalise(e.clientX, e.clientY, pad.getBoundingClientRect());
    touches.down(e.pointerId, p.x, p.y, phoneTime(e.timeStamp));
    showFinger(e.clientX, e.clientY);
  });
  pad.addEventListener("pointermove", (e) => {
    if (!touches.touching) return;
    e.preventDefault();
    if (pinch.has(e.pointerId)) {
      const r = pinch.move(e.pointerId, e.clientX, e.clientY);
      if (r !== undefined) {
        setSpotR(r);
        showSpotSize();
      }
    }
    // While two fingers pinch, the dot stays where the first one left it.
    if (pinch.active) return;
    const rect = pad.getBoundingClientRect();
    const p = normalise(e.clientX, e.clientY, rect);
    touches.move(e.pointerId, p.x, p.y, phoneTime(e.timeStamp));
    showFinger(e.clientX, e.clientY);
  });
  const lift = (e: PointerEvent) => {
    if (pinch.up(e.pointerId)) showSpotSize(1200);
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
  function pressed(button: HTMLButtonElement, ok: boolean, failedText: string = TEXTS.pressFailed): void {
    const old = failedTimers.get(button);
    if (old !== undefined) clearTimeout(old);
    failedTimers.delete(button);
    if (ok) {
      delete button.dataset.press;
      navigator.vibrate?.(WENT_VIBRATE_MS);
      renderActs();
      return;
    }
    button.dataset.press = "failed";
    pressNote.textContent = failedText;
    failedTimers.set(
      button,
      setTimeout(() => {
        failedTimers.delete(button);
        delete button.dataset.press;
        pressNote.textContent = "";
        renderActs();
      }, FAILED_SHOW_MS),
    );
    renderActs();
  }

  function slide(dir: "next" | "prev", button: HTMLButtonElement): void {
    if (prefs.locked) return;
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

  // The pocket lock closes over a finger on the pad: the computer sees it lift.
  onLocked = () => {
    pinch.reset();
    if (touches.touching) {
      touches.cancel(phoneTime(performance.now()));
      finger.hidden = true;
    }
  };

  attachLifecycle(link, window);

  link.start();
}
