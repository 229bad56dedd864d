// playwright-core's page.click on Debian's headless Chromium, over the page
// the browser_click benchmark uses: 40 clicks on the button whose state
// each click changes (the benchmark's confirmed ref click), each timed
// alone; prints the p50 and p95 in ms.
//
//   node bench/browser/click_peer.mjs
import { chromium } from '../../tests/peers/node_modules/playwright-core/index.mjs';
import { chromiumArgs, chromiumPath } from '../../tests/peers/chromium.mjs';

const page_html = `<style>body{margin:0} button{position:absolute;left:10px;width:120px;height:40px}</style>
<button style="top:10px" aria-pressed="false"
  onclick="this.setAttribute('aria-pressed', String(this.getAttribute('aria-pressed') !== 'true'))">toggle</button>
<button style="top:80px" onclick="document.body.dataset.n = (+document.body.dataset.n || 0) + 1">elsewhere</button>`;
const browser = await chromium.launch({ executablePath: chromiumPath, args: chromiumArgs({}) });
try {
  const page = await browser.newPage();
  await page.setContent(page_html);
  const toggle = page.locator('button', { hasText: 'toggle' });
  await toggle.click();
  const samples = [];
  for (let i = 0; i < 40; ++i) {
    const start = performance.now();
    await toggle.click();
    samples.push(performance.now() - start);
  }
  samples.sort((a, b) => a - b);
  console.log(`page.click: p50 ${samples[20].toFixed(2)} ms, p95 ${samples[38].toFixed(2)} ms`);
} finally {
  await browser.close();
}
