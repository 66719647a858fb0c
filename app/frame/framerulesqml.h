#pragma once
// The frame's rules and device-local data for screens: a stateless QML singleton over the pure
// functions (mode, guard, responsive measures, module switches, foreman permissions) and the
// drafts and notification preferences in the key-value store.
#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace tarnel::frame {

class FrameRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantList MODULE_GROUPS READ moduleGroups CONSTANT)
    Q_PROPERTY(QVariantMap MODULE_LABELS READ moduleLabels CONSTANT)
    Q_PROPERTY(QStringList PLANUNG_KEYS READ planungKeys CONSTANT)
    Q_PROPERTY(QStringList DEFAULT_DOCUMENT_CATEGORIES READ defaultDocumentCategories CONSTANT)
    Q_PROPERTY(QStringList POLIER_PERMISSION_ORDER READ polierOrder CONSTANT)
    Q_PROPERTY(QVariantMap POLIER_PERMISSION_LABELS READ polierLabels CONSTANT)
    Q_PROPERTY(QVariantMap POLIER_PERMISSION_DESCRIPTIONS READ polierDescriptions CONSTANT)
    Q_PROPERTY(QVariantMap DEFAULT_NOTIFICATION_PREFS READ defaultNotificationPrefs CONSTANT)

public:
    explicit FrameRules(QObject *parent = nullptr);

    QVariantList moduleGroups() const;
    QVariantMap moduleLabels() const;
    QStringList planungKeys() const;
    QStringList defaultDocumentCategories() const;
    QStringList polierOrder() const;
    QVariantMap polierLabels() const;
    QVariantMap polierDescriptions() const;
    QVariantMap defaultNotificationPrefs() const;

    // Mode and layout
    Q_INVOKABLE QVariantMap appMode(const QVariantMap &profile, const QVariantMap &organization, double width,
                                    bool forceSellanPhone, bool forceZuvoTablet, bool deviceIsTablet = false) const;
    Q_INVOKABLE bool maySellan(const QVariantMap &profile, const QVariantMap &organization) const;
    Q_INVOKABLE QVariantMap responsive(double width, double height) const;
    Q_INVOKABLE double layoutWidth(double logicalWidth, double zoom) const;

    // Route guard: {loaded, hasSession, mfaPending, passwordRecovery, profile, organization,
    // isSellanUI, route, remembered} -> {rule, target, replace, remembered}.
    Q_INVOKABLE QVariantMap routeGuard(const QVariantMap &input) const;
    Q_INVOKABLE QString routeGroup(const QString &route) const;
    Q_INVOKABLE QString routePath(const QString &route) const;

    // Module switches and permissions
    Q_INVOKABLE QVariantMap enabledModules(const QVariant &enabledModules) const;
    Q_INVOKABLE bool isModuleEnabled(const QVariant &enabledModules, const QString &key) const;
    Q_INVOKABLE QStringList documentCategories(const QVariant &categories) const;
    Q_INVOKABLE QVariantMap polierPermissions(const QVariant &polierPermissions) const;
    // The foreman permissions of the given user.
    Q_INVOKABLE QVariantMap polierPermissionsFor(const QVariantMap &profile, const QVariantMap &organization) const;

    // The weak-password strip: {visible, text, urgent} (visible while weak and not yet due).
    Q_INVOKABLE QVariantMap weakPasswordBanner(const QVariantMap &profile) const;

    // Notification preferences (device)
    Q_INVOKABLE QVariantMap notificationPrefs() const;
    Q_INVOKABLE void setNotificationPrefs(const QVariantMap &prefs) const;
    Q_INVOKABLE QVariantMap updateNotificationPref(const QString &key, const QVariant &value) const;

    // Drafts (device)
    Q_INVOKABLE void saveDraft(const QString &name, const QVariant &data) const;
    // {data, ts} or null.
    Q_INVOKABLE QVariant loadDraft(const QString &name) const;
    Q_INVOKABLE void clearDraft(const QString &name) const;
    Q_INVOKABLE int clearExpiredDrafts() const;

    // Whether a packaged file exists ("qrc:/..." or ":/..."): overlays of later screens are
    // mounted only once they are built.
    Q_INVOKABLE bool resourceExists(const QString &url) const;
};

} // namespace tarnel::frame
