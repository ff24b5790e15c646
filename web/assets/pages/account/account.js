// The account page: the signed-in Douyin user's profile card and two quick actions. It asks the
// backend nothing; every visit, every refresh and every sign-in or sign-out while it is shown
// draws the card from the user in memory (the markup's placeholders for nobody).
import { getCurrentUser, userDisplayName } from '../../session/user.js';
import { webAddress } from '../../shared/ui.js';

export const AccountMethods = {
  async loadAccountPageData() {
    const user = getCurrentUser();
    const img = this.accountAvatarImg || document.getElementById('accountAvatarImg');
    const nickname = this.accountNickname || document.getElementById('accountNickname');
    const userId = this.accountUserId || document.getElementById('accountUserId');
    if (!user) {
      // Nobody signed in: nothing of a previous user stays on the card.
      if (img) {
        img.removeAttribute('src');
        img.style.display = 'none';
      }
      if (nickname) nickname.textContent = '--';
      if (userId) userId.textContent = 'ID：--';
      return;
    }
    if (img) {
      // Only an http(s) address is loaded.
      const avatar = webAddress(user.avatar_url);
      img.onerror = () => {
        img.style.display = 'none';
      };
      if (avatar) img.src = avatar;
      else img.removeAttribute('src');
      img.style.display = avatar ? '' : 'none';
    }
    if (nickname) nickname.textContent = userDisplayName(user);
    if (userId) {
      const id = user.user_id;
      userId.textContent = 'ID: ' + (id === undefined || id === null || id === '' ? '--' : String(id));
    }
  },
};
