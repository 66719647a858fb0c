#pragma once
// The theme service and the mode-flag service (forced phone or tablet layout). Both keep their
// choices on the device, in the key-value store, and are shared by every window.
#include "core/services.h"

#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace tarnel {
class KvStore;
}

namespace tarnel::frame {

class ThemeProvider : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(bool isDark READ isDark NOTIFY colorsChanged)
    Q_PROPERTY(QVariantMap colors READ colors NOTIFY colorsChanged)
    Q_PROPERTY(double zoomLevel READ zoomLevel WRITE setZoomLevel NOTIFY zoomLevelChanged)
    Q_PROPERTY(QVariantList ZOOM_PRESETS READ zoomPresets CONSTANT)
    Q_PROPERTY(QVariantList zoomPresets READ zoomPresets CONSTANT)
    Q_PROPERTY(double defaultZoom READ defaultZoom CONSTANT)

    TARNEL_QML_SERVICE(ThemeProvider)

public:
    // `systemDark` overrides the operating system's scheme (tests); by default it is read from
    // the application palette and followed when it changes.
    explicit ThemeProvider(KvStore *store, QObject *parent = nullptr);

    QString mode() const { return m_mode; }
    bool isDark() const;
    QVariantMap colors() const;
    double zoomLevel() const { return m_zoom; }
    QVariantList zoomPresets() const;
    double defaultZoom() const;

    // Stores the mode at once; anything but "light", "dark" and "system" is ignored.
    Q_INVOKABLE void setMode(const QString &mode);
    // Stores a preset zoom at once and announces it; other values are ignored.
    Q_INVOKABLE void setZoomLevel(double zoom);

    void setSystemDark(bool dark);
    bool systemDark() const { return m_systemDark; }

signals:
    void modeChanged();
    void colorsChanged();
    void zoomLevelChanged();
    // "tarnel-zoom": the page's root zoom follows this factor.
    void zoomAnnounced(double factor);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static bool paletteIsDark();
    KvStore *m_store;
    QString m_mode = QStringLiteral("system");
    double m_zoom;
    bool m_systemDark = false;
    bool m_systemOverridden = false;
};

class ModeFlagService : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ModeFlags)
    QML_SINGLETON
    Q_PROPERTY(bool forceSellanPhone READ forceSellanPhone WRITE setForceSellanPhone NOTIFY changed)
    Q_PROPERTY(bool forceZuvoTablet READ forceZuvoTablet WRITE setForceZuvoTablet NOTIFY changed)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)

    TARNEL_QML_SERVICE(ModeFlagService)

public:
    explicit ModeFlagService(KvStore *store, QObject *parent = nullptr);

    bool forceSellanPhone() const { return m_sellanPhone; }
    bool forceZuvoTablet() const { return m_zuvoTablet; }
    bool ready() const { return m_ready; }
    // Each setter stores the flag under its key at once.
    Q_INVOKABLE void setForceSellanPhone(bool on);
    Q_INVOKABLE void setForceZuvoTablet(bool on);

signals:
    void changed();

private:
    KvStore *m_store;
    bool m_sellanPhone = false;
    bool m_zuvoTablet = false;
    bool m_ready = false;
};

} // namespace tarnel::frame
