/*
 * Holds the page's half of the bridge as script text and builds the strings the host sends into
 * it. Calls leave the page as JSON arrays on one channel, and replies come back as text that the
 * page parses. Events go the other way, as a script that calls the entry point.
 */
#include "platform/gtk/page_bridge.h"

#include "core/json.h"

namespace quorvant::platform::gtk {

// JSON crosses as text both ways; the page parses it itself, so the order of object keys is the
// order the back end wrote them in.
const char* const BRIDGE_SCRIPT = R"JS((() => {
  'use strict';
  const channel = window.webkit.messageHandlers.quorvant;
  const send = (message) => channel.postMessage(JSON.stringify(message));
  const listeners = new Map();
  const bridge = {
    invoke(name, args) {
      return send(['invoke', String(name), JSON.stringify(args ?? {})]).then((text) => {
        const reply = JSON.parse(text);
        if ('err' in reply) throw reply.err;
        return reply.ok;
      });
    },
    listen(name, handler) {
      let handlers = listeners.get(name);
      if (!handlers) {
        handlers = new Set();
        listeners.set(name, handlers);
      }
      const entry = (payload) => handler(payload);
      handlers.add(entry);
      return () => handlers.delete(entry);
    },
    window(op, arg) {
      send(['window', String(op), arg === undefined ? null : arg]);
    },
  };
  Object.defineProperty(window, 'quorvant', { value: Object.freeze(bridge) });
  Object.defineProperty(window, '__quorvantEvent', {
    value: (name, text) => {
      const handlers = listeners.get(name);
      if (!handlers || handlers.size === 0) return;
      const payload = JSON.parse(text);
      for (const handler of [...handlers]) {
        try {
          handler(payload);
        } catch (error) {
          console.error(error);
        }
      }
    },
  });
})();)JS";

// Shares the bridge's channel; the first array element, 'test' here against 'invoke' or 'window',
// tells the messages apart.
const char* const TEST_CHANNEL_SCRIPT = R"JS((() => {
  const channel = window.webkit.messageHandlers.quorvant;
  Object.defineProperty(window, 'quorvantTest', {
    value: Object.freeze({ report: (text) => channel.postMessage(JSON.stringify(['test', String(text)])) }),
  });
})();)JS";

std::string event_script(std::string_view name, std::string_view payload_json) {
  return "window.__quorvantEvent && window.__quorvantEvent(" + core::to_compact(Json(std::string(name))) + ", " +
         core::to_compact(Json(std::string(payload_json))) + ");";
}

std::string reply_text(bool ok, std::string_view text) {
  // A result is pasted in unquoted, so it must already be JSON: 42 gives {"ok":42}. An error is
  // plain text and is quoted by the serializer.
  if (ok) return "{\"ok\":" + std::string(text) + "}";
  Json reply = Json::object();
  reply["err"] = std::string(text);
  return core::to_compact(reply);
}

}  // namespace quorvant::platform::gtk
