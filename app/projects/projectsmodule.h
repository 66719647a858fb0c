#pragma once
// The projects area's registration with the frame: its routes, the watcher of colleagues'
// activity and the start-up step that provides the status feed.
#include "frame/watchers.h"

#include <QJsonObject>
#include <optional>

namespace tarnel::frame {
class AreaRegistry;
}

namespace tarnel::projects {

void registerModule(frame::AreaRegistry &registry);

// An "activity_log" insert by another user that deserves a notice.
std::optional<frame::LocalNotice> activityNotice(const QJsonObject &row, const QString &selfId);

} // namespace tarnel::projects
