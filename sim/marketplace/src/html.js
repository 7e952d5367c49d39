const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
export const esc = (s) => String(s ?? '').replace(/[&<>"']/g, (c) => ESC[c]);

export function page(title, body, { alert, sub } = {}) {
  return `<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>${esc(title)}</title>
<style>body{font-family:sans-serif;max-width:640px;margin:40px auto}label{display:block;margin:8px 0}
input[type=text],input[type=email],input[type=password],input[type=tel]{width:100%}[role=alert]{color:#c00}</style></head>
<body><h1>${esc(sub || title)}</h1>${alert ? `<p role="alert">${esc(alert)}</p>` : ''}${body}</body></html>`;
}

export const field = (label, name, type = 'text', value = '') =>
  `<label>${esc(label)} <input type="${type}" name="${name}" value="${esc(value)}"></label>`;

export const fileField = (label, name) => `<label>${esc(label)} <input type="file" name="${name}"></label>`;

export const radio = (label, name, value) => `<label><input type="radio" name="${name}" value="${value}"> ${esc(label)}</label>`;

export const checkbox = (label, name) => `<label><input type="checkbox" name="${name}"> ${esc(label)}</label>`;

export function form(action, inner, button, { multipart = false } = {}) {
  return `<form method="post" action="${esc(action)}"${multipart ? ' enctype="multipart/form-data"' : ''}>${inner}<button type="submit">${esc(button)}</button></form>`;
}

export const link = (href, text) => `<p><a href="${esc(href)}">${esc(text)}</a></p>`;
