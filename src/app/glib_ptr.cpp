/*
 * Passes the releases queued by the header's deleters to App::on_main.
 */
#include "app/glib_ptr.hpp"

#include "app/app.hpp"

namespace app::detail {

void on_main_thread(std::function<void()> fn) { App::on_main(std::move(fn)); }

}  // namespace app::detail
