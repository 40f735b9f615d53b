// Plumeo host script. The application serves this file verbatim and adds it
// to index.html before the page's own script, so that it runs first. It
// defines window.plumeoHost, the page's only door to the host:
//
//   plumeoHost.App.<Method>(...args) -> Promise
//       POST /__call/<Method> with the JSON array of positional arguments;
//       the answer {"result": value} resolves with value, {"error": "text"}
//       rejects with an Error whose message is the text.
//   plumeoHost.on(eventName, handler) -> unsubscribe()
//       one shared EventSource on GET /__events; each Server-Sent Event named
//       eventName ("processo", "arquivos-soltos", and "arraste": true when a
//       file drag enters the window, false when it leaves or drops, for a
//       shell that takes drops natively) calls handler(JSON data).
//
// The page counts as hosted exactly when window.plumeoHost.App exists.
(function () {
  "use strict";
  var methods = [
    "Plataforma", "Versao", "ConfiguracaoPadrao", "CarregarPreferencias", "SalvarPreferencias",
    "ExemploNome", "AdicionarArquivos", "AdicionarPasta", "Miniatura", "Processar", "Cancelar",
    "AbrirPasta", "MostrarArquivo", "EscolherPastaSaida", "EscolherLogo", "Comparar"
  ];

  function call(method, args) {
    return fetch("/__call/" + encodeURIComponent(method), {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(args)
    }).then(function (response) {
      return response.text().then(function (text) {
        var answer;
        try {
          answer = JSON.parse(text);
        } catch (e) {
          throw new Error("resposta inválida do aplicativo (" + response.status + ")");
        }
        if (answer && typeof answer === "object" && "error" in answer) throw new Error(String(answer.error));
        return answer ? answer.result : undefined;
      });
    });
  }

  var app = {};
  methods.forEach(function (name) {
    app[name] = function () {
      return call(name, Array.prototype.slice.call(arguments));
    };
  });

  var source = null;
  var handlers = {}; // event name -> list of handlers
  var attached = {}; // event name -> listener on source

  function ensureSource() {
    if (!source) source = new EventSource("/__events");
    return source;
  }

  function on(name, handler) {
    var list = handlers[name] || (handlers[name] = []);
    list.push(handler);
    if (!attached[name]) {
      attached[name] = function (e) {
        var data;
        try {
          data = JSON.parse(e.data);
        } catch (err) {
          return;
        }
        (handlers[name] || []).slice().forEach(function (h) {
          h(data);
        });
      };
      ensureSource().addEventListener(name, attached[name]);
    }
    return function unsubscribe() {
      var i = list.indexOf(handler);
      if (i >= 0) list.splice(i, 1);
    };
  }

  window.plumeoHost = { App: app, on: on };
})();
