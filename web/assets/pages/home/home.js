// The home page: static markup in the frame; only the welcome name changes.
import { getCurrentUser } from '../../session/user.js';
import { getIllustration } from '../../shared/ui.js';

/** The illustration of the empty lists. */
export function svgEmptyUnified() {
  return getIllustration('empty-data');
}

export function bindHomePageEvents() {
  // The home page has no controls.
}

export const HomeMethods = {
  async loadHomePage() {
    const el = document.getElementById('homeWelcomeName');
    if (!el) return;
    const user = getCurrentUser();
    el.textContent = (user && user.nickname) || '用户';
  },

  _bindHomePageEvents() {
    return bindHomePageEvents(this);
  },

  _svgEmptyUnified() {
    return svgEmptyUnified();
  },
};
