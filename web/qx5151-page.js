// The page's side of the web build: the program's arguments from the address's query, the
// browser's storage for the score table and settings, a replay fetched from the same site,
// the program's output on the console, full screen, and what the game tells the page
// (window.qx5151) for those who watch it.
'use strict';

(function () {
  const status = document.getElementById('status');
  const bar = document.getElementById('bar');
  const canvas = document.getElementById('canvas');

  const query = new URLSearchParams(window.location.search);

  // ?replay=games/best.qxr plays that recording of this site's (fetched into the program's
  // files); a recording from elsewhere is refused, as the browser would.
  const REPLAY_FILE = '/replay.qxr';
  let replayAddress = null;
  if (query.has('replay')) {
    const address = new URL(query.get('replay'), window.location.href);
    if (address.origin === window.location.origin)
      replayAddress = address.href;
    else
      console.error('qx5151: a replay from another site is refused: ' + address.href);
  }

  // ?autoplay&seed=12&no-sound runs `qx5151 --autoplay --seed 12 --no-sound`; the program's
  // own parser checks them, as on the command line. Names of the page's own are left out.
  const PAGE_NAMES = ['replay', 'pictures'];
  function argumentsOfQuery() {
    const args = [];
    for (const [name, value] of query) {
      if (!/^[a-z][a-z0-9-]*$/.test(name) || PAGE_NAMES.includes(name))
        continue;
      args.push('--' + name);
      if (value !== '')
        args.push(value);
    }
    if (replayAddress)
      args.push('--replay', REPLAY_FILE);
    return args;
  }

  // ?pictures=1000,20000 hands the frames drawn at those game times (ms) to
  // window.qx5151.pictures, as the game drew them.
  const wantedPictures = new Set((query.get('pictures') || '').split(',').filter(Boolean).map(Number));

  // What the game and the page publish, read by people and tests alike.
  const page = window.qx5151 = {
    state: null,      // the game's screen, level, score..., updated every frame
    exited: null,     // the program's exit status once it has ended
    errors: [],       // lines the program wrote on stderr
    clicks: [],       // game times of the clicks the game asked the sound for
    stored: 0,        // times the stored files reached the browser's storage
    pictures: [],     // {time, screen, width, height, rgba} of the frames asked for
    wantsPicture: function (time) { return wantedPictures.has(time); },
    ready: false,
  };

  // Files kept across visits: the score table and the settings, in IndexedDB.
  const PERSISTENT = '/persist';

  window.Module = {
    canvas: canvas,
    arguments: argumentsOfQuery(),
    preRun: [function () {
      if (replayAddress) {
        addRunDependency('replay');
        fetch(replayAddress).then(function (response) {
          if (!response.ok)
            throw new Error(response.status + ' ' + response.statusText);
          return response.arrayBuffer();
        }).then(function (bytes) {
          FS.writeFile(REPLAY_FILE, new Uint8Array(bytes));
        }).catch(function (err) {
          console.error('qx5151: the replay ' + replayAddress + ' could not be fetched: ' + err.message);
        }).finally(function () {
          removeRunDependency('replay');
        });
      }
      ENV.XDG_DATA_HOME = PERSISTENT + '/data';
      ENV.XDG_CONFIG_HOME = PERSISTENT + '/config';
      ENV.QX5151_DATA = '/qx5151/data';
      FS.mkdir(PERSISTENT);
      FS.mount(IDBFS, {}, PERSISTENT);
      addRunDependency('persist');
      FS.syncfs(true, function (err) {
        if (err)
          console.warn('qx5151: the stored scores could not be read: ' + err);
        removeRunDependency('persist');
      });
    }],
    onStored: function (err) {
      if (err)
        console.error('qx5151: the scores and settings could not be stored: ' + err);
      else
        page.stored++;
    },
    print: function (text) { console.log(text); },
    printErr: function (text) {
      page.errors.push(text);
      console.warn(text);
    },
    setStatus: function (text) {
      if (text)
        status.textContent = text;
    },
    onRuntimeInitialized: function () {
      status.textContent = 'QX.5151';
      bar.classList.add('playing');
      page.ready = true;
      canvas.focus();
    },
    onExit: function (code) {
      page.exited = code;
      bar.classList.remove('playing');
      status.textContent = code === 0 ? 'The game has ended; reload the page to play again.'
                                      : 'The game stopped (status ' + code + '); see the console.';
    },
    onAbort: function (what) {
      page.exited = -1;
      bar.classList.remove('playing');
      status.textContent = 'The game failed: ' + what;
    },
  };

  document.getElementById('fullscreen').addEventListener('click', function () {
    (canvas.requestFullscreen || canvas.webkitRequestFullscreen).call(canvas);
    canvas.focus();
  });
  canvas.addEventListener('click', function () { canvas.focus(); });
})();
