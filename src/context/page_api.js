// The page API: the one global object through which a page reaches the program.
//
//   corvanta.invoke(command, args)  → Promise of the command's JSON answer; rejected with its error text
//   corvanta.listen(event, handler) → Promise (resolved once subscribed) of a function that ends the
//                                     subscription; handler({event, payload}) for each event
//   corvanta.window.scaleFactor(), .innerSize(), .startDragging(), .startResizeDragging(direction)
"use strict";
(() => {
  const bridge = window.webkit.messageHandlers.corvanta;
  // Put in by the shell for this window's top frame alone. Every message starts with it: a subframe
  // reaches the same handler, but its messages are refused without it. It is only ever joined to
  // strings, with functions taken before any page script runs, so no page or subframe script can
  // hook into its way to the shell.
  const secret = "@CORVANTA_BRIDGE_SECRET@";
  const post = bridge.postMessage.bind(bridge);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const handlers = new Map();

  const errorText = (error) =>
    typeof error === "string" ? error : error instanceof Error ? error.message : String(error);

  // Every message is the secret followed by JSON text; every answer is the JSON text of the value.
  const send = (message) =>
    post(secret + stringify(message)).then(
      (answer) => {
        if (typeof answer !== "string") throw "応答がありません";
        return parse(answer);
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
