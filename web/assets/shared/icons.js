// Icons for the page. Two ways to draw one, from the same bundled Remix icon data:
//   - icon(name, ...) returns the markup of an inline <svg>; markup that is built in JavaScript and
//     drawn again and again (cards, list rows, pickers, toasts, buttons redrawn on a state change)
//     uses it, because a web component with its own shadow root per icon costs memory each time
//     its card is replaced, and most of a large list's draw time;
//   - the icon web component <iconify-icon>, kept for markup drawn once (index.html, the sidebar).
// The data module runs first and hands its icons to the component as IconifyPreload; the component
// is then told never to fetch, so an icon name missing from the bundle draws nothing instead of
// calling an icon server. icon() likewise returns '' for a name it does not know, without a
// warning: the bundle test checks that every name written in the page is in the bundle.
import riIcons from '../vendor/ri-icons.js';
import { _api } from '../vendor/iconify-icon.js';
import { escapeHtml } from './ui.js';

_api.setFetch(() => Promise.reject(new Error('icon data is bundled with the application')));

const PREFIX = 'ri:';

/** The body of a bundled icon, following aliases to the icon that carries the drawing. */
function iconBody(name) {
  if (typeof name !== 'string' || !name.startsWith(PREFIX)) return null;
  let n = name.slice(PREFIX.length);
  for (let depth = 0; depth < 8; depth++) {
    const found = riIcons.icons[n];
    if (found) return found.body;
    const alias = riIcons.aliases && riIcons.aliases[n];
    if (!alias) return null;
    n = alias.parent;
  }
  return null;
}

/**
 * The markup of the icon `name` ("ri:...") as an inline <svg class="vt-icon">, drawn as the icon
 * component draws it: the icon's body on its 24 by 24 viewBox in currentColor, `size` (or
 * `width`/`height`) wide and high, 1em by 1em when no size is given. `cls` adds classes.
 * An unknown name gives ''.
 */
export function icon(name, { size, width, height, cls } = {}) {
  const body = iconBody(name);
  if (body === null) return '';
  const w = width ?? size;
  const h = height ?? size;
  const boxW = riIcons.width;
  const boxH = riIcons.height;
  // the Remix icons are square, so a missing side is the other one, as the component draws it
  const drawnW = w ?? (h ?? '1em');
  const drawnH = h ?? (w ?? '1em');
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" class="vt-icon${cls ? ' ' + escapeHtml(cls) : ''}" data-icon="${escapeHtml(name)}"` +
    ` width="${escapeHtml(drawnW)}" height="${escapeHtml(drawnH)}" viewBox="0 0 ${boxW} ${boxH}">${body}</svg>`
  );
}
