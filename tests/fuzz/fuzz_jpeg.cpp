// The JPEG decoder: any input gives a picture no larger than the decoder's limit or a null
// image with a message, and nothing on the way allocates more than such a picture needs (the
// run sets libFuzzer's -malloc_limit_mb for that).
//
// Input: the file's bytes.

#include "about/jpeg_decoder.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QString error;
    const QImage image = JpegDecoder::decode(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), &error);
    if (image.isNull()) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    FUZZ_CHECK(image.width() <= 8192 && image.height() <= 8192);
    FUZZ_CHECK(image.format() == QImage::Format_RGB888);
    return 0;
}
