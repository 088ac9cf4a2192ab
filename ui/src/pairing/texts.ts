// Every text the pairing window shows.
import type { StatusWord } from "../overlay/view-state";

export const STATUS_TEXT: Readonly<Record<StatusWord, string>> = {
  connecting: "Pripájam sa k serveru\u2026",
  waiting: "Naskenuj QR kód mobilom",
  paired: "Mobil pripojený",
  phone_away: "Mobil sa odpojil, čakám na návrat\u2026",
  offline: "Bez internetu. Skúšam to znova\u2026",
};

export const TEXT = {
  manualHint: "Alebo otvor v mobile adresu a zadaj kód:",
  disconnectSingle: "Odpojiť mobil / Pripojiť iný",
  disconnectMulti: "Odpojiť všetkých",
  keepLabel: "Ponechať laser na obrazovke",
  keepHint: "Laser ostane na slajde aj po pustení prsta, kým neprepneš slajd.",
  multiLabel: "Viac prezentujúcich",
  multiHint: "Až 5 mobilov, každý s vlastnou farbou lasera.",
  confirmToMulti: "Prepnutie odpojí pripojený mobil.",
  confirmToSingle: "Odpojí všetky mobily.",
  confirmYes: "Prepnúť",
  confirmNo: "Zrušiť",
  roomFull: "Plno (5/5)",
  moreCanJoin: "Ďalší môžu naskenovať ten istý QR kód",
  slideKeysAsking:
    "Aby mohol mobil prepínať snímky, systém sa teraz opýta, či Zestrel smie ovládať klávesnicu. V jeho okne povoľ ovládanie klávesnice („Zdieľať“). Zestrel potom len stláča klávesy pre prezentáciu, keď ťukneš na mobile.",
  slideKeysRefused:
    "Mobil nemôže prepínať snímky: systém nepovolil ovládanie klávesnice. Opýta sa znova pri ďalšom spustení Zestrelu. Laser a kresba fungujú aj tak.",
  noCompositor:
    "Laser a kresba sa nezobrazia: kreslenie cez slajdy potrebuje kompozitného správcu okien (napríklad picom alebo xcompmgr). Keď ho zapneš, zobrazia sa samy.",
} as const;
