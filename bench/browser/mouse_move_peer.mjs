// playwright-core's page.mouse.move on Debian's headless Chromium, over the
// page the browser_pointer hover benchmark uses: 40 moves to the second
// button's centre and back, each timed alone; prints the p50 and p95 in ms.
//
//   node bench/browser/mouse_move_peer.mjs
import { chromium } from '../../tests/peers/node_modules/playwright-core/index.mjs';
import { chromiumArgs, chromiumPath } from '../../tests/peers/chromium.mjs';

const page_html = `<style>body{margin:0} button{position:absolute;left:10px;width:120px;height:40px}</style>
<button style="top:10px">toggle</button><button style="top:80px">elsewhere</button>`;
const browser = await chromium.launch({ executablePath: chromiumPath, args: chromiumArgs({}) });
try {
  const page = await browser.newPage();
  await page.setContent(page_html);
  const samples = [];
  for (let i = 0; i < 40; ++i) {
    const start = performance.now();
    await page.mouse.move(70, 100);
    samples.push(performance.now() - start);
    await page.mouse.move(400, 400);
  }
  samples.sort((a, b) => a - b);
  console.log(`page.mouse.move: p50 ${samples[20].toFixed(2)} ms, p95 ${samples[38].toFixed(2)} ms`);
} finally {
  await browser.close();
}
