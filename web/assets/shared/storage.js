// The page's local storage, or null where there is none or it may not be used (a sandboxed
// page, storage switched off).
export function storage() {
  try {
    return globalThis.localStorage || null;
  } catch {
    return null;
  }
}
