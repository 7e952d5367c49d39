// How stored file records look on the wire.

export function fileUrl(baseUrl, id) {
  return `${baseUrl}/api/account/profile/file?id=${id}`;
}

export function publicFile(entry, baseUrl) {
  return {
    id: entry.id,
    name: entry.name,
    original_name: entry.original_name,
    size: entry.size,
    mime: entry.mime,
    field: entry.field,
    scope: entry.scope,
    platform: entry.platform,
    category: entry.category,
    url: fileUrl(baseUrl, entry.id),
    created_at: entry.created_at,
  };
}

export function publicFiles(merchant, baseUrl) {
  return (merchant.files || []).map((f) => publicFile(f, baseUrl));
}

/** Last path segment of a client-side name, with control characters removed. */
export function cleanFileName(raw) {
  const name = String(raw || '')
    .split(/[\\/]/)
    .pop()
    .replace(/[\u0000-\u001f\u007f]/g, '')
    .trim();
  return name.slice(0, 255) || 'upload.bin';
}
