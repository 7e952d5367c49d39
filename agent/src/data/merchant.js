// Flattens the hand-over documents and the session options into the values
// the flows type into forms. Options win: the app builds them from the newest
// profile, while the files may be a load older.

function isObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function text(v) {
  if (v === null || v === undefined) return '';
  if (typeof v === 'string') return v.trim();
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  return '';
}

function first(obj, keys) {
  if (!isObject(obj)) return '';
  for (const k of keys) {
    const t = text(obj[k]);
    if (t) return t;
  }
  return '';
}

export function profileData(profileDoc) {
  const detail = isObject(profileDoc?.detail) ? profileDoc.detail : {};
  const data = isObject(detail.data) ? { ...detail.data } : {};
  if (isObject(data.profile)) Object.assign(data, data.profile);
  return data;
}

export function merchantFacts(profileDoc, contactDoc, options = {}) {
  const data = profileData(profileDoc);
  const company = isObject(data.company) ? data.company : {};
  const legal = isObject(data.legal_person) ? data.legal_person : {};
  const shop = isObject(data.shop) ? data.shop : {};
  const contact = isObject(contactDoc) ? contactDoc : {};
  const opt = (k) => text(options[k]);
  const pick = (...vals) => vals.find((v) => v) || '';

  const facts = {
    companyName: pick(opt('companyName'), first(company, ['companyName', 'company_name'])),
    creditCode: pick(opt('companyCreditCode'), first(company, ['creditCode', 'credit_code'])),
    companyType: pick(opt('companyType'), first(company, ['companyType', 'company_type', 'enterpriseType', 'enterprise_type'])),
    registeredAddress: pick(opt('registeredAddress'), first(company, ['registeredAddress', 'registered_address'])),
    legalName: pick(opt('legalPersonName'), opt('contactName'), first(legal, ['name'])),
    legalIdCard: pick(opt('legalIdCard'), first(legal, ['idCard', 'id_card'])),
    phone: pick(opt('registrationPhone'), opt('contactPhone'), opt('legalPhone'), first(legal, ['phone']), text(contact.phone)),
    email: pick(opt('registrationEmail'), opt('companyEmail'), opt('legalEmail'), first(legal, ['email']), text(contact.email)),
    password: opt('registrationPassword'),
    shopName: pick(opt('bindShopName'), first(shop, ['shopName', 'shop_name'])),
    shopId: opt('bindShopId'),
    bindPlatform: opt('bindPlatform'),
    returnCity: text(contact.returnCity),
    returnAddress: text(contact.returnAddress),
    contactPosition: opt('contactPosition'),
  };
  facts.files = Array.isArray(data.files) ? data.files.filter(isObject) : [];
  return facts;
}
