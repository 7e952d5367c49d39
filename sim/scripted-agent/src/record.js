import fs from 'node:fs';

// Every request the app made, in arrival order. Written to the file at once
// (synchronously) so nothing is lost when a test kills the process.
export function createRecorder(file) {
  let items = [];
  return {
    add(entry) {
      const item = { time: new Date().toISOString(), ...entry };
      items.push(item);
      if (file) fs.appendFileSync(file, `${JSON.stringify(item)}\n`);
      return item;
    },
    list: () => items,
    clear() {
      const n = items.length;
      items = [];
      return n;
    },
  };
}

// The body as the app sent it: the JSON value when it parses, else the text.
export function describeBody(text) {
  if (!text) return { body: null };
  try {
    return { body: JSON.parse(text) };
  } catch {
    return { body: null, bodyText: text };
  }
}
