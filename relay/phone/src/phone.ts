// The phone page: a full-screen touch pad with slide, keep and ink controls, joined to the relay
// with the code and token from its own address.
import { GestureHint } from "./hint";
import { attachLifecycle } from "./lifecycle";
import { PhoneLink, type LinkState } from "./link";
import { normalise, padSize, phoneTime, TouchStream } from "./pad";
import { ERROR_TEXTS, inkText, slotText, TEXTS } from "./texts";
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
const notice = el<HTMLElement>("notice");
const noticeTitle = el<HTMLElement>("notice-title");
const noticeHint = el<HTMLElement>("notice-hint");
const retryButton = el<HTMLButtonElement>("retry");
const enterCode = el<HTMLAnchorElement>("enter-code");
const inkLabel = el<HTMLElement>("ink");
const undoButton = el<HTMLButtonElement>("undo");
const clearButton = el<HTMLButtonElement>("clear");
const keepSwitch = el<HTMLButtonElement>("keep");
const prevButton = el<HTMLButtonElement>("prev");
const nextButton = el<HTMLButtonElement>("next");

const controls = [undoButton, clearButton, keepSwitch, prevButton, nextButton];

function showNotice(title: string, hint: string, canRetry: boolean): void {
  noticeTitle.textContent = title;
  noticeHint.textContent = hint;
  retryButton.hidden = !canRetry;
  notice.hidden = false;
}

const target = parsePhonePath(location.pathname);
if (!target) {
  app.dataset.state = "error";
  statusText.textContent = TEXTS.badLink;
  for (const c of controls) c.disabled = true;
  showNotice(TEXTS.badLink, TEXTS.badLinkHint, false);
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
  const hint = new GestureHint((visible) => (gestureHint.hidden = !visible), storage);

  const touches = new TouchStream(
    (frame) => link.send(frame),
    (cb) => requestAnimationFrame(() => cb()),
  );

  function sendPad(force: boolean): void {
    const size = padSize(pad.getBoundingClientRect());
    if (!size) return;
    const key = `${size.w}x${size.h}`;
    if (!force && key === lastPad) return;
    if (link.send({ t: "pad", w: size.w, h: size.h })) lastPad = key;
  }

  function renderControls(): void {
    const live = link.state.kind === "connected";
    for (const c of controls) c.disabled = !live;
    undoButton.disabled ||= ink === 0;
    clearButton.disabled ||= ink === 0;
  }

  function renderState(s: LinkState): void {
    app.dataset.state = s.kind;
    notice.hidden = true;
    switch (s.kind) {
      case "connecting":
        statusText.textContent = TEXTS.connecting;
        break;
      case "connected":
        statusText.textContent = TEXTS.connected;
        hint.connected();
        break;
      case "reconnecting":
        statusText.textContent = TEXTS.reconnecting;
        break;
      case "desktop_away":
        statusText.textContent = TEXTS.desktopAway;
        break;
      case "ended":
        statusText.textContent = TEXTS.ended;
        showNotice(TEXTS.ended, TEXTS.endedHint, false);
        break;
      case "relay_down":
        statusText.textContent = s.restarted ? TEXTS.ended : TEXTS.lost;
        showNotice(s.restarted ? TEXTS.ended : TEXTS.lost, s.restarted ? TEXTS.endedHint : TEXTS.lostHint, !s.restarted);
        break;
      case "expired":
      case "wrong_code":
      case "rate_limited":
      case "full":
      case "taken": {
        const t = ERROR_TEXTS[s.kind === "wrong_code" ? "not_found" : s.kind];
        statusText.textContent = t.title;
        showNotice(t.title, t.hint, s.kind === "rate_limited");
        break;
      }
    }
    if (s.kind !== "connected" && s.kind !== "desktop_away") {
      hint.dismiss();
      touches.reset();
      finger.hidden = true;
    }
    renderControls();
  }

  function renderKeep(on: boolean): void {
    keepSwitch.setAttribute("aria-checked", on ? "true" : "false");
  }

  link.onState = renderState;
  link.onWelcome = (w) => {
    touches.reset();
    document.documentElement.style.setProperty("--room", w.color);
    meText.textContent = slotText(w.room, w.slot);
    me.hidden = false;
    // The desktop learns the pad size on every (re)join.
    sendPad(true);
  };
  link.onKeep = renderKeep;
  link.onInk = (n) => {
    ink = n;
    inkLabel.textContent = inkText(n);
    renderControls();
  };

  // The pad: one finger drives the laser; the page itself never scrolls or zooms under it.
  pad.addEventListener("pointerdown", (e) => {
    if (!link.ready || touches.touching || (e.pointerType === "mouse" && e.button !== 0)) return;
    e.preventDefault();
    hint.dismiss();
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
    pad.addEventListener(type, (e) => e.cancelable && e.preventDefault(), { passive: false });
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

  const press = (dir: "next" | "prev") =>
    link.slide(dir, (ok) => {
      if (ok) navigator.vibrate?.(30);
      else app.dataset.press = "failed";
    });
  prevButton.addEventListener("click", () => press("prev"));
  nextButton.addEventListener("click", () => press("next"));
  undoButton.addEventListener("click", () => link.send({ t: "undo" }));
  clearButton.addEventListener("click", () => link.send({ t: "clear_ink" }));
  keepSwitch.addEventListener("click", () => {
    const on = keepSwitch.getAttribute("aria-checked") !== "true";
    // The switch moves at once; the desktop's answer ("keep") settles it.
    if (link.send({ t: "keep", on })) renderKeep(on);
  });
  retryButton.addEventListener("click", () => link.start());

  attachLifecycle(link, window);

  enterCode.href = "/";
  link.start();
}
