import { extname } from 'node:path';

const BY_EXTENSION = {
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.png': 'image/png',
  '.bmp': 'image/bmp',
  '.gif': 'image/gif',
  '.webp': 'image/webp',
  '.pdf': 'application/pdf',
  '.mp4': 'video/mp4',
  '.mov': 'video/quicktime',
  '.webm': 'video/webm',
};

const MEDIA_TYPE = /^[a-z0-9][a-z0-9!#$&^_.+-]*\/[a-z0-9][a-z0-9!#$&^_.+-]*$/;

/** The part's own media type when it is a specific one, else the extension's. */
export function mimeFor(fileName, declared) {
  const base = (declared || '').split(';')[0].trim().toLowerCase();
  if (base && base !== 'application/octet-stream' && MEDIA_TYPE.test(base)) return base;
  return BY_EXTENSION[extname(fileName || '').toLowerCase()] || 'application/octet-stream';
}
