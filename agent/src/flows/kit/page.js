// Page helpers that find things the way a person does: by visible labels,
// button texts and headings, in Chinese or English, never by CSS paths.

const asList = (v) => (Array.isArray(v) ? v : [v]);

async function firstVisible(locator) {
  const n = await locator.count();
  for (let i = 0; i < n; i += 1) {
    const item = locator.nth(i);
    if (await item.isVisible().catch(() => false)) return item;
  }
  return null;
}

export async function findField(page, labels) {
  for (const label of asList(labels)) {
    // exact first: "邮箱" must not land in "邮箱验证码"
    const exact = await firstVisible(page.getByLabel(label, { exact: true }));
    if (exact) return exact;
  }
  for (const label of asList(labels)) {
    const byLabel = await firstVisible(page.getByLabel(label, { exact: false }));
    if (byLabel) return byLabel;
    const byPlaceholder = await firstVisible(page.getByPlaceholder(label, { exact: false }));
    if (byPlaceholder) return byPlaceholder;
  }
  return null;
}

// A trace records every fill() with the text it typed. Passwords go in
// through the DevTools protocol instead, which the trace does not record,
// and are checked by length only, since a read-back value would be recorded.
async function typeSecret(page, field, value) {
  await field.fill('');
  await field.focus();
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('Input.insertText', { text: value });
  } finally {
    await cdp.detach().catch(() => {});
  }
  if ((await field.evaluate((el) => el.value.length)) !== value.length) throw new Error('密码未能填入输入框');
}

// Fills a field when both the field and a value exist; reports what it did.
export async function fillField(page, labels, value) {
  if (!value) return false;
  const field = await findField(page, labels);
  if (!field) return false;
  if ((await field.getAttribute('type'))?.toLowerCase() === 'password') await typeSecret(page, field, String(value));
  else await field.fill(String(value));
  return true;
}

export async function fieldIsEmpty(page, labels) {
  const field = await findField(page, labels);
  if (!field) return false;
  return !(await field.inputValue().catch(() => ''));
}

export async function findAction(page, names) {
  for (const name of asList(names)) {
    for (const role of ['button', 'link']) {
      const hit = await firstVisible(page.getByRole(role, { name, exact: false }));
      if (hit) return hit;
    }
  }
  return null;
}

export async function clickAction(page, names) {
  const action = await findAction(page, names);
  if (!action) return false;
  await Promise.all([
    page.waitForLoadState('domcontentloaded').catch(() => {}),
    action.click(),
  ]);
  await page.waitForLoadState('domcontentloaded').catch(() => {});
  return true;
}

export async function checkOption(page, labels) {
  for (const label of asList(labels)) {
    const radio = await firstVisible(page.getByLabel(label, { exact: false }));
    if (radio) {
      await radio.check();
      return true;
    }
  }
  return false;
}

export async function uploadFile(page, labels, filePath) {
  for (const label of asList(labels)) {
    const input = page.getByLabel(label, { exact: false });
    if (await input.count()) {
      await input.first().setInputFiles(filePath);
      return true;
    }
  }
  return false;
}

// Headings plus the title: enough to tell pages apart without relying on
// markup details.
export async function pageHeadline(page) {
  try {
    const heads = await page.locator('h1, h2, [role=heading]').allInnerTexts();
    return `${await page.title()}\n${heads.join('\n')}`;
  } catch {
    return '';
  }
}

export async function visibleAlert(page) {
  try {
    const alerts = await page.getByRole('alert').allInnerTexts();
    return alerts.map((t) => t.trim()).filter(Boolean).join('；');
  } catch {
    return '';
  }
}

const CHALLENGE = /安全验证|人机验证|滑块|拼图|captcha|security (check|verification)|verify you are human/i;

// Recognises the current page against a table of { name, match } entries;
// challenge pages come first because they can interrupt any stage.
export async function detectPage(page, table) {
  const head = await pageHeadline(page);
  if (CHALLENGE.test(head)) return 'challenge';
  const url = page.url();
  for (const entry of table) {
    if (entry.match.test(head) || (entry.url && entry.url.test(url))) return entry.name;
  }
  return 'unknown';
}
