// The owner's open question, if any: a helper asking to connect comes first, then a change the
// helper wants to make under the "ask" policy.
import { html } from '../lib/html.js';
import { useStore } from '../lib/store.js';
import { ApprovalDialog } from './owner_approval.js';
import { ConsentDialog } from './owner_consent.js';
import { owner } from '../state/owner_bridge.js';

export function OwnerQuestions() {
  const { consent, approval, connected, session } = useStore(owner);
  if (consent) return html`<${ConsentDialog} key=${consent.reqId} consent=${consent} />`;
  const helper = (connected ?? session?.peer)?.login;
  if (approval) return html`<${ApprovalDialog} approval=${approval} helper=${helper} />`;
  return null;
}
