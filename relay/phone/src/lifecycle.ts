// Ties the phone's link to the page's life: a locked screen, another app, a frozen or cached page
// is asleep to the relay (kept much longer than a phone that vanished), and coming back, the
// network returning, or a page restored from the back-forward cache checks the link at once.
// Leaving the page is never a goodbye: a reload or a way back finds the same slot again.
import type { PhoneLink } from "./link";

export function attachLifecycle(link: PhoneLink, win: Window): void {
  const doc = win.document;
  const shown = () => doc.visibilityState !== "hidden";
  doc.addEventListener("visibilitychange", () => (shown() ? link.wake() : link.sleep()));
  doc.addEventListener("freeze", () => link.sleep());
  doc.addEventListener("resume", () => link.wake(shown()));
  win.addEventListener("pagehide", () => link.suspend());
  win.addEventListener("pageshow", (e) => {
    if (e.persisted) link.wake(shown());
  });
  win.addEventListener("online", () => link.wake(shown()));
  if (!shown()) link.sleep();
}
