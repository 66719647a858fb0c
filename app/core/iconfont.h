#pragma once
// Glyphs of the packaged icon font by icon name. The name table is the font package's own
// style sheet (compiled into the executable), so every icon of the font can be named without a
// hand-kept list.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tarnel {

// The glyph of `name` ("chevron-down", "delete", ...) as text, or an empty text for an unknown name.
QString iconGlyph(const QString &name);

class IconFont : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit IconFont(QObject *parent = nullptr) : QObject(parent) { }
    Q_INVOKABLE QString glyph(const QString &name) const { return iconGlyph(name); }
};

} // namespace tarnel
