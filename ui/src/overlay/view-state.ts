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
