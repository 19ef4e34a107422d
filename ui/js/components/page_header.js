// The head of every section: its title, one line saying what it is for, and its actions on the
// right (a refresh, the section's tabs).
import { html } from '../lib/html.js';

export function PageHeader({ title, lede, children, testid }) {
  return html`<div class="page-header" data-testid=${testid}>
    <div>
      <h1 class="page-title">${title}</h1>
      ${lede ? html`<p class="page-lede">${lede}</p>` : null}
    </div>
    ${children ? html`<div class="page-actions">${children}</div>` : null}
  </div>`;
}
