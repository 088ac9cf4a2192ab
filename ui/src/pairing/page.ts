// The pairing window: draws each published session view and turns the user's clicks into events
// for the overlay page, which owns the session. The page keeps nothing of the session beyond the
// last view, a mode switch awaiting confirmation and the URL last drawn as a QR code.
//
// Besides the session, the host tells the page whether the screen composites windows: without a
// compositing manager the overlay stays hidden (it would cover the slides in black) and the page
// says so. The page asks once at start (the command get_compositing, answering {composited}) and
// then follows the host's event "zestrel://compositing" with the same payload.
//
// On a desktop that must allow the phone to press keys (GNOME's remote-desktop permission), the
// host tells where that stands: the event "zestrel://slide-keys-permission" with {state}, which the
// page asks for once at start by sending the same event without a payload. While the desktop asks
// the user, the page explains the question; after a refusal it says what that means.
import { EVENTS, PHONE_BASE_URL, emit, invoke, listen } from "../messages";
import type { ViewState } from "../overlay/view-state";
import { formatCode, hostLine, readView, toPairingView, type PairingView } from "./pairing-view";
import { drawQr } from "./qr";
import { TEXT } from "./texts";

function element<T extends HTMLElement>(doc: Document, id: string, type: { new (): T }): T {
  const el = doc.getElementById(id);
  if (!(el instanceof type)) throw new Error(`pairing page lacks #${id}`);
  return el;
}

function setSwitch(sw: HTMLButtonElement, on: boolean): void {
  sw.disabled = false;
  sw.setAttribute("aria-checked", on ? "true" : "false");
}

export class PairingPage {
  lastView: ViewState | undefined = undefined;
  pendingMulti: boolean | undefined = undefined;
  renderedQrUrl: string | undefined = undefined;

  private readonly status: HTMLElement;
  private readonly compositor: HTMLElement;
  private readonly slideKeys: HTMLElement;
  private compositingHeard = false;
  private readonly qrWrap: HTMLElement;
  private readonly qr: HTMLCanvasElement;
  private readonly full: HTMLElement;
  private readonly slots: HTMLElement;
  private readonly slotDots: HTMLElement;
  private readonly slotCount: HTMLElement;
  private readonly manual: HTMLElement;
  private readonly code: HTMLElement;
  private readonly disconnect: HTMLButtonElement;
  private readonly keep: HTMLButtonElement;
  private readonly multi: HTMLButtonElement;
  private readonly confirm: HTMLElement;
  private readonly confirmText: HTMLElement;
  private readonly confirmNo: HTMLButtonElement;
  private readonly confirmYes: HTMLButtonElement;

  constructor(private readonly doc: Document) {
    const el = (id: string) => element(doc, id, HTMLElement);
    const button = (id: string) => element(doc, id, HTMLButtonElement);
    this.status = el("status");
    this.compositor = el("compositor");
    this.slideKeys = el("slide-keys");
    this.qrWrap = el("qr-wrap");
    this.qr = element(doc, "qr", HTMLCanvasElement);
    this.full = el("full");
    this.slots = el("slots");
    this.slotDots = el("slot-dots");
    this.slotCount = el("slot-count");
    this.manual = el("manual");
    this.code = el("code");
    this.disconnect = button("disconnect");
    this.keep = button("keep");
    this.multi = button("multi");
    this.confirm = el("confirm");
    this.confirmText = el("confirm-text");
    this.confirmNo = button("confirm-no");
    this.confirmYes = button("confirm-yes");
  }

  start(): void {
    const text = (id: string, value: string) => {
      element(this.doc, id, HTMLElement).textContent = value;
    };
    text("manual-hint", TEXT.manualHint);
    text("host", hostLine(PHONE_BASE_URL));
    text("keep-label", TEXT.keepLabel);
    text("keep-hint", TEXT.keepHint);
    text("multi-label", TEXT.multiLabel);
    text("multi-hint", TEXT.multiHint);
    text("confirm-no", TEXT.confirmNo);
    text("confirm-yes", TEXT.confirmYes);
    text("compositor", TEXT.noCompositor);

    this.disconnect.addEventListener("click", () => this.onDisconnect());
    this.keep.addEventListener("click", () => this.onKeep());
    this.multi.addEventListener("click", () => this.onMulti());
    this.confirmYes.addEventListener("click", () => this.onAccept());
    this.confirmNo.addEventListener("click", () => this.onCancel());

    listen(EVENTS.view, (payload) => {
      const view = readView(payload);
      if (view) this.renderView(view);
    });
    // Asked only once listening, so the answer cannot slip past.
    emit(EVENTS.viewRequest);

    listen(EVENTS.compositing, (payload) => {
      this.compositingHeard = true;
      this.renderCompositing(payload);
    });
    listen(EVENTS.slideKeysPermission, (payload) => this.renderSlideKeys(payload));
    // Asked only once listening; hosts that need no permission never answer.
    emit(EVENTS.slideKeysPermission);

    invoke("get_compositing").then(
      // A change heard meanwhile is newer than this answer.
      (answer) => {
        if (!this.compositingHeard) this.renderCompositing(answer);
      },
      () => {
        /* a host without the command: nothing to say */
      },
    );
  }

  /** Shows the compositor notice while the host reports {composited: false}; other payloads change nothing. */
  renderCompositing(payload: unknown): void {
    if (typeof payload !== "object" || payload === null) return;
    const composited = (payload as { composited?: unknown }).composited;
    if (typeof composited === "boolean") this.compositor.hidden = composited;
  }

  /** Explains the desktop's question while it asks ({state: "asking"}) and a refusal after it. */
  renderSlideKeys(payload: unknown): void {
    if (typeof payload !== "object" || payload === null) return;
    const state = (payload as { state?: unknown }).state;
    if (typeof state !== "string") return;
    const text = state === "asking" ? TEXT.slideKeysAsking : state === "refused" ? TEXT.slideKeysRefused : null;
    this.slideKeys.textContent = text ?? "";
    this.slideKeys.hidden = text === null;
  }

  renderView(view: ViewState): void {
    this.lastView = view;
    const pv = toPairingView(view);

    setSwitch(this.keep, view.keep);
    setSwitch(this.multi, pv.multi);
    this.status.textContent = pv.status;

    this.disconnect.textContent = pv.disconnect.label;
    this.disconnect.hidden = !pv.disconnect.visible;
    if (!pv.disconnect.visible) this.disconnect.disabled = false;

    this.full.textContent = TEXT.roomFull;
    this.full.hidden = !pv.full;

    this.slots.hidden = !(pv.multi && pv.phones.length > 0);
    this.renderDots(pv);
    this.slotCount.textContent = pv.countText ?? "";

    this.qrWrap.hidden = !pv.showQr;
    this.manual.hidden = !pv.showManual;
    if (pv.showQr) {
      this.code.textContent = formatCode(view.code ?? "");
      const url = view.pairUrl ?? "";
      if (url !== this.renderedQrUrl) {
        // A URL whose drawing failed still counts as drawn; the next token brings a new one.
        this.renderedQrUrl = url;
        try {
          drawQr(this.qr, url);
        } catch {
          /* nothing to show instead */
        }
      }
    }
  }

  private renderDots(pv: PairingView): void {
    // A phone that was present and has just gone away fades to its away look: its new dot starts
    // from the old dot's look and takes the new one after the first style pass.
    const wasAway = new Map<string, boolean>();
    for (const old of Array.from(this.slotDots.children)) {
      if (old instanceof HTMLElement && old.dataset["color"]) {
        wasAway.set(old.dataset["color"], old.classList.contains("away"));
      }
    }
    const fading: HTMLElement[] = [];
    const dots = pv.phones.map((phone) => {
      const dot = this.doc.createElement("span");
      dot.className = "dot";
      dot.dataset["color"] = phone.color;
      dot.style.backgroundColor = phone.color;
      const before = wasAway.get(phone.color);
      if (phone.away && before === false) fading.push(dot);
      else if (phone.away) dot.classList.add("away");
      return dot;
    });
    this.slotDots.replaceChildren(...dots);
    if (fading.length > 0) {
      for (const dot of fading) getComputedStyle(dot).opacity;
      for (const dot of fading) dot.classList.add("away");
    }
  }

  private onDisconnect(): void {
    if (this.disconnect.disabled || !this.lastView) return;
    this.disconnect.disabled = true;
    emit(this.lastView.multi === true ? EVENTS.kickAll : EVENTS.disconnectPhone);
  }

  private onKeep(): void {
    if (!this.lastView) return;
    emit(EVENTS.setKeep, { on: !this.lastView.keep });
  }

  private onMulti(): void {
    if (!this.lastView) return;
    this.requestMulti(!toPairingView(this.lastView).multi);
  }

  requestMulti(target: boolean): void {
    if (this.lastView && toPairingView(this.lastView).connected) {
      this.pendingMulti = target;
      this.confirmText.textContent = target ? TEXT.confirmToMulti : TEXT.confirmToSingle;
      this.confirm.hidden = false;
      this.confirmNo.focus();
      return;
    }
    emit(EVENTS.setMulti, { on: target });
  }

  private onAccept(): void {
    this.confirm.hidden = true;
    if (this.pendingMulti !== undefined) emit(EVENTS.setMulti, { on: this.pendingMulti });
    this.pendingMulti = undefined;
  }

  private onCancel(): void {
    this.confirm.hidden = true;
    this.pendingMulti = undefined;
  }
}
