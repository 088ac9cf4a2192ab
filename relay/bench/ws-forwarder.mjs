// The peer to beat: a minimal desktop/phone forwarder on Node's `ws` package, speaking the
// subset of the relay protocol the benchmark uses. Desktops get a session (code, token,
// resume); phones join with code and token and get a welcome; every phone frame that is a JSON
// object with a known type is forwarded to its desktop (verbatim on /ws/desktop, wrapped in
// "phone" with the slot on /ws/room/desktop); "ping" is answered with "pong".
//
//   node relay/bench/ws-forwarder.mjs [--port 0]      prints "listening on 127.0.0.1:PORT"
import http from "node:http";
import { randomBytes, randomInt } from "node:crypto";
import { createRequire } from "node:module";

const require = createRequire(new URL("../../ui/package.json", import.meta.url));
const { WebSocketServer } = require("ws");

const COLORS = ["#FF3B30", "#0A84FF", "#30D158", "#FF9F0A", "#BF5AF2"];
const PHONE_TYPES = new Set(["down", "move", "up", "slide", "keep", "pad", "undo", "clear_ink"]);
const secret = () => randomBytes(16).toString("base64url");

const i = process.argv.indexOf("--port");
const port = i >= 0 ? Number(process.argv[i + 1]) : 0;

const sessions = new Map();
const server = http.createServer((_req, res) => {
  res.writeHead(404);
  res.end();
});
const wss = new WebSocketServer({ noServer: true, maxPayload: 4096 });

server.on("upgrade", (req, socket, head) => {
  const path = new URL(req.url, "http://x").pathname;
  if (path !== "/ws/desktop" && path !== "/ws/room/desktop" && path !== "/ws/phone") {
    socket.destroy();
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => (path === "/ws/phone" ? phone(ws) : desktop(ws, path === "/ws/room/desktop")));
});

function desktop(ws, room) {
  let code;
  do code = String(randomInt(0, 1_000_000)).padStart(6, "0");
  while (sessions.has(code));
  const s = { room, desktop: ws, token: secret(), phones: [] };
  sessions.set(code, s);
  ws.send(JSON.stringify({ t: "session", code, token: s.token, resume: secret() }));
  ws.on("message", (data) => {
    if (data.toString() === "ping") ws.send("pong");
  });
  ws.on("close", () => {
    sessions.delete(code);
    for (const p of s.phones) p?.close();
  });
}

function phone(ws) {
  let s;
  let slot = 0;
  ws.on("message", (data) => {
    const text = data.toString();
    if (text === "ping") return ws.send("pong");
    let m;
    try {
      m = JSON.parse(text);
    } catch {
      return;
    }
    if (typeof m !== "object" || m === null || Array.isArray(m)) return;
    if (!s) {
      const found = m.t === "join" ? sessions.get(m.code) : undefined;
      if (!found || found.token !== m.token) {
        ws.send('{"t":"error","code":"not_found"}');
        return ws.close();
      }
      slot = 1;
      while (found.phones[slot - 1]) slot++;
      if (slot > (found.room ? 5 : 1)) {
        ws.send(`{"t":"error","code":"${found.room ? "full" : "taken"}"}`);
        return ws.close();
      }
      s = found;
      s.phones[slot - 1] = ws;
      ws.send(JSON.stringify({ t: "welcome", room: s.room, slot, color: COLORS[slot - 1], presume: secret(), keep: false, ink: 0 }));
      s.desktop.send(s.room ? `{"t":"joined","slot":${slot}}` : '{"t":"paired"}');
      return;
    }
    if (!PHONE_TYPES.has(m.t) || text.length > 480) return;
    s.desktop.send(s.room ? `{"t":"phone","s":${slot},"m":${text}}` : text);
  });
  ws.on("close", () => {
    if (s && s.phones[slot - 1] === ws) s.phones[slot - 1] = undefined;
  });
}

server.listen(port, "127.0.0.1", () => {
  console.log(`listening on 127.0.0.1:${server.address().port}`);
});
