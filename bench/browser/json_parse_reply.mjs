// Node's JSON.parse of the same 50 MiB reply as BM_LargeReplyScanParseHandOff
// (cdp_connection_bench): the median of 10 parses and the peak memory they
// add, against the message's size. Usage: node --expose-gc bench/browser/json_parse_reply.mjs
let data = 'A'.repeat(50 * 1024 * 1024).split('');
for (let i = 0; i < data.length; i += 7) data[i] = String.fromCharCode(97 + (i % 26));
const text = `{"id":7,"result":{"data":"${data.join('')}"}}`;
data = null;
const times = [];
let peak = 0;
for (let i = 0; i < 10; i++) {
  globalThis.gc?.();
  const before = process.memoryUsage().rss;
  const start = process.hrtime.bigint();
  const value = JSON.parse(text);
  times.push(Number(process.hrtime.bigint() - start) / 1e6);
  peak = Math.max(peak, process.memoryUsage().rss - before);
  if (value.id !== 7) throw new Error('parse');
}
times.sort((a, b) => a - b);
console.log(JSON.stringify({ bytes: text.length, median_ms: times[5], rss_growth_over_message: peak / text.length }));
