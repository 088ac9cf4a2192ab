// Draws a QR code symbol of a text onto a canvas: level M, one module of quiet zone, dark modules
// black on white, the symbol with its quiet zone filling the canvas.
import { create } from "qrcode";

/** Quiet zone around the symbol, in modules. */
const QUIET_MODULES = 1;

export function drawQr(canvas: HTMLCanvasElement, text: string): void {
  const matrix = create(text, { errorCorrectionLevel: "M" }).modules;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("no 2d context");
  const count = matrix.size;
  const side = Math.min(canvas.width, canvas.height);
  // Module edges stay where they fall; they are not rounded to whole pixels.
  const unit = side / (count + 2 * QUIET_MODULES);
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.fillStyle = "#fff";
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  // One path for all dark modules, so neighbouring modules join without hairline seams.
  ctx.beginPath();
  for (let row = 0; row < count; row++) {
    for (let col = 0; col < count; col++) {
      if (matrix.get(row, col)) {
        ctx.rect((col + QUIET_MODULES) * unit, (row + QUIET_MODULES) * unit, unit, unit);
      }
    }
  }
  ctx.fillStyle = "#000";
  ctx.fill();
}
