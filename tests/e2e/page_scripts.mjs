// Scripts the tests run inside the program's pages through the probe (app.evaluate).

/** Calls a host command the way the page side of the bridge does; the page answers {ok} or {error}. */
export const invoke = (command, args) => `
  try {
    return { ok: await window.webkit.messageHandlers.zestrel.postMessage({ kind: "invoke", command: ${JSON.stringify(command)}, args: ${JSON.stringify(args)} }) };
  } catch (e) {
    return { error: String(e && e.message !== undefined ? e.message : e) };
  }`;

/** Starts recording the names of the events the page receives from the host, in order; the overlay
 *  page's own view publications ("zestrel://view", sent whenever its relay session changes) are left out. */
export const RECORD_EVENTS = `
  if (!window.__seen) {
    window.__seen = [];
    const inner = window.__zestrelDispatch;
    window.__zestrelDispatch = (name, payload) => { if (name !== "zestrel://view") window.__seen.push(name); inner(name, payload); };
  }
  return true;`;

/** The recorded event names. */
export const SEEN = "return window.__seen;";

/** How many times the page received the event so far. */
export const count = (event) => `return window.__seen.filter((n) => n === ${JSON.stringify(event)}).length;`;
