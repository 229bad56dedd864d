// Node's own Ed25519 against the device key: reads {"seed": hex,
// "message": hex, "signature": hex} on standard input and prints
// {"public": hex, "verified": bool}: the public key Node derives from the
// seed, and whether the signature verifies over the message with it.
import crypto from 'node:crypto';

let input = '';
process.stdin.on('data', (chunk) => { input += chunk; });
process.stdin.on('end', () => {
  const request = JSON.parse(input);
  // PKCS #8 of an Ed25519 private key: a fixed prefix and the 32-byte seed.
  const prefix = Buffer.from('302e020100300506032b657004220420', 'hex');
  const privateKey = crypto.createPrivateKey({
    key: Buffer.concat([prefix, Buffer.from(request.seed, 'hex')]), format: 'der', type: 'pkcs8' });
  const publicKey = crypto.createPublicKey(privateKey);
  const raw = publicKey.export({ format: 'der', type: 'spki' }).subarray(-32);
  const verified = crypto.verify(null, Buffer.from(request.message, 'hex'), publicKey,
    Buffer.from(request.signature, 'hex'));
  process.stdout.write(JSON.stringify({ public: raw.toString('hex'), verified }));
});
