/*
 * The shell's script interface, injected at document start into the top frame of
 * app://localhost (never into other frames or origins). Globals:
 *
 * window.__VT_BRIDGE__   the internal bridge (frozen)
 *   invoke(cmd: string, args?: object): Promise
 *     Resolves with the command's result as a JSON value (string, null, array, object, ...).
 *     Rejects with a plain string, never an Error object: the command's own message, an
 *     argument error ("invalid args `key` for command `get_secret`: ...", also for a text
 *     that is not Unicode (a lone surrogate) and for nesting deeper than 512 levels), "Command x not
 *     found" for an unknown name, "Command plugin:g|c not allowed" for a built-in command the
 *     capability set does not grant, "invoke refused: not the application's own page" when the
 *     message does not come from this top-frame bridge of app://localhost.
 *   core.invoke          the same function
 *
 * window.__VT__          the public script interface
 *   core.invoke(cmd, args)                      as above
 *   path.resolveDirectory(name)                 Promise<string>; name "AppData" (also AppConfig,
 *                                               AppCache, Temp, Home)
 *   path.appDataDir()                           Promise<string>, the application data folder
 *   path.join(...segments)                      Promise<string>
 *   recorder.requestPermission()                Promise<boolean>: the capture source delivers sound
 *   recorder.start({outputPath, quality, maxDuration})   Promise<null>; a WAV file below
 *                                               $APPDATA/recordings (".wav" added), quality "low",
 *                                               "medium" or "high", maxDuration in seconds
 *   recorder.status()                           Promise<{state: "idle"|"recording"|"paused", elapsed_ms}>
 *   recorder.pause() / resume()                 Promise<null>
 *   recorder.stop()                             Promise<{duration_ms, path, size}>, also for a
 *                                               recording that ended by itself at its maximum
 *   window.minimize() / show() / hide() / close() / toggleMaximize() / isMaximized() /
 *     startDragging()                           the window "main"
 *   fs.readFile(path, {baseDir: "AppData"})     Promise<Uint8Array>   (added by the fs script)
 *   opener.openUrl(url)                         Promise<null>        (added by the opener script)
 *   BaseDirectory.AppData                       "AppData"
 *
 * Built-in commands travel as "plugin:{group}|{command}"; "shell:download_url" {url, name} is the
 * shell's own download by address (the shell downloads an http(s) address into the user's
 * download folder; resolves {path, bytes} once saved, rejects with the reason, e.g. "HTTP 404");
 * everything else is one of the application's own commands.
 */
(() => {
  'use strict';
  if (window.__VT_BRIDGE__) return;

  // Taken at document start, before any page script runs.
  const SECRET = '@@VT_RUN_SECRET@@';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.vt;
  const post = handler ? handler.postMessage.bind(handler) : null;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const SECRET_MEMBER = '{"secret":' + stringify(SECRET);
  // A large text answer comes by its own fetch (the shell holds it once, under a token made for
  // it, and answers the token once); what the caller gets is the same text.
  const fetchAnswer = window.fetch.bind(window);
  const responseText = Function.prototype.call.bind(Response.prototype.text);
  const ANSWER_PATH = 'app://localhost/.answer/';
  const PromiseCtor = Promise;
  const toText = (e) => {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  };

  function invoke(cmd, args) {
    return new PromiseCtor((resolve, reject) => {
      if (!post) {
        reject('the shell bridge is not available');
        return;
      }
      // The envelope is put together from texts made on their own: no value of the page (and
      // no toJSON or other hook it may have installed on a prototype) ever sees the secret.
      let message;
      try {
        const argsText = stringify(args === undefined ? {} : args);
        message =
          SECRET_MEMBER +
          ',"cmd":' +
          stringify(String(cmd)) +
          ',"args":' +
          (typeof argsText === 'string' ? argsText : '{}') +
          '}';
      } catch (e) {
        reject('invalid args for command ' + String(cmd) + ': ' + toText(e));
        return;
      }
      post(message).then(
        (text) => {
          let answer;
          try {
            answer = parse(text);
          } catch {
            reject('malformed answer to command ' + String(cmd));
            return;
          }
          if (answer && answer.ok === true && typeof answer.fetch === 'string') {
            fetchAnswer(ANSWER_PATH + answer.fetch, { cache: 'no-store' })
              .then((response) => {
                if (!response.ok) throw new Error('HTTP ' + response.status);
                return responseText(response);
              })
              .then(resolve, (e) => reject('the answer to command ' + String(cmd) + ' could not be read: ' + toText(e)));
          } else if (answer && answer.ok === true) resolve(answer.value);
          else reject(answer && typeof answer.error === 'string' ? answer.error : toText(answer && answer.error));
        },
        (e) => reject(toText(e)),
      );
    });
  }

  const plugin = (group, command, args) => invoke('plugin:' + group + '|' + command, args || {});

  Object.defineProperty(window, '__VT_BRIDGE__', {
    value: Object.freeze({ invoke, core: Object.freeze({ invoke }) }),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  const windowCommand = (command) => () => plugin('window', command, { label: 'main' });
  const api = {
    core: Object.freeze({ invoke }),
    BaseDirectory: Object.freeze({ AppData: 'AppData', AppConfig: 'AppConfig', AppCache: 'AppCache', Temp: 'Temp', Home: 'Home' }),
    path: Object.freeze({
      resolveDirectory: (directory) => plugin('path', 'resolve_directory', { directory }),
      appDataDir: () => plugin('path', 'resolve_directory', { directory: 'AppData' }),
      join: (...paths) => plugin('path', 'join', { paths }),
    }),
    recorder: Object.freeze({
      requestPermission: () => plugin('recorder', 'request_permission'),
      checkPermission: () => plugin('recorder', 'check_permission'),
      start: (config) => plugin('recorder', 'start', { config: config || {} }),
      status: () => plugin('recorder', 'status'),
      pause: () => plugin('recorder', 'pause'),
      resume: () => plugin('recorder', 'resume'),
      stop: () => plugin('recorder', 'stop'),
    }),
    window: Object.freeze({
      minimize: windowCommand('minimize'),
      show: windowCommand('show'),
      hide: windowCommand('hide'),
      close: windowCommand('close'),
      toggleMaximize: windowCommand('toggle_maximize'),
      isMaximized: windowCommand('is_maximized'),
      startDragging: windowCommand('start_dragging'),
    }),
  };
  Object.defineProperty(window, '__VT__', {
    value: api,
    writable: false,
    configurable: false,
    enumerable: false,
  });

  // A suggested download name with a control character in it (a line feed, a NUL, ...) makes the
  // web view load the address instead of saving it, or loses the name from the NUL on: such
  // characters leave an anchor's "download" before its default action reads it (the download
  // handler takes the rest of the name apart as it does for every name).
  // eslint-disable-next-line no-control-regex -- the control characters are what it looks for
  const CONTROL = /[\u0000-\u001f\u007f-\u009f]/g;
  const Anchor = HTMLAnchorElement;
  const Area = HTMLAreaElement;
  window.addEventListener(
    'click',
    (event) => {
      const path = typeof event.composedPath === 'function' ? event.composedPath() : [];
      const link = path.find((node) => node instanceof Anchor || node instanceof Area);
      if (!link || !link.hasAttribute('download')) return;
      const name = link.getAttribute('download');
      const clean = name.replace(CONTROL, '');
      if (clean !== name) link.setAttribute('download', clean);
    },
    true,
  );
})();
