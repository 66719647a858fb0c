#pragma once
namespace tarnel {
class App;
// Registers POST /functions/v1/<name> (dispatch to the handlers of functions/registry.hpp)
// and this part's own functions (push-send).
void register_functions(App &app);
} // namespace tarnel
