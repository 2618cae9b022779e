#pragma once

#include <QImage>

namespace testing {

// Whether a picture shows the test clips' pattern (see makeClip) rather than
// a black or empty frame: a tenth of the pixels sampled every 8 px are bright.
inline bool showsTestPattern(const QImage &image)
{
    if (image.isNull())
        return false;
    int bright = 0, samples = 0;
    for (int y = 0; y < image.height(); y += 8) {
        for (int x = 0; x < image.width(); x += 8) {
            ++samples;
            if (qGray(image.pixel(x, y)) > 40)
                ++bright;
        }
    }
    return samples > 0 && bright * 10 > samples;
}

} // namespace testing
