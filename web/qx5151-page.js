// The page's side of the web build: the program's arguments from the address's query, the
// browser's storage for the score table and settings, the program's output on the console,
// full screen, and what the game tells the page (window.qx5151) for those who watch it.
'use strict';

(function () {
  const status = document.getElementById('status');
  const bar = document.getElementById('bar');
  const canvas = document.getElementById('canvas');

  // ?autoplay&seed=12&no-sound runs `qx5151 --autoplay --seed 12 --no-sound`; the program's
  // own parser checks them, as on the command line.
  function argumentsOfQuery(query) {
    const args = [];
    for (const [name, value] of new URLSearchParams(query)) {
      if (!/^[a-z][a-z0-9-]*$/.test(name))
        continue;
      args.push('--' + name);
      if (value !== '')
        args.push(value);
    }
    return args;
  }

  // What the game and the page publish, read by people and tests alike.
  const page = window.qx5151 = {
    state: null,      // the game's screen, level, score..., updated every frame
    exited: null,     // the program's exit status once it has ended
    errors: [],       // lines the program wrote on stderr
    clicks: [],       // game times of the clicks the game asked the sound for
    synced: 0,        // times the stored files reached the browser's storage
    ready: false,
  };

  // Files kept across visits: the score table and the settings, in IndexedDB.
  const PERSISTENT = '/persist';

  window.Module = {
    canvas: canvas,
    arguments: argumentsOfQuery(window.location.search),
    preRun: [function () {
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
