#pragma once
#include "core/query.h"

namespace tarnel {

// Other people's absences as the viewer may see them: unchanged when the viewer may see
// details, otherwise every absence not of the viewer reads "Abwesend" as its type. The
// database masks as well; this is the second layer.
Rows maskAbsenceTypes(const Rows &absences, const QString &viewerUserId, bool canSeeDetails);

} // namespace tarnel
