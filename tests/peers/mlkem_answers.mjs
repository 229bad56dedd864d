// Known answers of ML-KEM-768 made by noble at test time. Reads on standard
// input {"cases": [{"seed": hex 64 bytes, "m": hex 32 bytes,
// "alter": [byte offsets]}]} and writes {"answers": [{"ek", "dk", "c", "k",
// "rejections": [the shared secret of c with the byte at each offset
// flipped]}]}, all in hex.
import { ml_kem768 } from '@noble/post-quantum/ml-kem.js';
import { readFileSync } from 'node:fs';

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const bytes = (text) => new Uint8Array(Buffer.from(text, 'hex'));

const request = JSON.parse(readFileSync(0, 'utf8'));
const answers = request.cases.map(({ seed, m, alter }) => {
  const { publicKey, secretKey } = ml_kem768.keygen(bytes(seed));
  const { cipherText, sharedSecret } = ml_kem768.encapsulate(publicKey, bytes(m));
  const again = ml_kem768.decapsulate(cipherText, secretKey);
  if (hex(again) !== hex(sharedSecret)) throw new Error('noble does not decapsulate its own ciphertext');
  const rejections = (alter ?? []).map((offset) => {
    const altered = Uint8Array.from(cipherText);
    altered[offset] ^= 0x01;
    return hex(ml_kem768.decapsulate(altered, secretKey));
  });
  return { ek: hex(publicKey), dk: hex(secretKey), c: hex(cipherText), k: hex(sharedSecret), rejections };
});
process.stdout.write(JSON.stringify({ answers }));
