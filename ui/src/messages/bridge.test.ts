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
