// The agent's side of the "AGENT1:" envelope, written independently with node:crypto.
//   node envelope.mjs encrypt   stdin: JSON list of Base64 plaintexts  -> stdout: JSON list of envelopes
//   node envelope.mjs decrypt   stdin: JSON list of envelopes          -> stdout: JSON list of Base64 plaintexts
// Plaintexts travel as Base64 so that both sides compare exact bytes. The key comes as 64 hex
// digits in ENVELOPE_KEY_HEX, or as a pass phrase in ENVELOPE_PASSPHRASE (key = SHA-256 of it).
import { createCipheriv, createDecipheriv, createHash, randomBytes } from 'node:crypto';

function key() {
  if (process.env.ENVELOPE_PASSPHRASE !== undefined)
    return createHash('sha256').update(process.env.ENVELOPE_PASSPHRASE, 'utf8').digest();
  return Buffer.from(process.env.ENVELOPE_KEY_HEX, 'hex');
}

function encrypt(plain) {
  const nonce = randomBytes(12);
  const cipher = createCipheriv('aes-256-gcm', key(), nonce);
  const body = Buffer.concat([nonce, cipher.update(plain), cipher.final(), cipher.getAuthTag()]);
  return 'AGENT1:' + body.toString('base64');
}

function decrypt(envelope) {
  const text = envelope.trim();
  if (!text.startsWith('AGENT1:')) throw new Error('not an envelope');
  const body = Buffer.from(text.slice(7), 'base64');
  const decipher = createDecipheriv('aes-256-gcm', key(), body.subarray(0, 12));
  decipher.setAuthTag(body.subarray(body.length - 16));
  const plain = Buffer.concat([decipher.update(body.subarray(12, body.length - 16)), decipher.final()]);
  // Strict, and a leading byte-order mark is content.
  new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(plain);
  return plain;
}

const chunks = [];
for await (const chunk of process.stdin) chunks.push(chunk);
const items = JSON.parse(Buffer.concat(chunks).toString('utf8'));
let out;
if (process.argv[2] === 'encrypt') out = items.map((b64) => encrypt(Buffer.from(b64, 'base64')));
else if (process.argv[2] === 'decrypt') out = items.map((envelope) => decrypt(envelope).toString('base64'));
else {
  console.error('usage: envelope.mjs encrypt|decrypt');
  process.exit(2);
}
process.stdout.write(JSON.stringify(out));
