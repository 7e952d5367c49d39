import { readFormFields } from '../form-fields.js';
import { HttpError, ok, sendJson } from '../http-util.js';

const DOCUMENT_TYPES = new Set(['business_license', 'id_card_front']);
const REQUEST_ID = /^[A-Za-z0-9._:-]{1,128}$/;
const MAX_JOBS = 200;

// A job stays "processing" for its first `pendingPolls` queries, then ends.
function jobAnswer(job, pendingPolls) {
  const { request_id: requestId } = job;
  if (job.queries <= pendingPolls) {
    return { status: 'processing', body: { request_id: requestId, status: 'processing' } };
  }
  if (job.outcome.failed) {
    return { status: 'failed', message: job.outcome.failed, body: { request_id: requestId, status: 'failed' } };
  }
  return { status: 'succeeded', body: { request_id: requestId, status: 'succeeded', fields: job.outcome.fields } };
}

function trimJobs(merchant) {
  const ids = Object.keys(merchant.ocr_jobs);
  for (const id of ids.slice(0, Math.max(0, ids.length - MAX_JOBS))) delete merchant.ocr_jobs[id];
}

// POST /api/desktop/ocr/documents: accepts the job (202); a repeat with the same
// request_id reports the job instead of starting another one.
export async function startRecognition(ctx, req, res) {
  const form = await readFormFields(req);
  const documentType = (form.document_type || '').trim();
  const requestId = (form.request_id || '').trim();
  const fileIdText = (form.file_id || '').trim();
  if (!DOCUMENT_TYPES.has(documentType)) throw new HttpError(400, '不支持的证件类型');
  if (!REQUEST_ID.test(requestId)) throw new HttpError(400, '缺少或无效的 request_id');
  if (!/^\d{1,15}$/.test(fileIdText)) throw new HttpError(400, '缺少或无效的 file_id');

  const { merchant, store } = ctx;
  const fileId = Number(fileIdText);
  merchant.ocr_jobs ||= {};
  let job = Object.hasOwn(merchant.ocr_jobs, requestId) ? merchant.ocr_jobs[requestId] : null;
  if (job && (job.document_type !== documentType || job.file_id !== fileId)) {
    throw new HttpError(409, 'request_id 已用于其他识别请求');
  }
  if (!job) {
    const file = merchant.files.find((f) => f.id === fileId);
    if (!file) throw new HttpError(404, '文件不存在');
    job = {
      request_id: requestId,
      document_type: documentType,
      file_id: fileId,
      queries: 0,
      created_at: new Date().toISOString(),
      outcome: await ctx.ocrFixtures.outcomeFor(file.name, documentType),
    };
    merchant.ocr_jobs[requestId] = job;
    trimJobs(merchant);
    await store.persist();
  }

  const answer = jobAnswer(job, ctx.options.ocrPendingPolls);
  if (answer.status === 'processing') {
    const text = '识别结果确认中，请稍后查询';
    sendJson(res, 202, { code: 202, msg: text, message: text, data: answer.body });
  } else if (answer.status === 'failed') {
    throw new HttpError(422, answer.message);
  } else {
    ok(res, answer.body, '识别成功');
  }
}

// GET /api/desktop/ocr/documents/{request_id}
export async function queryRecognition(ctx, req, res, { requestId }) {
  const { merchant, store } = ctx;
  const job = merchant.ocr_jobs && Object.hasOwn(merchant.ocr_jobs, requestId) ? merchant.ocr_jobs[requestId] : null;
  if (!job) throw new HttpError(404, '识别请求不存在');
  job.queries += 1;
  await store.persist();
  const answer = jobAnswer(job, ctx.options.ocrPendingPolls);
  const msg = answer.status === 'failed' ? answer.message : answer.status === 'succeeded' ? '识别成功' : '识别中';
  sendJson(res, 200, { code: 0, status: answer.status, msg, message: msg, data: answer.body });
}
