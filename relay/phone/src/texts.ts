// The texts the phone pages set from their scripts (the fixed labels are in the HTML).
import type { ErrorCode } from "./wire";

export const TEXTS = {
  connecting: "Pripájam sa…",
  connected: "Pripojené",
  reconnecting: "Spojenie sa prerušilo, pripájam znova…",
  desktopAway: "Počítač sa odpojil, čakám na návrat…",
  ended: "Prezentácia skončila.",
  endedHint: "Ak chceš pokračovať, naskenuj QR kód znova.",
  lost: "Spojenie sa stratilo.",
  lostHint: "Skontroluj internet v mobile a skús to znova.",
  badLink: "Tento odkaz nie je platný.",
  badLinkHint: "Naskenuj QR kód znova alebo zadaj kód ručne.",
  yourColor: "Tvoja farba",
  joinInvalid: "Kód má šesť číslic.",
} as const;

export const ERROR_TEXTS: Record<ErrorCode, { title: string; hint: string }> = {
  not_found: { title: "Kód sa nenašiel.", hint: "Skontroluj ho a skús to znova." },
  expired: { title: "Platnosť kódu vypršala.", hint: "Naskenuj nový QR kód z počítača." },
  taken: { title: "K počítaču je už pripojený iný mobil.", hint: "Najprv ho odpoj na počítači." },
  full: { title: "Plno (5/5).", hint: "Ďalší mobil sa už pripojiť nedá." },
  rate_limited: { title: "Príliš veľa pokusov.", hint: "Počkaj chvíľu a skús to znova." },
  ended: { title: "Prezentácia skončila.", hint: "Ak chceš pokračovať, naskenuj QR kód znova." },
};

/** "Kresba: 1 ťah", "Kresba: 3 ťahy", "Kresba: 5 ťahov". */
export function inkText(n: number): string {
  const word = n === 1 ? "ťah" : n >= 2 && n <= 4 ? "ťahy" : "ťahov";
  return `Kresba: ${n} ${word}`;
}

/** The slot line in a room: "Tvoja farba · prezentujúci 2". */
export function slotText(room: boolean, slot: number): string {
  return room ? `${TEXTS.yourColor} · prezentujúci ${slot}` : TEXTS.yourColor;
}
