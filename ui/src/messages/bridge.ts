// Page side of the host–page bridge: call a host command, emit an event, listen for events.
//
// Inside the desktop host on Linux (WebKitGTK) the page posts to the script message handler "zestrel":
//   { kind: "invoke", command, args }  -> the promise resolves to the command's value or
//                                         rejects with the host's error text
//   { kind: "emit", event, payload }   -> the host delivers the event to every page
// and the host delivers events by evaluating  window.__zestrelDispatch(event, payload).
//
// Inside the desktop host on Windows (WebView2) messages go one way each, through
// window.chrome.webview.postMessage and the "message" events of window.chrome.webview:
//   page -> host  { id, kind: "invoke", command, args }   answered by one reply with the same id
//                 { kind: "emit", event, payload }         not answered
//   host -> page  { reply: id, ok: true, value }  or  { reply: id, ok: false, error }
//                 { event, payload }                        delivered like __zestrelDispatch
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

interface WebView2Host {
  postMessage(message: unknown): void;
  addEventListener(type: "message", listener: (event: { data: unknown }) => void): void;
}

interface BridgeWindow {
  webkit?: { messageHandlers?: Record<string, WebKitHandler | undefined> };
  chrome?: { webview?: WebView2Host };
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

function webView2Host(): WebView2Host | undefined {
  const host = bridgeWindow()?.chrome?.webview;
  return host && typeof host.postMessage === "function" ? host : undefined;
}

interface PendingCall {
  resolve(value: unknown): void;
  reject(error: Error): void;
}

// Calls to the WebView2 host waiting for their reply, by id.
const pending = new Map<number, PendingCall>();
let lastCallId = 0;

function record(value: unknown): Record<string, unknown> | undefined {
  return typeof value === "object" && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : undefined;
}

/** Handles one message from the WebView2 host: a reply to a call, or an event. Anything else is dropped. */
function receiveFromWebView2(data: unknown): void {
  const message = record(data);
  if (!message) return;
  if (typeof message.reply === "number") {
    const call = pending.get(message.reply);
    if (!call) return;
    pending.delete(message.reply);
    if (message.ok === true) call.resolve(message.value === undefined ? null : message.value);
    else call.reject(new Error(typeof message.error === "string" ? message.error : "the host refused the call"));
    return;
  }
  if (typeof message.event === "string") dispatch(message.event, message.payload);
}

function invokeWebView2(host: WebView2Host, command: string, args: Record<string, unknown>): Promise<unknown> {
  const id = ++lastCallId;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    try {
      host.postMessage({ id, kind: "invoke", command, args });
    } catch (err) {
      pending.delete(id);
      reject(new Error(errorText(err)));
    }
  });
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
    const webView2 = webView2Host();
    if (webView2) return await invokeWebView2(webView2, command, args);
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
  const webView2 = webView2Host();
  if (webView2) {
    try {
      webView2.postMessage({ kind: "emit", event, payload: payload ?? null });
    } catch {
      // Like a refused emit on WebKit: the event is lost, the page goes on.
    }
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
if (!hostHandler()) webView2Host()?.addEventListener("message", (event) => receiveFromWebView2(event.data));
