#pragma once
// UTF-16 text stored in a fixed field of an on-disk structure.

#include <QString>
#include <cstdint>

// At most `count` characters from `offset` of `view` (a ByteView or a
// FixedUpView), up to the first NUL; characters past the view are absent.
template <class View>
QString utf16UpToNul(const View& view, std::int64_t offset, std::int64_t count) {
    QString text;
    for (std::int64_t i = 0; i < count && view.contains(offset + 2 * i, 2); ++i) {
        const std::uint16_t ch = view.u16(offset + 2 * i);
        if (ch == 0) break;
        text.append(QChar(ch));
    }
    return text;
}
