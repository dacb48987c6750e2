#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// JPEG decoding with libjpeg. A corrupt, truncated or non-JPEG input gives a null image (and
// the library's message in *error), never a half-decoded picture or an ended process. So does
// a picture wider or taller than MaxSide, refused before anything is allocated for it.
namespace JpegDecoder {

constexpr unsigned MaxSide = 8192;

QImage decode(const QByteArray& data, QString* error = nullptr);

} // namespace JpegDecoder
