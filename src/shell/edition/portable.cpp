/*
 * Supplies the portable edition's constants, with which require_installed always refuses.
 */
#include "shell/edition.h"

namespace quorvant::shell {
const EditionConstants EDITION = {.portable = true, .can_install = true};
}
