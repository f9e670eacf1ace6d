// The web page's figures, for scripts/measure.py's `web` part:
//   node scripts/measure_web.mjs PAGE NODE_MODULES CHROMIUM SECONDS ROUNDS
// In headless chromium: the file and what it carries, navigation to the
// prompt drawn, and, side by side with a page that draws a 640 x 400 canvas
// clock once a second, the main thread's task time and the frames while a
// countdown runs, and the memory (WebAssembly and the script's heap).
import {createRequire} from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [pagePath, nodeModules, chromium, secondsArg, roundsArg] = process.argv.slice(2);
const seconds = Number(secondsArg);
const rounds = Number(roundsArg);
const puppeteer = createRequire(path.join(nodeModules, 'x.js'))('puppeteer-core');

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const mb = (bytes) => (bytes / 1e6).toFixed(2);
const verdict = (met) => (met ? 'met' : 'NOT MET');

function fileParts() {
  const html = fs.readFileSync(pagePath, 'latin1');
  const base64 = html.match(/data:application\/octet-stream;base64,([A-Za-z0-9+/=]+)/);
  const wasm = base64 ? Buffer.from(base64[1], 'base64').length : 0;
  const size = fs.statSync(pagePath).size;
  const native = path.join(path.dirname(pagePath), 'native');
  const carried = (name) => (fs.existsSync(path.join(native, name)) ? fs.statSync(path.join(native, name)).size : 0);
  console.log(`  the file: ${size} bytes (goal: at most 1 MiB, ${1 << 20}): ${verdict(size <= 1 << 20)}`);
  console.log(`    WebAssembly ${wasm} bytes (${base64 ? base64[1].length : 0} as base64), ` +
              `the rest (script, page) ${size - (base64 ? base64[1].length : 0)} bytes;`);
  console.log(`    inside the WebAssembly: the glyph table ${carried('text_glyphs.bin')}, ` +
              `the JIS codes' Unicode column ${carried('text_codes.bin')}, the program image ${carried('VELMOX.EXE')} bytes`);
}

const clockPage = `<!doctype html><title>clock</title><canvas id=c width=640 height=400></canvas><script>
const c = document.getElementById('c').getContext('2d');
function draw() {
  c.fillStyle = '#00f'; c.fillRect(0, 0, 640, 400);
  c.fillStyle = '#fff'; c.font = '200px monospace';
  const t = new Date();
  c.fillText(t.getMinutes() + ':' + String(t.getSeconds()).padStart(2, '0'), 40, 300);
  setTimeout(draw, 1000 - Date.now() % 1000);
}
draw();
</script>`;

async function metrics(cdp) {
  const {metrics: list} = await cdp.send('Performance.getMetrics');
  return Object.fromEntries(list.map((m) => [m.name, m.value]));
}

async function open(browser, url) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  const cdp = await page.createCDPSession();
  await cdp.send('Performance.enable');
  await page.goto(url);
  return {context, page, cdp};
}

async function toPrompt(browser) {
  const times = [];
  for (let i = 0; i < 11; ++i) {
    const {context, page} = await open(browser, 'file://' + pagePath);
    await page.waitForFunction(() => window.velmoxPage && velmoxPage.firstFrameAt !== null, {polling: 5});
    times.push(await page.evaluate(() => velmoxPage.firstFrameAt));
    await context.close();
  }
  const m = median(times);
  console.log(`  navigation to the prompt drawn (goal: at most 250 ms): median ${m.toFixed(1)} ms, ` +
              `largest ${Math.max(...times).toFixed(1)} ms over ${times.length} loads: ${verdict(m <= 250)}`);
}

async function counting(browser) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmox-measure-'));
  try {
    fs.writeFileSync(path.join(dir, 'clock.html'), clockPage);
    let timer = {task: 0, script: 0, frames: 0}, clock = {task: 0, script: 0};
    let memory = 0, wasmBytes = 0, heapBytes = 0;
    const share = seconds / rounds;
    for (let round = 0; round < rounds; ++round) {
      // Both pages open at once, watched over the same span.
      const a = await open(browser, 'file://' + pagePath + '?5');
      const b = await open(browser, 'file://' + path.join(dir, 'clock.html'));
      await a.page.waitForFunction(() => window.velmoxPage && velmoxPage.framesDrawn > 0, {polling: 5});
      await sleep(3000);
      const a0 = await metrics(a.cdp), b0 = await metrics(b.cdp);
      const f0 = await a.page.evaluate(() => velmoxPage.framesDrawn);
      await sleep(share * 1000);
      const a1 = await metrics(a.cdp), b1 = await metrics(b.cdp);
      timer.frames += (await a.page.evaluate(() => velmoxPage.framesDrawn)) - f0;
      timer.task += a1.TaskDuration - a0.TaskDuration;
      timer.script += a1.ScriptDuration - a0.ScriptDuration;
      clock.task += b1.TaskDuration - b0.TaskDuration;
      clock.script += b1.ScriptDuration - b0.ScriptDuration;
      await a.cdp.send('HeapProfiler.collectGarbage');
      const m = await a.page.evaluate(() => ({wasm: wasmMemory.buffer.byteLength, heap: performance.memory.usedJSHeapSize}));
      if (m.wasm + m.heap > memory) [memory, wasmBytes, heapBytes] = [m.wasm + m.heap, m.wasm, m.heap];
      await a.context.close();
      await b.context.close();
    }
    const ratio = timer.task / clock.task;
    console.log(`  while counting (${seconds} s in ${rounds} rounds, after 3 s): main-thread task time ` +
                `${(timer.task * 1000 / seconds).toFixed(2)} ms a second (script ${(timer.script * 1000 / seconds).toFixed(2)}), ` +
                `the clock page's ${(clock.task * 1000 / seconds).toFixed(2)} (script ${(clock.script * 1000 / seconds).toFixed(2)}): ` +
                `${ratio.toFixed(2)} times (goal: at most 2): ${verdict(ratio <= 2)}`);
    console.log(`    frames drawn: ${(timer.frames / seconds).toFixed(2)} a second (the seconds' digits change once a second)`);
    console.log(`  memory (goal: at most 8 MB): ${mb(memory)} MB, of which WebAssembly ${mb(wasmBytes)} MB ` +
                `and the script's heap ${mb(heapBytes)} MB (after a collection): ${verdict(memory <= 8e6)}`);
  } finally {
    fs.rmSync(dir, {recursive: true, force: true});
  }
}

const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  args: ['--no-sandbox', '--enable-precise-memory-info', '--mute-audio', '--autoplay-policy=no-user-gesture-required'],
});
try {
  console.log(`the web page (${pagePath}), headless ${await browser.version()}:`);
  fileParts();
  await toPrompt(browser);
  await counting(browser);
} finally {
  await browser.close();
}
