#pragma once

#include <QString>

// How a media URL (or a caller's cache key) becomes the name of its encrypted
// file: "<hash>.<extension>.enc".
namespace MediaFileNaming {

// One-at-a-time hash over the UTF-16 code units of `text`, cut to 30 bits;
// never 0 (from 1 to 1073741823).
quint32 hash30(const QString &text);

// The extension of a URL: the piece after its last ".", up to the first "?".
// It becomes part of a file name, so anything but 1 to 10 ASCII letters or
// digits gives "bin".
QString extensionOf(const QString &url);

// hash(cacheKey if given, else url) + "." + extension(url) + ".enc".
QString encryptedFileName(const QString &url, const QString &cacheKey = {});

} // namespace MediaFileNaming
