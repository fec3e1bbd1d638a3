(function () {
  //= send.js
  function text(message) { return message === undefined ? "" : String(message); }
  // Neither waits for the native side: alert returns at once, and confirm
  // answers false so that no page can take it for consent.
  window.alert = function (message) {
    send("facility:dialog|message", {message: text(message)}).catch(function () {});
  };
  window.confirm = function (message) {
    send("facility:dialog|confirm", {message: text(message)}).catch(function () {});
    return false;
  };
  if (window.__SHELL__) {
    window.__SHELL__.dialog = {
      ask: function (message, options) { return send("facility:dialog|ask", {message: message, options: options || {}}); },
      confirm: function (message, options) { return send("facility:dialog|confirm", {message: message, options: options || {}}); },
      message: function (message, options) { return send("facility:dialog|message", {message: message, options: options || {}}); },
      open: function (options) { return send("facility:dialog|open", {options: options || {}}); },
      save: function (options) { return send("facility:dialog|save", {options: options || {}}); }
    };
  }
})();
