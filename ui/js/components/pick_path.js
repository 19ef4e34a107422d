// The system's file and folder dialogs, as the page asks for them.
import { invoke } from '../api.js';
import { toast } from '../state/app.js';
import { t } from '../i18n.js';

// The path the user chose ("open", "save" or "folder"; `filter` as "Name|*.ext"); null when the
// user cancelled or the dialog did not open (then a toast says so).
export async function choose(kind, filter = '') {
  try {
    const path = await invoke('pick_path', { kind, filter });
    return typeof path === 'string' && path ? path : null;
  } catch (error) {
    toast('error', error, t('Окно выбора не открылось'));
    return null;
  }
}
