/*
 * Checks that the interface's index page is among the embedded files before wrapping them in the
 * context, and runs a piece of work to its end on a thread with a chosen stack size.
 */
#include "host/app_context.hpp"

#include <pthread.h>

namespace tolvan::host {

Result<AppContext> build_app_context(EmbeddedFiles files) {
    if (!files.find("index.html")) {
        return fail(AppError::invalid("the interface files were not built into this program (index.html is missing)"));
    }
    return AppContext{std::move(files)};
}

namespace {
void* run_work(void* arg) {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
}
}  // namespace

bool run_on_large_stack(const std::function<void()>& work) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attr, kContextStackBytes) == 0 &&
                         pthread_create(&thread, &attr, run_work, const_cast<std::function<void()>*>(&work)) == 0;
    pthread_attr_destroy(&attr);
    if (!started) return false;
    // `work` was handed over by address, so this wait keeps the caller's function alive until the
    // thread is done with it.
    pthread_join(thread, nullptr);
    return true;
}

}  // namespace tolvan::host
