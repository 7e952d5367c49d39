import { readFile } from 'node:fs/promises';
import { join, parse } from 'node:path';

/**
 * Canned recognition results. A result is picked by the uploaded file's name:
 * "<name without extension>.json" in the fixture folder when it exists and
 * covers the document type, else "default.json". Each fixture maps a document
 * type to {"fields": {...}} or {"status": "failed", "message": "..."}.
 */
export class OcrFixtures {
  constructor(dir) {
    this.dir = dir;
  }

  async _load(stem) {
    try {
      return JSON.parse(await readFile(join(this.dir, `${stem}.json`), 'utf8'));
    } catch (err) {
      if (err.code === 'ENOENT') return null;
      throw err;
    }
  }

  async outcomeFor(fileName, documentType) {
    const stem = parse(String(fileName || '')).name.toLowerCase();
    // only plain names, so an uploaded file name can never walk out of the folder
    const own = /^[a-z0-9_-]{1,64}$/.test(stem) && stem !== 'default' ? await this._load(stem) : null;
    const entry = own?.[documentType] ?? (await this._load('default'))?.[documentType];
    if (entry?.status === 'failed') {
      return { failed: String(entry.message || '证件识别失败，请重试或手工填写') };
    }
    if (entry?.fields && typeof entry.fields === 'object' && Object.keys(entry.fields).length > 0) {
      return { fields: entry.fields };
    }
    return { failed: '未识别到有效证件信息，请上传更清晰的图片' };
  }
}
