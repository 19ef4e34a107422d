// The seconds a question of the owner bridge stays open, counted down once a second.
import { html, useEffect, useState } from '../lib/html.js';
import { tf } from '../i18n.js';

// `text` holds {s}, the whole seconds left until `until` (a Date.now() value).
export function Countdown({ until, text }) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  const left = Math.max(0, Math.ceil((until - now) / 1000));
  return html`<div class="tag owner-countdown" data-testid="question-countdown">${tf(text, { s: left })}</div>`;
}
