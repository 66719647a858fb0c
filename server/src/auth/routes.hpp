#pragma once
namespace tarnel {
class App;
// Registers /auth/v1 on the app's router and starts the ended-session guard, which also makes
// every endpoint that resolves a caller refuse the access tokens of ended sessions.
void register_auth(App &app);
} // namespace tarnel
