#pragma once

#include <QByteArray>
#include <QString>

class LocalFolder;
class QPlainTextEdit;

// The editors' local working copies ("evox.ini", "nexgen.xml"): 8-bit text, one character per
// byte, shown in a text pane with CR LF line breaks. They lie in a folder of the program's own
// (made on first use, once per run, readable by the user alone, removed at the end), never
// beside a file of the user's; messages name them by their bare names.
namespace WorkingCopy {

// The private folder; fails with "Cannot create file " + name when it cannot be made.
const LocalFolder& folder(const QString& name);
// Where the working copy of that name lies.
QString path(const QString& name);

// Every line break becomes CR LF: a CR LF pair, a lone CR and a lone LF alike (so LF CR is two).
QByteArray withCrLf(const QByteArray& bytes);

// Reads the working copy into the pane, replacing its text; fails with "Cannot open file " +
// name.
void loadInto(QPlainTextEdit* pane, const QString& name);
// Writes the pane's text exactly, CR LF between lines and none after the last; creates or
// replaces the working copy; fails with "Cannot create file " + name.
void saveFrom(const QPlainTextEdit* pane, const QString& name);
// The pane's text as the bytes a save writes.
QByteArray paneBytes(const QPlainTextEdit* pane);
// Deleting a working copy that is not there does nothing.
void remove(const QString& name);

} // namespace WorkingCopy
