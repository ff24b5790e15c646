// The service layer's view of the session: the stored copy of the signed-in user, which the
// session module owns and hands in with `linkSession` when it loads. Until then (a page that
// loaded only the services) nobody is stored.

let session = {
  parseStoredUser: () => null,
  storeUser: () => {},
};

/** Called by the session module with its accessors of the stored user. */
export function linkSession(accessors) {
  session = { ...session, ...accessors };
}

/** The stored user as parsed (throws on text that is not JSON), or null. */
export function parseStoredUser() {
  return session.parseStoredUser();
}

/** Stores `user` as the signed-in user's copy. */
export function storeUser(user) {
  session.storeUser(user);
}
