// List editors of the editor page: rows of text boxes (the cards) and the team names.
// Nothing is copied: every read and write goes to the caller's live array through list().
const Edit = (() => {
  "use strict";

  const COLORS = ["#f0c04f", "#5aa8ff", "#7ee2a8", "#ff7aa8", "#c792ff", "#ff9f43"];

  const CSS =
    ".items{display:grid;gap:6px;max-height:640px;overflow:auto;padding:2px 2px 2px 8px}" +
    ".it,.ihead{grid-template-columns:var(--cols,34px minmax(0,1fr) 40px)}" +
    ".it{display:grid;gap:6px;align-items:center;content-visibility:auto;contain-intrinsic-size:auto 42px}" +
    ".it>.num{font-size:13px;color:var(--mist);text-align:center}" +
    ".it input.bad{border-color:var(--alert)}" +
    ".it input.warn{border-color:var(--gold)}" +
    ".it>.x,.trow>.x{width:36px;height:36px;font-size:22px}" +
    ".ihead{display:grid;gap:6px;font-size:13px;font-weight:700;color:var(--mist);margin-bottom:4px;padding:0 2px 0 8px}" +
    ".addrow{display:flex;flex-wrap:wrap;gap:8px;margin-top:10px}" +
    ".btn.mini{min-height:40px;padding:4px 14px;font-size:14px}" +
    ".tlist{display:grid;gap:6px;margin-bottom:8px}" +
    ".trow{display:grid;grid-template-columns:14px minmax(0,1fr) 40px;gap:8px;align-items:center}" +
    ".tdot{width:14px;height:14px;border-radius:50%}" +
    "#pasteText{min-height:200px}";

  const esc = (s) => Common.esc(s);
  const text = Common.text;

  // ---- quick paste dialog, made once and shared ----

  let pasteRun = null;
  let pasteFrame = null; // the frame of the page that opened the dialog, which shuts it
  let pasteCountTimer = 0;
  let pasteBack = null; // where the focus goes when the dialog closes after a paste

  function pasteDialog() {
    let dlg = document.getElementById("pasteDlg");
    if (dlg) return dlg;
    document.body.insertAdjacentHTML(
      "beforeend",
      '<div id="pasteDlg" class="overlay" hidden>' +
        '<div class="dlg" role="dialog" aria-modal="true" aria-labelledby="pasteT" style="width:min(720px,100%)">' +
        '<button class="x" type="button" data-close="pasteDlg" aria-label="סגירה">×</button>' +
        '<h2 id="pasteT">📋 הדבקה מהירה</h2>' +
        '<p id="pasteHelp"></p>' +
        '<textarea id="pasteText"></textarea>' +
        '<p id="pasteCount" class="hint"></p>' +
        '<div class="foot">' +
        '<button class="btn btn--gold" type="button" id="pasteAdd" data-paste-go="add">הוספה</button>' +
        '<button class="btn" type="button" id="pasteReplace" data-paste-go="replace">החלפת הכול</button>' +
        '<button class="btn" type="button" data-close="pasteDlg">ביטול</button>' +
        "</div></div></div>"
    );
    dlg = document.getElementById("pasteDlg");
    const area = document.getElementById("pasteText");
    area.addEventListener("input", () => {
      const n = area.value.split("\n").filter((l) => l.trim() !== "").length;
      document.getElementById("pasteCount").textContent = n ? n + " שורות" : "";
    });
    dlg.addEventListener("click", (e) => {
      const go = e.target.closest("[data-paste-go]");
      if (!go || !pasteRun) return;
      pasteBack = null;
      const keepOpen = pasteRun(area.value, go.dataset.pasteGo === "replace") === false;
      if (keepOpen) return;
      pasteFrame.close("pasteDlg");
      if (pasteBack && pasteBack.isConnected) pasteBack.focus();
      pasteBack = null;
    });
    return dlg;
  }

  // Opens the dialog through the page's frame `frame`; `run` takes the pasted text.
  function pasteOpen(frame, help, ph, run) {
    pasteDialog();
    pasteRun = run;
    pasteFrame = frame;
    document.getElementById("pasteHelp").textContent = text(help);
    const area = document.getElementById("pasteText");
    area.placeholder = text(ph);
    area.value = "";
    document.getElementById("pasteCount").textContent = "";
    frame.open("pasteDlg");
    clearTimeout(pasteCountTimer);
    pasteCountTimer = setTimeout(() => area.focus(), 50);
  }

  // ---- rows ----
  // A list of rows, each a row of text boxes (the columns `o.cols`) with a delete button, and
  // buttons under it to add rows and to paste many; its messages and the paste dialog go
  // through the page's frame `o.frame`. The list's state `R` is shared by the steps below:
  // the box, the caller's options, the text boxes drawn and the mark on each.

  function rowList(box, o) {
    // Each call takes the box over; a handle of an earlier call on it goes stale.
    const gen = (box._editGen = (box._editGen || 0) + 1);
    const cols = o.cols;
    return {
      box,
      o,
      cols,
      frame: o.frame,
      limit: o.limit,
      noun: o.noun || "שורה",
      inputs: [],
      marked: [], // per text box: the kind and message shown on it, "" for none
      live: () => box._editGen === gen,
      changed: (flag) => o.onChange && o.onChange(flag),
      blank: () => {
        const r = {};
        for (const c of cols) r[c.f] = "";
        return Object.assign(r, o.empty || {});
      },
      isBlank: (r) => cols.every((c) => text(r && r[c.f]).trim() === ""),
    };
  }

  function rowHTML(R, r, i) {
    const n = i + 1;
    let h = `<div class="it"><span class="num">${n}</span>`;
    for (const c of R.cols) {
      h +=
        `<input type="text" maxlength="${c.max | 0}" data-f="${esc(c.f)}" data-i="${i}"` +
        ` value="${esc(text(r[c.f]))}" placeholder="${esc(c.ph || "")}"` +
        ` aria-label="${esc((c.label || R.noun) + " " + n)}">`;
    }
    return h + `<button class="x" type="button" data-del="${i}" aria-label="מחיקת שורה ${n}">×</button></div>`;
  }

  function drawRows(R, focusIndex, focusField) {
    const L = R.o.list();
    let h = "";
    if (R.cols.length > 1) {
      const heads = R.cols.map((c) => `<span>${esc(c.label || "")}</span>`);
      h += `<div class="ihead"><span></span>${heads.join("")}<span></span></div>`;
    }
    h += `<div class="items">${L.map((r, i) => rowHTML(R, r, i)).join("")}</div>`;
    h +=
      '<div class="addrow">' +
      '<button class="btn mini" type="button" data-add="1">＋ הוספה</button>' +
      '<button class="btn mini" type="button" data-add="10">＋ עוד 10 שורות</button>' +
      (R.o.paste ? '<button class="btn mini" type="button" data-paste>📋 הדבקה מהירה של הרבה</button>' : "") +
      "</div>";
    R.box.innerHTML = h;
    R.inputs = Array.from(R.box.querySelectorAll("input[data-f]"));
    R.marked = R.inputs.map(() => "");
    markRows(R);
    if (focusIndex !== undefined && focusIndex !== null) focusAt(R, focusIndex, focusField || R.cols[0].f);
  }

  function field(R, i, f) {
    return R.inputs[i * R.cols.length + R.cols.findIndex((c) => c.f === f)] || null;
  }

  function focusAt(R, i, f) {
    const el = field(R, i, f);
    if (el) el.focus();
  }

  // Problem marks in red; where a box has none, a hint mark in gold, which asks nothing.
  function markRows(R) {
    const m = (R.o.marks && R.o.marks()) || {};
    const h = (R.o.hints && R.o.hints()) || {};
    const n = R.cols.length;
    for (let k = 0; k < R.inputs.length; k++) {
      const i = (k / n) | 0;
      const f = R.cols[k % n].f;
      const bad = (m[i] && m[i][f]) || "";
      const hint = bad ? "" : (h[i] && h[i][f]) || "";
      const key = bad ? "bad:" + bad : hint ? "warn:" + hint : "";
      if (key === R.marked[k]) continue;
      R.marked[k] = key;
      const el = R.inputs[k];
      el.classList.toggle("bad", bad !== "");
      el.classList.toggle("warn", hint !== "");
      if (bad || hint) el.title = bad || hint;
      else el.removeAttribute("title");
    }
  }

  function addRows(R, n) {
    const L = R.o.list();
    const start = L.length;
    while (L.length < R.limit && L.length - start < n) L.push(R.blank());
    drawRows(R, L.length > start ? start : undefined);
    R.changed(true);
  }

  const rowAt = (items, k) => (items && k >= 0 ? items.children[k] || null : null);

  // Redraws the list where the user is: the row drawn at index `k` stands where the row
  // shown at index `k` stood before (rows out of sight have only an estimated height, so
  // the scroll position alone would drift).
  function redrawInPlace(R, k) {
    const before = R.box.querySelector(".items");
    const y = before ? before.scrollTop : 0;
    const old = rowAt(before, k);
    const off = old ? old.getBoundingClientRect().top - before.getBoundingClientRect().top : null;
    drawRows(R);
    const items = R.box.querySelector(".items");
    if (!items) return null;
    items.scrollTop = y;
    const row = off === null ? null : rowAt(items, k);
    if (row) items.scrollTop += row.getBoundingClientRect().top - items.getBoundingClientRect().top - off;
    return items;
  }

  function removeRow(R, i) {
    const L = R.o.list();
    if (i < 0 || i >= L.length) return;
    const [row] = L.splice(i, 1);
    // The focus goes to the row that took the deleted row's place, or to the new last row.
    const at = Math.min(i, L.length - 1);
    redrawInPlace(R, at);
    const del = R.box.querySelector('[data-del="' + at + '"]');
    const next = del || R.box.querySelector("[data-add]");
    if (next) next.focus({ preventScroll: !!del });
    R.changed(true);
    if (R.isBlank(row)) return;
    R.frame.toast("השורה נמחקה.", [{ label: "ביטול", run: () => undoRemove(R, i, row) }]);
  }

  // Puts a deleted row back at its number, in view and with the focus in it.
  function undoRemove(R, i, row) {
    if (!R.live()) return;
    const now = R.o.list();
    if (now.length >= R.limit) {
      R.frame.toast("אי אפשר להחזיר את השורה: ברשימה כבר יש " + R.limit + " שורות, וזה המקסימום.", null, true);
      return;
    }
    const at = Math.min(i, now.length);
    now.splice(at, 0, row);
    const items = redrawInPlace(R, at);
    const el = field(R, at, R.cols[0].f);
    if (el && items) {
      const r = el.getBoundingClientRect();
      const v = items.getBoundingClientRect();
      if (r.top < v.top || r.bottom > v.bottom) el.scrollIntoView({ block: "center" });
      el.focus({ preventScroll: true });
    }
    R.changed(true);
  }

  // The quick paste's text: one row a line, added after the rows that hold something, or in
  // place of all of them. Gives false (the dialog stays open) when no line gave a row.
  function pasteRows(R, value, replace) {
    const parsed = [];
    for (const raw of String(value).split(/\r?\n/)) {
      const line = raw.trim();
      if (!line) continue;
      const r = R.o.paste.parse(line);
      if (r !== null && r !== undefined) parsed.push(r);
    }
    if (!parsed.length) {
      R.frame.toast("לא נמצא מה להוסיף.");
      return false;
    }
    if (!R.live()) return true;
    const L = R.o.list();
    const kept = replace ? [] : L.filter((r) => !R.isBlank(r));
    const placed = parsed.slice(0, Math.max(0, R.limit - kept.length));
    L.length = 0;
    for (const r of kept.concat(placed)) L.push(Object.assign(R.blank(), r));
    drawRows(R);
    R.changed(true);
    R.frame.toast(placed.length + " שורות נוספו.");
    // The paste button that opened the dialog was drawn anew; the dialog gives the focus
    // back to the new one when it closes.
    pasteBack = R.box.querySelector("[data-paste]");
    return true;
  }

  // A text box typed in: its row's field takes the text at once.
  function rowTyped(R, e) {
    const el = e.target;
    if (!el.dataset || el.dataset.f === undefined) return;
    const row = R.o.list()[+el.dataset.i];
    if (!row) return;
    row[el.dataset.f] = el.value;
    markRows(R);
    R.changed(false);
  }

  // Enter goes down a row, and on the last row adds one while the list has room.
  function rowEnter(R, e) {
    const el = e.target;
    if (e.key !== "Enter" || e.isComposing || !el.dataset || el.dataset.f === undefined) return;
    e.preventDefault();
    const L = R.o.list();
    const i = +el.dataset.i;
    const f = el.dataset.f;
    if (i === L.length - 1 && L.length < R.limit) {
      L.push(R.blank());
      drawRows(R, i + 1, f);
      R.changed(false);
    } else if (i + 1 < L.length) {
      focusAt(R, i + 1, f);
    }
  }

  function rowButton(R, e) {
    const b = e.target.closest("button");
    if (!b || !R.box.contains(b)) return;
    if (b.dataset.del !== undefined) removeRow(R, +b.dataset.del);
    else if (b.dataset.add !== undefined) addRows(R, +b.dataset.add || 1);
    else if (b.dataset.paste !== undefined && R.o.paste)
      pasteOpen(R.frame, R.o.paste.help, R.o.paste.ph, (value, replace) => pasteRows(R, value, replace));
  }

  function rows(box, o) {
    const R = rowList(box, o);
    box.style.setProperty(
      "--cols",
      "34px " + o.cols.map((c) => "minmax(0," + (c.flex || 1) + "fr)").join(" ") + " 40px"
    );
    box.oninput = (e) => rowTyped(R, e);
    box.onkeydown = (e) => rowEnter(R, e);
    box.onclick = (e) => rowButton(R, e);
    drawRows(R);
    return { draw: (focusIndex, focusField) => drawRows(R, focusIndex, focusField), marks: () => markRows(R) };
  }

  // ---- team names ----

  function teams(box, o) {
    const changed = (flag) => o.onChange && o.onChange(flag);

    function draw() {
      const L = o.list();
      let h = '<div class="tlist">';
      L.forEach((name, i) => {
        const n = i + 1;
        h +=
          `<div class="trow"><span class="tdot" style="background:${COLORS[i % COLORS.length]}"></span>` +
          `<input type="text" maxlength="30" data-t="${i}" value="${esc(text(name))}" aria-label="שם קבוצה ${n}">` +
          (L.length > o.min
            ? `<button class="x" type="button" data-tdel="${i}" aria-label="מחיקת קבוצה ${n}">×</button>`
            : "<span></span>") +
          "</div>";
      });
      h += "</div>";
      if (L.length < o.max) h += '<button class="btn mini" type="button" data-tadd>＋ עוד קבוצה</button>';
      box.innerHTML = h;
    }

    box.oninput = (e) => {
      const el = e.target;
      if (!el.dataset || el.dataset.t === undefined) return;
      const L = o.list();
      const i = +el.dataset.t;
      if (i >= L.length) return;
      L[i] = el.value;
      changed(false);
    };

    box.onclick = (e) => {
      const b = e.target.closest("button");
      if (!b || !box.contains(b)) return;
      const L = o.list();
      if (b.dataset.tdel !== undefined) {
        if (L.length <= o.min) return;
        L.splice(+b.dataset.tdel, 1);
        draw();
        changed(true);
      } else if (b.dataset.tadd !== undefined) {
        if (L.length >= o.max) return;
        L.push("קבוצה " + (L.length + 1));
        draw();
        changed(true);
        const boxes = box.querySelectorAll("input[data-t]");
        const last = boxes[boxes.length - 1];
        if (last) {
          last.focus();
          last.select();
        }
      }
    };

    draw();
    return { draw };
  }

  return { rows, teams, pasteOpen, COLORS, CSS };
})();
