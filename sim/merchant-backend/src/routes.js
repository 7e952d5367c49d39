import { login } from './routes/login.js';
import { getProfile, saveProfile } from './routes/profile.js';
import { deleteFile, downloadFile, uploadFile } from './routes/files.js';
import { queryRecognition, startRecognition } from './routes/ocr.js';
import { accountDetail, accountStatus, sessionStatus } from './routes/openacct.js';
import { addFaults, clearFaults, listFaults, patchOpenacct, setSaveMode } from './routes/control.js';
import { boundaryOf } from './multipart.js';

const OPENACCT = '/api/management/merchant/lianlian/lianlian';
const SEGMENT = '([^/]+)';

function route(method, pattern, names, handler, { auth = false, control = false } = {}) {
  return { method, regex: new RegExp(`^${pattern}$`), names, handler, auth, control };
}

// "delete" is also a legal material key: a multipart body there is an upload.
async function filesPost(ctx, req, res, params, url) {
  if (params.field === 'delete' && !boundaryOf(req.headers['content-type'])) {
    return deleteFile(ctx, req, res, params, url);
  }
  return uploadFile(ctx, req, res, params, url);
}

export const ROUTES = [
  route('POST', '/api/desktop/login', [], login),
  route('GET', '/api/account/profile', [], getProfile, { auth: true }),
  route('PUT', '/api/merchant-profile', [], saveProfile, { auth: true }),
  route('POST', `/api/account/profile/files/${SEGMENT}`, ['field'], filesPost, { auth: true }),
  route('GET', '/api/account/profile/file', [], downloadFile, { auth: true }),
  route('HEAD', '/api/account/profile/file', [], downloadFile, { auth: true }),
  route('POST', '/api/desktop/ocr/documents', [], startRecognition, { auth: true }),
  route('GET', `/api/desktop/ocr/documents/${SEGMENT}`, ['requestId'], queryRecognition, { auth: true }),
  route('GET', `/devices/${SEGMENT}${OPENACCT}/sessionstatus`, ['deviceId'], sessionStatus),
  route('GET', `/devices/${SEGMENT}${OPENACCT}/openacctstatus`, ['deviceId'], accountStatus),
  route('GET', `/devices/${SEGMENT}${OPENACCT}/openacctdetail`, ['deviceId'], accountDetail),
  route('GET', '/__sim/faults', [], listFaults, { control: true }),
  route('POST', '/__sim/faults', [], addFaults, { control: true }),
  route('DELETE', '/__sim/faults', [], clearFaults, { control: true }),
  route('PATCH', `/__sim/merchants/${SEGMENT}/openacct`, ['username'], patchOpenacct, { control: true }),
  route('PUT', '/__sim/save-mode', [], setSaveMode, { control: true }),
];

/** { route, params } for the path, or { allowed } listing the methods the path takes. */
export function matchRoute(routes, method, pathname) {
  const allowed = [];
  for (const r of routes) {
    const m = r.regex.exec(pathname);
    if (!m) continue;
    if (r.method !== method) {
      allowed.push(r.method);
      continue;
    }
    const params = {};
    r.names.forEach((name, i) => {
      params[name] = decodeURIComponent(m[i + 1]);
    });
    return { route: r, params };
  }
  return { allowed };
}
