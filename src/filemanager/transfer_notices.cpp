// What a single transfer tells while it runs (the bar's tooltip) and once it has ended (a
// desktop notice, for a long one in a window the user has left).
#include "filemanager/desktop_notification.h"
#include "filemanager/file_manager_window.h"
#include "filemanager/folder_transfers.h"

#include "ftp/folder_copy.h"
#include "platform/failure.h"

namespace {

QString durationText(qint64 ms)
{
    return FolderTransfers::durationText((ms + 500) / 1000);
}

// A server's reply ends in CR LF, every line of a multi-line one does: a notice shows its lines
// without the CR and without an empty last line.
QString noticeText(const QString& body)
{
    QStringList lines = body.split(QLatin1Char('\n'));
    for (QString& line : lines)
        while (!line.isEmpty() && line.back().isSpace())
            line.chop(1);
    return lines.join(QLatin1Char('\n')).trimmed();
}

} // namespace

void FileManagerWindow::showTransferRate()
{
    if (!m_transfer || !m_client->busy())
        return;
    const qint64 done = *m_transfer == TCmdType::Download ? m_client->bytesReceived() : m_client->bytesSent();
    const qint64 total = transferTotal();
    const qint64 ms = m_transferClock.isValid() ? m_transferClock.elapsed() : 0;
    if (done <= 0 || ms <= 0) {
        ProgressBar1->setToolTip(QStringLiteral("Starting"));
        return;
    }
    const double rate = double(done) * 1000.0 / double(ms);
    QString text = total > 0 ? QStringLiteral("%1 of %2").arg(FolderCopy::formatBytes(done), FolderCopy::formatBytes(total))
                             : QStringLiteral("%1 so far").arg(FolderCopy::formatBytes(done));
    text += QStringLiteral(", ") + FolderCopy::formatBytes(qint64(rate)) + QStringLiteral("/s");
    if (total > done)
        text += QStringLiteral(", ") + durationText(qint64(double(total - done) * 1000.0 / rate)) + QStringLiteral(" left");
    ProgressBar1->setToolTip(text);
}

void FileManagerWindow::tellTransferEnd(TCmdType type, const QString& name, std::exception_ptr ended)
{
    const qint64 ms = m_transferClock.isValid() ? m_transferClock.elapsed() : 0;
    const bool download = type == TCmdType::Download;
    QString body;
    if (!ended) {
        const qint64 bytes = download ? m_client->transferTotal() : m_client->bytesSent();
        body = QStringLiteral("%1 %2: %3 in %4")
                   .arg(download ? QStringLiteral("Downloaded") : QStringLiteral("Uploaded"), name,
                        FolderCopy::formatBytes(bytes), durationText(ms));
    } else {
        try {
            std::rethrow_exception(ended);
        } catch (const Failure& failure) {
            body = QStringLiteral("%1 of %2 failed: %3")
                       .arg(download ? QStringLiteral("Download") : QStringLiteral("Upload"), name, failure.message());
        } catch (...) {
            return;  // the window or its client went away
        }
    }
    if (m_abortLogged)
        body = QStringLiteral("%1 of %2 aborted").arg(download ? QStringLiteral("Download") : QStringLiteral("Upload"), name);
    tellDesktop(ms, body);
}

void FileManagerWindow::tellDesktop(qint64 elapsedMs, const QString& body)
{
    if (elapsedMs < notifyAfterMs || isActiveWindow())
        return;
    DesktopNotification::send(caption(), noticeText(body));
}
