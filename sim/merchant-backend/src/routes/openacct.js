import { HttpError, ok } from '../http-util.js';

// The open-account calls carry no token: the device address in the path names
// the merchant, as each device is that merchant's own server.

function openacctOf(ctx, deviceId) {
  const merchant = ctx.store.merchantByDevice(deviceId);
  if (!merchant) throw new HttpError(404, '设备不存在');
  return merchant.openacct || {};
}

// GET {device}/…/sessionstatus?user_id=
export async function sessionStatus(ctx, req, res, { deviceId }, url) {
  const userId = (url.searchParams.get('user_id') || '').trim();
  if (!userId) throw new HttpError(400, '缺少 user_id');
  const acct = openacctOf(ctx, deviceId);
  if (acct.user_id !== userId) {
    // no session yet for this user: not an error, just nothing to continue
    ok(res, { user_id: userId, txn_seqno: '', status: 'NOT_STARTED' });
    return;
  }
  ok(res, { user_id: userId, txn_seqno: acct.txn_seqno || '', status: acct.session_status || 'NOT_STARTED' });
}

// GET {device}/…/openacctstatus
export async function accountStatus(ctx, req, res, { deviceId }) {
  const acct = openacctOf(ctx, deviceId);
  ok(res, { user_id: acct.user_id || '', account_status: acct.account_status || 'UNOPENED' });
}

// GET {device}/…/openacctdetail
export async function accountDetail(ctx, req, res, { deviceId }) {
  const acct = openacctOf(ctx, deviceId);
  ok(res, {
    ...(acct.detail || {}),
    user_id: acct.user_id || '',
    txn_seqno: acct.txn_seqno || '',
    account_status: acct.account_status || 'UNOPENED',
  });
}
