// playwright-core's navigation loop, the reference of the long day on one
// tab (browser_long_day_chromium_bench): connected to a Chromium the
// benchmark started as it starts its own (same binary, same switches), on
// the browser's first tab, it reads one address a line on standard input,
// runs `page.goto` to it and answers the call's milliseconds on a line of
// its own ("error <text>" when the navigation failed). It ends at the end
// of its input.
//
//   node bench/browser/navigate_peer.mjs <DevTools websocket URL>
import { createInterface } from 'node:readline';
import { chromium } from '../../tests/peers/node_modules/playwright-core/index.mjs';

const endpoint = process.argv[2];
const browser = await chromium.connectOverCDP(endpoint);
const context = browser.contexts()[0];
const page = context.pages()[0] ?? (await context.newPage());
console.log('ready');
const lines = createInterface({ input: process.stdin });
for await (const address of lines) {
  const start = performance.now();
  try {
    await page.goto(address);
    console.log((performance.now() - start).toFixed(3));
  } catch (error) {
    console.log(`error ${String(error.message).split('\n')[0]}`);
  }
}
// Leaves the browser running: the benchmark ends it.
process.exit(0);
