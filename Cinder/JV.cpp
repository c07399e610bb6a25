#include "Cinder/JV.h"

QString JV::stringText() const {
    if (jv_get_kind(m_value) != JV_KIND_STRING)
        return {};
    const int length = jv_string_length_bytes(jv_copy(m_value));
    return QString::fromUtf8(jv_string_value(m_value), length);
}

QByteArray JV::dumpUtf8(int flags) const {
    JV text(jv_dump_string(jv_copy(m_value), flags));
    if (text.kind() != JV_KIND_STRING)
        return {};
    return QByteArray(jv_string_value(text.get()), jv_string_length_bytes(text.copy()));
}

QString JV::dump(int flags) const {
    return QString::fromUtf8(dumpUtf8(flags));
}
