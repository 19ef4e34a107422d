// The one road from any thread to the main loop: command replies and page events take it, so
// they reach the page in the order they were sent. The desktop shell installs a poster that
// queues onto its event loop; tests install a queue of their own.
#pragma once

#include <functional>

namespace quorvant::shell {

using MainThreadJob = std::move_only_function<void()>;
using MainThreadPoster = std::function<void(MainThreadJob)>;

// Installs (or, with an empty poster, removes) the main loop's poster.
void set_main_thread_poster(MainThreadPoster poster);

// Hands `job` to the main loop; without a poster it runs at once on the calling thread.
void run_on_main_thread(MainThreadJob job);

}  // namespace quorvant::shell
