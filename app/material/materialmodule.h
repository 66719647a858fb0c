#pragma once
// The material area's registration with the frame: its routes, the watchers of low stock and
// goods receipts, and its push messages ("wareneingang", "beanstandung").
#include "frame/push.h"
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

// wareneingang {count (lines), supplier, project} to the project's creator unless that is the
// sender; beanstandung {supplier, items (complaint texts)} to the Organisation's admins.
std::optional<QJsonObject> goodsReceiptPushBody(const QString &projectCreatorId, int count, const QString &supplier,
                                                const QString &projectName, const QString &senderId);
std::optional<QJsonObject> complaintPushBody(const QString &supplier, const QStringList &items);

QCoro::Task<frame::PushResult> sendGoodsReceiptPush(frame::PushSender &push, QString projectCreatorId, int count,
                                                    QString supplier, QString projectName);
QCoro::Task<frame::PushResult> sendComplaintPush(frame::PushSender &push, QString supplier, QStringList items);

} // namespace tarnel::material
