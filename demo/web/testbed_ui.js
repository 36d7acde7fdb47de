// The testbed page: the canvas drawn as the viewer draws (black outlines,
// blue body dots, red contact dots on white; grey for sleeping bodies), the
// controls, the timeline slider, the statistics and the recordings, over the
// testbed program's C interface (demo/web/testbed_page.cpp). Loaded after
// page_output.js, which makes Module, and before the program's script.
//
// Everything the user changes reaches the world as an input of the next
// frame, so the timeline keeps it and replays it. window.testbed offers the
// same actions to scripts (the page's tests).
'use strict';

const kFrameSeconds = 1 / 60;
const kPlotFrames = 300;  // 5 s of step times in the plot
const kMostFramesPerPaint = 4;
const Input = {drag: 1, solver: 2, iterations: 3, substeps: 4, gravity: 5, sleeping: 6, continuous: 7};

const tb = {};  // the program's functions, once it runs
const ui = {
  world: -1,
  playing: true,
  speed: 1,
  owed: 0,            // frames of real time not yet stepped
  lastPaint: null,
  view: {scale: 1.6, x: 0, y: 0},  // pixels per unit, and the world point at the canvas centre
  dragBody: -1,
  cursor: null,       // the cursor's world point while it drags
  panFrom: null,
  stepTimes: [],
};

function el(id) { return document.getElementById(id); }

function bindProgram() {
  const f = (name, ret, args) => { tb[name] = Module.cwrap('tb_' + name, ret, args); };
  f('world_count', 'number', []);
  f('world_name', 'string', ['number']);
  f('load', 'number', ['number']);
  f('input', null, ['number', 'number', 'number', 'number']);
  f('step', null, []);
  f('seek', 'number', ['number']);
  for (const name of ['first', 'last', 'current', 'capacity', 'replayed', 'mismatches', 'picture_size',
                      'recording_size', 'play_recording']) f(name, 'number', []);
  f('checksum', 'string', []);
  f('checksum_at', 'string', ['number']);
  f('recording_checksum', 'string', []);
  f('pick', 'number', ['number', 'number']);
  f('body_x', 'number', ['number']);
  f('body_y', 'number', ['number']);
  f('stat', 'number', ['number']);
  f('picture', 'number', []);
  f('recording', 'number', []);
  f('recording_buffer', 'number', ['number']);
}

// ---- The view -----------------------------------------------------------------

// The viewer's projection at zoom 1: x -320..320 and y -240..240 fill the
// 1024 x 768 canvas, shifted by half a unit as the viewer's is.
function toPixel(x, y) {
  const c = el('canvas'), v = ui.view;
  return [(x + 0.5 - v.x) * v.scale + c.width / 2, c.height / 2 - (y + 0.5 - v.y) * v.scale];
}

function toWorld(px, py) {
  const c = el('canvas'), v = ui.view;
  return [(px - c.width / 2) / v.scale + v.x - 0.5, (c.height / 2 - py) / v.scale + v.y - 0.5];
}

function resetView() {
  ui.view = {scale: 1.6, x: 0, y: 0};
  if (ui.world < 7) return;  // the scenes fit the viewer's window
  // A benchmark world: its static outlines and bodies fitted in the canvas.
  const p = picture();
  let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
  eachRecord(p, (kind, grey, points) => {
    for (let i = 0; i < points.length; i += 2) {
      minX = Math.min(minX, points[i]); maxX = Math.max(maxX, points[i]);
      minY = Math.min(minY, points[i + 1]); maxY = Math.max(maxY, points[i + 1]);
    }
  });
  if (!isFinite(minX)) return;
  const c = el('canvas');
  ui.view.scale = 0.9 * Math.min(c.width / Math.max(maxX - minX, 1), c.height / Math.max(maxY - minY, 1));
  ui.view.x = (minX + maxX) / 2;
  ui.view.y = (minY + maxY) / 2;
}

// ---- Drawing ------------------------------------------------------------------

function picture() {
  const at = tb.picture() >>> 0;
  return Module.HEAPF32.subarray(at >>> 2, (at >>> 2) + tb.picture_size());
}

// Calls fn(kind, grey, points) per record of the program's picture.
function eachRecord(p, fn) {
  let i = 0;
  while (i < p.length) {
    const kind = p[i], grey = p[i + 1], count = p[i + 2];
    fn(kind, grey, p.subarray(i + 3, i + 3 + 2 * count));
    i += 3 + 2 * count;
  }
}

function draw() {
  const c = el('canvas'), g = c.getContext('2d');
  g.fillStyle = '#fff';
  g.fillRect(0, 0, c.width, c.height);
  if (ui.world < 0) return;
  g.lineWidth = 1;
  eachRecord(picture(), (kind, grey, points) => {
    if (kind <= 2) {
      g.strokeStyle = grey ? '#999' : '#000';
      g.beginPath();
      for (let k = 0; k < points.length; k += 2) {
        const [px, py] = toPixel(points[k], points[k + 1]);
        if (k === 0) g.moveTo(px, py); else g.lineTo(px, py);
      }
      if (kind === 1) g.closePath();
      g.stroke();
    } else {
      g.fillStyle = kind === 3 ? '#00f' : '#f00';
      for (let k = 0; k < points.length; k += 2) {
        const [px, py] = toPixel(points[k], points[k + 1]);
        g.fillRect(px - 1.5, py - 1.5, 3, 3);
      }
    }
  });
  if (ui.dragBody >= 0 && ui.cursor) {
    const [bx, by] = toPixel(tb.body_x(ui.dragBody), tb.body_y(ui.dragBody));
    const [cx, cy] = toPixel(ui.cursor[0], ui.cursor[1]);
    g.strokeStyle = '#0a0';
    g.beginPath(); g.moveTo(bx, by); g.lineTo(cx, cy); g.stroke();
  }
}

function drawPlot() {
  const c = el('plot'), g = c.getContext('2d');
  g.fillStyle = '#fff';
  g.fillRect(0, 0, c.width, c.height);
  const times = ui.stepTimes;
  if (times.length === 0) return;
  const top = Math.max(1, ...times);
  g.strokeStyle = '#c00';
  g.beginPath();
  times.forEach((t, i) => {
    const x = i * c.width / kPlotFrames, y = c.height - 12 - t / top * (c.height - 16);
    if (i === 0) g.moveTo(x, y); else g.lineTo(x, y);
  });
  g.stroke();
  g.fillStyle = '#000';
  g.fillText('step ms, last 5 s (top ' + top.toFixed(2) + ' ms)', 2, c.height - 2);
}

// ---- Frames -------------------------------------------------------------------

// One frame: the drag's input when a body is held, then the step.
function stepFrame() {
  if (ui.dragBody >= 0 && ui.cursor) tb.input(Input.drag, ui.dragBody, ui.cursor[0], ui.cursor[1]);
  tb.step();
  ui.stepTimes.push(tb.stat(0));
  if (ui.stepTimes.length > kPlotFrames) ui.stepTimes.shift();
}

function paint(now) {
  if (ui.world >= 0 && ui.playing) {
    const seconds = ui.lastPaint === null ? kFrameSeconds : Math.min((now - ui.lastPaint) / 1000, 0.25);
    ui.owed = Math.min(ui.owed + seconds * ui.speed / kFrameSeconds, kMostFramesPerPaint);
    while (ui.owed >= 1) {
      stepFrame();
      ui.owed -= 1;
    }
  }
  ui.lastPaint = now;
  draw();
  showState();
  requestAnimationFrame(paint);
}

function fixed(value, digits) { return value.toFixed(digits); }

function showState() {
  if (ui.world < 0) return;
  const slider = el('timeline');
  slider.min = tb.first();
  slider.max = tb.last();
  slider.value = tb.current();
  el('frame').textContent = tb.current();
  el('range').textContent = tb.first() + ' to ' + tb.last();
  el('checksum').textContent = tb.checksum();
  const replayed = tb.replayed(), mismatches = tb.mismatches();
  const script = ['', 'replaying a recording', 'recording replayed: same checksum',
                  'recording replayed: DIFFERENT checksum'][tb.stat(16)];
  el('replay').textContent = (replayed ? 'replayed ' + replayed + ' frames, ' + mismatches + ' differing' : '') +
    (script ? ' ' + script : '');
  el('statStep').textContent = fixed(tb.stat(0), 3);
  el('statBodies').textContent = tb.stat(4);
  el('statAwake').textContent = tb.stat(7);
  el('statPairs').textContent = tb.stat(5);
  el('statContacts').textContent = tb.stat(6);
  el('statState').textContent = tb.stat(3);
  el('statSave').textContent = fixed(tb.stat(1), 3);
  el('statRestore').textContent = fixed(tb.stat(2), 3);
  el('statRing').textContent = tb.capacity();
  el('play').textContent = ui.playing ? 'Pause' : 'Play';
  drawPlot();
}

// The controls show the world's own settings.
function showSettings() {
  el('solver').value = String(tb.stat(8));
  el('iterations').value = tb.stat(9);
  el('substeps').value = tb.stat(10);
  el('gravityX').value = tb.stat(11);
  el('gravityY').value = tb.stat(12);
  el('sleeping').checked = tb.stat(13) !== 0;
  el('continuous').checked = tb.stat(14) !== 0;
}

function loadWorld(index) {
  if (!tb.load(index)) return false;
  ui.world = index;
  ui.dragBody = -1;
  ui.stepTimes = [];
  el('worlds').value = String(index);
  resetView();
  showSettings();
  return true;
}

function seek(frame) {
  ui.playing = false;
  tb.seek(frame);
  showSettings();
}

// ---- Recordings ---------------------------------------------------------------

function recordingBytes() {
  const at = tb.recording() >>> 0;
  return Module.HEAPU8.slice(at, at + tb.recording_size());
}

function downloadRecording() {
  const blob = new Blob([recordingBytes()], {type: 'application/octet-stream'});
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = 'testbed-' + tb.current() + '.r2drec';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

// Replays a recording's bytes from its start; returns its world or -1.
function playRecording(bytes) {
  const at = tb.recording_buffer(bytes.length) >>> 0;
  Module.HEAPU8.set(bytes, at);
  const world = tb.play_recording();
  if (world < 0) return -1;
  ui.world = world;
  ui.dragBody = -1;
  ui.stepTimes = [];
  el('worlds').value = String(world);
  resetView();
  showSettings();
  ui.playing = true;
  return world;
}

// ---- Controls -----------------------------------------------------------------

function canvasPoint(event) {
  const r = el('canvas').getBoundingClientRect();
  return [event.clientX - r.left, event.clientY - r.top];
}

function bindControls() {
  const worlds = el('worlds');
  for (let i = 0; i < tb.world_count(); i++) {
    const option = document.createElement('option');
    option.value = String(i);
    option.textContent = (i < 7 ? (i + 1) + '  ' : '') + tb.world_name(i);
    worlds.appendChild(option);
  }
  worlds.addEventListener('change', () => loadWorld(Number(worlds.value)));
  el('play').addEventListener('click', () => { ui.playing = !ui.playing; });
  el('step').addEventListener('click', () => { ui.playing = false; stepFrame(); showSettings(); });
  el('speed').addEventListener('input', () => {
    ui.speed = Number(el('speed').value);
    el('speedValue').textContent = ui.speed.toFixed(1);
  });
  el('timeline').addEventListener('input', () => seek(Number(el('timeline').value)));
  el('solver').addEventListener('change', () => tb.input(Input.solver, Number(el('solver').value), 0, 0));
  el('iterations').addEventListener('change', () => tb.input(Input.iterations, Number(el('iterations').value), 0, 0));
  el('substeps').addEventListener('change', () => tb.input(Input.substeps, Number(el('substeps').value), 0, 0));
  el('sleeping').addEventListener('change', () => tb.input(Input.sleeping, el('sleeping').checked ? 1 : 0, 0, 0));
  el('continuous').addEventListener('change', () =>
    tb.input(Input.continuous, el('continuous').checked ? 1 : 0, 0, 0));
  const gravity = () => tb.input(Input.gravity, 0, Number(el('gravityX').value), Number(el('gravityY').value));
  el('gravityX').addEventListener('change', gravity);
  el('gravityY').addEventListener('change', gravity);
  el('resetView').addEventListener('click', resetView);
  el('download').addEventListener('click', downloadRecording);
  el('load').addEventListener('change', async () => {
    const file = el('load').files[0];
    if (file) playRecording(new Uint8Array(await file.arrayBuffer()));
  });

  const canvas = el('canvas');
  canvas.addEventListener('mousedown', (event) => {
    const [px, py] = canvasPoint(event);
    const point = toWorld(px, py);
    const body = event.button === 0 ? tb.pick(point[0], point[1]) : -1;
    if (body >= 0) {
      ui.dragBody = body;
      ui.cursor = point;
    } else {
      ui.panFrom = [px, py, ui.view.x, ui.view.y];
    }
  });
  window.addEventListener('mousemove', (event) => {
    const [px, py] = canvasPoint(event);
    if (ui.dragBody >= 0) ui.cursor = toWorld(px, py);
    if (ui.panFrom) {
      ui.view.x = ui.panFrom[2] - (px - ui.panFrom[0]) / ui.view.scale;
      ui.view.y = ui.panFrom[3] + (py - ui.panFrom[1]) / ui.view.scale;
    }
  });
  window.addEventListener('mouseup', () => { ui.dragBody = -1; ui.cursor = null; ui.panFrom = null; });
  canvas.addEventListener('wheel', (event) => {
    event.preventDefault();
    const [px, py] = canvasPoint(event);
    const before = toWorld(px, py);
    ui.view.scale *= Math.exp(-event.deltaY * 0.001);
    const after = toWorld(px, py);
    ui.view.x += before[0] - after[0];
    ui.view.y += before[1] - after[1];
  }, {passive: false});
}

// For scripts: the same actions as the controls.
window.testbed = {
  ready: false,
  load: loadWorld,
  worldNames: () => Array.from({length: tb.world_count()}, (_, i) => tb.world_name(i)),
  pause: () => { ui.playing = false; },
  play: () => { ui.playing = true; },
  playing: () => ui.playing,
  step: (count) => { for (let i = 0; i < (count || 1); i++) stepFrame(); },
  seek,
  frame: () => tb.current(),
  first: () => tb.first(),
  last: () => tb.last(),
  checksum: () => tb.checksum(),
  checksumAt: (frame) => tb.checksum_at(frame),
  replayed: () => tb.replayed(),
  mismatches: () => tb.mismatches(),
  stat: (which) => tb.stat(which),
  bodyPosition: (index) => [tb.body_x(index), tb.body_y(index)],
  toPixel,
  recordingBytes,
  playRecording,
  recordingChecksum: () => tb.recording_checksum(),
};

Module.onRuntimeInitialized = () => {
  bindProgram();
  bindControls();
  loadWorld(0);
  window.testbed.ready = true;
  requestAnimationFrame(paint);
};
