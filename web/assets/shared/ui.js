// Small shared helpers of the page: escaping for markup, file drop areas, element lookup, time
// formatting and the illustrations of empty lists.

/**
 * The text with every character that is special in markup replaced by an entity: the browser's own
 * serialisation of a text node (&, <, > and the no-break space), plus both quote characters so the
 * result is also safe inside attribute values.
 */
const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '\u00a0': '&nbsp;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(text) {
  // A plain replacement rather than a text node's serialisation: a list draws thousands of these.
  const s = text === null || text === undefined ? '' : String(text);
  return s.replace(/[&<>"'\u00a0]/g, (c) => ENTITIES[c]);
}

/**
 * Makes `area` a file drop area for `input`: a click on it (except on an element matching
 * `ignoreSelector`) opens the file chooser, a drag over it gives it the class `dragover`, and the
 * first dropped file goes to `onDrop`.
 */
export function bindFileDropArea(area, input, onDrop, ignoreSelector = null) {
  area.addEventListener('click', (e) => {
    if (ignoreSelector && e.target && e.target.closest && e.target.closest(ignoreSelector)) return;
    input.click();
  });
  const stop = (e) => {
    e.preventDefault();
    e.stopPropagation();
  };
  area.addEventListener('dragover', (e) => {
    stop(e);
    area.classList.add('dragover');
  });
  area.addEventListener('dragleave', (e) => {
    stop(e);
    area.classList.remove('dragover');
  });
  area.addEventListener('drop', (e) => {
    stop(e);
    area.classList.remove('dragover');
    const file = e.dataTransfer && e.dataTransfer.files && e.dataTransfer.files[0];
    if (file) onDrop(file);
  });
}

const clickLists = new WeakSet();

/**
 * One click handler on `list` serves every item it will ever hold, so that a draw only replaces
 * the items' markup instead of binding each item and button again; binding the same list again
 * does nothing. A click inside an item (an element of the list matching `itemSelector`) calls
 * `onClick(item, button, target)`: `button` is the element matching `buttonSelector` inside that
 * item that the click went through, or null, and a button's click goes no further than the list.
 * The handler reads what it needs from the item at the click, so it always acts on the item that
 * was clicked, whatever was drawn since.
 */
export function bindItemClicks(list, itemSelector, buttonSelector, onClick) {
  if (clickLists.has(list)) return;
  clickLists.add(list);
  list.addEventListener('click', (e) => {
    const target = e.target instanceof Element ? e.target : null;
    const item = target && target.closest(itemSelector);
    if (!item || !list.contains(item)) return;
    const found = target.closest(buttonSelector);
    const button = found && item.contains(found) ? found : null;
    if (button) e.stopPropagation();
    onClick(item, button, target);
  });
}

/** Sets each named field of `target` to the first element under `root` matching its selector, or null. */
export function cacheElements(target, map, root = document) {
  for (const [field, selector] of Object.entries(map)) {
    target[field] = root.querySelector(selector) || null;
  }
}

/** Whole minutes, a colon and the seconds padded to two digits: 65.9 -> "1:05". */
export function formatTime(seconds) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return '0:00';
  const whole = Math.floor(seconds);
  return Math.floor(whole / 60) + ':' + String(whole % 60).padStart(2, '0');
}

const SCENES = {
  'empty-data': 'illust-empty-data',
  'empty-search': 'illust-search-not-found',
  'empty-list': 'illust-empty-list',
  'no-tasks': 'illust-no-tasks',
  'no-announcements': 'illust-no-announcements',
  'no-keys': 'illust-no-keys',
  'no-users': 'illust-no-users',
  'no-codes': 'illust-no-codes',
  'error-occurred': 'illust-error',
  'no-access': 'illust-no-access',
  success: 'illust-success',
  'under-construction': 'illust-construction',
  loading: 'illust-loading',
  'no-results': 'illust-no-results',
  'no-prices': 'illust-no-prices',
  'no-settings': 'illust-no-settings',
};

const svg = (body) =>
  `<svg width="240" height="160" viewBox="0 0 240 160" fill="none" xmlns="http://www.w3.org/2000/svg">${body}</svg>`;

// A grey card with text bars, shared by several drawings; the emblem at the right tells them apart.
const card =
  '<rect x="55" y="20" width="130" height="110" rx="10" fill="#F3F4F6" stroke="#E5E7EB" stroke-width="2"/>' +
  '<rect x="70" y="38" width="100" height="8" rx="4" fill="#E5E7EB"/>' +
  '<rect x="70" y="54" width="75" height="8" rx="4" fill="#E5E7EB"/>' +
  '<rect x="70" y="70" width="90" height="8" rx="4" fill="#E5E7EB"/>' +
  '<rect x="70" y="86" width="55" height="8" rx="4" fill="#E5E7EB"/>';
const dots =
  '<circle cx="70" cy="140" r="10" fill="#E5E7EB"/>' +
  '<circle cx="120" cy="145" r="8" fill="#E5E7EB"/>' +
  '<circle cx="165" cy="140" r="10" fill="#E5E7EB"/>';
const badge = (inner) =>
  `<circle cx="185" cy="65" r="32" fill="#EEF2FF" stroke="#6366F1" stroke-width="2.5"/>${inner}`;
const stroke = 'stroke="#6366F1" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"';

const DRAWINGS = {
  'illust-empty-data': svg(card + badge(`<path d="M173 66L180 73L197 56" ${stroke}/>`) + dots),
  'illust-search-not-found': svg(
    card + badge(`<circle cx="181" cy="61" r="11" ${stroke}/><path d="M189 69L198 78" ${stroke}/>`) + dots,
  ),
  'illust-empty-list': svg(
    '<rect x="60" y="24" width="120" height="24" rx="6" fill="#F3F4F6" stroke="#E5E7EB" stroke-width="2"/>' +
      '<rect x="60" y="58" width="120" height="24" rx="6" fill="#F3F4F6" stroke="#E5E7EB" stroke-width="2"/>' +
      '<rect x="60" y="92" width="120" height="24" rx="6" fill="#EEF2FF" stroke="#6366F1" stroke-width="2" stroke-dasharray="6 4"/>' +
      dots,
  ),
  'illust-no-tasks': svg(card + badge(`<path d="M185 50V66L195 72" ${stroke}/>`) + dots),
  'illust-no-announcements': svg(
    card + badge(`<path d="M173 58H181L195 50V80L181 72H173Z" ${stroke}/>`) + dots,
  ),
  'illust-no-keys': svg(
    card + badge(`<circle cx="177" cy="65" r="8" ${stroke}/><path d="M185 65H199M195 65V71" ${stroke}/>`) + dots,
  ),
  'illust-no-users': svg(
    card + badge(`<circle cx="185" cy="57" r="8" ${stroke}/><path d="M171 82C173 73 197 73 199 82" ${stroke}/>`) + dots,
  ),
  'illust-no-codes': svg(
    card + badge(`<path d="M177 55L169 65L177 75M193 55L201 65L193 75" ${stroke}/>`) + dots,
  ),
  'illust-error': svg(card + badge(`<path d="M185 50V68M185 78V79" ${stroke}/>`) + dots),
  'illust-no-access': svg(
    card +
      badge(
        `<rect x="174" y="62" width="22" height="17" rx="3" ${stroke}/><path d="M178 62V56C178 48 192 48 192 56V62" ${stroke}/>`,
      ) +
      dots,
  ),
  'illust-success': svg(
    '<circle cx="120" cy="72" r="46" fill="#EEF2FF" stroke="#6366F1" stroke-width="2.5"/>' +
      `<path d="M100 73L114 87L142 59" ${stroke}/>` +
      dots,
  ),
  'illust-construction': svg(
    '<rect x="50" y="100" width="140" height="16" rx="4" fill="#E5E7EB"/>' +
      '<path d="M80 100L120 30L160 100Z" fill="#F3F4F6" stroke="#E5E7EB" stroke-width="2"/>' +
      `<path d="M120 55V78M120 88V89" ${stroke}/>` +
      dots,
  ),
  'illust-loading': svg(
    '<circle cx="120" cy="70" r="40" stroke="#E5E7EB" stroke-width="8"/>' +
      '<path d="M120 30A40 40 0 0 1 160 70" stroke="#6366F1" stroke-width="8" stroke-linecap="round"/>' +
      dots,
  ),
  'illust-no-results': svg(
    card + badge(`<path d="M175 55L195 75M195 55L175 75" ${stroke}/>`) + dots,
  ),
  'illust-no-prices': svg(
    card + badge(`<path d="M176 52L185 63L194 52M185 63V80M177 68H193M177 74H193" ${stroke}/>`) + dots,
  ),
  'illust-no-settings': svg(
    card + badge(`<circle cx="185" cy="65" r="7" ${stroke}/><circle cx="185" cy="65" r="16" stroke="#6366F1" stroke-width="3" stroke-dasharray="5 4"/>`) + dots,
  ),
};

/** The inline SVG drawing of a scene; unknown scenes get the empty-data drawing. */
export function getIllustration(scene) {
  const name = Object.prototype.hasOwnProperty.call(SCENES, scene) ? SCENES[scene] : undefined;
  const drawing = name && DRAWINGS[name];
  if (!drawing) {
    console.warn('[Illustration] 未找到场景 "' + scene + '" 对应的插画，使用默认空数据插画');
    return DRAWINGS['illust-empty-data'];
  }
  return drawing;
}

/**
 * The address as the page may open or load it: its normalised form when the text parses as an
 * absolute http: or https: URL, else the empty text (javascript:, data:, relative ...).
 */
export function webAddress(text) {
  if (typeof text !== 'string' || text.trim() === '') return '';
  try {
    const url = new URL(text);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : '';
  } catch {
    return '';
  }
}
