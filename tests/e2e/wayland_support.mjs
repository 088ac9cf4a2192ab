// Headless Wayland compositors for end-to-end tests, on the same Desktop as the X11 tests (private
// home and runtime directory, children ended with it). Each compositor runs as it would on a
// presenter's computer, only without a screen:
//
// - sway (wlroots): refuses to run as root, so it runs as `nobody` (setpriv) in a runtime directory
//   that user owns; the test's own programs (root) reach its sockets anyway. swaymsg drives its seat
//   (a pointer without a device) and reads its tree; grim takes screenshots.
// - KWin (`kwin_wayland --virtual`), from a copy of the binary without its file capabilities.
// - mutter (`mutter --headless --wayland --virtual-monitor WxH`), with Xwayland.
//
// The real presentation program is LibreOffice Impress on its GTK toolkit (native Wayland): a deck
// of three slides, each one colour over the whole slide, so the slide shown is read back from the
// screen.
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, chownSync, copyFileSync, existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { Desktop, waitFor } from "./harness.mjs";

/** The slides' colours, in order. */
export const SLIDE_COLOURS = [
  [0, 0, 255],
  [0, 255, 0],
  [255, 255, 0],
];

const has = (program) => spawnSync("sh", ["-c", `command -v ${program}`]).status === 0;

/** Why the compositor's tests cannot run here, or undefined. */
export function missing(...programs) {
  const absent = programs.filter((p) => !has(p));
  return absent.length ? `not installed: ${absent.join(", ")}` : undefined;
}

const uid = (name) => Number(spawnSync("id", ["-u", name], { encoding: "utf8" }).stdout.trim());
const gid = (name) => Number(spawnSync("id", ["-g", name], { encoding: "utf8" }).stdout.trim());

export class WaylandDesktop extends Desktop {
  constructor() {
    super();
    // No X server of the machine leaks in: each compositor brings its own Xwayland or none.
    delete this.env.DISPLAY;
    delete this.env.WAYLAND_DISPLAY;
    delete this.env.SWAYSOCK;
    this.env.XDG_SESSION_TYPE = "wayland";
  }

  /** The Wayland socket a compositor made in the runtime directory. */
  async socket() {
    const run = this.env.XDG_RUNTIME_DIR;
    return waitFor("the compositor's socket", () => readdirSync(run).find((f) => /^wayland-\d+$/.test(f)), 60_000);
  }

  /** sway on a headless output of width×height physical pixels at a scale, as `nobody`. */
  async startSway({ width = 1280, height = 800, scale = 1 } = {}) {
    const run = this.env.XDG_RUNTIME_DIR;
    // nobody must reach its runtime directory through ours.
    chmodSync(this.tmp, 0o711);
    chownSync(run, uid("nobody"), gid("nobody"));
    const config = join(this.tmp, "sway.config");
    writeFileSync(
      config,
      [
        `output HEADLESS-1 resolution ${width}x${height} position 0 0 scale ${scale}`,
        "xwayland disable",
        // A tray host is started by the test itself, on its session bus (sway's user has none).
        "bar {\n  id zestrel-bar\n  swaybar_command true\n}",
        "",
      ].join("\n"),
    );
    chmodSync(config, 0o644);
    const env = {
      PATH: process.env.PATH,
      HOME: run,
      XDG_RUNTIME_DIR: run,
      WLR_BACKENDS: "headless",
      WLR_RENDERER: "pixman",
      WLR_LIBINPUT_NO_DEVICES: "1",
    };
    let log = "";
    const sway = spawn("setpriv", ["--reuid=nobody", "--regid=nogroup", "--clear-groups", "sway", "-c", config], {
      env,
      stdio: ["ignore", "ignore", "pipe"],
    });
    sway.stderr.on("data", (d) => (log = (log + d).slice(-4000)));
    this.children.push(sway);
    try {
      this.env.WAYLAND_DISPLAY = await this.socket();
      this.env.SWAYSOCK = join(
        run,
        await waitFor("sway's IPC socket", () => readdirSync(run).find((f) => /^sway-ipc\..*\.sock$/.test(f))),
      );
      await waitFor("sway to answer", () => this.swaymsg(["-t", "get_version"]));
    } catch (err) {
      throw new Error(`${err.message}; sway said: ${log}`);
    }
    this.width = width;
    this.height = height;
    return this;
  }

  /** KWin on a virtual output, from a copy of its binary without the file capability it is
   *  installed with (a capability-raised process ignores the environment the test gives it). */
  async startKWin({ width = 1280, height = 800 } = {}) {
    const bin = join(this.tmp, "bin");
    mkdirSync(bin, { recursive: true });
    copyFileSync(spawnSync("sh", ["-c", "command -v kwin_wayland"], { encoding: "utf8" }).stdout.trim(), join(bin, "kwin_wayland"));
    chmodSync(join(bin, "kwin_wayland"), 0o755);
    let log = "";
    const kwin = spawn(join(bin, "kwin_wayland"), ["--virtual", "--socket", "wayland-kwin", "--width", String(width), "--height", String(height)], {
      env: this.env, stdio: ["ignore", "ignore", "pipe"],
    });
    kwin.stderr.on("data", (d) => (log = (log + d).slice(-4000)));
    this.children.push(kwin);
    try {
      await waitFor("KWin's socket", () => existsSync(join(this.env.XDG_RUNTIME_DIR, "wayland-kwin")), 60_000);
    } catch (err) {
      throw new Error(`${err.message}; KWin said: ${log}`);
    }
    this.env.WAYLAND_DISPLAY = "wayland-kwin";
    this.width = width;
    this.height = height;
    return this;
  }

  /** A desktop entry that names program for KWin's fake input (as the package's entry does). */
  nameForKWin(program) {
    const apps = join(this.env.XDG_DATA_HOME, "applications");
    mkdirSync(apps, { recursive: true });
    writeFileSync(join(apps, "zestrel-under-test.desktop"), [
      "[Desktop Entry]", "Type=Application", "Name=Zestrel under test", `Exec=${program}`,
      "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input", "",
    ].join("\n"));
  }

  /** mutter, headless with one virtual monitor, and its Xwayland (DISPLAY and XAUTHORITY set). */
  async startMutter({ width = 1280, height = 800 } = {}) {
    let log = "";
    const mutter = spawn("mutter", ["--headless", "--wayland", "--virtual-monitor", `${width}x${height}`], {
      env: this.env, stdio: ["ignore", "ignore", "pipe"],
    });
    mutter.stderr.on("data", (d) => (log = (log + d).slice(-4000)));
    this.children.push(mutter);
    try {
      this.env.WAYLAND_DISPLAY = await this.socket();
      // mutter's Xwayland: the display whose lock file names mutter, with mutter's cookie.
      const display = await waitFor("mutter's Xwayland", () => {
        for (const f of readdirSync("/tmp")) {
          const m = f.match(/^\.X(\d+)-lock$/);
          if (m && spawnSync("cat", [join("/tmp", f)], { encoding: "utf8" }).stdout.trim() === String(mutter.pid)) return `:${m[1]}`;
        }
        return null;
      }, 60_000);
      const auth = readdirSync(this.env.XDG_RUNTIME_DIR).find((f) => f.startsWith(".mutter-Xwaylandauth."));
      this.env.DISPLAY = display;
      if (auth) this.env.XAUTHORITY = join(this.env.XDG_RUNTIME_DIR, auth);
    } catch (err) {
      throw new Error(`${err.message}; mutter said: ${log}`);
    }
    this.width = width;
    this.height = height;
    return this;
  }

  /** A session bus of its own that starts no service on demand (no desktop portal): its address. */
  async bareSessionBus() {
    const config = join(this.tmp, "bare-bus.conf");
    writeFileSync(config, [
      "<busconfig>", "  <type>session</type>", `  <listen>unix:dir=${this.tmp}</listen>`, "  <auth>EXTERNAL</auth>",
      "  <policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>",
      "</busconfig>", "",
    ].join("\n"));
    const bus = spawn("dbus-daemon", ["--config-file", config, "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "inherit"] });
    this.children.push(bus);
    let out = "";
    bus.stdout.on("data", (d) => (out += d));
    return waitFor("the bare session bus", () => (out.includes("\n") ? out.trim() : null));
  }

  /** swaymsg with its JSON answer parsed (null on failure). */
  swaymsg(args) {
    const r = spawnSync("swaymsg", ["-r", ...args], { env: this.env, encoding: "utf8", timeout: 20_000 });
    if (r.status !== 0) return null;
    try {
      return JSON.parse(r.stdout);
    } catch {
      return null;
    }
  }

  /** The focused window in sway's tree: {id, pid, app_id, fullscreen_mode, rect} or null. */
  focused() {
    return this.findWindow((node) => node.focused);
  }

  /** The first window in sway's tree that matches. */
  findWindow(matches) {
    const walk = (node) => {
      if (node.pid && matches(node)) return node;
      for (const child of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) {
        const found = walk(child);
        if (found) return found;
      }
      return null;
    };
    const tree = this.swaymsg(["-t", "get_tree"]);
    return tree ? walk(tree) : null;
  }

  /** A left click at (x, y) through sway's seat (no input device needed). */
  click(x, y) {
    for (const cmd of [`cursor set ${x} ${y}`, "cursor press button1", "cursor release button1"])
      if (!this.swaymsg(["seat", "seat0", ...cmd.split(" ")])) throw new Error(`swaymsg seat seat0 ${cmd} failed`);
  }

  /** Pixels of an area as [[x, y, r, g, b], ...] from a screenshot (grim, the composited screen). */
  area(x, y, w, h) {
    const r = spawnSync("grim", ["-g", `${x},${y} ${w}x${h}`, "-t", "ppm", "-"], {
      env: this.env, maxBuffer: 64 * 1024 * 1024, timeout: 30_000,
    });
    if (r.status !== 0) return [];
    // P6 header: magic, width, height, maximum, then the bytes.
    const text = r.stdout.subarray(0, 64).toString("latin1");
    const m = text.match(/^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/);
    if (!m) return [];
    const body = r.stdout.subarray(m[0].length);
    const [pw, ph] = [Number(m[1]), Number(m[2])];
    const out = [];
    for (let i = 0; i < pw * ph; i++) out.push([x + (i % pw), y + Math.floor(i / pw), body[3 * i], body[3 * i + 1], body[3 * i + 2]]);
    return out;
  }

  pixel(x, y) {
    const p = this.area(x, y, 1, 1)[0];
    return p ? p.slice(2) : null;
  }

  /** A full screenshot saved as PNG. */
  screenshot(file) {
    spawnSync("grim", [file], { env: this.env, timeout: 30_000 });
  }

  /** The slide shown (1-based) by the colour at the screen's centre, or 0. */
  slideShown() {
    const p = this.pixel(Math.floor(this.width / 2), Math.floor(this.height / 2));
    if (!p) return 0;
    const i = SLIDE_COLOURS.findIndex((c) => c.every((v, k) => Math.abs(v - p[k]) <= 40));
    return i + 1;
  }

  /** LibreOffice Impress showing the three-slide deck full screen on its GTK (Wayland) toolkit. */
  async startImpress() {
    const deck = join(this.tmp, "deck.fodp");
    writeFileSync(deck, deckXml());
    const env = { ...this.env, SAL_USE_VCLPLUGIN: "gtk3", GDK_BACKEND: "wayland", HOME: join(this.tmp, "office") };
    mkdirSync(env.HOME, { recursive: true });
    const child = spawn("soffice", ["--norestore", "--nologo", "--nolockcheck", "--nodefault", "--show", deck], {
      env, stdio: "ignore", detached: false,
    });
    this.children.push(child);
    // The first start of a fresh profile takes a while on a busy machine.
    await waitFor("the slideshow on slide 1", () => this.slideShown() === 1, 240_000, 500);
    return child;
  }
}

/** A flat OpenDocument presentation: three 16:9 slides, each one colour of SLIDE_COLOURS. */
function deckXml() {
  const hex = (c) => "#" + c.map((v) => v.toString(16).padStart(2, "0")).join("");
  const styles = SLIDE_COLOURS.map(
    (c, i) => `<style:style style:name="s${i + 1}" style:family="graphic"><style:graphic-properties draw:stroke="none" draw:fill="solid" draw:fill-color="${hex(c)}"/></style:style>`,
  ).join("\n  ");
  const pages = SLIDE_COLOURS.map(
    (_, i) => `<draw:page draw:name="slide${i + 1}" draw:master-page-name="Default"><draw:rect draw:style-name="s${i + 1}" svg:x="0cm" svg:y="0cm" svg:width="28cm" svg:height="15.75cm"/></draw:page>`,
  ).join("\n  ");
  return `<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:automatic-styles>
  <style:page-layout style:name="PM1"><style:page-layout-properties fo:page-width="28cm" fo:page-height="15.75cm" fo:margin-top="0cm" fo:margin-bottom="0cm" fo:margin-left="0cm" fo:margin-right="0cm"/></style:page-layout>
  ${styles}
 </office:automatic-styles>
 <office:master-styles><style:master-page style:name="Default" style:page-layout-name="PM1"/></office:master-styles>
 <office:body><office:presentation>
  ${pages}
 </office:presentation></office:body>
</office:document>
`;
}

/** Runs body with a fresh Wayland desktop and always tears it down. */
export async function withWaylandDesktop(body) {
  const desktop = new WaylandDesktop();
  try {
    return await body(desktop);
  } finally {
    await desktop.stop();
  }
}

/** Invokes a host command from a page, as the overlay page does; answers {ok, value|error}. */
export async function invokeFrom(app, label, command, args) {
  return app.evaluate(label, `try {
      const value = await window.webkit.messageHandlers.zestrel.postMessage({ kind: "invoke", command: ${JSON.stringify(command)}, args: ${JSON.stringify(args)} });
      return { ok: true, value };
    } catch (err) { return { ok: false, error: String(err && err.message || err) }; }`);
}
