// The texts the phone pages set from their scripts (the fixed labels are in the HTML), and what
// the page says in each state of its link.
import type { LinkState } from "./link";
import type { Action } from "./wire";

export const TEXTS = {
  connecting: "Pripájam sa…",
  connected: "Pripojené",
  reconnecting: "Pripájam znova…",
  desktopAway: "Čakám na počítač…",
  notConnected: "Nepripojené",
  badLink: "Tento odkaz nie je platný.",
  badLinkHint: "Naskenuj QR kód z počítača znova alebo zadaj kód ručne.",
  yourColor: "Tvoja farba",
  joinInvalid: "Kód má šesť číslic.",
  awake: "Vypni uzamknutie obrazovky, kým prezentuješ – tento prehliadač nevie nechať displej zapnutý.",
  pressFailed: "Snímka sa neprepla. Skús to znova.",
  actFailed: "Príkaz neprešiel. Skús to znova.",
  confirmAgain: "Ťukni znova",
  noSlideKeys: "Tento počítač nedovolí stláčať klávesy v iných programoch. Snímky prepínaj priamo na počítači.",
  timerStart: "Spustiť časovač",
  timerPause: "Pozastaviť časovač",
  timerResume: "Pokračovať v časovači",
  locked: "Zamknuté",
} as const;

/** The screen and slideshow buttons: the short word on the button and its full name. */
export const ACT_TEXTS: Record<Action, { label: string; name: string }> = {
  black: { label: "Čierna", name: "Čierna obrazovka" },
  white: { label: "Biela", name: "Biela obrazovka" },
  // A soft hyphen lets the narrowest phones break the long word where Slovak does.
  start: { label: "Od za\u00ADčiatku", name: "Spustiť od začiatku" },
  start_here: { label: "Od tejto", name: "Spustiť od tejto snímky" },
  end: { label: "Koniec", name: "Koniec prezentácie" },
};

/** What an action's button says while it waits for its second tap, for a screen reader too. */
export function confirmText(a: Action): string {
  return `${TEXTS.confirmAgain} – ${ACT_TEXTS[a].name}`;
}

/** "Reflektor: 15 %" — the radius as a share of the screen's shorter side. */
export function spotSizeText(r: number): string {
  return `Reflektor: ${Math.round(r * 100)} %`;
}

/** The one thing a notice offers: join again here, or go to the code entry page. */
export type NoticeAction = { kind: "retry"; label: string } | { kind: "code"; label: string };

export type Notice = {
  title: string;
  hint: string;
  /** "warn" while the page waits for something to come back, "bad" when it needs the user. */
  tone: "warn" | "bad";
  action: NoticeAction | undefined;
};

const RETRY: NoticeAction = { kind: "retry", label: "Skúsiť znova" };
const NEW_CODE: NoticeAction = { kind: "code", label: "Zadať nový kód" };

/** What the page shows for a state: the short status line and, unless all is well, a notice. */
export function stateView(s: LinkState): { status: string; notice: Notice | undefined } {
  switch (s.kind) {
    case "connecting":
      return { status: TEXTS.connecting, notice: undefined };
    case "connected":
      return { status: TEXTS.connected, notice: undefined };
    case "reconnecting":
      return {
        status: TEXTS.reconnecting,
        notice: {
          title: "Spojenie sa prerušilo.",
          hint: "Pripájam sa znova sám, nemusíš nič robiť.",
          tone: "warn",
          action: { kind: "retry", label: "Skúsiť hneď" },
        },
      };
    case "desktop_away":
      return {
        status: TEXTS.desktopAway,
        notice: {
          title: "Počítač sa odpojil.",
          hint: "Čakám, kým sa vráti. Dovtedy snímky neprepneš.",
          tone: "warn",
          action: undefined,
        },
      };
    case "relay_down":
      return {
        status: TEXTS.notConnected,
        notice: s.restarted
          ? {
              title: "Server sa reštartoval a spojenie zaniklo.",
              hint: "Naskenuj nový QR kód z počítača alebo zadaj jeho kód.",
              tone: "bad",
              action: NEW_CODE,
            }
          : {
              title: "Server je nedostupný.",
              hint: "Stále to skúšam. Skontroluj internet v mobile.",
              tone: "bad",
              action: RETRY,
            },
      };
    case "ended":
      return {
        status: TEXTS.notConnected,
        notice: {
          title: "Počítač ukončil spojenie.",
          hint: "Ak chceš pokračovať, naskenuj nový QR kód z počítača.",
          tone: "bad",
          action: NEW_CODE,
        },
      };
    case "expired":
      return {
        status: TEXTS.notConnected,
        notice: { title: "Tento odkaz už neplatí.", hint: "Naskenuj nový QR kód z počítača.", tone: "bad", action: NEW_CODE },
      };
    case "wrong_code":
      return {
        status: TEXTS.notConnected,
        notice: {
          title: "Kód sa nenašiel.",
          hint: "Skontroluj kód na počítači a zadaj ho znova.",
          tone: "bad",
          action: { kind: "code", label: "Zadať kód znova" },
        },
      };
    case "rate_limited":
      return {
        status: TEXTS.notConnected,
        notice: { title: "Príliš veľa pokusov.", hint: waitText(s.waitMs), tone: "bad", action: RETRY },
      };
    case "full":
      return {
        status: TEXTS.notConnected,
        notice: {
          title: "Miestnosť je plná (5 z 5).",
          hint: "Pripojiť sa dá, až keď niektorý mobil odíde.",
          tone: "bad",
          action: RETRY,
        },
      };
    case "taken":
      return {
        status: TEXTS.notConnected,
        notice: {
          title: "K počítaču je už pripojený iný mobil.",
          hint: "Najprv ho odpoj na počítači, potom to skús znova.",
          tone: "bad",
          action: RETRY,
        },
      };
  }
}

/** "Skús to znova o 12 min 5 s." — the wait rounded up to whole seconds; none left: "Už to môžeš skúsiť znova." */
export function waitText(ms: number): string {
  const total = Number.isFinite(ms) && ms > 0 ? Math.ceil(ms / 1000) : 0;
  if (total === 0) return "Už to môžeš skúsiť znova.";
  const min = Math.floor(total / 60);
  const sec = total % 60;
  const parts = [min > 0 ? `${min} min` : "", sec > 0 ? `${sec} s` : ""].filter((p) => p !== "");
  return `Skús to znova o ${parts.join(" ")}.`;
}

/** "Kresba: 1 čiara", "Kresba: 3 čiary", "Kresba: 5 čiar". */
export function inkText(n: number): string {
  const word = n === 1 ? "čiara" : n >= 2 && n <= 4 ? "čiary" : "čiar";
  return `Kresba: ${n} ${word}`;
}

/** The slot line, only in a room (a single phone needs no colour to tell it apart): "Tvoja farba · prezentujúci 2". */
export function slotText(room: boolean, slot: number): string | undefined {
  return room ? `${TEXTS.yourColor} · prezentujúci ${slot}` : undefined;
}
