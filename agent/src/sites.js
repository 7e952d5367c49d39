import fs from 'node:fs';
import path from 'node:path';
import { AGENT_ROOT } from './config.js';

// Site addresses live in config/sites.json; AGENT_SITES_FILE points at a
// file whose entries replace them (tests and the demo use local stand-ins).
export function loadSites(cfg) {
  const base = JSON.parse(fs.readFileSync(path.join(AGENT_ROOT, 'config', 'sites.json'), 'utf8'));
  if (!cfg.sitesFile) return base;
  const extra = JSON.parse(fs.readFileSync(cfg.sitesFile, 'utf8'));
  const merged = { ...base };
  for (const [k, v] of Object.entries(extra)) {
    merged[k] = v && typeof v === 'object' && !Array.isArray(v) ? { ...base[k], ...v } : v;
  }
  return merged;
}

// A URL the app passes in an option wins, unless the site file says to keep
// its own addresses (the demo points real URLs at the stand-ins this way).
export function siteUrl(sites, site, key, optionValue) {
  const configured = sites[site]?.[key] || '';
  if (optionValue && !sites.preferSiteConfig) return optionValue;
  return configured || optionValue || '';
}
