/*
 * Masks absence types for a viewer. With details allowed, the rows come back unchanged; otherwise
 * every row keeps its place and only the viewer's own rows keep their type.
 */
#include "core/absences.h"

namespace tarnel {

Rows maskAbsenceTypes(const Rows &absences, const QString &viewerUserId, bool canSeeDetails)
{
    if (canSeeDetails)
        return absences;
    Rows out;
    out.reserve(absences.size());
    for (const QJsonObject &a : absences) {
        // An empty viewer id owns no row, so every row is masked.
        if (!viewerUserId.isEmpty() && a.value("user_id").toString() == viewerUserId) {
            out.append(a);
            continue;
        }
        QJsonObject masked = a;
        masked.insert("type", QStringLiteral("Abwesend"));
        out.append(masked);
    }
    return out;
}

} // namespace tarnel
