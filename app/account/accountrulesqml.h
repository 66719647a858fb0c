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
    Q_PROPERTY(int PASSWORT_MINDESTLAENGE READ mindestlaenge CONSTANT)
    Q_PROPERTY(QString PASSWORT_HINWEIS READ hinweis CONSTANT)
    Q_PROPERTY(QString PASSWORT_PLATZHALTER READ platzhalter CONSTANT)
    Q_PROPERTY(int PASSWORT_FRIST_TAGE READ fristTage CONSTANT)
    Q_PROPERTY(double CODE_MOEGLICHKEITEN READ codeMoeglichkeiten CONSTANT)
    Q_PROPERTY(QStringList gewerke READ gewerke CONSTANT)
    Q_PROPERTY(QString contactUrl READ contactUrl CONSTANT)
    Q_PROPERTY(QString termsUrl READ termsUrl CONSTANT)
    Q_PROPERTY(QString privacyUrl READ privacyUrl CONSTANT)

public:
    explicit AccountRules(QObject *parent = nullptr);

    int mindestlaenge() const;
    QString hinweis() const;
    QString platzhalter() const;
    int fristTage() const;
    double codeMoeglichkeiten() const;
    QStringList gewerke() const;
    // Addresses of the maker's pages: application properties "tarnel.contactUrl" etc., then
    // the settings keys "links/contact" etc., then built-in defaults.
    QString contactUrl() const;
    QString termsUrl() const;
    QString privacyUrl() const;

    Q_INVOKABLE QVariantMap pruefePasswort(const QString &passwort) const;
    // `now` defaults to the current time.
    Q_INVOKABLE QVariantMap passwortFrist(const QVariant &weakSince, const QVariant &now = {}) const;
    Q_INVOKABLE QString passwortFristText(const QVariantMap &frist) const;
    // {code, message, status}
    Q_INVOKABLE QString uebersetzeAuthFehler(const QVariantMap &error) const;
    Q_INVOKABLE QVariantMap getRoleLabels(const QVariantMap &organization) const;
    Q_INVOKABLE QString geburtstagZuIso(const QString &eingabe) const;
    Q_INVOKABLE QString filterGeburtstag(const QString &eingabe, const QString &vorher) const;
    Q_INVOKABLE QString filterEinladungscode(const QString &eingabe, int maxLaenge) const;
    Q_INVOKABLE QString filterZiffern(const QString &eingabe, int maxLaenge) const;
};

} // namespace tarnel::account
