// The agent's side of the "AGENT1:" envelope, written independently with node:crypto.
//   node envelope.mjs encrypt   stdin: plaintext  -> stdout: envelope
//   node envelope.mjs decrypt   stdin: envelope   -> stdout: plaintext
// The key comes as 64 hex digits in ENVELOPE_KEY_HEX, or as a pass phrase in ENVELOPE_PASSPHRASE
// (key = SHA-256 of its UTF-8 bytes).
import { createCipheriv, createDecipheriv, createHash, randomBytes } from 'node:crypto';

function key() {
  if (process.env.ENVELOPE_PASSPHRASE !== undefined)
    return createHash('sha256').update(process.env.ENVELOPE_PASSPHRASE, 'utf8').digest();
  return Buffer.from(process.env.ENVELOPE_KEY_HEX, 'hex');
}

async function readStdin() {
  const chunks = [];
  for await (const chunk of process.stdin) chunks.push(chunk);
  return Buffer.concat(chunks);
}

const input = await readStdin();
if (process.argv[2] === 'encrypt') {
  const nonce = randomBytes(12);
  const cipher = createCipheriv('aes-256-gcm', key(), nonce);
  const body = Buffer.concat([nonce, cipher.update(input), cipher.final(), cipher.getAuthTag()]);
  process.stdout.write('AGENT1:' + body.toString('base64'));
} else if (process.argv[2] === 'decrypt') {
  const text = input.toString('utf8').trim();
  if (!text.startsWith('AGENT1:')) throw new Error('not an envelope');
  const body = Buffer.from(text.slice(7), 'base64');
  const decipher = createDecipheriv('aes-256-gcm', key(), body.subarray(0, 12));
  decipher.setAuthTag(body.subarray(body.length - 16));
  const plain = Buffer.concat([decipher.update(body.subarray(12, body.length - 16)), decipher.final()]);
  // Strict: invalid UTF-8 is an error here too.
  process.stdout.write(new TextDecoder('utf-8', { fatal: true }).decode(plain));
} else {
  console.error('usage: envelope.mjs encrypt|decrypt');
  process.exit(2);
}
