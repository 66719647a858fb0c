/*
 * Keeps the colour mode, zoom level and two on/off mode flags in step with a key-value store and
 * with the system palette. ThemeProvider loads mode and zoom from the store, then tracks system
 * darkness through an application event filter. It emits colorsChanged only when the effective
 * darkness flips. Setters reject invalid input and persist valid values even when they are
 * unchanged, but signal only on a real change; ModeFlagService does the same for its two flags.
 */
#include "frame/themeprovider.h"

#include "core/kvstore.h"
#include "frame/framerules.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QQmlEngine>

namespace tarnel::frame {

// ------------------------------------------------------------------ theme

ThemeProvider::ThemeProvider(KvStore *store, QObject *parent) : QObject(parent), m_store(store), m_zoom(kDefaultZoom)
{
    // Sampled before the filter is installed, so the first palette change is compared against the
    // real starting state.
    m_systemDark = paletteIsDark();
    if (auto *app = QCoreApplication::instance())
        app->installEventFilter(this);
    if (m_store) {
        // Unreadable stored values are ignored: the defaults apply.
        if (const auto stored = m_store->value(kThemeModeKey))
            if (const auto mode = parseThemeMode(*stored))
                m_mode = *mode;
        if (const auto stored = m_store->value(kZoomLevelKey))
            if (const auto zoom = parseZoom(*stored))
                m_zoom = *zoom;
    }
}

bool ThemeProvider::paletteIsDark()
{
    // Without a GUI application there is no palette, so the system counts as light.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    const QPalette p = QGuiApplication::palette();
    return p.color(QPalette::Window).lightness() < p.color(QPalette::WindowText).lightness();
}

bool ThemeProvider::eventFilter(QObject *watched, QEvent *event)
{
    // Once setSystemDark has been called, real palette changes are ignored so the override holds.
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance()
        && !m_systemOverridden) {
        const bool dark = paletteIsDark();
        if (dark != m_systemDark) {
            m_systemDark = dark;
            if (m_mode == QLatin1String("system"))
                emit colorsChanged();
        }
    }
    // The event is never consumed here.
    return QObject::eventFilter(watched, event);
}

bool ThemeProvider::isDark() const
{
    return themeIsDark(m_mode, m_systemDark);
}

QVariantMap ThemeProvider::colors() const
{
    return themeColors(isDark());
}

QVariantList ThemeProvider::zoomPresets() const
{
    QVariantList out;
    for (double z : kZoomPresets)
        out << z;
    return out;
}

double ThemeProvider::defaultZoom() const
{
    return kDefaultZoom;
}

void ThemeProvider::setMode(const QString &mode)
{
    const auto valid = parseThemeMode(mode);
    if (!valid)
        return;
    // Written before the equality check, so choosing the current mode again still persists it.
    if (m_store)
        m_store->set(kThemeModeKey, *valid);
    if (*valid == m_mode)
        return;
    const bool wasDark = isDark();
    m_mode = *valid;
    emit modeChanged();
    // Switching modes without changing darkness emits modeChanged alone.
    if (wasDark != isDark())
        emit colorsChanged();
}

void ThemeProvider::setZoomLevel(double zoom)
{
    if (!isZoomPreset(zoom))
        return;
    if (m_store)
        m_store->set(kZoomLevelKey, zoomText(zoom));
    if (zoom != m_zoom) {
        m_zoom = zoom;
        emit zoomLevelChanged();
    }
    // Emitted even when the level is unchanged.
    emit zoomAnnounced(zoom);
}

void ThemeProvider::setSystemDark(bool dark)
{
    // Set before the equality check, so even a no-op call stops palette tracking.
    m_systemOverridden = true;
    if (dark == m_systemDark)
        return;
    m_systemDark = dark;
    if (m_mode == QLatin1String("system"))
        emit colorsChanged();
}

// ------------------------------------------------------------------ mode flags

ModeFlagService::ModeFlagService(KvStore *store, QObject *parent) : QObject(parent), m_store(store)
{
    if (m_store) {
        // A missing key or any text other than exactly "true" means off.
        m_sellanPhone = m_store->value(kForceSellanPhoneKey).value_or(QString()) == QLatin1String("true");
        m_zuvoTablet = m_store->value(kForceZuvoTabletKey).value_or(QString()) == QLatin1String("true");
    }
    // The store answers synchronously, so both flags are known from the start.
    m_ready = true;
}

void ModeFlagService::setForceSellanPhone(bool on)
{
    if (m_store)
        m_store->set(kForceSellanPhoneKey, on ? QStringLiteral("true") : QStringLiteral("false"));
    if (on == m_sellanPhone)
        return;
    m_sellanPhone = on;
    emit changed();
}

void ModeFlagService::setForceZuvoTablet(bool on)
{
    if (m_store)
        m_store->set(kForceZuvoTabletKey, on ? QStringLiteral("true") : QStringLiteral("false"));
    if (on == m_zuvoTablet)
        return;
    m_zuvoTablet = on;
    emit changed();
}

} // namespace tarnel::frame
