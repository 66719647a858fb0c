/*
 * Marks provided services C++-owned so the QML engine never deletes them.
 */
#include "core/services.h"

#include <QQmlEngine>

namespace tarnel {

void keepCppOwnership(QObject *object)
{
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
}

} // namespace tarnel
