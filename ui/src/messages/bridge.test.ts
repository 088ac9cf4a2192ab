// The page side of the bridge, inside the host (a stand-in for WebKit's message handler) and in a
// plain browser (with and without a test double of the host).
import { afterEach, describe, expect, it, vi } from "vitest";

type Bridge = typeof import("./bridge");

async function load(win: Record<string, unknown>): Promise<Bridge> {
  vi.resetModules();
  (globalThis as { window?: unknown }).window = win;
  return await import("./bridge");
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe("inside the host", () => {
  it("posts invoke and emit messages and rejects with the host's error text", async () => {
    const posted: unknown[] = [];
    const postMessage = vi.fn(async (message: { kind: string; command?: string }) => {
      posted.push(message);
      if (message.kind === "invoke" && message.command === "send_slide") throw new Error("unknown direction up");
      if (message.kind === "invoke" && message.command === "set_status") throw "command set_status: missing argument multi";
      return null;
    });
    const win: Record<string, unknown> = { webkit: { messageHandlers: { zestrel: { postMessage } } } };
    const bridge = await load(win);

    await expect(bridge.invoke("send_slide", { dir: "up" })).rejects.toThrow("unknown direction up");
    await expect(bridge.invoke("set_status", { status: "waiting" })).rejects.toThrow(
      "command set_status: missing argument multi",
    );
    await expect(bridge.invoke("noop")).resolves.toBeNull();
    bridge.emit("zestrel://kick-all");
    bridge.emit("zestrel://set-keep", { on: true });
    expect(posted).toEqual([
      { kind: "invoke", command: "send_slide", args: { dir: "up" } },
      { kind: "invoke", command: "set_status", args: { status: "waiting" } },
      { kind: "invoke", command: "noop", args: {} },
      { kind: "emit", event: "zestrel://kick-all", payload: null },
      { kind: "emit", event: "zestrel://set-keep", payload: { on: true } },
    ]);
  });

  it("delivers host events to this page's listeners in order, absent payload as null, until removed", async () => {
    const win: Record<string, unknown> = {};
    const bridge = await load(win);
    const dispatch = win.__zestrelDispatch as (event: string, payload: unknown) => void;
    const seen: unknown[] = [];
    const stop = bridge.listen("zestrel://view", (p) => seen.push(["a", p]));
    bridge.listen("zestrel://view", () => {
      throw new Error("a broken listener does not stop the others");
    });
    bridge.listen("zestrel://view", (p) => seen.push(["b", p]));
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    dispatch("zestrel://view", { status: "waiting" });
    dispatch("zestrel://view", undefined);
    dispatch("zestrel://other", 1);
    stop();
    dispatch("zestrel://view", 2);
    expect(seen).toEqual([
      ["a", { status: "waiting" }],
      ["b", { status: "waiting" }],
      ["a", null],
      ["b", null],
      ["b", 2],
    ]);
    expect(error).toHaveBeenCalledTimes(3);
    error.mockRestore();
  });
});

describe("inside the Windows host (WebView2)", () => {
  // A stand-in for window.chrome.webview: records what the page posts and lets the test answer.
  function webView2() {
    const posted: Record<string, unknown>[] = [];
    const listeners: ((event: { data: unknown }) => void)[] = [];
    const host = {
      postMessage: vi.fn((message: Record<string, unknown>) => {
        posted.push(structuredClone(message));
      }),
      addEventListener: (type: string, listener: (event: { data: unknown }) => void) => {
        if (type === "message") listeners.push(listener);
      },
    };
    const send = (data: unknown) => listeners.forEach((l) => l({ data }));
    return { host, posted, send, listeners };
  }

  it("answers each call by its own reply, in any order; a second reply to the same id changes nothing", async () => {
    const { host, posted, send, listeners } = webView2();
    const bridge = await load({ chrome: { webview: host } });
    expect(listeners).toHaveLength(1);

    const slide = bridge.invoke("send_slide", { dir: "up" });
    const status = bridge.invoke("set_status", { status: "waiting", multi: false });
    const bare = bridge.invoke("noop");
    expect(posted).toEqual([
      { id: 1, kind: "invoke", command: "send_slide", args: { dir: "up" } },
      { id: 2, kind: "invoke", command: "set_status", args: { status: "waiting", multi: false } },
      { id: 3, kind: "invoke", command: "noop", args: {} },
    ]);
    send({ reply: 2, ok: true, value: null });
    send({ reply: 3, ok: true });
    send({ reply: 1, ok: false, error: "unknown direction up" });
    send({ reply: 1, ok: true, value: "late duplicate" });
    await expect(status).resolves.toBeNull();
    await expect(bare).resolves.toBeNull();
    await expect(slide).rejects.toThrow("unknown direction up");

    const next = bridge.invoke("send_slide", { dir: "next" });
    send({ reply: 4, ok: false });
    await expect(next).rejects.toThrow("the host refused the call");
  });

  it("a call the host cannot take fails at once; emit posts without an id and expects no reply", async () => {
    const { host, posted } = webView2();
    const bridge = await load({ chrome: { webview: host } });
    host.postMessage.mockImplementationOnce(() => {
      throw new Error("DataCloneError");
    });
    await expect(bridge.invoke("set_status", { status: "paired", multi: false })).rejects.toThrow("DataCloneError");
    host.postMessage.mockImplementationOnce(() => {
      throw new Error("gone");
    });
    expect(() => bridge.emit("zestrel://kick-all")).not.toThrow();
    bridge.emit("zestrel://set-keep", { on: false });
    expect(posted).toEqual([{ kind: "emit", event: "zestrel://set-keep", payload: { on: false } }]);
  });

  it("delivers host events to listeners and drops messages of any other shape", async () => {
    const { host, send } = webView2();
    const bridge = await load({ chrome: { webview: host } });
    const seen: unknown[] = [];
    bridge.listen("zestrel://slide-changed", (p) => seen.push(["slide", p]));
    bridge.listen("zestrel://view", (p) => seen.push(["view", p]));
    for (const junk of [null, "zestrel://view", 7, [], { reply: "1", ok: true }, { reply: 99, ok: true }, { event: 3 }])
      send(junk);
    send({ event: "zestrel://slide-changed", payload: null });
    send({ event: "zestrel://view" });
    send({ event: "zestrel://view", payload: { status: "paired" } });
    expect(seen).toEqual([
      ["slide", null],
      ["view", null],
      ["view", { status: "paired" }],
    ]);
  });

  it("the WebKit handler wins when both hosts are present", async () => {
    const { host, listeners } = webView2();
    const postMessage = vi.fn(async () => "webkit");
    const bridge = await load({ chrome: { webview: host }, webkit: { messageHandlers: { zestrel: { postMessage } } } });
    await expect(bridge.invoke("noop")).resolves.toBe("webkit");
    expect(host.postMessage).not.toHaveBeenCalled();
    expect(listeners).toHaveLength(0);
  });
});

describe("in a plain browser", () => {
  it("uses the test double of the host when one is installed", async () => {
    const calls: unknown[] = [];
    const win: Record<string, unknown> = {
      zestrelTestHost: {
        invoke: (command: string, args: unknown) => {
          calls.push(["invoke", command, args]);
          return "value";
        },
        emit: (event: string, payload: unknown) => calls.push(["emit", event, payload]),
      },
    };
    const bridge = await load(win);
    await expect(bridge.invoke("set_status", { status: "paired", multi: false })).resolves.toBe("value");
    bridge.emit("zestrel://view-request");
    expect(calls).toEqual([
      ["invoke", "set_status", { status: "paired", multi: false }],
      ["emit", "zestrel://view-request", null],
    ]);
  });

  it("without a host, invoke fails and emit reaches only this page", async () => {
    const bridge = await load({});
    await expect(bridge.invoke("send_slide", { dir: "next" })).rejects.toThrow("no host to run command send_slide");
    const got = new Promise((resolve) => bridge.listen("zestrel://kick-all", resolve));
    bridge.emit("zestrel://kick-all");
    await expect(got).resolves.toBeNull();
  });
});
