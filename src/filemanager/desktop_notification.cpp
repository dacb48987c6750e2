#include "filemanager/desktop_notification.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

namespace DesktopNotification {

void send(const QString& summary, const QString& body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("/org/freedesktop/Notifications"),
                                                       QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("Notify"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the
    // desktop's own).
    call << QCoreApplication::applicationName() << uint(0) << QString() << summary << body << QStringList()
         << QVariantMap() << int(-1);
    // The answer (or the error of a desktop without the service) is not waited for.
    bus.asyncCall(call);
}

} // namespace DesktopNotification
