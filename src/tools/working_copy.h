#pragma once

#include <QByteArray>
#include <QString>

class QPlainTextEdit;

// The editors' local working copies ("evox.ini", "nexgen.xml"): 8-bit text, one character per
// byte, shown in a text pane with CR LF line breaks.
namespace WorkingCopy {

// Every line break becomes CR LF: a CR LF pair, a lone CR and a lone LF alike (so LF CR is two).
QByteArray withCrLf(const QByteArray& bytes);

// Reads the file into the pane, replacing its text; fails with "Cannot open file " + name.
void loadInto(QPlainTextEdit* pane, const QString& fileName);
// Writes the pane's text exactly, CR LF between lines and none after the last; creates or
// replaces the file; fails with "Cannot create file " + name.
void saveFrom(const QPlainTextEdit* pane, const QString& fileName);
// The pane's text as the bytes a save writes.
QByteArray paneBytes(const QPlainTextEdit* pane);
// Deleting a file that is not there does nothing.
void remove(const QString& fileName);

} // namespace WorkingCopy
