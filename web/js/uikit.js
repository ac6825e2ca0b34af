const UIKit = (() => {
  return {};
})();
