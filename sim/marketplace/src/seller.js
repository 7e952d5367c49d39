import { checkbox, field, fileField, form, link, page, radio } from './html.js';
import { TEXTS } from './texts.js';

// One marketplace seller site under /{key}: entry, sign-in, sign-up with an
// e-mail code, a challenge gate, onboarding stages, payout and authorisation.
export function sellerSite(key, { lang, warehouse, opts, state }) {
  const T = TEXTS[lang];
  const base = `/${key}`;
  const accounts = state.accounts[key];
  const stages = ['company', ...(opts.policyGate?.[key] ? ['notice'] : []), 'documents', ...(warehouse ? ['store'] : []), 'review'];

  const progress = (s) => (s.sites[key] ??= { done: {}, data: {} });
  const nextStage = (s) => stages.find((st) => !progress(s).done[st]) || 'review';
  const stageUrl = (st) => (st === 'notice' ? `${base}/notice` : `${base}/onboarding/${st}`);
  const safeNext = (n) => (typeof n === 'string' && n.startsWith('/') && !n.startsWith('//') ? n : `${base}/onboarding`);

  const loginPage = (next, alert) => page(T.login, form(`${base}/login`,
    `<input type="hidden" name="next" value="${next}">${field(T.email, 'email', 'email')}${field(T.password, 'password', 'password')}`,
    T.loginBtn) + link(`${base}/signup`, T.signupBtn), { alert });
  const signupPage = (alert) => page(T.signup, `<p>${T.codeSent}</p>` + form(`${base}/signup`,
    field(T.email, 'email', 'email') + field(T.phone, 'phone', 'tel') + field(T.password, 'password', 'password') + field(T.code, 'code'),
    T.signupBtn), { alert });
  const verifyPage = (alert) => page(T.verify, form(`${base}/verify`, checkbox(T.human, 'human'), T.verifyBtn), { alert });

  const signIn = (s, res, next) => {
    if (opts.captcha?.[key]) {
      s.pending[key] = next;
      return res.redirect(`${base}/verify`);
    }
    s.logins.add(key);
    return res.redirect(next);
  };

  const needLogin = (s, req, res) => {
    if (s.logins.has(key)) return false;
    res.html(loginPage(req.url));
    return true;
  };

  const pages = {
    company: (alert, d = {}) => page(T.company, form(`${base}/onboarding/company`,
      field(T.companyName, 'companyName', 'text', d.companyName) + field(T.creditCode, 'creditCode', 'text', d.creditCode) +
      field(T.legalName, 'legalName', 'text', d.legalName) + field(T.address, 'address', 'text', d.address) +
      field(T.contactPhone, 'contactPhone', 'tel', d.contactPhone), T.next), { alert }),
    notice: (alert) => page(T.notice, form(`${base}/notice`, checkbox(T.noticeAgree, 'agree'), T.noticeBtn), { alert }),
    documents: (alert) => page(T.documents, form(`${base}/onboarding/documents`,
      fileField(T.license, 'license') + fileField(T.idFront, 'idFront') + fileField(T.idBack, 'idBack'), T.submit, { multipart: true }), { alert }),
    store: (alert) => page(T.store, form(`${base}/onboarding/store`,
      radio(T.unified, 'warehouse', 'unified') + radio(T.local, 'warehouse', 'local'), T.next), { alert }),
    review: () => page(T.review, '<p>OK</p>'),
  };

  const submit = {
    company: (f) => {
      if (['companyName', 'creditCode', 'legalName', 'address', 'contactPhone'].some((k) => !String(f.fields[k] || '').trim())) return T.missing;
      if (String(f.fields.creditCode).trim().length !== 18) return T.badCredit;
      return null;
    },
    notice: (f) => (f.fields.agree ? null : T.missing),
    documents: (f) => (['license', 'idFront', 'idBack'].every((k) => f.files[k]?.size > 0) ? null : T.missingFiles),
    store: (f) => (['unified', 'local'].includes(f.fields.warehouse) ? null : T.pickWarehouse),
  };

  return {
    [`GET ${base}/register`]: (s, req, res) => (s.logins.has(key) ? res.redirect(`${base}/onboarding`)
      : res.html(page(T.entry, link(`${base}/login`, T.loginBtn) + link(`${base}/signup`, T.signupBtn)))),
    [`GET ${base}/login`]: (s, req, res) => res.html(loginPage(safeNext(req.query.get('next')))),
    [`POST ${base}/login`]: (s, req, res, f) => {
      if (accounts[f.fields.email] === undefined || accounts[f.fields.email] !== f.fields.password) return res.html(loginPage(safeNext(f.fields.next), T.badLogin));
      return signIn(s, res, safeNext(f.fields.next));
    },
    [`GET ${base}/signup`]: (s, req, res) => res.html(signupPage()),
    [`POST ${base}/signup`]: (s, req, res, f) => {
      if (!f.fields.email || !f.fields.password || !f.fields.phone) return res.html(signupPage(T.missing));
      if (f.fields.code !== opts.signupCode) return res.html(signupPage(T.badCode));
      accounts[f.fields.email] = f.fields.password;
      return signIn(s, res, `${base}/onboarding`);
    },
    [`GET ${base}/verify`]: (s, req, res) => res.html(verifyPage()),
    [`POST ${base}/verify`]: (s, req, res, f) => {
      if (!f.fields.human) return res.html(verifyPage(T.notHuman));
      s.logins.add(key);
      return res.redirect(s.pending[key] || `${base}/onboarding`);
    },
    [`GET ${base}/onboarding`]: (s, req, res) => needLogin(s, req, res) || res.redirect(stageUrl(nextStage(s))),
    ...Object.fromEntries(stages.flatMap((st) => [
      [`GET ${stageUrl(st)}`, (s, req, res) => needLogin(s, req, res) || (nextStage(s) === st ? res.html(pages[st]()) : res.redirect(stageUrl(nextStage(s))))],
      ...(submit[st] ? [[`POST ${stageUrl(st)}`, (s, req, res, f) => {
        if (needLogin(s, req, res)) return;
        const err = submit[st](f);
        if (err) return res.html(pages[st](err, f.fields));
        progress(s).done[st] = true;
        progress(s).data[st] = { ...f.fields, files: f.files };
        return res.redirect(stageUrl(nextStage(s)));
      }]] : []),
    ])),
    [`GET ${base}/payout`]: (s, req, res) => needLogin(s, req, res) || res.html(page(T.payout,
      progress(s).payoutBound ? '<p>OK</p>' : link(`/lianlian/authorize?return=${encodeURIComponent(`${base}/payout/bound`)}`, T.bindLink),
      { sub: progress(s).payoutBound ? T.payoutBound : T.payout })),
    [`GET ${base}/payout/bound`]: (s, req, res) => {
      if (s.lianlian.authorized) progress(s).payoutBound = true;
      return res.redirect(`${base}/payout`);
    },
    [`GET ${base}/authorize`]: (s, req, res) => needLogin(s, req, res) || res.html(page('授权店铺', form(`${base}/authorize`, '', '确认授权'))),
    [`POST ${base}/authorize`]: (s, req, res) => {
      if (needLogin(s, req, res)) return;
      progress(s).authorized = true;
      return res.html(page('授权成功', '<p>OK</p>'));
    },
  };
}
