#pragma once
// The projects area's registration with the frame: its routes, the watcher of colleagues'
// activity, the start-up steps of the project store and the status feed, and the feed's start
// panel.
#include "frame/watchers.h"

#include <QJsonObject>
#include <optional>

namespace tarnel::frame {
class AreaRegistry;
}

namespace tarnel::projects {

// The status feed on the start pages of both modes.
inline const QString kStatusFeedStartPanel = QStringLiteral("qrc:/qt/qml/Tarnel/Projects/qml/StatusFeedStartPanel.qml");

void registerModule(frame::AreaRegistry &registry);

// An "activity_log" insert by another user that deserves a notice.
std::optional<frame::LocalNotice> activityNotice(const QJsonObject &row, const QString &selfId);

} // namespace tarnel::projects
