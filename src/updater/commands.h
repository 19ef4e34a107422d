// The updater's commands for the page (update checks, release pages, installer download,
// preparation and restart), with link opening, installation and removal.
#pragma once

namespace quorvant::updater {

// Registers the updater's commands with the dispatcher; call once.
void register_updater_commands();

}  // namespace quorvant::updater
