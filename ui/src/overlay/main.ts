// Entry of the overlay window's page: the controller on the page's own clock, timers, local
// storage, canvases and host bridge.
import { PHONE_BASE_URL, RELAY_WS_BASE, emit, invoke, listen } from "../messages";
import { createController, framesOnPageClock } from "./controller";
import { setupOverlayDrawing, type OverlayWindow } from "./frame-loop";

const now = (): number => performance.now();

const page: OverlayWindow = {
  get innerWidth() {
    return window.innerWidth;
  },
  get innerHeight() {
    return window.innerHeight;
  },
  get devicePixelRatio() {
    return window.devicePixelRatio;
  },
  document,
  addEventListener: (type, listener) => window.addEventListener(type, listener),
  requestAnimationFrame: framesOnPageClock((callback) => window.requestAnimationFrame(callback), now),
};

createController({
  clock: {
    now,
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (handle) => window.clearTimeout(handle as number),
  },
  storage: () => window.localStorage,
  bridge: { invoke, emit, listen },
  setupDrawing: (slots) => setupOverlayDrawing(page, slots),
  screenSize: () => ({ w: window.innerWidth, h: window.innerHeight }),
  relayWs: RELAY_WS_BASE,
  phoneUrl: PHONE_BASE_URL,
});
