// Page side of the host–page bridge: call a host command, emit an event, listen for events.
//
// Inside the desktop host (WebKitGTK) the page posts to the script message handler "zestrel":
//   { kind: "invoke", command, args }  -> the promise resolves to the command's value or
//                                         rejects with the host's error text
//   { kind: "emit", event, payload }   -> the host delivers the event to every page
// and the host delivers events by evaluating  window.__zestrelDispatch(event, payload).
//
// In a plain browser (tests) a test double may be installed as window.zestrelTestHost before the
// page script runs; without one, invoke fails and emit reaches only this page's own listeners.

export type EventHandler = (payload: unknown) => void;

export interface TestHost {
  invoke(command: string, args: Record<string, unknown>): unknown;
  emit(event: string, payload: unknown): void;
}

interface WebKitHandler {
  postMessage(message: unknown): Promise<unknown>;
}

interface BridgeWindow {
  webkit?: { messageHandlers?: Record<string, WebKitHandler | undefined> };
  zestrelTestHost?: TestHost;
  __zestrelDispatch?: (event: string, payload: unknown) => void;
}

const listeners = new Map<string, EventHandler[]>();

function bridgeWindow(): BridgeWindow | undefined {
  return typeof window === "undefined" ? undefined : (window as unknown as BridgeWindow);
}

function hostHandler(): WebKitHandler | undefined {
  return bridgeWindow()?.webkit?.messageHandlers?.["zestrel"];
}

/** Delivers one event to this page's listeners, in registration order. Absent payload reads as null. */
export function dispatch(event: string, payload: unknown): void {
  const handlers = listeners.get(event);
  if (!handlers) return;
  for (const handler of [...handlers]) {
    try {
      handler(payload === undefined ? null : payload);
    } catch (err) {
      console.error(`listener for ${event} failed`, err);
    }
  }
}

function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === "string") return err;
  return String(err);
}

/** Calls a host command with named arguments; rejects with an Error carrying the host's text. */
export async function invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const handler = hostHandler();
  try {
    if (handler) return await handler.postMessage({ kind: "invoke", command, args });
    const testHost = bridgeWindow()?.zestrelTestHost;
    if (testHost) return await testHost.invoke(command, args);
  } catch (err) {
    throw new Error(errorText(err));
  }
  throw new Error(`no host to run command ${command}`);
}

/** Sends an event to every page (this one included) that listens for its name. */
export function emit(event: string, payload?: unknown): void {
  const handler = hostHandler();
  if (handler) {
    handler.postMessage({ kind: "emit", event, payload: payload ?? null }).catch(() => {});
    return;
  }
  const testHost = bridgeWindow()?.zestrelTestHost;
  if (testHost) {
    testHost.emit(event, payload ?? null);
    return;
  }
  queueMicrotask(() => dispatch(event, payload ?? null));
}

/** Registers a listener for events of this name from any sender; returns a function that removes it. */
export function listen(event: string, handler: EventHandler): () => void {
  const handlers = listeners.get(event) ?? [];
  handlers.push(handler);
  listeners.set(event, handlers);
  return () => {
    const list = listeners.get(event);
    if (!list) return;
    const i = list.indexOf(handler);
    if (i >= 0) list.splice(i, 1);
  };
}

const w = bridgeWindow();
if (w) w.__zestrelDispatch = dispatch;
