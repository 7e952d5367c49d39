import { isPlainObject } from './http-util.js';

// Keys that would reach an object's prototype instead of its own members.
const UNSAFE_KEYS = new Set(['__proto__', 'constructor', 'prototype']);

/**
 * JSON merge patch: objects merge member by member, null removes a member,
 * anything else (texts, numbers, lists) replaces. Neither input is modified.
 */
export function mergePatch(target, patch) {
  if (!isPlainObject(patch)) return structuredClone(patch);
  const result = isPlainObject(target) ? { ...target } : {};
  for (const [key, value] of Object.entries(patch)) {
    if (UNSAFE_KEYS.has(key)) continue;
    if (value === null) delete result[key];
    else result[key] = mergePatch(result[key], value);
  }
  return result;
}
