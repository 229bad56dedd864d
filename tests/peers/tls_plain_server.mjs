// A Node HTTPS server on 127.0.0.1 for one request, on Node's own OpenSSL
// (which does not know the hybrid group). Arguments: certificate and key
// files. Prints its port, answers "plain", and exits; after 20 s it exits
// anyway. Its groups are named, X25519 first: left to Node's default, the
// group it asks for after the retry changed between Node releases.
import { readFileSync } from 'node:fs';
import https from 'node:https';

const [certificate, key] = process.argv.slice(2);
const server = https.createServer({ cert: readFileSync(certificate), key: readFileSync(key), ecdhCurve: 'X25519:P-256:P-384' }, (request, response) => {
  response.setHeader('connection', 'close');
  response.end('plain');
  server.close();
});
server.listen(0, '127.0.0.1', () => console.log(String(server.address().port)));
setTimeout(() => process.exit(1), 20000).unref();
