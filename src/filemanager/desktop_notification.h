#pragma once

#include <QString>

// The desktop's notification bubbles, through the freedesktop notification service on the
// session bus. The call is sent and never waited for: where there is no bus or no service the
// notice is simply not shown.
namespace DesktopNotification {

void send(const QString& summary, const QString& body);

} // namespace DesktopNotification
