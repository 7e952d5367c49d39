import { HttpError, isPlainObject, ok, readJson } from '../http-util.js';
import { mergePatch } from '../merge.js';

// Test-only endpoints, mounted only when the server runs with --control.

export async function listFaults(ctx, req, res) {
  ok(res, { rules: ctx.faults.rules });
}

export async function addFaults(ctx, req, res) {
  const body = await readJson(req);
  const raw = isPlainObject(body) && Array.isArray(body.rules) ? body.rules : body;
  let added;
  try {
    added = ctx.faults.add(raw);
  } catch (err) {
    throw new HttpError(400, err.message);
  }
  ok(res, { rules: added });
}

export async function clearFaults(ctx, req, res) {
  ctx.faults.clear();
  ok(res, { rules: [] });
}

// Sets the merchant's open-account state, as the payment side would after
// the agent has worked through the account opening.
export async function patchOpenacct(ctx, req, res, { username }) {
  const merchant = ctx.store.merchantByUsername(username);
  if (!merchant) throw new HttpError(404, '商户不存在');
  const body = await readJson(req);
  if (!isPlainObject(body)) throw new HttpError(400, '请求体必须是 JSON 对象');
  merchant.openacct = mergePatch(merchant.openacct || {}, body);
  await ctx.store.persist();
  ok(res, merchant.openacct);
}

// How PUT /api/merchant-profile treats the record: "merge" (a merge patch) or "replace".
export async function setSaveMode(ctx, req, res) {
  const body = await readJson(req);
  const mode = isPlainObject(body) ? body.mode : undefined;
  if (mode !== 'merge' && mode !== 'replace') throw new HttpError(400, 'mode 必须是 merge 或 replace');
  ctx.saveMode = mode;
  ok(res, { mode });
}
