// The link between the windows of one game: the game's window and the screens for the
// room talk over a channel of the browser and watch each other through its locks.
const GameLink = (() => {
  "use strict";

  // The windows of one game talk on a channel of the browser named per game (GameState.channelName);
  // every message says who sent it (`from`, a name drawn per window) and the sender's `role`,
  // "game" (the game's window, which runs the game) or "hall" (a screen for the room):
  //   game: {t: "state", S, running, voice}  after every change: the stored record, whether
  //         the clock runs, and the screen for the room that plays the sounds ("" for none);
  //   game: {t: "sound", name, to}            a sound for that screen to play;
  //   game: {t: "flash", r}                   a mark of "ok" or "bad" to flash;
  //   any:  {t: "who"}                        asks the others to make themselves known;
  //   hall: {t: "hello"}                      here, a screen for the room (also its answer to "who");
  //   any:  {t: "bye"}                        this window is going.
  // Each window also holds a lock of the browser under its name for as long as it lives, so
  // the others learn that it went even when it had no time to say bye (`watch`). It calls
  // `onReady` when it starts and again once it holds its lock.
  // Gives null where the browser has no such channel; the game then has no screen for the room.
  function link(name, role, onMessage, onReady) {
    if (typeof BroadcastChannel !== "function") return null;
    let ch;
    try {
      ch = new BroadcastChannel(name);
    } catch (e) {
      return null;
    }
    const me = Date.now().toString(36) + Math.random().toString(36).slice(2);
    const lockOf = (r, id) => name + "|" + r + "|" + id;
    const locks = typeof navigator === "object" && navigator.locks;
    let ready = false;
    let held = false;
    ch.onmessage = (e) => {
      const m = e.data;
      if (ready && m && typeof m === "object" && typeof m.from === "string") onMessage(m);
    };
    const send = (m) => {
      if (!ready) return;
      try {
        ch.postMessage(Object.assign({ from: me, role, held }, m));
      } catch (e) {
        /* a closed channel: nothing to tell */
      }
    };
    // The window speaks at once, and again once it holds its lock, so that the others can
    // watch it from then on.
    const begin = () => {
      ready = true;
      onReady();
    };
    // Asks for the lock `lock` and runs `granted` once it is given. The browser may give a lock
    // and still not run its callback: Chromium does so when the grant comes while this window
    // is paused (as it can be for a moment while it opens another window), and then rejects the
    // request with the lock free again. Nothing would ask for it again later, so it is asked for
    // again at once, a few times.
    const take = (lock, granted, tries) => {
      if (!locks) return;
      let ran = false;
      try {
        locks
          .request(lock, () => {
            ran = true;
            return granted();
          })
          .catch(() => {
            if (!ran && tries > 0) take(lock, granted, tries - 1);
          });
      } catch (e) {
        /* no locks here */
      }
    };
    // Calls `onGone` once the window that sent `m` (in the role `r`) has gone, when that window
    // holds its lock; once per window, however often it is asked. Without locks its bye is all
    // there is.
    const watched = new Set();
    const watch = (r, m, onGone) => {
      if (!locks || m.held !== true || watched.has(m.from)) return;
      watched.add(m.from);
      take(lockOf(r, m.from), () => onGone(), 3);
    };
    window.addEventListener("pagehide", () => send({ t: "bye" }));
    queueMicrotask(begin);
    // Its own lock, held for as long as the window lives.
    take(
      lockOf(role, me),
      () => {
        held = true;
        onReady();
        return new Promise(() => {});
      },
      3
    );
    return { me, send, watch };
  }

  return { link };
})();
