const Play = (() => {
  return {};
})();
