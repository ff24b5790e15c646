// The home page: static markup in the frame; only the welcome name changes.
import * as signin from '../../session/signin.js';
import { getIllustration } from '../../shared/ui.js';

function currentUser() {
  // The sign-in module provides the signed-in user once it carries the Douyin sign-in.
  return typeof signin.getCurrentUser === 'function' ? signin.getCurrentUser() : null;
}

export const HomeMethods = {
  async loadHomePage() {
    const el = document.getElementById('homeWelcomeName');
    if (!el) return;
    const user = currentUser();
    el.textContent = (user && user.nickname) || '用户';
  },

  _bindHomePageEvents() {
    // The home page has no controls.
  },

  _svgEmptyUnified() {
    return getIllustration('empty-data');
  },
};
