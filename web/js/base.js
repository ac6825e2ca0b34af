// Page frame: the token, the API call, messages, dialogs and the start of a window.
var TOKEN = "__TOKEN__";
const Base = (() => {
  return {};
})();
