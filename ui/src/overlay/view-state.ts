// The session's published view record: what the tray and the pairing page show.

export type StatusWord = "connecting" | "waiting" | "paired" | "phone_away" | "offline";

export const STATUS_WORDS: readonly StatusWord[] = ["connecting", "waiting", "paired", "phone_away", "offline"];

/** One phone of a room, as the view shows it. */
export interface ViewPhone {
  readonly slot: number;
  readonly away: boolean;
}

/**
 * A published record is never changed; every publication is a new object. Absent optional fields
 * are left out (never null); `multi` and `phones` exist only in multi mode.
 */
export interface ViewState {
  readonly status: StatusWord;
  readonly code?: string;
  readonly pairUrl?: string;
  readonly keep: boolean;
  readonly multi?: true;
  readonly phones?: readonly ViewPhone[];
}

/**
 * Builds a frozen view record. An undefined `code` or `pairUrl` leaves the field out; passing
 * `phones` makes a multi-mode record (`multi` true and a frozen copy of the list).
 */
export function buildView(
  status: StatusWord,
  code: string | undefined,
  pairUrl: string | undefined,
  keep: boolean,
  phones?: readonly ViewPhone[],
): ViewState {
  // Keys go in the record's field order: status, code, pairUrl, keep, multi, phones.
  const view: { -readonly [K in keyof ViewState]?: ViewState[K] } = { status };
  if (code !== undefined) view.code = code;
  if (pairUrl !== undefined) view.pairUrl = pairUrl;
  view.keep = keep;
  if (phones !== undefined) {
    view.multi = true;
    view.phones = Object.freeze(phones.map((p) => Object.freeze({ slot: p.slot, away: p.away })));
  }
  return Object.freeze(view) as ViewState;
}
