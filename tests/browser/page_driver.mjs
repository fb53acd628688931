// Drives Debian's Chromium, headless, for the node monitor's tests.  It
// takes one JSON command a line on standard input and answers each with
// one JSON line on standard output:
//   {"cmd":"open","name":N,"url":U,"expect":T,"ms":M}
//       a new page N at U; answers when T shows on a screen of the page,
//       with the milliseconds from the start of loading ("ms")
//   {"cmd":"wait","name":N,"text":T,"ms":M}   T on a screen within M ms
//   {"cmd":"type","name":N,"text":T}          typed into N's first screen
//   {"cmd":"press","name":N,"key":K}          a key by name (Enter, F1...)
//   {"cmd":"rows","name":N}                   the first screen's 25 rows
//   {"cmd":"status","url":U}                  the HTTP status of a GET of U
//   {"cmd":"screenshot","name":N,"path":P}    a PNG of the page
//   {"cmd":"quit"}
// Answers are {"ok":true,...} or {"ok":false,"error":...}.
// The browser is /usr/bin/chromium (or QX_CHROMIUM), never a downloaded one,
// started with a fresh profile; --no-sandbox only when running as root.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import puppeteer from "puppeteer-core";

const profile = fs.mkdtempSync(path.join(os.tmpdir(), "qx-chromium-"));
const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
  `--user-data-dir=${profile}`];
if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");

const browser = await puppeteer.launch({
  executablePath: process.env.QX_CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args,
});
const pages = new Map();

function reply(o) { process.stdout.write(JSON.stringify(o) + "\n"); }

async function screenHas(page, text, ms) {
  await page.waitForFunction(
    t => Array.from(document.querySelectorAll(".screen")).some(s => s.innerText.includes(t)),
    {timeout: ms, polling: "mutation"}, text);
}

async function run(c) {
  const page = pages.get(c.name);
  switch (c.cmd) {
    case "open": {
      const p = await browser.newPage();
      await p.setViewport({width: 820, height: 620});
      pages.set(c.name, p);
      const t0 = Date.now();
      await p.goto(c.url, {waitUntil: "domcontentloaded"});
      if (c.expect) await screenHas(p, c.expect, c.ms || 10000);
      return {ms: Date.now() - t0};
    }
    case "wait": {
      const t0 = Date.now();
      await screenHas(page, c.text, c.ms || 10000);
      return {ms: Date.now() - t0};
    }
    case "type":
      await page.focus(".screen");
      await page.keyboard.type(c.text);
      return {};
    case "press":
      await page.focus(".screen");
      await page.keyboard.press(c.key);
      return {};
    case "rows":
      return {rows: await page.$$eval(".screen:first-of-type > div", ds => ds.map(d => d.innerText))};
    case "status": {
      const r = await fetch(c.url);
      return {status: r.status};
    }
    case "screenshot":
      await page.screenshot({path: c.path});
      return {};
    case "quit":
      await browser.close();
      fs.rmSync(profile, {recursive: true, force: true});
      reply({ok: true});
      process.exit(0);
  }
  throw new Error("unknown command " + c.cmd);
}

reply({ok: true, ready: true});
const lines = readline.createInterface({input: process.stdin});
for await (const line of lines) {
  let c;
  try {
    c = JSON.parse(line);
    reply({ok: true, ...(await run(c))});
  } catch (e) {
    reply({ok: false, error: String(e && e.message || e)});
  }
}
await browser.close();
fs.rmSync(profile, {recursive: true, force: true});
