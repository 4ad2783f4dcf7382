// The browser side of the live view's tests and bench: Debian's chromium
// (or firefox-esr) through puppeteer-core, plus plain WebSocket and HTTP
// clients, driven one command at a time by a JSON line on stdin, each
// answered by a JSON line on stdout ({"ok": true, ...} or {"ok": false,
// "error": ...}). Only 127.0.0.1 is ever contacted.
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const http = require("http");
const net = require("net");
const readline = require("readline");
const puppeteer = require("puppeteer-core");
const WebSocket = require("ws");

let browser = null;
let profile = null;
const pages = {};
let crowd = [];
let slow = null;

function reply(o) { process.stdout.write(JSON.stringify(o) + "\n"); }

async function launch(which) {
  profile = fs.mkdtempSync(path.join(os.tmpdir(), "dravilo-browser-"));
  const args = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile];
  // The sandbox needs user namespaces, which root in a container lacks.
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  if (which === "firefox") {
    browser = await puppeteer.launch({ browser: "firefox", executablePath: "/usr/bin/firefox-esr",
                                       headless: true, userDataDir: profile,
                                       args: ["--no-remote"], timeout: 60000 });
  } else {
    browser = await puppeteer.launch({ executablePath: "/usr/bin/chromium", headless: true,
                                       args, ignoreDefaultArgs: ["--headless=new"], timeout: 60000 });
  }
  return { version: await browser.version() };
}

async function open(c) {
  const page = await browser.newPage();
  await page.setViewport({ width: c.width || 1280, height: c.height || 800,
                           deviceScaleFactor: c.dpr || 1, isMobile: !!c.mobile, hasTouch: !!c.mobile });
  const resp = await page.goto(c.url, { waitUntil: "load" });
  pages[c.name] = page;
  if (c.expect_refusal) return { status: resp.status(), text: await page.evaluate(() => document.body.innerText) };
  // The live view's page is ready once its set-up came; another page
  // (the class board's) names its own condition.
  await page.waitForFunction(c.ready || "window.liveState && window.liveState().info !== null",
                             { timeout: 20000 });
  return { status: resp.status(), first: await page.evaluate(() => window.liveFirstSnapshot) };
}

function get(url) {
  return new Promise((resolve) => {
    const req = http.get(url, (res) => {
      let body = "";
      res.setEncoding("utf8");
      res.on("data", (d) => { body += d; });
      res.on("end", () => resolve({ status: res.statusCode, body }));
    });
    req.on("error", (e) => resolve({ status: 0, error: e.code || String(e) }));
    req.setTimeout(10000, () => req.destroy(new Error("timeout")));
  });
}

// A viewer without a browser: acknowledges every message it gets.
function viewer(url) {
  return new Promise((resolve) => {
    const ws = new WebSocket(url);
    const v = { ws, messages: 0, closed: false, code: 0, points: 0, delays: [] };
    ws.on("message", (data) => {
      const m = JSON.parse(data.toString());
      ++v.messages;
      if (m.type === "snapshot") v.points = m.lists[0].length / 2;
      if (m.type === "points") v.points += m.lists[0].length / 2;
      // Acknowledged as the page does: at most once a second.
      v.last = m.seq;
      if (!v.timer) v.timer = setTimeout(() => { v.timer = null; if (ws.readyState === WebSocket.OPEN) ws.send("a" + v.last); }, 1000);
    });
    ws.on("open", () => resolve(v));
    ws.on("unexpected-response", (req, res) => { v.refused = res.statusCode; resolve(v); });
    ws.on("error", () => resolve(v));
    ws.on("close", (code) => { v.closed = true; v.code = code; });
  });
}

const commands = {
  launch: (c) => launch(c.browser),
  open,
  eval: async (c) => ({ value: await pages[c.name].evaluate(c.expr) }),
  wait: async (c) => {
    await pages[c.name].waitForFunction(c.expr, { timeout: c.timeout || 30000, polling: 50 });
    return { value: await pages[c.name].evaluate(c.expr) };
  },
  click: async (c) => { await pages[c.name].click(c.selector); return {}; },
  screenshot: async (c) => { await pages[c.name].screenshot({ path: c.path }); return {}; },
  close_page: async (c) => { await pages[c.name].close(); delete pages[c.name]; return {}; },
  http: (c) => get(c.url),
  // Viewers until one is refused (at most `max`); they stay open.
  crowd: async (c) => {
    for (let i = 0; i < c.max; ++i) {
      const v = await viewer(c.url);
      if (v.refused || v.ws.readyState !== WebSocket.OPEN) return { opened: crowd.length, refused: v.refused || 0 };
      crowd.push(v);
    }
    return { opened: crowd.length, refused: 0 };
  },
  crowd_leave: async () => {
    crowd.forEach((v) => v.ws.close());
    await new Promise((r) => setTimeout(r, 0));
    crowd = [];
    return {};
  },
  // A viewer that makes its handshake and then never reads again.
  slow: (c) => new Promise((resolve) => {
    const u = new URL(c.url);
    const s = net.connect(Number(u.port), u.hostname, () => {
      s.write("GET " + u.pathname + u.search + " HTTP/1.1\r\nHost: " + u.host +
              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    });
    slow = { socket: s, ended: false, at: 0 };
    s.once("data", () => { s.pause(); resolve({}); });
    const end = () => { if (!slow.ended) { slow.ended = true; slow.at = Date.now(); } };
    s.on("end", end);
    s.on("close", end);
    s.on("error", end);
  }),
  slow_wait: async (c) => {
    const start = Date.now();
    // A paused socket sees its end only when it reads: read again now.
    slow.socket.resume();
    while (!slow.ended && Date.now() - start < (c.timeout || 30000)) await new Promise((r) => setTimeout(r, 50));
    return { ended: slow.ended };
  },
  // The bench's viewers: n acknowledging clients.
  viewers: async (c) => {
    for (let i = 0; i < c.n; ++i) crowd.push(await viewer(c.url));
    return { opened: crowd.filter((v) => v.ws.readyState === WebSocket.OPEN).length };
  },
  crowd_state: async () => ({ open: crowd.filter((v) => v.ws.readyState === WebSocket.OPEN).length,
                             closed: crowd.filter((v) => v.closed).length,
                             codes: crowd.map((v) => v.code) }),
  quit: async () => {
    crowd.forEach((v) => v.ws.terminate());
    if (browser) await browser.close();
    if (profile) fs.rmSync(profile, { recursive: true, force: true });
    return {};
  },
};

const rl = readline.createInterface({ input: process.stdin });
let chain = Promise.resolve();
rl.on("line", (line) => {
  chain = chain.then(async () => {
    let c;
    try {
      c = JSON.parse(line);
      const out = await commands[c.cmd](c);
      reply(Object.assign({ ok: true }, out));
      if (c.cmd === "quit") process.exit(0);
    } catch (e) {
      reply({ ok: false, error: String(e && e.stack || e) });
    }
  });
});
rl.on("close", () => { chain.then(() => commands.quit()).then(() => process.exit(0)); });
