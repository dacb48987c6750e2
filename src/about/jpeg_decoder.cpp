#include "about/jpeg_decoder.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

// libjpeg reports errors through a callback that must not return. It jumps back into the
// function that armed it, so the functions below that call setjmp hold only plain C data:
// a longjmp that skipped a destructor would leak or corrupt. The QImage lives in decode(),
// which never arms a jump itself.

namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

struct Decoder {
    jpeg_decompress_struct info;
    ErrorManager error;
    bool created;
};

[[noreturn]] void errorExit(j_common_ptr info)
{
    auto* error = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// libjpeg only warns about a truncated file or corrupt data and makes up the rest of the
// picture; both count as a failed decode here. Trace messages are dropped.
void emitMessage(j_common_ptr info, int level)
{
    if (level < 0)
        errorExit(info);
}

void outputMessage(j_common_ptr) {}

// Sets up the decompressor and reads the header; on success the output size is known.
bool start(Decoder* d, const unsigned char* data, unsigned long size)
{
    d->info.err = jpeg_std_error(&d->error.base);
    d->error.base.error_exit = errorExit;
    d->error.base.emit_message = emitMessage;
    d->error.base.output_message = outputMessage;
    d->error.message[0] = '\0';
    d->created = false;
    if (setjmp(d->error.jump))
        return false;
    jpeg_create_decompress(&d->info);
    d->created = true;
    jpeg_mem_src(&d->info, data, size);
    jpeg_read_header(&d->info, TRUE);
    d->info.out_color_space = JCS_RGB;
    jpeg_calc_output_dimensions(&d->info);
    return true;
}

// Decodes every scanline into rows of 3-byte RGB pixels.
bool readPixels(Decoder* d, unsigned char* bits, long bytesPerLine)
{
    if (setjmp(d->error.jump))
        return false;
    jpeg_start_decompress(&d->info);
    while (d->info.output_scanline < d->info.output_height) {
        JSAMPROW row = bits + long(d->info.output_scanline) * bytesPerLine;
        jpeg_read_scanlines(&d->info, &row, 1);
    }
    jpeg_finish_decompress(&d->info);
    return true;
}

void finish(Decoder* d)
{
    if (d->created)
        jpeg_destroy_decompress(&d->info);
}

} // namespace

namespace JpegDecoder {

QImage decode(const QByteArray& data, QString* error)
{
    auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return QImage();
    };
    if (data.isEmpty())
        return fail(QStringLiteral("Empty JPEG data"));

    Decoder d{};
    if (!start(&d, reinterpret_cast<const unsigned char*>(data.constData()), (unsigned long)data.size())) {
        const QString message = QString::fromLatin1(d.error.message);
        finish(&d);
        return fail(message);
    }
    // The header alone would make us allocate whatever it claims (65535 x 65535 is 12 GB):
    // refuse a picture larger than any banner before a single pixel is allocated.
    if (d.info.output_width > MaxSide || d.info.output_height > MaxSide) {
        finish(&d);
        return fail(QStringLiteral("JPEG picture larger than %1 x %1").arg(MaxSide));
    }
    if (d.info.output_components != 3) {
        finish(&d);
        return fail(QStringLiteral("Unsupported JPEG colour format"));
    }
    QImage image(int(d.info.output_width), int(d.info.output_height), QImage::Format_RGB888);
    if (image.isNull()) {
        finish(&d);
        return fail(QStringLiteral("JPEG picture too large"));
    }
    if (!readPixels(&d, image.bits(), long(image.bytesPerLine()))) {
        const QString message = QString::fromLatin1(d.error.message);
        finish(&d);
        return fail(message);
    }
    finish(&d);
    return image;
}

} // namespace JpegDecoder
