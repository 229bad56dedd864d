// noble's ML-KEM-768 key generation, encapsulation and decapsulation, timed
// on this machine (median of 2,000 calls each after 200 to warm up), for
// comparison with mlkem_bench. Run from the repository root:
//   NODE_PATH=tests/peers/node_modules node bench/vault/noble_mlkem_times.mjs
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(path.resolve('tests/peers/package.json'));
const { ml_kem768 } = await import(require.resolve('@noble/post-quantum/ml-kem.js'));

const seed = new Uint8Array(64).map((_, i) => i);
const m = new Uint8Array(32).map((_, i) => 3 * i);
const { publicKey, secretKey } = ml_kem768.keygen(seed);
const { cipherText } = ml_kem768.encapsulate(publicKey, m);

function median(run) {
  for (let i = 0; i < 200; i++) run();
  const times = [];
  for (let i = 0; i < 2000; i++) {
    const start = process.hrtime.bigint();
    run();
    times.push(Number(process.hrtime.bigint() - start) / 1000);
  }
  times.sort((a, b) => a - b);
  return times[times.length >> 1].toFixed(1);
}

console.log(`noble keygen ${median(() => ml_kem768.keygen(seed))} us`);
console.log(`noble encapsulate ${median(() => ml_kem768.encapsulate(publicKey, m))} us`);
console.log(`noble decapsulate ${median(() => ml_kem768.decapsulate(cipherText, secretKey))} us`);
