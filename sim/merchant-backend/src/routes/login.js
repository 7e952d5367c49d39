import { issueToken, verifyPassword } from '../auth.js';
import { HttpError, isPlainObject, readJson, sendJson } from '../http-util.js';

export function deviceCode(baseUrl, device) {
  return `${baseUrl}/devices/${encodeURIComponent(device.device_id)}`;
}

// POST /api/desktop/login — this call's envelope uses code 200 for success.
export async function login(ctx, req, res) {
  const body = await readJson(req);
  if (!isPlainObject(body)) throw new HttpError(400, '请求体必须是 JSON 对象');
  const username = typeof body.username === 'string' ? body.username.trim() : '';
  const password = typeof body.password === 'string' ? body.password : '';
  if (!username || !password) throw new HttpError(400, '请输入账号和密码');

  const merchant = ctx.store.merchantByUsername(username);
  const valid = await verifyPassword(password, merchant?.password);
  if (!merchant || !valid) throw new HttpError(401, '账号或密码错误');

  const { token, expiresIn } = issueToken(ctx.store.state, merchant.id);
  await ctx.store.persist();
  sendJson(res, 200, {
    code: 200,
    message: '登录成功',
    msg: '登录成功',
    data: {
      token,
      expires_in: expiresIn,
      merchant: { id: merchant.id, username: merchant.username, name: merchant.display_name },
      list: merchant.devices.map((d) => ({
        device_code: deviceCode(ctx.baseUrl, d),
        device_id: d.device_id,
        device_name: d.device_name,
        status: 'online',
      })),
    },
  });
}
