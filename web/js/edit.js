const Edit = (() => {
  return {};
})();
