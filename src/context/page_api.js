// The page API: the one global object through which a page reaches the program.
//
//   corvanta.invoke(command, args)  → Promise of the command's JSON answer; rejected with its error text
//   corvanta.listen(event, handler) → Promise (resolved once subscribed) of a function that ends the
//                                     subscription; handler({event, payload}) for each event
//   corvanta.window.scaleFactor(), .innerSize(), .startDragging(), .startResizeDragging(direction)
"use strict";
(() => {
  const bridge = window.webkit.messageHandlers.corvanta;
  const handlers = new Map();

  const errorText = (error) =>
    typeof error === "string" ? error : error instanceof Error ? error.message : String(error);

  // Every message is JSON text; every answer is the JSON text of the value.
  const send = (message) =>
    bridge.postMessage(JSON.stringify(message)).then(
      (answer) => {
        if (typeof answer !== "string") throw "応答がありません";
        return JSON.parse(answer);
      },
      (error) => Promise.reject(errorText(error)),
    );

  const deliver = (event, payload) => {
    for (const handler of [...(handlers.get(event) ?? [])]) {
      try {
        handler({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };

  const listen = (event, handler) => {
    event = String(event);
    let set = handlers.get(event);
    if (!set) handlers.set(event, (set = new Set()));
    const entry = (e) => handler(e);
    set.add(entry);
    const unlisten = () => {
      if (!set.delete(entry) || set.size > 0) return Promise.resolve();
      handlers.delete(event);
      return send({ kind: "unlisten", event });
    };
    return send({ kind: "listen", event }).then(() => unlisten);
  };

  const operation = (op, extra = {}) => send({ kind: "window", op, ...extra });

  Object.defineProperty(window, "__corvantaDeliverEvent", { value: deliver });
  Object.defineProperty(window, "corvanta", {
    value: Object.freeze({
      invoke: (command, args = {}) => send({ kind: "invoke", command: String(command), args }),
      listen,
      window: Object.freeze({
        scaleFactor: () => operation("scaleFactor"),
        innerSize: () => operation("innerSize"),
        startDragging: () => operation("startDragging"),
        startResizeDragging: (direction) =>
          operation("startResizeDragging", { direction: String(direction) }),
      }),
    }),
  });
})();
