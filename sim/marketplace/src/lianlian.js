import { field, fileField, form, link, page } from './html.js';

// The payout provider: sign-in, sign-up with an SMS code, account home,
// company verification, shop binding and the authorisation page that
// marketplace payout settings send the user to.
export function lianlianSite({ opts, state }) {
  const accounts = state.accounts.lianlian;
  const safe = (n, d = '/lianlian/account') => (typeof n === 'string' && n.startsWith('/') && !n.startsWith('//') ? n : d);

  const signinPage = (next, alert) => page('登录连连国际', form('/lianlian/signin',
    `<input type="hidden" name="next" value="${next}">${field('手机号', 'phone', 'tel')}${field('登录密码', 'password', 'password')}`, '登录')
    + link('/lianlian/signup', '注册'), { alert });
  const signupPage = (alert) => page('注册连连国际账户', form('/lianlian/signup',
    field('手机号', 'phone', 'tel') + field('短信验证码', 'code') + field('登录密码', 'password', 'password'), '注册'), { alert });
  const kycPage = (alert) => page('企业实名认证', form('/lianlian/kyc',
    field('企业名称', 'companyName') + field('统一社会信用代码', 'creditCode') + field('法定代表人姓名', 'legalName')
    + field('法人身份证号', 'idCard') + field('注册地址', 'address')
    + fileField('营业执照', 'license') + fileField('身份证人像面', 'idFront') + fileField('身份证国徽面', 'idBack'),
    '提交认证', { multipart: true }), { alert });
  const bindPage = (alert) => page('绑定店铺收款', form('/lianlian/bind',
    field('店铺平台', 'platform') + field('店铺名称', 'shopName') + field('店铺ID', 'shopId'), '确认绑定'), { alert });

  const needLogin = (s, req, res) => {
    if (s.lianlian.loggedIn) return false;
    res.html(signinPage(req.url));
    return true;
  };

  return {
    'GET /lianlian/signin': (s, req, res) => (s.lianlian.loggedIn ? res.redirect('/lianlian/account') : res.html(signinPage(safe(req.query.get('next'))))),
    'POST /lianlian/signin': (s, req, res, f) => {
      if (!f.fields.phone || accounts[f.fields.phone] !== f.fields.password) return res.html(signinPage(safe(f.fields.next), '手机号或密码错误'));
      s.lianlian.loggedIn = true;
      return res.redirect(safe(f.fields.next));
    },
    'GET /lianlian/signup': (s, req, res) => res.html(signupPage()),
    'POST /lianlian/signup': (s, req, res, f) => {
      if (!f.fields.phone || !f.fields.password) return res.html(signupPage('请填写所有字段'));
      if (f.fields.code !== opts.signupCode) return res.html(signupPage('验证码错误'));
      accounts[f.fields.phone] = f.fields.password;
      s.lianlian.loggedIn = true;
      return res.redirect('/lianlian/account');
    },
    'GET /lianlian/account': (s, req, res) => needLogin(s, req, res)
      || res.html(page('账户首页', link('/lianlian/kyc', '企业认证') + link('/lianlian/bind', '店铺收款'))),
    'GET /lianlian/kyc': (s, req, res) => needLogin(s, req, res) || (s.lianlian.kyc ? res.redirect('/lianlian/kyc/done') : res.html(kycPage())),
    'POST /lianlian/kyc': (s, req, res, f) => {
      if (needLogin(s, req, res)) return;
      if (['companyName', 'creditCode', 'legalName', 'idCard', 'address'].some((k) => !String(f.fields[k] || '').trim())) return res.html(kycPage('请填写所有字段'));
      if (!['license', 'idFront', 'idBack'].every((k) => f.files[k]?.size > 0)) return res.html(kycPage('请上传全部证件'));
      s.lianlian.kyc = { ...f.fields, files: f.files };
      return res.redirect('/lianlian/kyc/done');
    },
    'GET /lianlian/kyc/done': (s, req, res) => needLogin(s, req, res) || res.html(page('认证资料已提交，等待审核', '<p>OK</p>')),
    'GET /lianlian/bind': (s, req, res) => needLogin(s, req, res) || res.html(bindPage()),
    'POST /lianlian/bind': (s, req, res, f) => {
      if (needLogin(s, req, res)) return;
      if (['platform', 'shopName', 'shopId'].some((k) => !String(f.fields[k] || '').trim())) return res.html(bindPage('请填写所有字段'));
      s.lianlian.binding = { ...f.fields };
      return res.html(page('绑定成功', '<p>OK</p>'));
    },
    'GET /lianlian/authorize': (s, req, res) => needLogin(s, req, res) || res.html(page('授权绑定收款账户',
      form(`/lianlian/authorize?return=${encodeURIComponent(safe(req.query.get('return'), '/'))}`, '', '同意并绑定'))),
    'POST /lianlian/authorize': (s, req, res) => {
      if (needLogin(s, req, res)) return;
      s.lianlian.authorized = true;
      return res.redirect(safe(req.query.get('return'), '/'));
    },
  };
}
