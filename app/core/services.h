#pragma once
// The process-wide services. The wiring (host: app services start-up) builds each service in
// order, hands it its dependencies and provides it here; nothing is created on first use.
// QML reaches a provided service through TARNEL_QML_SERVICE, which declares the create()
// that QML_SINGLETON types need. Tests provide their own instances or fakes.
#include <QPointer>
#include <QtGlobal>

class QQmlEngine;
class QJSEngine;

namespace tarnel {

template <class T> struct ServiceSlot {
    static inline QPointer<T> current;
};

// Makes `service` the process-wide T (nullptr withdraws it). The caller keeps ownership.
template <class T> void provide(T *service)
{
    ServiceSlot<T>::current = service;
}

// The provided T, or nullptr before the wiring provided one.
template <class T> T *service()
{
    return ServiceSlot<T>::current.data();
}

// For QML singletons: the provided instance, owned by C++.
void keepCppOwnership(QObject *object);

template <class T> T *qmlService()
{
    T *s = service<T>();
    if (!s)
        qFatal("Tarnel: service %s used by QML before it was provided", T::staticMetaObject.className());
    keepCppOwnership(s);
    return s;
}

} // namespace tarnel

// Inside a QML_SINGLETON class: QML gets the provided instance instead of making its own.
// Qt 6.4 prefers a default constructor to create(), so such a class must not have one.
#define TARNEL_QML_SERVICE(Type)                                                                                       \
public:                                                                                                                \
    static Type *create(QQmlEngine *, QJSEngine *)                                                                     \
    {                                                                                                                  \
        return ::tarnel::qmlService<Type>();                                                                           \
    }                                                                                                                  \
                                                                                                                       \
private:
