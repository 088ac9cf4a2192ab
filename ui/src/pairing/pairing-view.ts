// The display model of the pairing window, derived from one published session view.
import { SLOT_COLORS, isSlot } from "../messages";
import { STATUS_WORDS, type StatusWord, type ViewPhone, type ViewState } from "../overlay/view-state";
import { STATUS_TEXT, TEXT } from "./texts";

/** A room holds at most this many phones. */
export const ROOM_SIZE = 5;

export interface PairingPhone {
  readonly color: string;
  readonly away: boolean;
}

export interface PairingView {
  readonly multi: boolean;
  readonly showQr: boolean;
  readonly showManual: boolean;
  readonly full: boolean;
  readonly status: string;
  readonly phones: readonly PairingPhone[];
  readonly countText?: string;
  readonly disconnect: { readonly label: string; readonly visible: boolean };
  readonly connected: boolean;
}

function statusText(status: StatusWord): string {
  return STATUS_TEXT[status] ?? "";
}

function hasPairing(view: ViewState): boolean {
  return view.pairUrl !== undefined && view.code !== undefined;
}

export function toPairingView(view: ViewState): PairingView {
  if (view.multi !== true) {
    const connected = view.status === "paired" || view.status === "phone_away";
    const show = view.status === "waiting" && hasPairing(view);
    return {
      multi: false,
      showQr: show,
      showManual: show,
      full: false,
      status: statusText(view.status),
      phones: [],
      disconnect: { label: TEXT.disconnectSingle, visible: connected },
      connected,
    };
  }
  const list = view.phones ?? [];
  const n = list.length;
  const fullRoom = n >= ROOM_SIZE;
  const live = view.status === "waiting" || view.status === "paired" || view.status === "phone_away";
  const showQr = live && !fullRoom && hasPairing(view);
  return {
    multi: true,
    showQr,
    showManual: showQr && n === 0,
    full: live && fullRoom,
    status: live && n > 0 && n < ROOM_SIZE ? TEXT.moreCanJoin : statusText(view.status),
    phones: list.map((p) => ({ color: isSlot(p.slot) ? SLOT_COLORS[p.slot] : "", away: p.away })),
    ...(n > 0 ? { countText: `${n}/${ROOM_SIZE}` } : {}),
    disconnect: { label: TEXT.disconnectMulti, visible: n > 0 },
    connected: n > 0,
  };
}

/** 123456 reads as "123 456": the first three characters, a space, the rest. */
export function formatCode(code: string): string {
  return `${code.slice(0, 3)} ${code.slice(3)}`;
}

/** The host name of a base URL, with the port only when it is not the scheme's default. */
export function hostLine(baseUrl: string): string {
  try {
    return new URL(baseUrl).host;
  } catch {
    return "";
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function readPhone(value: unknown): ViewPhone | undefined {
  if (!isRecord(value)) return undefined;
  const { slot, away } = value;
  if (!isSlot(slot) || typeof away !== "boolean") return undefined;
  return { slot, away };
}

/**
 * Reads an event payload as a view record. The overlay page is the only sender; anything without
 * the record's shape is dropped rather than half-drawn.
 */
export function readView(payload: unknown): ViewState | undefined {
  if (!isRecord(payload)) return undefined;
  const { status, code, pairUrl, keep, multi, phones } = payload;
  if (typeof status !== "string" || !(STATUS_WORDS as readonly string[]).includes(status)) return undefined;
  if (typeof keep !== "boolean") return undefined;
  if (code !== undefined && typeof code !== "string") return undefined;
  if (pairUrl !== undefined && typeof pairUrl !== "string") return undefined;
  if (multi !== undefined && typeof multi !== "boolean") return undefined;
  let list: ViewPhone[] | undefined;
  if (phones !== undefined) {
    if (!Array.isArray(phones)) return undefined;
    list = [];
    for (const entry of phones) {
      const phone = readPhone(entry);
      if (!phone) return undefined;
      list.push(phone);
    }
  }
  return {
    status: status as StatusWord,
    keep,
    ...(code !== undefined ? { code } : {}),
    ...(pairUrl !== undefined ? { pairUrl } : {}),
    ...(multi === true ? { multi: true as const } : {}),
    ...(list !== undefined ? { phones: list } : {}),
  };
}
