import { boundaryOf, MultipartError, readMultipart } from './multipart.js';
import { HttpError } from './http-util.js';

const MAX_FIELD_BYTES = 4 * 1024;
const MAX_BODY_BYTES = 64 * 1024;

/** Text fields of a small multipart or url-encoded form; file parts are ignored. */
export async function readFormFields(req) {
  const type = req.headers['content-type'] || '';
  const boundary = boundaryOf(type);
  const fields = {};
  if (boundary) {
    try {
      await readMultipart(
        req,
        boundary,
        (part) => {
          if (!part.name || part.filename !== null) return { write() {}, end() {} };
          const chunks = [];
          let size = 0;
          return {
            write(buf) {
              size += buf.length;
              if (size > MAX_FIELD_BYTES) throw new MultipartError(`字段 ${part.name} 过长`);
              chunks.push(Buffer.from(buf));
            },
            end() {
              fields[part.name] = Buffer.concat(chunks).toString('utf8');
            },
          };
        },
        { maxBytes: MAX_BODY_BYTES },
      );
    } catch (err) {
      if (err instanceof MultipartError) throw new HttpError(err.status, err.message);
      throw err;
    }
    return fields;
  }
  if (type.split(';')[0].trim().toLowerCase() === 'application/x-www-form-urlencoded') {
    let text = '';
    for await (const chunk of req) {
      text += chunk.toString('latin1');
      if (text.length > MAX_BODY_BYTES) throw new HttpError(413, '请求体过大');
    }
    for (const [k, v] of new URLSearchParams(Buffer.from(text, 'latin1').toString('utf8'))) fields[k] = v;
    return fields;
  }
  throw new HttpError(415, '请使用 multipart/form-data 提交');
}
