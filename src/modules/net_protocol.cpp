/*
 * Encodes and decodes the fields of worker requests and answers. A field is a byte, a number as
 * eight bytes with the least significant first, or a byte string as its length number followed by
 * its bytes. The writer's chained calls append to one buffer. The reader consumes from the front;
 * once any read fails, the reader stays failed and every later read returns nothing.
 */
#include "modules/net_protocol.h"

namespace corvanta::modules {

FieldWriter& FieldWriter::byte(std::uint8_t value) {
    m_out.push_back(static_cast<char>(value));
    return *this;
}

FieldWriter& FieldWriter::number(std::uint64_t value) {
    // Example: 258 becomes the bytes 02 01 00 00 00 00 00 00.
    for (int i = 0; i < 8; ++i) m_out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return *this;
}

FieldWriter& FieldWriter::bytes(std::string_view value) {
    number(value.size());
    m_out.append(value);
    return *this;
}

std::optional<std::uint8_t> FieldReader::byte() {
    if (!m_ok || m_in.empty()) {
        m_ok = false;
        return std::nullopt;
    }
    const auto value = static_cast<std::uint8_t>(m_in.front());
    m_in.remove_prefix(1);
    return value;
}

std::optional<std::uint64_t> FieldReader::number() {
    if (!m_ok || m_in.size() < 8) {
        m_ok = false;
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= std::uint64_t{static_cast<std::uint8_t>(m_in[i])} << (8 * i);
    m_in.remove_prefix(8);
    return value;
}

std::optional<std::string_view> FieldReader::bytes() {
    auto size = number();
    // A length larger than the bytes left marks the reader failed and leaves those bytes
    // unconsumed.
    if (!size || *size > m_in.size()) {
        m_ok = false;
        return std::nullopt;
    }
    const std::string_view value = m_in.substr(0, static_cast<std::size_t>(*size));
    m_in.remove_prefix(value.size());
    return value;
}

}  // namespace corvanta::modules
