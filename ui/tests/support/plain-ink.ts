// The ink picture drawn the plain way, as a reference for the renderer's faster one: every stroke of
// every layer stroked anew, in order, through the midpoints of its points.
import type { InkLayer } from "../../src/overlay/renderer";

export function strokeInkPlainly(ctx: CanvasRenderingContext2D, layers: readonly InkLayer[], viewHeight: number): void {
  ctx.lineWidth = Math.max(2, 0.005 * viewHeight);
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  for (const layer of layers) {
    ctx.strokeStyle = layer.color;
    for (const p of layer.strokes) {
      if (p.length < 2) continue;
      ctx.beginPath();
      ctx.moveTo(p[0]!.x, p[0]!.y);
      for (let i = 1; i <= p.length - 2; i++) {
        ctx.quadraticCurveTo(p[i]!.x, p[i]!.y, (p[i]!.x + p[i + 1]!.x) / 2, (p[i]!.y + p[i + 1]!.y) / 2);
      }
      ctx.lineTo(p[p.length - 1]!.x, p[p.length - 1]!.y);
      ctx.stroke();
    }
  }
}
