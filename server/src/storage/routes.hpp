#pragma once
namespace tarnel {
class App;
// Registers the server function "storage-sign", the signed file addresses under
// /storage/v1/object/sign/<bucket>/<path> (GET with Range, HEAD, PUT), public reads under
// /storage/v1/object/public/<bucket>/<path> and /tarnel-storage/<path> (update manifest and
// packages). Settings: TARNEL_STORAGE_DIR (default <data>/storage), TARNEL_STORAGE_MAX_BYTES
// (default 50 MB), TARNEL_STORAGE_SECRET (default: derived from TARNEL_JWT_SECRET).
void register_storage(App &app);
} // namespace tarnel
