/*
 * Registers the dispatcher route, then the push-send handler, with the app.
 */
#include "functions/routes.hpp"

#include "app.hpp"
#include "functions/dispatch.hpp"
#include "functions/push.hpp"

namespace tarnel {

void register_functions(App &app)
{
    functions::register_dispatch(app);
    functions::register_push(app);
}

} // namespace tarnel
