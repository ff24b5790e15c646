// The icon web component with the bundled Remix icon data. The data module runs first and hands
// its icons to the component as IconifyPreload; the component is then told never to fetch, so an
// icon name missing from the bundle draws nothing instead of calling an icon server.
import '../vendor/ri-icons.js';
import { _api } from '../vendor/iconify-icon.js';

_api.setFetch(() => Promise.reject(new Error('icon data is bundled with the application')));
