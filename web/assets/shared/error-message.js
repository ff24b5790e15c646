// The text of a thrown value, for a log line, a toast or a status line: an error's message, a
// thrown text itself, else the value's text form (its JSON form where the text form says nothing,
// as for a plain object); `fallback` when the value is empty or none of these gives a text.
export function errorMessage(err, fallback = '未知错误') {
  if (err === undefined || err === null || err === '') return fallback;
  if (typeof err === 'string') return err;
  if (err.message) return String(err.message);
  try {
    const text = String(err);
    if (text && text !== '[object Object]') return text;
  } catch {
    // fall through to the JSON form
  }
  try {
    const json = JSON.stringify(err);
    if (json) return json;
  } catch {
    // no text at all
  }
  return fallback;
}
