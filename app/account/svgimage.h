#pragma once
// Draws an SVG image given as text or as a data address (the QR code of a new second factor)
// with QtSvg. `valid` tells whether it could be read; screens show a fallback text otherwise.
#include <QByteArray>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QSvgRenderer;

namespace tarnel::account {

// The SVG bytes of `source`: raw "<svg ...>" text, or "data:image/svg+xml;base64,..." /
// "data:image/svg+xml;utf8,..." (percent-encoded). Empty when it is no SVG image.
QByteArray svgFromSource(const QString &source);

class SvgImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY sourceChanged)
public:
    explicit SvgImage(QQuickItem *parent = nullptr);
    ~SvgImage() override;

    QString source() const { return m_source; }
    void setSource(const QString &source);
    bool valid() const;
    // Tells whether `source` would be drawn (for screens deciding before creating the item).
    Q_INVOKABLE static bool canShow(const QString &source);

    void paint(QPainter *painter) override;

signals:
    void sourceChanged();

private:
    QString m_source;
    QSvgRenderer *m_renderer;
};

} // namespace tarnel::account
