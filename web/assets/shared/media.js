// Players (<video>, <audio>) and WebKit's built-in media controls.
//
// WebKit builds its controls for every connected player that carries `controls`, shown or not,
// and keeps part of them when the document is replaced, so each load of the page would leave
// them behind. A player therefore carries `controls` only while it holds something to play:
// `loadPlayer` gives it its source and the controls, `stopPlayer` takes both away again.

/** Gives the player a source to play, with the built-in controls. */
export function loadPlayer(player, url) {
  if (!player) return;
  player.controls = true;
  player.src = url;
  player.load();
}

/** Stops the player and takes its source and controls away. */
export function stopPlayer(player) {
  if (!player) return;
  player.pause();
  player.removeAttribute('src');
  player.controls = false;
  player.load();
}
