#pragma once
// What the areas registered for the screens of the modes, for QML: the page that shows a route,
// the start page's navigation buttons and panels. Reads the provided AreaRegistry; without one
// (tests of the frame alone) every list is empty and no route has a page.
#include <QObject>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tarnel::frame {

class AreaPages : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit AreaPages(QObject *parent = nullptr) : QObject(parent) { }

    // The component that shows `route`, or an empty URL.
    Q_INVOKABLE QUrl pageFor(const QString &route) const;
    // [{label, icon, route}] of `mode` ("sellan"/"zuvo") for a user of `role`.
    Q_INVOKABLE QVariantList navigation(const QString &mode, const QString &role) const;
    // [url] of the panels of `mode` for `role`.
    Q_INVOKABLE QVariantList startPanels(const QString &mode, const QString &role) const;
};

} // namespace tarnel::frame
