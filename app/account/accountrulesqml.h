#pragma once
// The account rules for screens: a stateless QML singleton over the pure functions.
#include <QDateTime>
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace tarnel::account {

class AccountRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int passwordMinLength READ passwordMinLength CONSTANT)
    Q_PROPERTY(QString passwordHint READ passwordHint CONSTANT)
    Q_PROPERTY(QString passwordPlaceholder READ passwordPlaceholder CONSTANT)
    Q_PROPERTY(int passwordGraceDays READ passwordGraceDays CONSTANT)
    Q_PROPERTY(double inviteCodeCombinations READ inviteCodeCombinations CONSTANT)
    Q_PROPERTY(QStringList trades READ trades CONSTANT)
    Q_PROPERTY(QString contactUrl READ contactUrl CONSTANT)
    Q_PROPERTY(QString termsUrl READ termsUrl CONSTANT)
    Q_PROPERTY(QString privacyUrl READ privacyUrl CONSTANT)

public:
    explicit AccountRules(QObject *parent = nullptr);

    int passwordMinLength() const;
    QString passwordHint() const;
    QString passwordPlaceholder() const;
    int passwordGraceDays() const;
    double inviteCodeCombinations() const;
    QStringList trades() const;
    // Addresses of the maker's pages: application properties "tarnel.contactUrl" etc., then
    // the settings keys "links/contact" etc., then built-in defaults.
    QString contactUrl() const;
    QString termsUrl() const;
    QString privacyUrl() const;

    Q_INVOKABLE QVariantMap checkPassword(const QString &password) const;
    // `now` defaults to the current time.
    Q_INVOKABLE QVariantMap passwordDeadline(const QVariant &weakSince, const QVariant &now = {}) const;
    Q_INVOKABLE QString passwordDeadlineText(const QVariantMap &deadline) const;
    // {code, message, status}
    Q_INVOKABLE QString translateAuthError(const QVariantMap &error) const;
    Q_INVOKABLE QVariantMap roleLabels(const QVariantMap &organization) const;
    Q_INVOKABLE QString birthdayToIso(const QString &typed) const;
    Q_INVOKABLE QString filterBirthday(const QString &typed, const QString &previous) const;
    Q_INVOKABLE QString filterInviteCode(const QString &typed, int maxLength) const;
    Q_INVOKABLE QString filterDigits(const QString &typed, int maxLength) const;

    // A service call's result ({ok, queued, value, error: {message, code, status}}) as a screen
    // reads it: the failure's message ("" on success), and the value.
    Q_INVOKABLE QString errorText(const QVariant &result) const;
    Q_INVOKABLE QVariant resultValue(const QVariant &result) const;
};

} // namespace tarnel::account
