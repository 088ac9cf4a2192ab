// The two relay constants this page needs. They belong to the shared messages module; until it
// exports them they are kept here, in one place, so switching to that import is a one-line change.

/** Base URL of the phone web page, fixed when the pages are built. */
export const PHONE_BASE_URL: string = __PHONE_BASE_URL__;

/** Laser and ink colour of each room slot, slots 1 to 5. */
export const SLOT_COLORS: Readonly<Record<number, string>> = {
  1: "#FF3B30",
  2: "#0A84FF",
  3: "#30D158",
  4: "#FF9F0A",
  5: "#BF5AF2",
};
