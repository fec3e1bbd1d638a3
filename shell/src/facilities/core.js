(function () {
  if (window.__SHELL__) return;
  //= send.js
  var handlers = {};
  var next_handler = 1;
  var event = {
    listen: function (name, callback) {
      var handler = next_handler++;
      handlers[handler] = callback;
      return send("facility:event|listen", {event: name, handler: handler}).then(function (id) {
        return function () {
          delete handlers[handler];
          return send("facility:event|unlisten", {event: name, id: id});
        };
      }, function (error) { delete handlers[handler]; throw error; });
    },
    emit: function (name, payload) {
      return send("facility:event|emit", {event: name, payload: payload === undefined ? null : payload});
    },
    emit_to: function (target, name, payload) {
      return send("facility:event|emit_to",
                  {target: target, event: name, payload: payload === undefined ? null : payload});
    }
  };
  var shell = {invoke: send, event: event};
  Object.defineProperty(shell, "__deliver", {
    value: function (handler, message) {
      var callback = handlers[handler];
      if (callback) callback(message);
    }
  });
  Object.defineProperty(window, "__SHELL__", {value: shell, configurable: false, enumerable: false});
})();
