import { expect, test } from "vitest";
import { attachLifecycle } from "../src/lifecycle";
import type { PhoneLink } from "../src/link";

/** A window and document as the lifecycle sees them: event targets and a visibility. */
function fakeWindow(visibility: "visible" | "hidden") {
  const doc = Object.assign(new EventTarget(), { visibilityState: visibility });
  const win = Object.assign(new EventTarget(), { document: doc });
  return { win, doc };
}

function fakeLink() {
  const calls: string[] = [];
  const link = {
    sleep: () => calls.push("sleep"),
    wake: (shown = true) => calls.push(shown ? "wake" : "wake hidden"),
    suspend: () => calls.push("suspend"),
    leave: () => calls.push("leave"),
  };
  return { link: link as unknown as PhoneLink, calls };
}

const pageEvent = (type: string, persisted: boolean) => Object.assign(new Event(type), { persisted });

test("the page's life drives the link: hidden sleeps, shown wakes, leaving suspends and never says goodbye", () => {
  const { win, doc } = fakeWindow("visible");
  const { link, calls } = fakeLink();
  attachLifecycle(link, win as unknown as Window);
  expect(calls).toEqual([]);

  doc.visibilityState = "hidden";
  doc.dispatchEvent(new Event("visibilitychange"));
  doc.dispatchEvent(new Event("freeze"));
  win.dispatchEvent(new Event("online")); // the network returns while the screen is still locked
  doc.dispatchEvent(new Event("resume"));
  doc.visibilityState = "visible";
  doc.dispatchEvent(new Event("visibilitychange"));
  win.dispatchEvent(new Event("online"));
  win.dispatchEvent(pageEvent("pagehide", true));
  win.dispatchEvent(pageEvent("pageshow", true));
  win.dispatchEvent(pageEvent("pageshow", false)); // a first load: the page starts the link itself
  expect(calls).toEqual(["sleep", "sleep", "wake hidden", "wake hidden", "wake", "wake", "suspend", "wake"]);
});

test("a page that starts hidden is asleep from the start", () => {
  const { win } = fakeWindow("hidden");
  const { link, calls } = fakeLink();
  attachLifecycle(link, win as unknown as Window);
  expect(calls).toEqual(["sleep"]);
});
