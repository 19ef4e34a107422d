#include "shell/edition.h"

namespace quorvant::shell {
// Only the page reads canInstall; an installed copy has nothing to install.
const EditionConstants EDITION = {.portable = false, .can_install = false};
}
