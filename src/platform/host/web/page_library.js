// The page's side of the web host: the canvas that is the machine's monitor,
// the keys and taps, the beeper through Web Audio, the screen wake lock and
// the page's own few words. The machine calls the velmox_page_* functions
// (page.cpp); everything else here answers the browser.

var VelmoxPageLibrary = {
  $VelmoxPage__postset: 'VelmoxPage.init();',
  $VelmoxPage: {
    // The keys that are not characters, by the names the browser gives them,
    // in the order of host::HostKey (host_keys.h).
    keyNames: ['Escape', 'Enter', 'NumpadEnter', 'Backspace', 'Tab', 'Pause',
               'PageDown', 'PageUp', 'Insert', 'Delete',
               'ArrowUp', 'ArrowLeft', 'ArrowRight', 'ArrowDown', 'Home', 'End',
               'F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'F8', 'F9', 'F10', 'F12', 'PrintScreen'],
    // Input kinds as page.cpp reads them.
    kKey: 1, kCharacter: 2,
    words: {
      en: {
        ended: 'The program has ended. Press a key or tap the screen to start it again.',
        silent: 'Sound starts with your first key or tap.',
        touch: 'Tap the screen to type and for full screen. The ESC button ends a countdown.',
        fault: 'The timer stopped with an error: ',
        esc: 'ESC',
      },
      ja: {
        ended: 'プログラムは終了しました。キーを押すか画面をタップすると、もう一度始まります。',
        silent: '音は最初のキー入力かタップから鳴ります。',
        touch: '画面をタップすると入力と全画面表示ができます。ESC ボタンで計測を終えます。',
        fault: 'タイマーがエラーで止まりました: ',
        esc: 'ESC',
      },
    },
    queue: [],
    wake: null,
    wakeTimer: 0,
    restartWaiter: null,
    canvas: null,
    context: null,
    audio: null,
    lastToneAt: 0,
    lastToneMachineAt: 0,
    oscillator: null,
    running: false,
    // How many times the program has started (the page's tests wait for the first).
    runs: 0,
    wakeLock: null,
    toneLog: [],
    framesDrawn: 0,
    // The machine's waits (the page's tests count them).
    sleeps: 0,
    // performance.now() at the first picture (scripts/measure.py reads it).
    firstFrameAt: null,

    say: function(key) {
      var lang = (navigator.language || 'en').toLowerCase().indexOf('ja') === 0 ? 'ja' : 'en';
      return VelmoxPage.words[lang][key];
    },

    init: function() {
      if (typeof document === 'undefined') return;
      var canvas = document.getElementById('monitor');
      VelmoxPage.canvas = canvas;
      VelmoxPage.context = canvas.getContext('2d', {alpha: false, willReadFrequently: true});
      window.velmoxPage = VelmoxPage;
      document.addEventListener('keydown', VelmoxPage.onKeyDown, true);
      document.addEventListener('keyup', VelmoxPage.onKeyUp, true);
      canvas.addEventListener('click', VelmoxPage.onTap);
      var typing = document.getElementById('typing');
      typing.addEventListener('input', VelmoxPage.onTyped);
      var esc = document.getElementById('esc');
      esc.textContent = VelmoxPage.say('esc');
      esc.addEventListener('click', function(event) {
        event.stopPropagation();
        VelmoxPage.gesture();
        VelmoxPage.push({kind: VelmoxPage.kKey, value: VelmoxPage.keyNames.indexOf('Escape'), modifiers: 0});
      });
      // A touch screen gets the ESC button and says so first.
      var touch = window.matchMedia && window.matchMedia('(pointer: coarse)').matches;
      window.addEventListener('touchstart', VelmoxPage.showTouch, {once: true, passive: true});
      if (touch) VelmoxPage.showTouch();
      // A page that comes back from the background, a frozen tab or a dark
      // screen looks at the clock at once, and asks for the wake lock again.
      document.addEventListener('visibilitychange', VelmoxPage.onVisible);
      document.addEventListener('resume', VelmoxPage.onVisible);
      window.addEventListener('pageshow', VelmoxPage.onVisible);
      window.addEventListener('focus', VelmoxPage.wakeUp);
      document.addEventListener('fullscreenchange', VelmoxPage.onFullscreen);
    },

    showTouch: function() {
      document.getElementById('esc').hidden = false;
      VelmoxPage.notice('touch', true);
    },

    // A line of the page's own words under the monitor (or none).
    notice: function(key, shown) {
      var line = document.getElementById('notice-' + key);
      if (!line) {
        line = document.createElement('p');
        line.id = 'notice-' + key;
        line.className = 'notice';
        document.getElementById('notices').appendChild(line);
      }
      line.textContent = VelmoxPage.say(key);
      line.hidden = !shown;
    },

    fault: function(what) {
      var box = document.getElementById('fault');
      box.textContent = VelmoxPage.say('fault') + what;
      box.hidden = false;
      VelmoxPage.releaseWakeLock();
    },

    push: function(input) {
      VelmoxPage.queue.push(input);
      if (VelmoxPage.restartWaiter) {
        var restart = VelmoxPage.restartWaiter;
        VelmoxPage.restartWaiter = null;
        VelmoxPage.queue = [];
        restart();
        return;
      }
      VelmoxPage.wakeUp();
    },

    wakeUp: function() {
      if (!VelmoxPage.wake) return;
      var wake = VelmoxPage.wake;
      VelmoxPage.wake = null;
      clearTimeout(VelmoxPage.wakeTimer);
      wake();
    },

    modifiers: function(event) {
      return (event.shiftKey ? 1 : 0) | (event.ctrlKey ? 2 : 0) | (event.altKey ? 4 : 0) |
             (event.getModifierState && event.getModifierState('CapsLock') ? 8 : 0);
    },

    onKeyDown: function(event) {
      VelmoxPage.gesture();
      // The browser's own: its shortcuts with the command key, and F11.
      if (event.metaKey || event.key === 'F11') return;
      if (event.isComposing) return;
      var named = VelmoxPage.keyNames.indexOf(event.key === 'Enter' && event.code === 'NumpadEnter' ? 'NumpadEnter' : event.key);
      var modifiers = VelmoxPage.modifiers(event);
      if (named >= 0) {
        VelmoxPage.push({kind: VelmoxPage.kKey, value: named, modifiers: modifiers});
      } else if ([...event.key].length === 1 && !event.altKey) {
        // A character; with CTRL held a letter is its control code on the machine.
        VelmoxPage.push({kind: VelmoxPage.kCharacter, value: event.key.codePointAt(0), modifiers: modifiers});
      } else {
        return;
      }
      // The machine took it: a clicker's F5 does not reload the page, PageDown
      // does not scroll it, and the typing field does not keep the character.
      event.preventDefault();
      event.stopPropagation();
    },

    onKeyUp: function(event) {
      if (VelmoxPage.keyNames.indexOf(event.key) >= 0) event.preventDefault();
    },

    // Text from an on-screen keyboard, which sends no key codes of its own.
    onTyped: function(event) {
      var field = event.target;
      if (event.inputType === 'deleteContentBackward') {
        VelmoxPage.push({kind: VelmoxPage.kKey, value: VelmoxPage.keyNames.indexOf('Backspace'), modifiers: 0});
      } else if (event.inputType === 'insertLineBreak') {
        VelmoxPage.push({kind: VelmoxPage.kKey, value: VelmoxPage.keyNames.indexOf('Enter'), modifiers: 0});
      } else if (event.data) {
        for (var ch of event.data) VelmoxPage.push({kind: VelmoxPage.kCharacter, value: ch.codePointAt(0), modifiers: 0});
      }
      // One character is kept, so that BackSpace on an empty field still sends.
      field.value = ' ';
    },

    onTap: function() {
      VelmoxPage.gesture();
      if (VelmoxPage.restartWaiter) {
        VelmoxPage.push({kind: 0, value: 0, modifiers: 0});
        return;
      }
      VelmoxPage.toggleFullscreen();
      // A touch screen's keyboard comes up for the field that has the focus.
      var typing = document.getElementById('typing');
      typing.value = ' ';
      typing.focus({preventScroll: true});
    },

    toggleFullscreen: function() {
      var page = document.documentElement;
      if (document.fullscreenElement) {
        if (document.exitFullscreen) document.exitFullscreen().catch(function() {});
      } else if (page.requestFullscreen) {
        page.requestFullscreen({navigationUI: 'hide'}).catch(function() {});
      }
    },

    onFullscreen: function() {
      // In full screen ESC goes to the timer (the browser still leaves full
      // screen when ESC is held).
      if (document.fullscreenElement && navigator.keyboard && navigator.keyboard.lock) {
        navigator.keyboard.lock(['Escape']).catch(function() {});
      } else if (!document.fullscreenElement && navigator.keyboard && navigator.keyboard.unlock) {
        navigator.keyboard.unlock();
      }
    },

    onVisible: function() {
      if (document.visibilityState === 'visible' && VelmoxPage.running) VelmoxPage.requestWakeLock();
      VelmoxPage.wakeUp();
    },

    requestWakeLock: function() {
      if (!navigator.wakeLock || VelmoxPage.wakeLock || document.visibilityState !== 'visible') return;
      navigator.wakeLock.request('screen').then(function(lock) {
        VelmoxPage.wakeLock = lock;
        lock.addEventListener('release', function() {
          if (VelmoxPage.wakeLock === lock) VelmoxPage.wakeLock = null;
        });
        if (!VelmoxPage.running) VelmoxPage.releaseWakeLock();
      }, function() {
        // Refused (a saving mode, a hidden page): the count goes on all the same.
      });
    },

    releaseWakeLock: function() {
      var lock = VelmoxPage.wakeLock;
      VelmoxPage.wakeLock = null;
      if (lock) lock.release().catch(function() {});
    },

    // The first key or tap lets the page sound.
    gesture: function() {
      var audio = VelmoxPage.ensureAudio();
      if (audio && audio.state !== 'running') {
        audio.resume().then(function() { VelmoxPage.notice('silent', false); }, function() {});
      }
    },

    ensureAudio: function() {
      if (VelmoxPage.audio) return VelmoxPage.audio;
      var Context = window.AudioContext || window.webkitAudioContext;
      if (!Context) return null;
      try {
        VelmoxPage.audio = new Context();
        VelmoxPage.audio.onstatechange = function() {
          if (VelmoxPage.audio.state === 'running') VelmoxPage.notice('silent', false);
        };
      } catch (e) {
        VelmoxPage.audio = null;
      }
      return VelmoxPage.audio;
    },

    // The audio clock's time at performance.now() `ms`.
    audioTimeAt: function(audio, ms) {
      if (audio.getOutputTimestamp) {
        var stamp = audio.getOutputTimestamp();
        if (stamp.performanceTime > 0) return stamp.contextTime + (ms - stamp.performanceTime) / 1000;
      }
      return audio.currentTime + (ms - performance.now()) / 1000;
    },

    // A change of the beeper made at `atMs` (performance.now's clock): heard
    // 45 ms later, as the native build hears it. A change that comes late (the
    // page was frozen or throttled) sounds at once after the one before it,
    // its distance to that one kept up to half a second: a cue due meanwhile
    // plays once, whole and in order, and tones never pile up.
    tone: function(atMs, on, hz) {
      VelmoxPage.toneLog.push({at: atMs, on: !!on, hz: hz});
      var audio = VelmoxPage.ensureAudio();
      if (!audio) return;
      if (audio.state !== 'running') {
        if (on) VelmoxPage.notice('silent', true);
        return;
      }
      var delay = 0.045;
      var due = VelmoxPage.audioTimeAt(audio, atMs) + delay;
      var earliest = audio.currentTime + 0.005;
      var at = due;
      if (due < earliest) {
        var gap = Math.min(Math.max((atMs - VelmoxPage.lastToneMachineAt) / 1000, 0), 0.5);
        at = Math.max(earliest, VelmoxPage.lastToneAt + gap);
      }
      at = Math.max(at, VelmoxPage.lastToneAt);
      VelmoxPage.lastToneAt = at;
      VelmoxPage.lastToneMachineAt = atMs;
      VelmoxPage.toneLog[VelmoxPage.toneLog.length - 1].playAt = at;
      // A tone with no harmonic below half the sample rate is silence, as the
      // native build's band-limited square wave has it.
      on = on && hz < audio.sampleRate / 2;
      var playing = VelmoxPage.oscillator;
      if (playing && (!on || playing.hz !== hz)) {
        if (on) {
          playing.node.frequency.setValueAtTime(hz, at);
          playing.hz = hz;
          return;
        }
        playing.node.stop(at);
        VelmoxPage.oscillator = null;
        return;
      }
      if (!on || playing) return;
      var node = audio.createOscillator();
      var gain = audio.createGain();
      node.type = 'square';
      node.frequency.setValueAtTime(hz, at);
      gain.gain.value = 0.15;
      node.connect(gain);
      gain.connect(audio.destination);
      node.onended = function() { gain.disconnect(); };
      node.start(at);
      VelmoxPage.oscillator = {node: node, hz: hz};
    },

    // The pixels lie in the machine's memory, 4 bytes each, as the canvas takes them.
    draw: function(rgba, x, y, w, h, first) {
      var image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, rgba, w * h * 4), w, h);
      VelmoxPage.context.putImageData(image, x, y);
      if (first && !VelmoxPage.framesDrawn++) VelmoxPage.firstFrameAt = performance.now();
    },
  },

  velmox_page_draw__deps: ['$VelmoxPage'],
  velmox_page_draw: function(rgba, x, y, w, h, first) { VelmoxPage.draw(rgba, x, y, w, h, first); },

  velmox_page_sleep__deps: ['$VelmoxPage'],
  velmox_page_sleep: function(ms) {
    VelmoxPage.sleeps++;
    return Asyncify.handleSleep(function(wakeUp) {
      if (VelmoxPage.queue.length) {
        setTimeout(wakeUp, 0);
        return;
      }
      VelmoxPage.wake = wakeUp;
      VelmoxPage.wakeTimer = setTimeout(VelmoxPage.wakeUp, Math.max(0, ms));
    });
  },

  velmox_page_take_input__deps: ['$VelmoxPage'],
  velmox_page_take_input: function(kind, value, modifiers) {
    var input = VelmoxPage.queue.shift();
    if (!input) return 0;
    HEAP32[kind >> 2] = input.kind;
    HEAP32[value >> 2] = input.value;
    HEAP32[modifiers >> 2] = input.modifiers;
    return 1;
  },

  velmox_page_tone__deps: ['$VelmoxPage'],
  velmox_page_tone: function(at_ms, on, hz) { VelmoxPage.tone(at_ms, on, hz); },

  velmox_page_running__deps: ['$VelmoxPage'],
  velmox_page_running: function(running) {
    VelmoxPage.running = !!running;
    if (running) {
      VelmoxPage.runs++;
      document.getElementById('notice-ended') && VelmoxPage.notice('ended', false);
      VelmoxPage.requestWakeLock();
    } else {
      VelmoxPage.releaseWakeLock();
    }
  },

  velmox_page_wait_for_restart__deps: ['$VelmoxPage'],
  velmox_page_wait_for_restart: function() {
    return Asyncify.handleSleep(function(wakeUp) {
      VelmoxPage.queue = [];
      VelmoxPage.notice('ended', true);
      VelmoxPage.restartWaiter = wakeUp;
    });
  },

  velmox_page_query__deps: ['$VelmoxPage'],
  velmox_page_query: function(out, size) {
    return stringToUTF8(location.search.replace(/^\?/, ''), out, size);
  },

  velmox_page_query_length: function() {
    return lengthBytesUTF8(location.search.replace(/^\?/, ''));
  },

  velmox_page_fault__deps: ['$VelmoxPage'],
  velmox_page_fault: function(what) { VelmoxPage.fault(UTF8ToString(what)); },
};

mergeInto(LibraryManager.library, VelmoxPageLibrary);
