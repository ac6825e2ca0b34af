const Core = (() => {
  return {};
})();
