// The web page in headless chromium, as a user meets it: held to the native
// build's pictures and tones of the same scripted session (velmox-web-reference).
// The page's clocks are the test's: performance.now and Date.now stand still
// until a step moves them, so that every run is the same.
//   node --test page_test.mjs   with VELMOX_PAGE, VELMOX_REFERENCE, VELMOX_GLYPHS,
//   VELMOX_NODE_MODULES (where puppeteer-core is) and CHROMIUM set
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};
const pagePath = env('VELMOX_PAGE');
const require = createRequire(path.join(env('VELMOX_NODE_MODULES'), 'x.js'));
const puppeteer = require('puppeteer-core');

const kWidth = 640, kHeight = 400;
// The wall clock at the page's start: a whole second, as the reference has it.
const kWallStart = 1767225600000;

let browser;
let scratch;
before(async () => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'velmox-page-'));
  browser = await puppeteer.launch({
    executablePath: env('CHROMIUM'),
    headless: true,
    args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', '--mute-audio'],
  });
});
after(async () => {
  if (browser) await browser.close();
  if (scratch) fs.rmSync(scratch, {recursive: true, force: true});
});

// The native build's run of `steps` with `args`: its pictures by name and its tones.
function reference(name, steps, args = []) {
  const out = path.join(scratch, name);
  fs.mkdirSync(out, {recursive: true});
  const script = steps.map((s) => `${s.at} ${s.do} ${s.what ?? ''}`).join('\n') + '\n';
  fs.writeFileSync(path.join(out, 'steps'), script);
  execFileSync(env('VELMOX_REFERENCE'), [out, env('VELMOX_GLYPHS'), path.join(out, 'steps'), ...args]);
  const frames = {};
  for (const name of [...steps.filter((s) => s.do === 'frame').map((s) => s.what), 'last']) {
    frames[name] = fs.readFileSync(path.join(out, `${name}.rgb`));
  }
  const tones = fs.readFileSync(path.join(out, 'tones.txt'), 'utf8').trim().split('\n').filter(Boolean).map((l) => {
    const [at, state, hz] = l.split(' ');
    return {at: Number(at), on: state === 'on', hz: Number(hz)};
  });
  return {frames, tones};
}

// A new page on the test's clocks, its requests watched, the wake lock recorded.
// `creep`: ms the test's clock moves at each reading, as a real one moves
// while the page runs.
async function openPage(query = '', {touch = false, on = browser, gestureForSound = false, creep = 0} = {}) {
  const context = await on.createBrowserContext();
  const page = await context.newPage();
  const requests = [];
  await page.setRequestInterception(true);
  page.on('request', (r) => {
    if (!r.url().startsWith('file:') && !r.url().startsWith('data:')) {
      requests.push(r.url());
      r.abort();
    } else {
      r.continue();
    }
  });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  if (touch) await page.emulate({viewport: {width: 800, height: 1200, isMobile: true, hasTouch: true}, userAgent: ''});
  await page.evaluateOnNewDocument((wallStart, gestureForSound, creep) => {
    let now = 0;
    performance.now = () => (now += creep);
    Date.now = () => wallStart + now;
    window.__clock = {
      // Time that passes as it does, 50 ms at a time, the page looking at the
      // clock at each (as it does when it comes back into view).
      set(ms) {
        while (now < ms) {
          now = Math.min(ms, now + 50);
          document.dispatchEvent(new Event('visibilitychange'));
        }
      },
      // Time that passes while the page does not run.
      pass(ms) { now = ms; },
    };
    window.__wakeLocks = {requested: 0, released: 0};
    Object.defineProperty(navigator, 'wakeLock', {
      value: {
        request: async () => {
          window.__wakeLocks.requested++;
          const lock = new EventTarget();
          lock.release = async () => { window.__wakeLocks.released++; lock.dispatchEvent(new Event('release')); };
          return lock;
        },
      },
    });
    if (gestureForSound) {
      // As a browser's autoplay policy has it (headless chromium has none):
      // the audio context stays suspended until the page's first gesture.
      const Real = window.AudioContext;
      window.AudioContext = class extends Real {
        constructor() { super(); this.__resumed = false; super.suspend(); }
        get state() { return this.__resumed ? super.state : 'suspended'; }
        resume() {
          if (!navigator.userActivation.hasBeenActive) return Promise.reject(new Error('no gesture yet'));
          return super.resume().then(() => { this.__resumed = true; if (this.onstatechange) this.onstatechange(); });
        }
      };
    }
  }, kWallStart, gestureForSound, creep);
  await page.goto('file://' + pagePath + query);
  // The machine's clock starts with it: the test's clock moves only after.
  await waitFor(page, () => window.velmoxPage && window.velmoxPage.runs > 0, 'the machine starts');
  return {page, context, requests, errors};
}

async function canvasPixels(page) {
  const rgba = await page.evaluate(() => {
    const c = document.getElementById('monitor');
    return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data);
  });
  const rgb = Buffer.alloc(kWidth * kHeight * 3);
  for (let i = 0, j = 0; i < rgba.length; i += 4, j += 3) {
    rgb[j] = rgba[i];
    rgb[j + 1] = rgba[i + 1];
    rgb[j + 2] = rgba[i + 2];
  }
  return rgb;
}

function differingPixels(a, b) {
  let n = 0;
  for (let i = 0; i < a.length; i += 3) if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2]) n++;
  return n;
}

// Waits (in real time) for the canvas to show `expected`; the differing pixel count when it does not.
async function expectCanvas(page, expected, what, timeoutMs = 5000) {
  const until = Date.now() + timeoutMs;
  let differing;
  do {
    differing = differingPixels(await canvasPixels(page), expected);
    if (differing === 0) return Date.now();
    await new Promise((r) => setTimeout(r, 50));
  } while (Date.now() < until);
  assert.fail(`${what}: the canvas differs from the native build's picture in ${differing} pixels`);
}

async function waitFor(page, fn, what, arg, timeoutMs = 5000) {
  try {
    await page.waitForFunction(fn, {timeout: timeoutMs, polling: 50}, arg);
  } catch (e) {
    assert.fail(`${what}: not within ${timeoutMs} ms`);
  }
}

// What a listener hears: the tone (0 for none) from each moment it changes on,
// a tone above what a 48 kHz stream can carry being none, as in both builds.
function audible(changes) {
  const out = [];
  let now = 0;
  for (const c of changes) {
    const tone = c.on && c.hz < 24000 ? Math.round(c.hz * 1000) / 1000 : 0;
    if (tone !== now) out.push(`${c.at.toFixed(3)} ${tone}`);
    now = tone;
  }
  return out;
}

const setClock = (page, ms) => page.evaluate((ms) => window.__clock.set(ms), ms);
const noticeShown = (page, key) => page.evaluate((key) => {
  const n = document.getElementById('notice-' + key);
  return !!n && !n.hidden;
}, key);

// Drives the page through `steps` as the reference ran them, comparing each picture.
async function drive(page, steps, frames) {
  for (const s of steps) {
    await setClock(page, s.at);
    if (s.do === 'type') {
      for (const ch of s.what.replace(/\\r/g, '\r')) {
        if (ch === '\r') await page.keyboard.press('Enter');
        else await page.keyboard.type(ch);
      }
    } else if (s.do === 'key') {
      const names = {esc: 'Escape', return: 'Enter', backspace: 'Backspace', pagedown: 'PageDown'};
      await page.keyboard.press(names[s.what]);
    } else if (s.do === 'frame') {
      await expectCanvas(page, frames[s.what], `at ${s.at} ms (${s.what})`);
    }
  }
}

const kSession = [
  {at: 500, do: 'frame', what: 'prompt'},
  {at: 750, do: 'frame', what: 'prompt_cursor_off'},
  {at: 1000, do: 'type', what: '0:02\\r'},
  {at: 1500, do: 'frame', what: 'counting_2'},
  {at: 2500, do: 'frame', what: 'counting_1'},
  {at: 3500, do: 'frame', what: 'time_up'},
  {at: 4500, do: 'frame', what: 'overtime_1'},
  {at: 5000, do: 'key', what: 'esc'},
  {at: 5500, do: 'frame', what: 'prompt_again'},
  {at: 6000, do: 'type', what: '\\r'},
];

test('a session shows the native build\'s pictures, sounds its tones, ends and starts again', async () => {
  const ref = reference('session', kSession);
  const {page, context, requests, errors} = await openPage();
  try {
    await drive(page, kSession, ref.frames);
    // Blue while counting, red once the time is up, as the native build's frames show.
    assert.notDeepEqual(ref.frames.counting_1, ref.frames.time_up);
    await waitFor(page, () => { const n = document.getElementById('notice-ended'); return n && !n.hidden; },
                  'the page says the program has ended');
    await expectCanvas(page, ref.frames.last, 'the last screen kept at the end');
    const tones = await page.evaluate(() => window.velmoxPage.toneLog.map(({at, on, hz}) => ({at, on, hz})));
    assert.deepEqual(audible(tones), audible(ref.tones), 'the tones, their lengths and pauses of the native build');
    assert.ok(ref.tones.some((t) => t.on), 'the cues sound');
    const played = await page.evaluate(() => window.velmoxPage.toneLog.map((t) => t.playAt));
    for (let i = 1; i < played.length; ++i) assert.ok(played[i] >= played[i - 1], 'tones play in order');
    // The wake lock is held while the program runs and let go at its end.
    const locks = await page.evaluate(() => window.__wakeLocks);
    assert.ok(locks.requested >= 1, 'the wake lock was asked for');
    assert.ok(locks.released >= 1, 'the wake lock was let go at the end');
    // A key starts the program again, with its banner and prompt.
    await setClock(page, 7000);
    await page.keyboard.press('Enter');
    await waitFor(page, () => { const n = document.getElementById('notice-ended'); return n && n.hidden; },
                  'the ended notice goes');
    await setClock(page, 7500);
    const again = reference('again', [{at: 500, do: 'frame', what: 'prompt'}]);
    await expectCanvas(page, again.frames.prompt, 'the prompt after a restart');
    assert.deepEqual(requests, [], 'no network request');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('the address carries the command line', async (t) => {
  const cases = [
    {name: 'a time', query: '?0:02', args: ['0:02'], at: 1500},
    {name: 'note and silent modes', query: '?-n&-s&0:02', args: ['-n', '-s', '0:02'], at: 1500, silent: true},
    {name: 'an option error', query: '?-x', args: ['-x'], at: 500, ends: true},
    {name: 'the usage', query: '?-%3F', args: ['-?'], at: 500, ends: true},
    {name: 'a second time', query: '?5&6', args: ['5', '6'], at: 500, ends: true},
    {name: 'garbage and empty fields', query: '?%ZZ%&&%e3%81%82&:&', args: ['%ZZ%', '', '\u3042', ':', ''], at: 500, ends: true},
    {name: 'thousands of fields', query: '?' + Array(3000).fill('-n').join('&'),
     args: Array(3000).fill('-n'), at: 500},
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      // A run that ends at once keeps its last screen; one that goes on is looked at then.
      const steps = c.ends ? [{at: c.at, do: 'wait'}] : [{at: c.at, do: 'frame', what: 'shown'}];
      const ref = reference('address-' + c.name.replace(/\W+/g, '_'), steps, c.args);
      const {page, context, errors} = await openPage(c.query);
      try {
        // A run that ends at once ends before the page's clock moves, as the native one does.
        if (!c.ends) await drive(page, steps, ref.frames);
        if (c.ends) {
          await waitFor(page, () => { const n = document.getElementById('notice-ended'); return n && !n.hidden; }, 'the end is told');
          await expectCanvas(page, ref.frames.last, 'the last screen');
        }
        if (c.silent) {
          const sounding = await page.evaluate(() => window.velmoxPage.toneLog.filter((t) => t.on).length);
          assert.equal(sounding, 0, 'silent mode sounds nothing');
        }
        assert.equal(await page.evaluate(() => document.getElementById('fault').hidden), true, 'no fault');
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }
});

test('keys the machine takes stay out of the browser, and others are ignored', async () => {
  const {page, context} = await openPage();
  try {
    await setClock(page, 500);
    const prevented = await page.evaluate(() => {
      const out = {};
      for (const key of ['F5', 'PageDown', 'PageUp', 'Escape', 'a', 'F11', 'AudioVolumeUp', 'Shift']) {
        const e = new KeyboardEvent('keydown', {key, bubbles: true, cancelable: true});
        document.dispatchEvent(e);
        out[key] = e.defaultPrevented;
      }
      return out;
    });
    assert.deepEqual(prevented, {F5: true, PageDown: true, PageUp: true, Escape: true, a: true, F11: false,
                                 AudioVolumeUp: false, Shift: false});
  } finally {
    await context.close();
  }
});

test('a clicker\'s PageDown at the prompt types the roll key, as in the window', async () => {
  const steps = [
    {at: 500, do: 'key', what: 'pagedown'},
    {at: 600, do: 'type', what: '0:03\\r'},
    {at: 1100, do: 'frame', what: 'counting_up'},
  ];
  const ref = reference('clicker', steps);
  const {page, context} = await openPage();
  try {
    await drive(page, steps, ref.frames);
  } finally {
    await context.close();
  }
});

test('in full screen ESC ends the countdown', async () => {
  const steps = [
    {at: 500, do: 'type', what: '5\\r'},
    {at: 1500, do: 'frame', what: 'counting'},
    {at: 2000, do: 'key', what: 'esc'},
    {at: 2500, do: 'frame', what: 'prompt_again'},
  ];
  const ref = reference('fullscreen', steps);
  const {page, context} = await openPage();
  try {
    await setClock(page, 100);
    await page.click('#monitor');
    await waitFor(page, () => !!document.fullscreenElement, 'full screen on a click');
    await drive(page, steps, ref.frames);
    await page.click('#monitor');
    await waitFor(page, () => !document.fullscreenElement, 'back from full screen on a click');
  } finally {
    await context.close();
  }
});

test('a counting page waits for its next second, not on a poll, though its clock moves as it runs', async () => {
  const {page, context} = await openPage('?5', {creep: 0.001});
  try {
    await setClock(page, 2500);
    await waitFor(page, () => window.velmoxPage.framesDrawn >= 3, 'the countdown\'s seconds');
    const before = await page.evaluate(() => window.velmoxPage.sleeps);
    // Half a second of the browser's time; the page's clock stays within its second.
    await new Promise((r) => setTimeout(r, 500));
    const waits = (await page.evaluate(() => window.velmoxPage.sleeps)) - before;
    assert.ok(waits <= 2, `the page woke ${waits} times with nothing due`);
  } finally {
    await context.close();
  }
});

test('a frozen page comes back at the right time and sounds the cue due meanwhile once', async () => {
  const steps = [
    {at: 500, do: 'type', what: '0:02\\r'},
    {at: 1000, do: 'frame', what: 'counting'},
    {at: 9000, do: 'frame', what: 'after'},
  ];
  const ref = reference('frozen', steps);
  const {page, context} = await openPage();
  try {
    await drive(page, steps.slice(0, 2), ref.frames);
    const cdp = await page.createCDPSession();
    await cdp.send('Page.setWebLifecycleState', {state: 'frozen'});
    // Eight seconds pass while the page is frozen: the time-up cue falls due then.
    await cdp.send('Runtime.evaluate', {expression: 'window.__clock.pass(9000)'});
    await new Promise((r) => setTimeout(r, 1500));
    const back = Date.now();
    await cdp.send('Page.setWebLifecycleState', {state: 'active'});
    const shown = await expectCanvas(page, ref.frames.after, 'the time after coming back', 3000);
    assert.ok(shown - back < 1000, `the right time within a second of coming back (${shown - back} ms)`);
    const log = await page.evaluate(() => window.velmoxPage.toneLog);
    assert.deepEqual(audible(log), audible(ref.tones), 'each tone once, in order');
    for (let i = 1; i < log.length; ++i) assert.ok(log[i].playAt >= log[i - 1].playAt, 'no tone before the one before it');
  } finally {
    await context.close();
  }
});

test('a page kept silent until its first gesture says so, and sounds from then on', async () => {
  const {page, context} = await openPage('?0:02', {gestureForSound: true});
  try {
    await setClock(page, 2500);
    await waitFor(page, () => { const n = document.getElementById('notice-silent'); return n && !n.hidden; },
                  'the page says sound waits for a gesture');
    await page.click('#monitor');
    await waitFor(page, () => window.velmoxPage.audio.state === 'running', 'sound after the gesture');
    await waitFor(page, () => { const n = document.getElementById('notice-silent'); return n && n.hidden; },
                  'the notice goes');
  } finally {
    await context.close();
  }
});

test('on a touch screen: the keyboard from a tap, the ESC button, the hint', async () => {
  const steps = [
    {at: 500, do: 'type', what: '0:05\\r'},
    {at: 1500, do: 'frame', what: 'counting'},
    {at: 2000, do: 'key', what: 'esc'},
    {at: 2500, do: 'frame', what: 'prompt_again'},
  ];
  const ref = reference('touch', steps);
  const {page, context} = await openPage('', {touch: true});
  try {
    assert.equal(await page.evaluate(() => document.getElementById('esc').hidden), false, 'the ESC button shows');
    assert.ok(await noticeShown(page, 'touch'), 'the page says what stands for ESC');
    await setClock(page, 500);
    await page.tap('#monitor');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'typing', 'the keyboard comes up for the field');
    // An on-screen keyboard's characters come as text, not as key codes.
    const cdp = await page.createCDPSession();
    await cdp.send('Input.insertText', {text: '0:05'});
    await page.keyboard.press('Enter');
    await setClock(page, 1500);
    await expectCanvas(page, ref.frames.counting, 'counting from the on-screen keyboard');
    await setClock(page, 2000);
    await page.tap('#esc');
    await setClock(page, 2500);
    await expectCanvas(page, ref.frames.prompt_again, 'the prompt after the ESC button');
  } finally {
    await context.close();
  }
});

test('a browser without WebAssembly is told so', async () => {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  try {
    await page.evaluateOnNewDocument(() => { delete window.WebAssembly; });
    await page.goto('file://' + pagePath);
    const text = await page.evaluate(() => { const f = document.getElementById('fault'); return f.hidden ? '' : f.textContent; });
    assert.match(text, /WebAssembly/);
  } finally {
    await context.close();
  }
});

test('the page is one file with its title and icon inside', () => {
  const html = fs.readFileSync(pagePath, 'utf8');
  assert.match(html, /<title>VELMOX<\/title>/);
  assert.match(html, /<link rel="icon" type="image\/svg\+xml" href='data:image\/svg\+xml,/);
  assert.doesNotMatch(html, /\b(src|href)=["'](?!data:)[^"']+["']/, 'nothing loaded from elsewhere');
  assert.ok(fs.statSync(pagePath).size <= 1024 * 1024, 'at most 1 MiB');
});
