  var key = "__SHELL_INVOKE_KEY__";
  var post = window.fetch.bind(window);
  function send(name, args) {
    return post("ipc://localhost/" + encodeURIComponent(name), {
      method: "POST",
      body: JSON.stringify(args === undefined ? {} : args),
      headers: {"Content-Type": "application/json", "X-Shell-Key": key}
    }).then(function (response) {
      return response.text().then(function (text) {
        if (!response.ok) throw text;
        return text === "" ? null : JSON.parse(text);
      });
    }, function (error) { throw String(error); });
  }
