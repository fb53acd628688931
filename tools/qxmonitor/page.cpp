// The page of qxmonitor serve: one document, its style and script inside,
// so that it loads nothing from anywhere else.  Each node is a panel: a
// title with the door's state, and its 80 x 25 screen in the PC's colours
// (class f0..f15 and b0..b7 per cell run, blink for attribute bit 7).  With
// keys allowed, a click on a screen gives it the keyboard.
#include <string>

#include "platform/pc_colours.h"
#include "qxmonitor/serve.h"

namespace qx::monitor {
namespace {

// Writes the classes that rowHtml() in kBody puts on each run of cells, so names and decimal
// numbers must match on both sides: f takes the low four bits of the attribute, b takes bits 4 to
// 6. Attribute 0x9e, for example, gives f14 for its low digit, b1 for (0x9e >> 4) & 7, and blink
// for bit 7.
std::string ColourRules() {
  std::string css;
  for (int c = 0; c < 16; ++c) {
    // The colour goes in as PcColourHex() returns it, so that must be a complete CSS colour value.
    css += ".f" + std::to_string(c) + "{color:" + PcColourHex(c) + "}";
    // Backgrounds stop at 7 because rowHtml() masks them to three bits, so a class b8 is never
    // asked for.
    if (c < 8) css += ".b" + std::to_string(c) + "{background:" + PcColourHex(c) + "}";
  }
  return css;
}

// Ends inside the open style element, so that the colour rules can follow directly; kBody has to
// begin by closing that element. Blinking makes only the text transparent, so the cell's
// background stays, and steps(1) switches it at once instead of fading. White space is kept in
// .screen because a row's blanks hold its columns in place.
constexpr const char* kHead = R"PAGE(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="referrer" content="no-referrer">
<title>QUENDRIX nodes</title>
<style>
body{background:#202020;color:#ddd;font-family:sans-serif;margin:16px}
h1{font-size:18px;margin:0 0 8px}
#nodes{margin:0 0 12px;padding:0;list-style:none;display:flex;gap:12px;flex-wrap:wrap}
#nodes li{background:#333;padding:4px 8px;border-radius:4px}
#nodes a{color:#5ff}
.panel{display:inline-block;margin:0 16px 16px 0;vertical-align:top}
.title{font-size:13px;margin:0 0 4px;white-space:pre}
.screen{background:#000;font:16px/1.2 "DejaVu Sans Mono",monospace;white-space:pre;margin:0;
 padding:2px;outline:2px solid #444;cursor:default}
.screen:focus{outline-color:#5ff}
.screen span{display:inline}
.cursor{text-decoration:underline}
.blink{animation:blink 1s steps(1) infinite}
@keyframes blink{50%{color:transparent}}
#empty{color:#888}
)PAGE";

// The script relies on the order in which Hub::Join() sends: hello first, because panelFor() looks
// at keysAllowed only when it makes a panel. show() keeps the last text and attributes of a row in
// n.data, since later messages carry only changed rows. If the cursor goes from row 5 to row 6 and
// nothing else changes, rows is empty and both are drawn again from n.data, which removes the old
// underline. Rows and columns count from 1. In this raw string, escapes such as \x1b are left for
// the script to decode.
constexpr const char* kBody = R"PAGE(</style></head>
<body>
<h1>QUENDRIX nodes <span id="mode"></span></h1>
<ul id="nodes"></ul>
<div id="empty">No node is on line.</div>
<div id="screens"></div>
<script>
"use strict";
const token = new URLSearchParams(location.search).get("token") || "";
const nodes = new Map();
let keysAllowed = false;

function describe(s) {
  if (!s) return "";
  let t = "node " + s.node;
  if (s.caller) t += " \u00b7 " + s.caller;
  if (typeof s.time_left === "number") {
    // As the door's status line shows it (ShownSecondsOfMinute, util/text_utils.h).
    const left = Math.max(s.time_left, 0);
    const m = Math.floor(left / 60), sec = Math.floor(Math.floor((left % 60) * 100 / 60) * 60 / 100);
    t += " \u00b7 " + m + ":" + String(sec).padStart(2, "0") + " left";
  }
  let a = s.activity === "transfer" ? "transfer running" :
          s.activity === "uploads" ? "uploads found" : s.activity;
  if ((s.activity === "describing" || s.activity === "moving") && s.files > 0)
    a += " file " + s.file + " of " + s.files;
  return t + " \u00b7 " + a;
}

function rowHtml(text, attrs, cursorCol) {
  const glyphs = Array.from(text);
  let html = "", run = "", cls = null;
  const flush = () => { if (run) html += '<span class="' + cls + '">' + run + "</span>"; run = ""; };
  for (let i = 0; i < glyphs.length; i++) {
    const a = parseInt(attrs.substr(2 * i, 2), 16);
    let c = "f" + (a & 15) + " b" + ((a >> 4) & 7) + (a & 128 ? " blink" : "");
    if (i + 1 === cursorCol) c += " cursor";
    if (c !== cls) { flush(); cls = c; }
    const g = glyphs[i];
    run += g === "<" ? "&lt;" : g === ">" ? "&gt;" : g === "&" ? "&amp;" : g;
  }
  flush();
  return html;
}

function keyBytes(e) {
  const named = {Enter: "\r", Backspace: "\b", Tab: "\t", Escape: "\x1b",
    ArrowUp: "\x1b[A", ArrowDown: "\x1b[B", ArrowRight: "\x1b[C", ArrowLeft: "\x1b[D",
    Home: "\x1b[H", End: "\x1b[F", PageUp: "\x1b[5~", PageDown: "\x1b[6~",
    Insert: "\x1b[2~", Delete: "\x1b[3~", F1: "\x1bOP", F2: "\x1bOQ", F3: "\x1bOR",
    F4: "\x1bOS", F5: "\x1b[15~", F6: "\x1b[17~", F7: "\x1b[18~", F8: "\x1b[19~",
    F9: "\x1b[20~", F10: "\x1b[21~"};
  if (named[e.key]) return named[e.key];
  if (e.ctrlKey && e.key.length === 1) {
    const c = e.key.toUpperCase().charCodeAt(0);
    return c >= 64 && c < 96 ? String.fromCharCode(c - 64) : null;
  }
  return e.key.length === 1 && !e.altKey && !e.metaKey ? e.key : null;
}

function panelFor(id) {
  let n = nodes.get(id);
  if (n) return n;
  const panel = document.createElement("div");
  panel.className = "panel";
  panel.id = "node-" + id;
  const title = document.createElement("div");
  title.className = "title";
  const screen = document.createElement("pre");
  screen.className = "screen";
  screen.dataset.node = id;
  const rows = [];
  for (let r = 0; r < 25; r++) {
    const div = document.createElement("div");
    screen.appendChild(div);
    rows.push(div);
  }
  panel.append(title, screen);
  document.getElementById("screens").appendChild(panel);
  const li = document.createElement("li");
  li.innerHTML = '<a href="#node-' + encodeURIComponent(id) + '"></a>';
  li.firstChild.textContent = id;
  document.getElementById("nodes").appendChild(li);
  n = {panel, title, screen, rows, li, data: [], cursor: [1, 1]};
  if (keysAllowed) {
    screen.tabIndex = 0;
    screen.addEventListener("keydown", e => {
      const bytes = keyBytes(e);
      if (bytes === null) return;
      e.preventDefault();
      ws.send(JSON.stringify({t: "keys", id, data: bytes}));
    });
  }
  nodes.set(id, n);
  document.getElementById("empty").style.display = "none";
  return n;
}

function show(m) {
  const n = panelFor(m.id);
  n.title.textContent = describe(m.state);
  const oldRow = n.cursor[1];
  n.cursor = m.cursor;
  for (const [r, row] of Object.entries(m.rows)) n.data[+r] = row;
  const redraw = new Set(Object.keys(m.rows).map(Number));
  redraw.add(oldRow); redraw.add(n.cursor[1]);
  for (const r of redraw) {
    const row = n.data[r];
    if (!row || r < 1 || r > 25) continue;
    n.rows[r - 1].innerHTML = rowHtml(row[0], row[1], r === n.cursor[1] ? n.cursor[0] : 0);
  }
}

function gone(id) {
  const n = nodes.get(id);
  if (!n) return;
  n.panel.remove(); n.li.remove();
  nodes.delete(id);
  if (nodes.size === 0) document.getElementById("empty").style.display = "";
}

const ws = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host +
                         "/ws?token=" + encodeURIComponent(token));
ws.onmessage = ev => {
  const m = JSON.parse(ev.data);
  if (m.t === "hello") {
    keysAllowed = m.keys;
    document.getElementById("mode").textContent = m.keys ? "(keys go to the node)" : "(watching)";
  } else if (m.t === "node") show(m);
  else if (m.t === "gone") gone(m.id);
};
ws.onclose = () => { document.getElementById("mode").textContent = "(disconnected)"; };
</script>
</body></html>
)PAGE";

}  // namespace

// The text is joined on the first call and kept until the program ends, so the returned reference
// stays valid. One copy serves all requests because the token is not in it: the script reads that
// from the page's own address.
const std::string& PageHtml() {
  // The colour rules must stand between the two parts, the only place where the style element is
  // still open.
  static const std::string page = std::string(kHead) + ColourRules() + kBody;
  return page;
}

}  // namespace qx::monitor
