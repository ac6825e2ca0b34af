const Common = (() => {
  return {};
})();
