// The workbench page: rectangles drawn on the picture teach classes (or, in
// reject mode, mark pixels no class may take); the server (POST
// /api/classify) classifies as colorclass does and returns the ID map, drawn
// here in false colours over the picture. Pointing at a pixel shows its
// distance to its class (POST /api/distance, asked for the small tile
// around the pointer and kept for that map).
"use strict";

const $ = (id) => document.getElementById(id);
const SVG = "http://www.w3.org/2000/svg";
// The class-name rule, from the server (the library's colorclass rule).
let NAME = null;
const PALETTE = ["#e6194b", "#3cb44b", "#4363d8", "#ffe119", "#f58231", "#911eb4", "#42d4f4",
  "#f032e6", "#bfef45", "#fabed4", "#469990", "#dcbeff", "#9a6324", "#fffac8", "#800000",
  "#aaffc3", "#808000", "#ffd8b1", "#000075", "#a9a9a9"];
// Unclassified pixels, checkered in 4-pixel squares (as the legend shows).
const CHECKER = [[40, 40, 40], [200, 200, 200]];
const CHECKER_SIZE = 4;
// Distances are asked for in tiles of TILE x TILE pixels; at most
// MAX_TILES are kept per map.
const TILE = 32;
const MAX_TILES = 256;
// A pixel's channels in the classifier's space, from the bytes it sees, as
// the answer describes them (zivir.space_channels: names, v * scale + offset).
function channelText(channels, v) {
  return channels.names.map((name, c) => {
    const value = v[c] * channels.scale[c] + channels.offset[c];
    return `${name} ${Number.isInteger(value) ? value : value.toFixed(1)}`;
  }).join("  ");
}

const state = {
  picture: null,        // {picture, name, format, width, height}
  pixels: null,         // the picture's RGBA values
  classes: [],          // {key, name, color}
  selected: null,       // key of the class new rectangles teach
  rects: [],            // {key, x, y, w, h, cls}, cls null for a reject rectangle
  selectedRect: null,
  loaded: null,         // {b64, file}: a saved classifier in use instead
  result: null,         // the last answer of /api/classify
  resultBody: null,     // the request it answered
  resultNumber: 0,      // counts answers: distances belong to one
  ids: null,            // its ID map
  tiles: new Map(),     // "x,y" -> {x, y, w, h, distance, nearest, channels} of one answer
  tilesOf: 0,           // the answer they belong to
  tileWanted: null,     // the tile on its way ("number:x,y")
  hoverAt: null,        // the picture pixel last pointed at
  zoom: 1, panX: 0, panY: 0,
  nextKey: 1,
  updates: 0,
  limits: null,         // the server's size limits
};

// --- server --------------------------------------------------------------

async function api(path, body) {
  const response = await fetch(path, body === undefined ? {} : {
    method: "POST", headers: {"Content-Type": "application/json"}, body: JSON.stringify(body),
  });
  if (!response.ok) {
    let message = `${response.status} ${response.statusText}`;
    try { message = (await response.json()).error || message; } catch (e) { /* not JSON */ }
    throw new Error(message);
  }
  return response;
}

// The sigma rule's settings; none for the default policy (colorclass
// without --sigma and --min-threshold). A loaded classifier's new thresholds
// come from the rule.
function settings() {
  if (!state.loaded && !sigmaRule()) return {};
  return {sigma: Number($("sigma").value), minimum: Number($("minimum").value)};
}

const teachRects = () => state.rects.filter((r) => r.cls !== null);
const rejectRects = () => state.rects.filter((r) => r.cls === null);

function classifyRequest() {
  const body = {picture: state.picture.picture};
  if ($("show-boxes").checked) body.objects = true;
  if (state.loaded) {
    // A saved classifier brings its own colour space.
    body.classifier = state.loaded.b64;
    body.classifier_file = state.loaded.file;
    if (!$("use-saved").checked) Object.assign(body, settings());
    body.colors = classColors();
  } else if (knn()) {
    // The learned model: reject areas are its counter-examples.
    body.model = "knn";
    body.space = $("space").value;
    body.k = Number($("knn-k").value);
    body.votes = Number($("knn-votes").value);
    const gate = Number($("knn-gate").value);
    if (gate > 0) body.gate = gate;
    body.rectangles = teachRects().map((r) => ({x: r.x, y: r.y, w: r.w, h: r.h, class: classOf(r).name}));
    const reject = rejectRects();
    if (reject.length) body.reject = reject.map((r) => ({x: r.x, y: r.y, w: r.w, h: r.h}));
  } else {
    body.space = $("space").value;
    body.rectangles = teachRects().map((r) => ({x: r.x, y: r.y, w: r.w, h: r.h, class: classOf(r).name}));
    Object.assign(body, settings());
    const reject = rejectRects();
    if (reject.length) {
      body.reject = reject.map((r) => ({x: r.x, y: r.y, w: r.w, h: r.h}));
      const share = Number($("reject-share").value);
      if (share > 0) body.reject_share = share;
    }
    body.colors = classColors();
  }
  return body;
}

// The colour of each class by name, saved with the classifier.
function classColors() {
  return Object.fromEntries(state.classes.map((c) => [c.name, c.color]));
}

function message(text, bad) {
  const el = $("message");
  el.textContent = text || "";
  el.classList.toggle("bad", !!bad);
}

// One request at a time; changes made meanwhile go out together when it returns.
let inFlight = false;
let pendingSince = null;

function update() {
  if (pendingSince === null) pendingSince = performance.now();
  if (!inFlight) run();
}

async function run() {
  inFlight = true;
  document.body.dataset.busy = "1";
  const since = pendingSince;
  pendingSince = null;
  try {
    const body = classifyRequest();
    const result = await (await api("api/classify", body)).json();
    state.resultBody = body;
    await drawMap(result);
    const total = performance.now() - since;
    state.updates += 1;
    const timing = $("timing");
    timing.dataset.totalMs = total.toFixed(1);
    timing.dataset.serverMs = result.ms;
    timing.dataset.updates = state.updates;
    timing.textContent = `Map updated ${total.toFixed(0)} ms after the change (server ${result.ms.toFixed(0)} ms).`;
    if ($("message").classList.contains("bad")) message("");
  } catch (error) {
    message(error.message, true);
  } finally {
    inFlight = false;
    if (pendingSince !== null) run();
    else delete document.body.dataset.busy;
  }
}

// --- the map ---------------------------------------------------------------

function base64Bytes(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

const scratch = document.createElement("canvas");

async function drawMap(result) {
  const bitmap = await createImageBitmap(new Blob([base64Bytes(result.map_png)], {type: "image/png"}),
    {colorSpaceConversion: "none", premultiplyAlpha: "none"});
  scratch.width = bitmap.width;
  scratch.height = bitmap.height;
  const ctx = scratch.getContext("2d", {willReadFrequently: true});
  ctx.drawImage(bitmap, 0, 0);
  bitmap.close();
  const grey = ctx.getImageData(0, 0, scratch.width, scratch.height).data;
  const ids = new Uint8Array(grey.length / 4);
  for (let i = 0, j = 0; i < ids.length; i++, j += 4) ids[i] = grey[j];
  state.result = result;
  state.resultNumber += 1;
  state.ids = ids;
  if (state.loaded) {
    adoptLoadedClasses(result.classes);
    $("space").value = result.space;
  }
  paintMap();
  renderClasses();
  renderMarks();
  $("command").value = result.command;
  if (state.hoverAt) showPixelAt(...state.hoverAt);
}

function rgbOf(hex) {
  const n = parseInt(hex.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

// Packs RGBA into the canvas's byte order.
const LITTLE = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
function pack(r, g, b, a) {
  return LITTLE ? ((a << 24) | (b << 16) | (g << 8) | r) >>> 0 : ((r << 24) | (g << 16) | (b << 8) | a) >>> 0;
}

function paintMap() {
  const canvas = $("overlay");
  if (!state.ids || !state.picture) return;
  const {width, height} = state.picture;
  const ctx = canvas.getContext("2d");
  const image = ctx.createImageData(width, height);
  const out = new Uint32Array(image.data.buffer);
  const lut = new Uint32Array(256);
  for (const row of state.result.classes) {
    const cls = state.classes.find((c) => c.name === row.name);
    const [r, g, b] = rgbOf(cls ? cls.color : "#ffffff");
    lut[row.id] = pack(r, g, b, 255);
  }
  const style = $("unclassified-style").value;
  const dark = style === "clear" ? 0 : pack(...(style === "black" ? [0, 0, 0] : CHECKER[0]), 255);
  const light = style === "clear" ? 0 : pack(...(style === "black" ? [0, 0, 0] : CHECKER[1]), 255);
  const ids = state.ids;
  for (let y = 0, i = 0; y < height; y++) {
    const band = Math.floor(y / CHECKER_SIZE);
    for (let x = 0; x < width; x++, i++) {
      const id = ids[i];
      out[i] = id ? lut[id] : ((Math.floor(x / CHECKER_SIZE) + band) & 1 ? light : dark);
    }
  }
  ctx.putImageData(image, 0, 0);
}

// --- classes and rectangles ------------------------------------------------

function classOf(rect) { return state.classes.find((c) => c.key === rect.cls); }

function freeColor() {
  const used = new Set(state.classes.map((c) => c.color));
  return PALETTE.find((c) => !used.has(c)) || PALETTE[state.classes.length % PALETTE.length];
}

function addClass(name) {
  const names = new Set(state.classes.map((c) => c.name));
  let n = state.classes.length + 1;
  while (!name && names.has(`class-${n}`)) n++;
  const cls = {key: state.nextKey++, name: name || `class-${n}`, color: freeColor()};
  state.classes.push(cls);
  return cls;
}

function removeClass(key) {
  state.classes = state.classes.filter((c) => c.key !== key);
  state.rects = state.rects.filter((r) => r.cls !== key);
  if (state.selected === key) state.selected = state.classes.length ? state.classes[0].key : null;
  renderAll();
  update();
}

// A loaded classifier's classes come with the names and colours saved with
// them (a bare stream's are class-1, class-2, ... as colorclass names them).
function adoptLoadedClasses(rows) {
  const kept = new Map(state.classes.map((c) => [c.name, c]));
  state.classes = rows.map((row) => kept.get(row.name) || {key: state.nextKey++, name: row.name, color: row.color || null});
  for (const c of state.classes) if (!c.color) c.color = freeColor();
}

function statsText(pixels, share) {
  return `${pixels.toLocaleString("en")} px · ${(share * 100).toFixed(2)} %`;
}

function renderClasses() {
  const list = $("classes");
  list.textContent = "";
  const rows = new Map((state.result ? state.result.classes : []).map((r) => [r.name, r]));
  for (const cls of state.classes) {
    const li = document.createElement("li");
    li.dataset.name = cls.name;
    li.dataset.color = cls.color;
    li.classList.toggle("selected", cls.key === state.selected && !state.loaded);
    const pick = document.createElement("input");
    pick.type = "radio";
    pick.name = "class";
    pick.checked = cls.key === state.selected;
    pick.disabled = !!state.loaded;
    pick.title = "Teach this class";
    pick.addEventListener("change", () => { state.selected = cls.key; renderClasses(); });
    const color = document.createElement("input");
    color.type = "color";
    color.value = cls.color;
    color.title = "Colour in the map";
    color.addEventListener("input", () => {
      cls.color = color.value;
      li.dataset.color = cls.color;
      paintMap();
      renderMarks();
      renderRects();
    });
    const name = document.createElement("input");
    name.type = "text";
    name.value = cls.name;
    name.readOnly = !!state.loaded;
    name.title = "Name: letters, digits, '-', '_' and '.'";
    name.addEventListener("input", () => name.classList.toggle("bad", !validName(name.value, cls)));
    name.addEventListener("change", () => {
      if (!validName(name.value, cls)) {
        message(`"${name.value}" cannot name a class: 1 to 40 letters, digits, '-', '_' or '.', and not another class's name`, true);
        name.value = cls.name;
        name.classList.remove("bad");
        return;
      }
      cls.name = name.value;
      renderAll();
      update();
    });
    const stats = document.createElement("span");
    stats.className = "stats";
    const row = rows.get(cls.name);
    if (row) {
      li.dataset.id = row.id;
      li.dataset.pixels = row.pixels;
      stats.textContent = statsText(row.pixels, row.share);
      if (row.objects !== undefined) {
        li.dataset.objects = row.objects;
        stats.textContent += ` · ${row.objects.toLocaleString("en")} object${row.objects === 1 ? "" : "s"}`;
      }
      if (row.mean) stats.title = `taught from ${row.taught} pixels; mean ${row.mean.join(" ")} (${state.result.space}); ` +
        `std dev ${row.std.join(" ")}; threshold ${row.threshold.join(" ")}`;
      if (row.policy) {
        stats.title += `\npolicy box ${row.policy.box.join(" ")} from robust spread ${row.policy.spread.join(" ")}, floor ${row.policy.floor.join(" ")}`;
      }
      if (row.tuning) {
        const t = row.tuning;
        // The sigma rule tunes one k; the policy narrows channel by channel.
        const what = t.k === undefined ? "narrowed" : `k ${t.k} tuned`;
        if (t.k !== undefined) {
          li.dataset.k = t.k;
          stats.textContent += ` · k ${t.k.toFixed(2)}`;
        } else {
          stats.textContent += " · narrowed";
        }
        stats.title += `\n${what}: accepts ${(t.own_accepted * 100).toFixed(2)} % of its own ` +
          `taught pixels, takes ${t.counter_accepted} of ${t.counter_examples} counter-examples`;
      }
      if (row.fit) {
        li.dataset.fit = row.fit;
        li.classList.add("misfit");
      }
    } else {
      stats.textContent = "no rectangle";
    }
    li.append(pick, color, name);
    if (!state.loaded) {
      const remove = document.createElement("button");
      remove.className = "remove";
      remove.textContent = "×";
      remove.title = "Remove the class and its rectangles";
      remove.addEventListener("click", () => removeClass(cls.key));
      li.append(remove);
    }
    li.append(stats);
    list.append(li);
  }
  const un = $("unclassified");
  if (state.result) {
    un.dataset.pixels = state.result.unclassified;
    un.textContent = statsText(state.result.unclassified, state.result.unclassified_share);
  }
  // colorclass's warnings: a box that keeps almost none of its taught pixels
  // or takes half the picture, with what to do.
  const warnings = $("warnings");
  warnings.replaceChildren(...((state.result && state.result.warnings) || []).map((line) => {
    const item = document.createElement("li");
    item.textContent = line;
    return item;
  }));
  warnings.hidden = warnings.children.length === 0;
  $("add-class").disabled = !!state.loaded;
}

function validName(text, cls) {
  return NAME !== null && NAME.test(text) && !state.classes.some((c) => c !== cls && c.name === text);
}

function renderRects() {
  const list = $("rects");
  list.textContent = "";
  for (const rect of state.rects) {
    const cls = classOf(rect);
    const li = document.createElement("li");
    li.dataset.rect = `${rect.x},${rect.y},${rect.w},${rect.h}`;
    const tag = document.createElement("span");
    tag.className = "tag";
    if (cls) {
      li.dataset.class = cls.name;
      tag.style.background = cls.color;
    } else {
      li.dataset.reject = "1";
      li.classList.add("reject");
      tag.classList.add("reject");
    }
    li.classList.toggle("selected", rect.key === state.selectedRect);
    const text = document.createElement("span");
    text.textContent = `${cls ? cls.name : "reject"}  ${rect.x},${rect.y}  ${rect.w}×${rect.h}`;
    const remove = document.createElement("button");
    remove.className = "remove";
    remove.textContent = "×";
    remove.title = "Remove the rectangle";
    remove.addEventListener("click", (event) => { event.stopPropagation(); removeRect(rect.key); });
    li.addEventListener("click", () => { state.selectedRect = rect.key; renderRects(); renderMarks(); });
    li.append(tag, text, remove);
    list.append(li);
  }
}

function removeRect(key) {
  state.rects = state.rects.filter((r) => r.key !== key);
  if (state.selectedRect === key) state.selectedRect = null;
  renderRects();
  renderMarks();
  renderSettings();
  update();
}

function svgRect(x, y, w, h, cls) {
  const el = document.createElementNS(SVG, "rect");
  el.setAttribute("x", x);
  el.setAttribute("y", y);
  el.setAttribute("width", w);
  el.setAttribute("height", h);
  if (cls) el.setAttribute("class", cls);
  return el;
}

function renderMarks(draft) {
  const svg = $("marks");
  svg.textContent = "";
  for (const rect of state.rects) {
    const selected = rect.key === state.selectedRect ? " selected" : "";
    const cls = classOf(rect);
    if (cls) {
      svg.append(svgRect(rect.x, rect.y, rect.w, rect.h, "shade"));
      const el = svgRect(rect.x, rect.y, rect.w, rect.h, selected.trim());
      el.setAttribute("stroke", cls.color);
      svg.append(el);
    } else {
      // Counter-examples: crossed out, black dashes on white.
      const group = document.createElementNS(SVG, "g");
      group.setAttribute("class", "reject" + selected);
      group.append(svgRect(rect.x, rect.y, rect.w, rect.h, "under"),
        svgRect(rect.x, rect.y, rect.w, rect.h, "over"));
      for (const [x1, y1, x2, y2] of [[rect.x, rect.y, rect.x + rect.w, rect.y + rect.h],
        [rect.x + rect.w, rect.y, rect.x, rect.y + rect.h]]) {
        const line = document.createElementNS(SVG, "line");
        Object.entries({x1, y1, x2, y2}).forEach(([k, v]) => line.setAttribute(k, v));
        group.append(line);
      }
      svg.append(group);
    }
  }
  if (draft) svg.append(svgRect(draft.x, draft.y, draft.w, draft.h, rejecting() ? "draft reject-draft" : "draft"));
  renderBoxes(svg);
}

// The boxes of the objects the last answer listed, when asked for.
function renderBoxes(svg) {
  const boxes = state.result && state.result.boxes;
  if (!$("show-boxes").checked || !boxes) return;
  const group = document.createElementNS(SVG, "g");
  group.setAttribute("class", "objects");
  for (const [, x, y, w, h] of boxes) group.append(svgRect(x, y, w, h, "under"), svgRect(x, y, w, h, "over"));
  svg.prepend(group);
}

function renderAll() {
  renderClasses();
  renderRects();
  renderMarks();
  renderSettings();
  $("loaded-banner").hidden = !state.loaded;
  $("rect-hint").hidden = !!state.loaded;
  $("prompt").hidden = !!state.loaded || state.rects.length > 0 || !state.picture;
  if (state.loaded) $("loaded-name").textContent = state.loaded.file;
}

const rejecting = () => $("mode-reject").checked;
const knn = () => $("model").value === "knn";
const sigmaRule = () => $("rule").value === "sigma";

// With reject rectangles k is the most each class may get; a loaded
// classifier keeps its space.
function renderSettings() {
  const model = !state.loaded && knn();
  const tuned = !state.loaded && !model && rejectRects().length > 0;
  // The rule's settings count under the sigma rule, or for a loaded
  // classifier given new thresholds.
  const rule = state.loaded ? !$("use-saved").checked : !model && sigmaRule();
  $("sigma-label").textContent = tuned ? "k·σ up to" : "k·σ";
  $("reject-share").disabled = !tuned;
  $("reject-share-range").disabled = !tuned;
  $("model").disabled = !!state.loaded;
  $("rule").disabled = !!state.loaded || model;
  for (const id of ["sigma", "sigma-range", "minimum", "minimum-range"]) $(id).disabled = !rule;
  for (const id of ["knn-k", "knn-votes", "knn-gate"]) $(id).disabled = !model;
  $("space").disabled = !!state.loaded;
  for (const id of ["mode-teach", "mode-reject"]) $(id).disabled = !!state.loaded;
}

// --- view: zoom and pan ------------------------------------------------------

function applyView() {
  $("stage").style.transform = `translate(${state.panX}px, ${state.panY}px) scale(${state.zoom})`;
  $("zoom-level").textContent = `${(state.zoom * 100).toFixed(state.zoom < 0.1 ? 1 : 0)} %`;
}

function zoomAt(factor, cx, cy) {
  const zoom = Math.min(64, Math.max(1 / 64, state.zoom * factor));
  state.panX = cx - (cx - state.panX) * (zoom / state.zoom);
  state.panY = cy - (cy - state.panY) * (zoom / state.zoom);
  state.zoom = zoom;
  applyView();
}

function zoomCentre(factor) {
  const box = $("viewport").getBoundingClientRect();
  zoomAt(factor, box.width / 2, box.height / 2);
}

function fit(maxZoom) {
  if (!state.picture) return;
  const box = $("viewport").getBoundingClientRect();
  const {width, height} = state.picture;
  state.zoom = Math.min((box.width - 20) / width, (box.height - 20) / height);
  if (maxZoom) state.zoom = Math.min(state.zoom, maxZoom);
  state.panX = (box.width - width * state.zoom) / 2;
  state.panY = (box.height - height * state.zoom) / 2;
  applyView();
}

// The picture pixel under a pointer event (not clamped).
function pixelAt(event) {
  const box = $("viewport").getBoundingClientRect();
  return [Math.floor((event.clientX - box.left - state.panX) / state.zoom),
    Math.floor((event.clientY - box.top - state.panY) / state.zoom)];
}

function clamp(v, lo, hi) { return Math.min(hi, Math.max(lo, v)); }

let drag = null;
let spaceDown = false;

function onPointerDown(event) {
  // The zoom bar's buttons lie over the picture: pressing them neither
  // teaches nor pans, and the pointer is not captured, or their clicks
  // would go to the viewport instead.
  if (!state.picture || event.target.closest("#zoom-bar")) return;
  const viewport = $("viewport");
  viewport.focus();
  viewport.setPointerCapture(event.pointerId);
  if (event.button === 1 || event.button === 2 || spaceDown) {
    drag = {pan: true, x: event.clientX, y: event.clientY, panX: state.panX, panY: state.panY};
    viewport.classList.add("panning");
  } else if (event.button === 0) {
    const [x, y] = pixelAt(event);
    drag = {pan: false, x0: x, y0: y, sx: event.clientX, sy: event.clientY, moved: false};
  }
  event.preventDefault();
}

// The rectangle from where a drag started to the pointer, both pixels in,
// cut to the picture.
function draftOf(start, event) {
  const {width, height} = state.picture;
  const [x1, y1] = pixelAt(event);
  const ax = clamp(Math.min(start.x0, x1), 0, width - 1), bx = clamp(Math.max(start.x0, x1), 0, width - 1);
  const ay = clamp(Math.min(start.y0, y1), 0, height - 1), by = clamp(Math.max(start.y0, y1), 0, height - 1);
  return {x: ax, y: ay, w: bx - ax + 1, h: by - ay + 1};
}

function onPointerMove(event) {
  showPixel(event);
  if (!drag) return;
  if (drag.pan) {
    state.panX = drag.panX + event.clientX - drag.x;
    state.panY = drag.panY + event.clientY - drag.y;
    applyView();
    return;
  }
  if (Math.abs(event.clientX - drag.sx) + Math.abs(event.clientY - drag.sy) >= 3) drag.moved = true;
  if (drag.moved && !state.loaded) renderMarks(draftOf(drag, event));
}

function onPointerUp(event) {
  if (!drag) return;
  const done = drag;
  drag = null;
  $("viewport").classList.remove("panning");
  if (done.pan) return;
  if (!done.moved) {
    selectRectAt(pixelAt(event));
    return;
  }
  if (state.loaded) {
    message("A loaded classifier is in use: press “Teach anew” to teach from rectangles.", true);
    renderMarks();
    return;
  }
  // A drag wholly beside the picture teaches nothing.
  const {width, height} = state.picture;
  const [x1, y1] = pixelAt(event);
  if (Math.max(done.x0, x1) < 0 || Math.min(done.x0, x1) >= width ||
      Math.max(done.y0, y1) < 0 || Math.min(done.y0, y1) >= height) {
    renderMarks();
    return;
  }
  const d = draftOf(done, event);
  let cls = null;
  if (!rejecting()) {
    cls = state.classes.find((c) => c.key === state.selected);
    if (!cls) { cls = addClass(); state.selected = cls.key; }
  }
  const rect = {key: state.nextKey++, ...d, cls: cls ? cls.key : null};
  state.rects.push(rect);
  state.selectedRect = rect.key;
  renderAll();
  update();
}

function selectRectAt([x, y]) {
  const hit = [...state.rects].reverse().find((r) => x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h);
  state.selectedRect = hit ? hit.key : null;
  renderRects();
  renderMarks();
}

function showPixel(event) {
  if (!state.pixels) return;
  const [x, y] = pixelAt(event);
  const {width, height} = state.picture;
  state.hoverAt = x < 0 || y < 0 || x >= width || y >= height ? null : [x, y];
  if (state.hoverAt) showPixelAt(x, y);
  else {
    $("hover").textContent = "Point at the picture.";
    delete $("hover").dataset.x;
  }
}

// The pixel's values, its class and how far it lies from it (or, for an
// unclassified pixel, from the nearest class), in the space's units.
function showPixelAt(x, y) {
  const hover = $("hover");
  const {width} = state.picture;
  const i = (y * width + x) * 4;
  const [r, g, b] = state.pixels.slice(i, i + 3);
  const id = state.ids ? state.ids[y * width + x] : 0;
  const rows = state.result ? state.result.classes : [];
  const nameOf = (n) => { const row = rows.find((c) => c.id === n); return row ? row.name : "?"; };
  const name = id === 0 ? "unclassified" : nameOf(id);
  hover.dataset.x = x;
  hover.dataset.y = y;
  hover.dataset.rgb = `${r},${g},${b}`;
  hover.dataset.class = name;
  const lines = [`x ${x}, y ${y}`, `R ${r}  G ${g}  B ${b}  →  ${name}`];
  for (const key of ["values", "distance", "nearest"]) delete hover.dataset[key];
  const tile = state.tilesOf === state.resultNumber ? state.tiles.get(tileKey(x, y)) : null;
  if (tile) {
    const j = (y - tile.y) * tile.w + (x - tile.x);
    const values = [...tile.channels.subarray(3 * j, 3 * j + 3)];
    const space = state.result.space;
    hover.dataset.values = values.join(",");
    if (space !== "rgb" && state.result.channels) lines.push(`${space}: ${channelText(state.result.channels, values)}`);
    const distance = tile.distance[j];
    if (Number.isFinite(distance)) {
      const nearest = nameOf(tile.nearest[j]);
      hover.dataset.distance = distance;
      hover.dataset.nearest = nearest;
      lines.push(`${distance.toFixed(2)} ${state.result.units} from ${id === 0 ? "the nearest class, " : ""}${nearest}'s mean`);
    }
  } else if (state.result && state.result.classes.length && !state.result.model) {
    // Distances are to a box classifier's class means; a knn model has none.
    lines.push("distance …");
    fetchTile(x, y);
  }
  hover.textContent = lines.join("\n");
}

const tileKey = (x, y) => `${x - x % TILE},${y - y % TILE}`;

// The distances of the tile around a pixel, for the map on the screen;
// one request at a time, the latest pixel pointed at next.
async function fetchTile(x, y) {
  const number = state.resultNumber;
  const key = tileKey(x, y);
  if (state.tileWanted !== null || !state.resultBody) return;
  state.tileWanted = `${number}:${key}`;
  const [tx, ty] = key.split(",").map(Number);
  const tile = {x: tx, y: ty, w: Math.min(TILE, state.picture.width - tx), h: Math.min(TILE, state.picture.height - ty)};
  try {
    const response = await api("api/distance", {...state.resultBody, tile: {x: tile.x, y: tile.y, w: tile.w, h: tile.h}});
    const bytes = await response.arrayBuffer();
    const n = tile.w * tile.h;
    if (bytes.byteLength !== 8 * n) throw new Error("distances of another tile");
    if (number === state.resultNumber) {
      const view = new DataView(bytes);
      tile.distance = Float32Array.from({length: n}, (_, i) => view.getFloat32(4 * i, true));
      tile.nearest = new Uint8Array(bytes, 4 * n, n);
      tile.channels = new Uint8Array(bytes, 5 * n, 3 * n);
      if (state.tilesOf !== number || state.tiles.size >= MAX_TILES) state.tiles = new Map();
      state.tilesOf = number;
      state.tiles.set(key, tile);
    }
  } catch (error) {
    message(`Cannot measure distances: ${error.message}`, true);
    return;
  } finally {
    state.tileWanted = null;
  }
  if (state.hoverAt) showPixelAt(...state.hoverAt);
}

// --- picture ---------------------------------------------------------------

async function loadPicture(info) {
  state.picture = info;
  const blob = await (await api(`picture.png?g=${info.picture}`)).blob();
  const bitmap = await createImageBitmap(blob, {colorSpaceConversion: "none", premultiplyAlpha: "none"});
  for (const id of ["picture", "overlay"]) {
    $(id).width = bitmap.width;
    $(id).height = bitmap.height;
  }
  const svg = $("marks");
  svg.setAttribute("width", bitmap.width);
  svg.setAttribute("height", bitmap.height);
  svg.setAttribute("viewBox", `0 0 ${bitmap.width} ${bitmap.height}`);
  const ctx = $("picture").getContext("2d", {willReadFrequently: true});
  ctx.drawImage(bitmap, 0, 0);
  bitmap.close();
  state.pixels = ctx.getImageData(0, 0, info.width, info.height).data;
  state.ids = null;
  $("picture-name").textContent = `${info.name} — ${info.width} × ${info.height}`;
  $("picture-name").title = info.name;
  fit(8);
}

async function openPicture(file) {
  if (!file) return;
  if (state.limits && file.size > state.limits.picture_body) {
    message(`Cannot open ${file.name}: larger than ${state.limits.picture_body >> 20} MiB`, true);
    return;
  }
  message(`Opening ${file.name}…`);
  try {
    const response = await fetch("api/picture", {method: "POST", body: file, headers: {"X-File-Name": file.name}});
    const answer = await response.json();
    if (!response.ok) throw new Error(answer.error || response.statusText);
    state.rects = [];
    state.selectedRect = null;
    await loadPicture(answer);
    renderAll();
    message(`Opened ${file.name}; rectangles cleared.`);
    update();
  } catch (error) {
    message(`Cannot open ${file.name}: ${error.message}`, true);
  }
}

// --- saving, loading, copying ------------------------------------------------

async function save() {
  // The model on the screen is saved as a model file, boxes as a classifier file.
  const file = (state.loaded ? state.result && state.result.model : knn()) ? "model.zkn" : "classifier.bin";
  try {
    const blob = await (await api("api/save", classifyRequest())).blob();
    const url = URL.createObjectURL(blob);
    const a = document.createElement("a");
    a.href = url;
    a.download = file;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
    message(`Saved ${file}: colorclass --load ${file} reads it.`);
  } catch (error) {
    message(`Cannot save: ${error.message}`, true);
  }
}

async function loadClassifier(file) {
  if (!file) return;
  const bytes = new Uint8Array(await file.arrayBuffer());
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  state.loaded = {b64: btoa(binary), file: file.name};
  $("mode-teach").checked = true;
  $("viewport").classList.remove("rejecting");
  state.rects = [];
  state.selectedRect = null;
  state.classes = [];
  state.result = null;
  renderAll();
  message(`Classifying with ${file.name}.`);
  update();
}

function teachAnew() {
  state.loaded = null;
  state.classes = [];
  state.result = null;
  state.selected = addClass().key;
  renderAll();
  update();
}

async function copyCommand() {
  const text = $("command").value;
  try {
    await navigator.clipboard.writeText(text);
  } catch (error) {
    $("command").select();
    document.execCommand("copy");
  }
  message("Command copied.");
}

// --- wiring ------------------------------------------------------------------

function linkSetting(rangeId, numberId, low, high, lowOpen) {
  const range = $(rangeId), number = $(numberId);
  range.addEventListener("input", () => { number.value = range.value; update(); });
  number.addEventListener("change", () => {
    const v = Number(number.value);
    if (!Number.isFinite(v) || v > high || v < low || (lowOpen && v === low)) {
      message(`${numberId}: ${lowOpen ? "greater than" : "at least"} ${low} and at most ${high}`, true);
      number.value = range.value;
      return;
    }
    range.value = v;
    update();
  });
}

function wire() {
  const viewport = $("viewport");
  viewport.addEventListener("pointerdown", onPointerDown);
  viewport.addEventListener("pointermove", onPointerMove);
  viewport.addEventListener("pointerup", onPointerUp);
  viewport.addEventListener("pointercancel", () => { drag = null; renderMarks(); });
  viewport.addEventListener("contextmenu", (e) => e.preventDefault());
  viewport.addEventListener("wheel", (event) => {
    event.preventDefault();
    const box = viewport.getBoundingClientRect();
    zoomAt(event.deltaY < 0 ? 1.25 : 0.8, event.clientX - box.left, event.clientY - box.top);
  }, {passive: false});
  $("zoom-in").addEventListener("click", () => zoomCentre(2));
  $("zoom-out").addEventListener("click", () => zoomCentre(0.5));
  $("zoom-fit").addEventListener("click", () => fit());
  $("zoom-one").addEventListener("click", () => zoomCentre(1 / state.zoom));
  window.addEventListener("resize", () => applyView());

  document.addEventListener("keydown", (event) => {
    const typing = ["INPUT", "TEXTAREA", "SELECT"].includes(document.activeElement.tagName);
    if (event.code === "Space" && !typing) { spaceDown = true; event.preventDefault(); }
    if (typing) return;
    if ((event.key === "Delete" || event.key === "Backspace") && state.selectedRect !== null) removeRect(state.selectedRect);
    else if (event.key === "+" || event.key === "=") zoomCentre(2);
    else if (event.key === "-") zoomCentre(0.5);
    else if (event.key === "0") fit();
    else if (event.key === "1") zoomCentre(1 / state.zoom);
    else if (event.key === "r" || event.key === "R") {
      if (!state.loaded) {
        $(rejecting() ? "mode-teach" : "mode-reject").checked = true;
        $("viewport").classList.toggle("rejecting", rejecting());
      }
    }
  });
  document.addEventListener("keyup", (event) => { if (event.code === "Space") spaceDown = false; });

  linkSetting("sigma-range", "sigma", 0, 100, true);
  linkSetting("minimum-range", "minimum", 0, 255, false);
  linkSetting("reject-share-range", "reject-share", 0, 1, false);
  $("space").addEventListener("change", update);
  $("rule").addEventListener("change", () => { renderSettings(); update(); });
  $("model").addEventListener("change", () => {
    // Nearest neighbours are taught in CIELab unless another space is picked.
    if (knn() && $("space").value === "rgb") $("space").value = "lab";
    renderSettings();
    update();
  });
  for (const id of ["knn-k", "knn-votes", "knn-gate"]) $(id).addEventListener("change", update);
  for (const id of ["mode-teach", "mode-reject"]) {
    $(id).addEventListener("change", () => { $("viewport").classList.toggle("rejecting", rejecting()); });
  }
  $("opacity").addEventListener("input", () => {
    $("overlay").style.opacity = $("opacity").value / 100;
    $("opacity-value").textContent = `${$("opacity").value} %`;
  });
  $("show-map").addEventListener("change", () => { $("overlay").hidden = !$("show-map").checked; });
  // Boxes come with the next answer; without them the marks are redrawn at once.
  $("show-boxes").addEventListener("change", () => ($("show-boxes").checked ? update() : renderMarks()));
  $("unclassified-style").addEventListener("change", () => {
    $("unclassified-swatch").className = `swatch ${$("unclassified-style").value}`;
    paintMap();
  });
  $("add-class").addEventListener("click", () => { state.selected = addClass().key; renderClasses(); });
  $("use-saved").addEventListener("change", () => { renderSettings(); update(); });
  $("teach-anew").addEventListener("click", teachAnew);
  $("save").addEventListener("click", save);
  $("copy").addEventListener("click", copyCommand);
  $("open-picture").addEventListener("change", (e) => { openPicture(e.target.files[0]); e.target.value = ""; });
  $("load-classifier").addEventListener("change", (e) => { loadClassifier(e.target.files[0]); e.target.value = ""; });

  // Dropping a picture anywhere opens it.
  let depth = 0;
  const hint = (on) => { $("drop-hint").hidden = !on; viewport.classList.toggle("dropping", on); };
  document.addEventListener("dragenter", (e) => { e.preventDefault(); depth++; hint(true); });
  document.addEventListener("dragleave", () => { if (--depth <= 0) { depth = 0; hint(false); } });
  document.addEventListener("dragover", (e) => e.preventDefault());
  document.addEventListener("drop", (e) => {
    e.preventDefault();
    depth = 0;
    hint(false);
    openPicture(e.dataTransfer.files[0]);
  });
}

async function start() {
  wire();
  $("overlay").style.opacity = $("opacity").value / 100;
  try {
    const info = await (await api("api/state")).json();
    state.limits = info.limits;
    NAME = new RegExp(`^(?:${info.class_name})$`);
    await loadPicture(info);
    if (info.classifier) {
      state.loaded = {b64: info.classifier, file: info.classifier_file || "classifier.bin"};
    } else {
      state.selected = addClass().key;
    }
    renderAll();
    update();
  } catch (error) {
    message(`Cannot start: ${error.message}`, true);
  }
}

start();
