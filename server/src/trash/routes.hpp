#pragma once
namespace tarnel {
class App;
// Starts the trash job: at start and every TARNEL_TRASH_PURGE_INTERVAL seconds (default 3600).
// Files are removed from TARNEL_STORAGE_DIR (default <data>/storage), as the storage part
// keeps them.
void register_trash(App &app);
} // namespace tarnel
