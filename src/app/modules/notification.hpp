#pragma once
// The layer's desktop notification module over D-Bus (org.freedesktop.Notifications):
// "notification:is_permission_granted" → bool, "notification:request_permission" → "granted",
// "notification:notify" {title, body?, icon?, id?}. A desktop needs no permission to show one,
// so both permission answers are granted.
#include "app/app.hpp"

namespace app {
Module notification_module(App& app);
}
