#pragma once
// The material area's registration with the frame: its routes and the watchers of low stock
// and goods receipts.
#include "frame/watchers.h"

#include <QJsonObject>
#include <optional>

namespace tarnel::frame {
class AreaRegistry;
}

namespace tarnel::material {

void registerModule(frame::AreaRegistry &registry);

// Stock of an article below its minimum.
std::optional<frame::LocalNotice> lowStockNotice(const QString &articleName, double total, double minimum);
// A "material_receipts" insert by another user.
std::optional<frame::LocalNotice> receiptNotice(const QJsonObject &row, const QString &selfId);

} // namespace tarnel::material
