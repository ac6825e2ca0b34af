// The print page: the kit of one game on a sheet, and printing by itself when the window
// was opened for printing. The print page takes this module in and calls `PrintPage.start`.
const PrintPage = (() => {
  "use strict";

  // Printing by itself is asked for with the query key auto set to 1; a key that merely
  // ends in "auto" does not count.
  const autoPrint = (search) => /(?:^\?|&)auto=1(?:&|$)/.test(String(search));

  const ACTUAL_SIZE =
    "כדי שהכרטיסים ייצאו בגודל הנכון, מדפיסים בגודל אמיתי (100%): בחלון ההדפסה לא בוחרים " +
    '"התאמה לדף" או "התאמה לגודל הנייר".';

  // Shows the kit of `data` (a game document, or packed data) with the print parts `parts`
  // (a list of ids, or null for all of them), keeps the host alive while the window is open,
  // and prints by itself when asked.
  function start(data, parts) {
    const k = Core.kitParts(Core.unpack(data), parts);
    document.title = k.title + " · ערכה להדפסה";
    Common.$("kitcss").textContent = k.css;
    document.body.innerHTML = k.body;

    Common.keepAlive();

    if (autoPrint(location.search)) {
      // Printers shrink a page to fit their margins unless told not to; the cards are cut
      // along lines measured in millimetres, so the window says so once, on screen only.
      document.body.insertAdjacentHTML("afterbegin", `<p class="kitnote" role="note">${ACTUAL_SIZE}</p>`);
      window.addEventListener("afterprint", () => {
        setTimeout(() => window.close(), 200);
      });
      setTimeout(() => window.print(), 500);
    }
  }

  return { autoPrint, ACTUAL_SIZE, start };
})();
