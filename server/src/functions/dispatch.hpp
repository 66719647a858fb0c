#pragma once
namespace tarnel {
class App;
}
namespace tarnel::functions {
// Adds the /functions/v1/ route to the app's router.
void register_dispatch(App &app);
} // namespace tarnel::functions
