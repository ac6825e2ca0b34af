// The editor shell: holds the document being edited, keeps it as the draft, shows what is
// missing, saves and lists games, offers new games, and sends a finished game out (play,
// game file, print, PDF, Word, edit files). The page hands it the game's own parts in `run`,
// and with them its frame (`c.frame`: the host's API, messages, dialogs, the busy veil).
const UIKit = (() => {
  "use strict";

  const $ = Common.$;
  const esc = (s) => Common.esc(s);
  const copy = (v) => JSON.parse(JSON.stringify(v));
  const errText = (e) => (e && typeof e === "object" && "message" in e ? e.message : String(e));
  const quote = (s) => '"' + s + '"';
  // The local-storage key of the document kept while the program cannot take drafts.
  const RESCUE = "qelvorastimba.rescue";

  function themes(box, current) {
    const T = Common.THEMES;
    box.innerHTML = Object.keys(T)
      .map(
        (id) =>
          `<label class="theme" style="--tb:${esc(T[id].b)}">` +
          `<input type="radio" name="theme" value="${esc(id)}"${id === current ? " checked" : ""}>` +
          `${Common.art(id, 40)}<span>${esc(T[id].name)}</span></label>`
      )
      .join("");
  }

  // ---- the document, its draft, status and load ----
  // The shell `E` over the page's parts `c`: the document `E.S.D`, the id of its saved item
  // `E.S.id` ("" for none), the output folder and the draft's timer, the page's frame
  // `E.frame` with `E.bad`, which tells an error through it, and the steps that change them.
  // The pieces below each take it.

  // What the status box says of `D`: ready, with the summary and the advice, or the summary
  // and the first 20 things still missing.
  function statusOf(c, D) {
    const list = c.problems(D).list;
    const sum = c.summary(D);
    if (!list.length) {
      const adv = c.advice ? c.advice(D) : "";
      return {
        cls: "status ok",
        html: "✔ הכול מוכן · " + esc(sum) + (adv ? `<span class="adv">💡 ${esc(adv)}</span>` : ""),
      };
    }
    const items = list.slice(0, 20).map((m) => `<li>${esc(m)}</li>`);
    return { cls: "status", html: `<b>${esc(sum)}</b><br>עוד חסר:<ul>${items.join("")}</ul>` };
  }

  function shell(c) {
    const S = { D: c.sample(), id: "", folder: c.folder, timer: 0 };
    const frame = c.frame;
    // An error, told in a message that stays.
    const bad = (e) => frame.toast(errText(e), null, true);

    // Every draft carries this page's mark and a number that grows with each draft, so that
    // the host keeps the newest one whatever order they arrive in.
    const win = Array.from(crypto.getRandomValues(new Uint8Array(8)), (b) => b.toString(16).padStart(2, "0")).join("");
    let seq = 0;
    // Nothing is stored as the draft until the editor holds the start state's document (the
    // stored draft, or the sample when there is none) or a change of the user's: before the
    // start state comes, or when it fails, the stored draft stays as it is.
    let keep = false;
    // Whether the document changed since the start state gave it or since the last draft: a
    // window that changed nothing sends no draft, so it never replaces the newer draft of
    // another window of the program.
    let changed = false;
    // A failed draft was told already (told again once a draft got through).
    let draftFailTold = false;

    function draftBody() {
      seq += 1;
      return { id: S.id, data: S.D, win, seq };
    }

    // Keeps the document in the browser's local storage, for when the program cannot.
    function rescue() {
      try {
        localStorage.setItem(RESCUE, JSON.stringify({ id: S.id, data: S.D }));
      } catch (e) {
        // no storage: the download of the edit file is what is left
      }
    }

    // Sends the draft when there is a change to send (`force`: the draft's id changed).
    // When the program is gone, or the draft fails, the document goes to local storage,
    // and a failure is told.
    function sendDraft(force) {
      clearTimeout(S.timer);
      S.timer = 0;
      if (force === true) changed = true;
      if (!keep || !changed) return;
      changed = false;
      if (frame.isGone()) {
        rescue();
        return;
      }
      frame.api("/api/draft", draftBody()).then(
        () => {
          draftFailTold = false;
          try {
            localStorage.removeItem(RESCUE);
          } catch (e) {
            // nothing kept there
          }
        },
        (e) => {
          rescue();
          if (frame.isGone() || draftFailTold) return;
          draftFailTold = true;
          frame.toast("הטיוטה לא נשמרה: " + errText(e) + " השינויים נשמרים בינתיים בדפדפן.", null, true);
        }
      );
    }

    // The box is written only when its text changes, so typing that changes nothing in it
    // costs no layout.
    let shownStatus = null;
    function status() {
      const el = $("status");
      if (!el) return;
      const { cls, html } = statusOf(c, S.D);
      if (shownStatus === cls + html && el.className === cls) return;
      shownStatus = cls + html;
      el.className = cls;
      el.innerHTML = html;
    }

    function refresh(redraw) {
      if (redraw) c.fill(S.D, update);
      c.preview(S.D);
      status();
      clearTimeout(S.timer);
      S.timer = setTimeout(sendDraft, 700);
    }

    // The page calls this after each change of the user's.
    function update(redraw) {
      keep = true;
      changed = true;
      refresh(redraw);
    }

    // `own` is false only for the sample shown when the start failed, which never replaces
    // the stored draft by itself. `stored` marks the start state's document, which the host
    // holds already: loading it is no change.
    function load(d, id, own = true, stored = false) {
      if (own) keep = true;
      changed = own && !stored;
      S.D = c.normalize(d);
      S.id = id || "";
      c.fill(S.D, update);
      refresh(false);
    }

    // The name of the files written from the document: its title, or the noun without one.
    const fileName = () => (S.D.title ? S.D.title : c.noun).trim();

    // The game as an edit file through the browser's own download, which needs no program.
    function download() {
      const file = copy(S.D);
      file._app = c.appId;
      const blob = new Blob([JSON.stringify(file, null, 2)], { type: "application/json" });
      const a = document.createElement("a");
      a.href = URL.createObjectURL(blob);
      // The edit file's extension is the document kind's.
      a.download = fileName() + "." + c.kind;
      a.hidden = true;
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(a.href), 60000);
    }

    // Once the program is gone every change stays in local storage, and the message offers
    // the download.
    frame.whenGone(() => {
      if (changed) sendDraft();
      return {
        text: "השינויים נשמרים בינתיים בדפדפן, ואפשר להוריד את המשחק כקובץ עריכה.",
        buttons: [{ label: "⬇ הורדת קובץ עריכה", run: download }],
      };
    });

    return {
      c,
      S,
      frame,
      bad,
      draftBody,
      sendDraft,
      rescue,
      update,
      load,
      fileName,
      download,
      keeps: () => keep,
      changed: () => changed,
    };
  }

  // ---- saving ----

  // Saves the document as an item of the saved list; Ctrl+S (ד on a Hebrew layout) does too.
  // Gives the save step.
  function saving(E) {
    const { c, S, frame, bad } = E;
    function save() {
      const doc = S.D;
      const item = copy(doc);
      item._summary = c.summary(doc);
      return frame.api("/api/save", { id: S.id, data: item }).then((r) => {
        // An answer that comes after another game was loaded belongs to that other game.
        if (S.D === doc && r && typeof r.id === "string") S.id = r.id;
        E.sendDraft(true);
        frame.toast("נשמר ב" + quote(c.mine) + ".");
      }, bad);
    }

    Common.onKey((k, e) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || k !== "s") return false;
      e.preventDefault();
      if (!e.repeat) save();
      return true;
    });
    return save;
  }

  // ---- new game ----

  // Loads `d` as a new game, not saved yet, the way a tile of the new-game dialog does: the
  // dialog closes, and `msg` is shown, or without one the focus goes to the title.
  function loadNew(E, d, msg) {
    const { frame } = E;
    frame.close("newDlg");
    E.load(d, "");
    if (msg) frame.toast(msg);
    else if ($("title")) $("title").focus();
  }

  // The new-game dialog's tiles, one for each of the page's choices, and the one owner of their
  // clicks: a tile finds its choice by its data-new, so the tiles' order is free. A choice with
  // `open` opens something of its own (a dialog that makes the game) instead of a new game.
  function newGames(E) {
    const options = E.c.newOptions;
    const newPick = $("newPick");
    newPick.innerHTML = options
      .map(
        (o, i) =>
          `<button type="button" data-new="${i}"><span>${esc(o.icon)}</span>${esc(o.label)}` +
          `<small>${esc(o.small)}</small></button>`
      )
      .join("");
    newPick.addEventListener("click", (e) => {
      const b = e.target.closest("[data-new]");
      if (!b) return;
      const o = options[+b.dataset.new];
      if (!o) return;
      if (typeof o.open === "function") o.open();
      else loadNew(E, o.make(), o.msg);
    });
  }

  // ---- the saved list ----

  function dateOf(t) {
    const d = new Date(t);
    return isNaN(d.getTime()) ? "" : d.toLocaleDateString("he-IL");
  }

  // The saved list's dialog: each item opens or is deleted (after a question). Gives the step
  // that opens the dialog with the list as the host has it.
  function savedList(E) {
    const { c, S, frame, bad } = E;
    let shown = {};
    const itemList = $("itemList");
    const titleOf = (it) => (it.title ? it.title : c.noun + " בלי שם");

    function drawList(list) {
      shown = {};
      if (!Array.isArray(list) || !list.length) {
        itemList.innerHTML =
          '<p class="empty">עוד אין כאן כלום. לוחצים על ' + quote("שמירה") + " והמשחק יופיע כאן.</p>";
        return;
      }
      itemList.innerHTML = list
        .map((it) => {
          const id = String(it.id);
          const t = titleOf(it);
          shown[id] = t;
          return (
            `<div class="item"><div class="meta"><b>${esc(t)}</b>` +
            `<small>${esc(it.summary || "")} · ${esc(dateOf(it.updated))}</small></div>` +
            `<button class="btn btn--gold" type="button" data-open="${esc(id)}">פתיחה</button>` +
            `<button class="x" type="button" data-rm="${esc(id)}" aria-label="${esc("מחיקת " + t)}">🗑</button></div>`
          );
        })
        .join("");
    }

    function openItem(id) {
      frame.api("/api/load", { id }).then((d) => {
        E.load(d, id);
        frame.close("itemsDlg");
        frame.toast("נפתח.");
      }, bad);
    }

    function removeItem(id) {
      frame.ask("למחוק?", quote(shown[id] || "") + " יימחק מ" + quote(c.mine) + ".", "🗑 מחיקה", () =>
        frame.api("/api/delete", { id }).then((list) => {
          drawList(list);
          if (S.id === id) {
            S.id = "";
            E.sendDraft(true);
          }
        }, bad)
      );
    }

    itemList.addEventListener("click", (e) => {
      const op = e.target.closest("[data-open]");
      const rm = e.target.closest("[data-rm]");
      if (op) openItem(op.dataset.open);
      else if (rm) removeItem(rm.dataset.rm);
    });

    return function openItems() {
      frame.open("itemsDlg");
      frame.api("/api/saved").then(drawList, () => drawList([]));
    };
  }

  // ---- actions: print parts, readiness, outputs, edit files ----

  // Each container owns the clicks of its buttons, routed by the button's id.
  function route(box, table) {
    box.addEventListener("click", (e) => {
      const b = e.target instanceof Element ? e.target.closest("button[id]") : null;
      if (b && box.contains(b) && Object.prototype.hasOwnProperty.call(table, b.id) && !b.disabled) table[b.id]();
    });
  }

  async function withBusy(E, text, work) {
    const { frame, bad } = E;
    frame.busy(text);
    try {
      const r = await work();
      frame.busy("");
      return { ok: true, r };
    } catch (e) {
      frame.busy("");
      bad(e);
      return { ok: false };
    }
  }

  // The print parts' boxes, all ticked. Gives the ids of those ticked.
  function printParts(c) {
    const partsBox = $("parts");
    partsBox.insertAdjacentHTML(
      "beforeend",
      c.parts
        .map(
          (p) =>
            `<label class="check"><input type="checkbox" value="${esc(p.id)}" checked> ` +
            `${esc(p.name)} <small>${esc(p.hint)}</small></label>`
        )
        .join("")
    );
    return () => Array.from(partsBox.querySelectorAll("input[type=checkbox]:checked"), (b) => b.value);
  }

  // The buttons that send the game out: play, game file, print, PDF, Word and the folder.
  // What blocks (too few cards) stops them; what is missing asks first.
  function outputs(E) {
    const { c, S, frame, bad } = E;
    const openFolder = () => frame.api("/api/folder", {}).catch(() => {});
    const chosen = printParts(c);
    const fileName = E.fileName;
    const packed = () => c.pack(c.clean(S.D));

    function ready(action, verb) {
      const block = c.minReady(S.D);
      if (block) {
        frame.toast(block, null, true);
        return;
      }
      const list = c.problems(S.D).list;
      if (!list.length) {
        action();
        return;
      }
      const more = list.length > 1 ? " (ועוד " + (list.length - 1) + ")" : "";
      frame.ask("עוד חסרים כמה דברים", list[0] + more + " " + verb + " בכל זאת?", "להמשיך", action);
    }

    function withParts(go) {
      const parts = chosen();
      if (!parts.length) {
        frame.toast("סמנו לפחות חלק אחד להדפסה.", null, true);
        return;
      }
      go(parts);
    }

    function savedIn(what) {
      frame.toast(what + " נשמר בתיקייה " + quote(S.folder) + ".", [{ label: "📁 לתיקייה", run: openFolder }]);
    }

    return {
      playBtn: () => ready(() => frame.api("/api/play", { data: packed() }).catch(bad), "לשחק"),
      exportBtn: () =>
        ready(async () => {
          const done = await withBusy(E, "שומרים...", () =>
            frame.api("/api/export", { name: fileName(), data: packed() })
          );
          if (done.ok) savedIn(c.exportWhat);
        }, "לשמור"),
      printBtn: () =>
        withParts((parts) => ready(() => frame.api("/api/print", { data: c.clean(S.D), parts }).catch(bad), "להדפיס")),
      pdfBtn: () =>
        withParts((parts) =>
          ready(async () => {
            const done = await withBusy(E, "מכינים את ה-PDF...", () =>
              frame.api("/api/pdf", { name: fileName(), data: c.clean(S.D), parts })
            );
            if (done.ok) savedIn("ה-PDF");
          }, "לשמור")
        ),
      docxBtn: () =>
        withParts((parts) =>
          ready(async () => {
            const done = await withBusy(E, "מכינים את קובץ ה-Word...", async () => {
              const name = fileName();
              const cleaned = c.clean(S.D);
              const d = c.prepare ? await c.prepare(cleaned, parts) : cleaned;
              return frame.api("/api/docx", { name, doc: c.kitDoc(d, parts) });
            });
            if (done.ok) savedIn("קובץ ה-Word");
          }, "לשמור")
        ),
      folderBtn: openFolder,
    };
  }

  // The edit file: the whole document with the program's mark, saved to the output folder, and
  // opened again from disk (a file of another kind is refused). Gives the saved list's buttons.
  function editFiles(E) {
    const { c, S, frame, bad } = E;
    return {
      fileSave: () => {
        const file = copy(S.D);
        file._app = c.appId;
        frame
          .api("/api/itemfile", { name: E.fileName(), data: file })
          .then(() => frame.toast("הקובץ נשמר בתיקייה " + quote(S.folder) + "."), bad);
      },
      fileOpen: () => {
        const input = $("fileInput");
        input.value = "";
        input.click();
      },
    };
  }

  // The file chosen in the edit file's picker.
  function openEditFile(E) {
    const { c, frame } = E;
    const notMine = () => frame.toast("הקובץ הזה לא מתאים לתוכנה.", null, true);
    $("fileInput").addEventListener("change", async (e) => {
      const f = e.target.files && e.target.files[0];
      if (!f) return;
      let d;
      try {
        d = JSON.parse(await f.text());
      } catch (err) {
        notMine();
        return;
      }
      if (!d || typeof d !== "object" || Array.isArray(d) || d.kind !== c.kind) {
        notMine();
        return;
      }
      E.load(d, "");
      frame.close("itemsDlg");
      frame.toast("הקובץ נפתח. כדי שיופיע ב" + quote(c.mine) + ", לחצו על " + quote("שמירה") + ".");
    });
  }

  // ---- unload and start ----

  // The draft goes on leaving, unless nothing is to be kept yet or nothing changed since the
  // last draft; with the program gone it stays in local storage.
  function draftOnLeave(E) {
    const { frame } = E;
    window.addEventListener("pagehide", () => {
      clearTimeout(E.S.timer);
      if (!E.keeps() || !E.changed()) return;
      if (frame.isGone()) {
        E.rescue();
        return;
      }
      const body = JSON.stringify(E.draftBody());
      // keepalive lets the request outlive the closing window, for bodies up to 64 KiB.
      const small = new TextEncoder().encode(body).length < 65000;
      fetch("/api/draft", {
        method: "POST",
        headers: frame.headers(),
        body,
        keepalive: small,
      }).catch(() => {});
    });
  }

  // The document that local storage kept while the program was gone, when it is of this kind.
  function rescued(c) {
    let kept;
    try {
      kept = JSON.parse(localStorage.getItem(RESCUE) || "null");
    } catch (e) {
      return null;
    }
    const data = kept && typeof kept === "object" ? kept.data : null;
    if (!data || typeof data !== "object" || Array.isArray(data) || data.kind !== c.kind) return null;
    return { data, id: typeof kept.id === "string" ? kept.id : "" };
  }

  // The start state: the rescued document, else the stored draft when it is of this kind,
  // else the sample; when the start fails, the sample with the error, kept from replacing the
  // stored draft.
  function begin(E) {
    const { c, S, frame, bad } = E;
    frame.start(c.about).then(
      (st) => {
        st = st || {};
        if (typeof st.folder === "string" && st.folder) S.folder = st.folder;
        const dr = st.draft;
        const data = dr && typeof dr === "object" ? dr.data : null;
        const kept = rescued(c);
        if (kept) {
          // Changes made while the program was gone are newer than its draft.
          E.load(kept.data, kept.id);
          frame.toast("שוחזרו השינויים שנשמרו בדפדפן כשהתוכנה הייתה סגורה.");
        } else if (data && typeof data === "object" && !Array.isArray(data) && data.kind === c.kind) {
          E.load(data, typeof dr.id === "string" ? dr.id : "", true, true);
        } else {
          E.load(c.sample(), "", true, true);
        }
      },
      (e) => {
        E.load(c.sample(), "", false);
        bad(e);
      }
    );
  }

  // Runs the editor over the page's parts `c`. Gives the page's handle: `update` after each
  // change of the user's, `get` for the document, and `load(d, msg)` to load a new game as
  // the new-game dialog's tiles do.
  function run(c) {
    const E = shell(c);
    const save = saving(E);
    newGames(E);
    const openItems = savedList(E);
    const outputTable = outputs(E);
    route(document.querySelector("header.top"), {
      newBtn: () => E.frame.open("newDlg"),
      itemsBtn: openItems,
      saveBtn: save,
      aboutBtn: () => E.frame.showAbout(false),
    });
    route($("actions"), outputTable);
    route($("itemsDlg"), editFiles(E));
    openEditFile(E);
    draftOnLeave(E);
    begin(E);
    return { update: E.update, get: () => E.S.D, load: (d, msg) => loadNew(E, d, msg) };
  }

  return { run, themes };
})();
