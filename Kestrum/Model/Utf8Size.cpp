/*
 * Sizes UTF-16 text as UTF-8 in one pass over its code units, without building the bytes.
 */
#include "Kestrum/Model/Utf8Size.h"

qint64 utf8ByteCount(QStringView text) {
    qint64 count = 0;
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    while (p < end) {
        const char16_t unit = *p++;
        if (unit < 0x80) {
            count += 1;
        } else if (unit < 0x800) {
            count += 2;
        } else if (QChar::isHighSurrogate(unit) && p < end && QChar::isLowSurrogate(*p)) {
            // The low half is consumed with the high one, so an emoji's two units count 4 bytes
            // once.
            ++p;
            count += 4;
        } else if (QChar::isSurrogate(unit)) {
            count += 1; // a lone surrogate becomes '?'
        } else {
            count += 3;
        }
    }
    return count;
}
