#pragma once
// The account rules for screens: a stateless QML singleton over the pure functions.
#include <QDateTime>
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace tarnel::account {

class AccountRules : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The constants keep the names the screens read.
    Q_PROPERTY(int PASSWORT_MINDESTLAENGE READ passwordMinLength CONSTANT)
    Q_PROPERTY(QString PASSWORT_HINWEIS READ passwordHint CONSTANT)
    Q_PROPERTY(QString PASSWORT_PLATZHALTER READ passwordPlaceholder CONSTANT)
    Q_PROPERTY(int PASSWORT_FRIST_TAGE READ passwordGraceDays CONSTANT)
    Q_PROPERTY(double CODE_MOEGLICHKEITEN READ inviteCodeCombinations CONSTANT)
    Q_PROPERTY(QStringList gewerke READ trades CONSTANT)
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

    // A service call's result as a screen reads it: the failure's message ("" on success),
    // and the value. Until the test doubles of the screens answer in the result shape, the
    // earlier shapes (a plain message text; a map with its fields at the top) read the same.
    Q_INVOKABLE QString errorText(const QVariant &result) const;
    Q_INVOKABLE QVariant resultValue(const QVariant &result) const;

    // The screens' earlier names, until they call the English ones.
    Q_INVOKABLE QVariantMap pruefePasswort(const QString &password) const { return checkPassword(password); }
    Q_INVOKABLE QString geburtstagZuIso(const QString &typed) const { return birthdayToIso(typed); }
    Q_INVOKABLE QString filterGeburtstag(const QString &typed, const QString &previous) const
    {
        return filterBirthday(typed, previous);
    }
    Q_INVOKABLE QString filterEinladungscode(const QString &typed, int maxLength) const
    {
        return filterInviteCode(typed, maxLength);
    }
    Q_INVOKABLE QString filterZiffern(const QString &typed, int maxLength) const { return filterDigits(typed, maxLength); }
};

} // namespace tarnel::account
