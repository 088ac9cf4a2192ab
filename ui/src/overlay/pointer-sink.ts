// How a session drives one slot's pointer. The sessions call it; the page controller implements it.
export interface PointerSink {
  down(x: number, y: number, ts: number): void;
  move(x: number, y: number, ts: number): void;
  /** `ts` is the phone's time of the lift, or undefined when the phone did not send one. */
  up(ts: number | undefined): void;
  /** Fades out the laser dot. */
  clear(): void;
  pad(w: number, h: number): void;
  undo(): void;
  clearInk(): void;
  /** The phone's spotlight setting; `r` left out keeps the radius. */
  spot(on: boolean, r?: number): void;
  /** Removes the spotlight's darkening until the phone's next touch (a slide change, the phone away). */
  hideSpot(): void;
}
