// Host script: served by the application at /__host.js and loaded before the
// page's own script. It defines the page's bound-method object, so the page
// counts as hosted exactly when `window.plumeo` exists:
//
//   window.plumeo.App.<Method>(...args) -> Promise
//       POST /__call/<Method> with the arguments as a JSON array; resolves
//       with the answer's "result" (undefined for none) and rejects with the
//       host's error text (a string) from {"error": "..."}.
//   window.plumeo.on(name, handler) -> unsubscribe()
//       handler(value) for every host event of that name, in emission order,
//       from the Server-Sent Events stream GET /__events. Events:
//       "processo" (one Event record), "arquivos-soltos" (a list of FileInfo)
//       and, in the native window only, "arrastando" (true while files are
//       dragged over the window, false when they leave or are dropped: the
//       window takes drops itself, so the page sees no drag events).
//
// Window markers (CSS custom properties the page sets through its classes):
//   --plumeo-drag: drag | no-drag   pressing on a "drag" element moves the window
//   --plumeo-drop: drop             where dropped files are taken (the whole
//                                   window here)
(function () {
  "use strict";
  const methods = /*@METHODS@*/[];

  function call(method, args) {
    return fetch("/__call/" + encodeURIComponent(method), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(args),
      credentials: "same-origin",
      cache: "no-store",
    }).then(
      (res) =>
        res.json().then(
          (body) => {
            if (body && typeof body === "object" && "error" in body) {
              throw String(body.error);
            }
            return body ? body.result : undefined;
          },
          () => {
            throw "resposta inválida do aplicativo (" + res.status + ")";
          },
        ),
      () => {
        throw "sem conexão com o aplicativo";
      },
    );
  }

  const listeners = new Map();
  const source = new EventSource("/__events");

  function on(name, handler) {
    let set = listeners.get(name);
    if (!set) {
      set = new Set();
      listeners.set(name, set);
      source.addEventListener(name, (ev) => {
        let value;
        try {
          value = JSON.parse(ev.data);
        } catch (e) {
          return;
        }
        for (const h of Array.from(listeners.get(name) || [])) {
          try {
            h(value);
          } catch (e) {
            console.error(e);
          }
        }
      });
    }
    set.add(handler);
    return () => {
      set.delete(handler);
    };
  }

  const App = {};
  for (const m of methods) {
    App[m] = (...args) => call(m, args);
  }

  // Moving the window from a drag region: only the native window has the
  // message handler; in a browser this does nothing.
  function markerOf(el, prop) {
    for (let e = el; e && e.nodeType === 1; e = e.parentElement) {
      const v = getComputedStyle(e).getPropertyValue(prop).trim();
      if (v) return v;
    }
    return "";
  }
  window.addEventListener(
    "mousedown",
    (ev) => {
      const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.plumeo;
      if (!handler || ev.button !== 0 || ev.detail > 1) return;
      if (markerOf(ev.target, "--plumeo-drag") === "drag") {
        handler.postMessage("drag");
      }
    },
    true,
  );

  window.plumeo = Object.freeze({ App: Object.freeze(App), on, call });
})();
