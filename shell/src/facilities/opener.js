(function () {
  //= send.js
  var schemes = ["http:", "https:", "mailto:", "tel:"];
  function link_of(event) {
    var path = typeof event.composedPath === "function" ? event.composedPath() : [];
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node && node.localName === "a" && typeof node.getAttribute === "function" &&
          node.getAttribute("href") !== null) return node;
    }
    return null;
  }
  document.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var link = link_of(event);
    if (!link) return;
    if (link.getAttribute("target") !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    var url;
    try { url = new URL(link.getAttribute("href"), document.baseURI); } catch (e) { return; }
    if (schemes.indexOf(url.protocol) < 0) return;
    event.preventDefault();
    send("facility:opener|open_url", {url: url.href}).catch(function () {});
  });
  if (window.__SHELL__) {
    window.__SHELL__.opener = {
      open_url: function (url) { return send("facility:opener|open_url", {url: url}); },
      open_path: function (path) { return send("facility:opener|open_path", {path: path}); },
      reveal_item_in_dir: function (path) { return send("facility:opener|reveal_item_in_dir", {path: path}); }
    };
  }
})();
