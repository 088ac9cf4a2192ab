// Entry of the overlay window's page: the controller on the page's own clock, timers, local
// storage, canvases and host bridge.
import { PHONE_BASE_URL, RELAY_WS_BASE, emit, invoke, listen } from "../messages";
import { createController } from "./controller";
import { setupOverlayDrawing } from "./frame-loop";

createController({
  clock: {
    now: () => performance.now(),
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (handle) => window.clearTimeout(handle as number),
  },
  storage: () => window.localStorage,
  bridge: { invoke, emit, listen },
  setupDrawing: (slots) => setupOverlayDrawing(window, slots),
  screenSize: () => ({ w: window.innerWidth, h: window.innerHeight }),
  relayWs: RELAY_WS_BASE,
  phoneUrl: PHONE_BASE_URL,
});
