// The bridge to the native host: finds the shell's invoke function once and keeps it.
// Inside the shell two globals are injected before any page script runs: the internal bridge
// object window.__VT_BRIDGE__ and the public script interface window.__VT__ (with core.invoke).
// invoke(cmd, args) returns a promise that resolves with the command's JSON result or rejects with
// the command's error as a plain message string.

export const NOT_IN_SHELL = 'NOT_IN_SHELL: 当前不在桌面客户端环境中';

let cachedInvoke = null;
let shellState = 'untested'; // 'untested' | 'present' | 'absent'

function memberInvoke(obj) {
  if (!obj) return null;
  return typeof obj.invoke === 'function' ? obj.invoke.bind(obj) : null;
}

function lookupInvoke() {
  const internal = window.__VT_BRIDGE__;
  const pub = window.__VT__;
  return (
    memberInvoke(internal && internal.core) ||
    memberInvoke(internal) ||
    memberInvoke(pub && pub.core) ||
    memberInvoke(pub)
  );
}

export async function getInvoke() {
  if (cachedInvoke) return cachedInvoke;
  if (shellState === 'absent') throw new Error(NOT_IN_SHELL);
  let found;
  try {
    found = lookupInvoke();
  } catch (err) {
    console.error('[API] getInvoke ❌ 检测异常:', err);
    shellState = 'absent';
    throw err;
  }
  if (found) {
    cachedInvoke = found;
    shellState = 'present';
    console.log('[API] getInvoke ✅ 已找到桌面客户端的 invoke 函数');
    return cachedInvoke;
  }
  console.warn('[API] getInvoke ⚠️ 未找到桌面客户端的全局对象');
  shellState = 'absent';
  console.warn('[API] getInvoke ⚠️ 当前不是桌面客户端环境，将使用浏览器自带的 fetch（可能受跨域限制）');
  throw new Error(NOT_IN_SHELL);
}

export function isShell() {
  return shellState !== 'absent';
}

/**
 * In the program: has the shell download a web address itself into the user's download folder
 * under `name` (no page fetch, so the address's host needs no cross-origin headers; the shell
 * keeps the name plain and never overwrites a file). Resolves with { path, bytes } once the file
 * is saved, rejects with an Error carrying the reason ("HTTP 404", ...). Outside the program it
 * resolves with null and does nothing: the page then downloads in its own way.
 */
export async function downloadInShell(url, name) {
  let invoke;
  try {
    invoke = await getInvoke();
  } catch {
    return null;
  }
  try {
    return await invoke('shell:download_url', { url: String(url), name: String(name || '') });
  } catch (err) {
    throw err instanceof Error ? err : new Error(String(err));
  }
}
