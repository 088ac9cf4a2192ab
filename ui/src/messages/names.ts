// The window labels and event names of the host–page bridge. They are defined once, in names.json,
// which the host's build also reads (it becomes the C++ header lib/names.h).
import names from "./names.json";

/** The labels of the two windows: "pairing" and "overlay". */
export const WINDOWS: Readonly<typeof names.windows> = names.windows;

/** Every event name of the program, "zestrel://" and lower-case words joined by hyphens. */
export const EVENTS: Readonly<typeof names.events> = names.events;
