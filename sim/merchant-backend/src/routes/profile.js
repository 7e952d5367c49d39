import { publicFiles } from '../file-entries.js';
import { HttpError, isPlainObject, ok, readJson } from '../http-util.js';
import { mergePatch } from '../merge.js';

// Members only the backend writes; a client copy of them is ignored.
const SERVER_OWNED = ['updated_at'];

function detail(ctx, merchant) {
  return {
    profile: merchant.profile,
    files: publicFiles(merchant, ctx.baseUrl),
    merchant_id: merchant.id,
    username: merchant.username,
  };
}

// GET /api/account/profile
export async function getProfile(ctx, req, res) {
  ok(res, detail(ctx, ctx.merchant));
}

// PUT /api/merchant-profile with {"profile": record}
export async function saveProfile(ctx, req, res) {
  const body = await readJson(req);
  if (!isPlainObject(body) || !isPlainObject(body.profile)) {
    throw new HttpError(400, '缺少 profile 对象');
  }
  const incoming = { ...body.profile };
  for (const key of SERVER_OWNED) delete incoming[key];

  const merchant = ctx.merchant;
  // Some backends keep the record as sent: whatever it leaves out is gone.
  merchant.profile = ctx.saveMode === 'replace' ? incoming : mergePatch(merchant.profile, incoming);
  merchant.profile.updated_at = new Date().toISOString();
  await ctx.store.persist();
  ok(res, detail(ctx, merchant), '保存成功');
}
