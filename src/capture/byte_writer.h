#pragma once

#include <cstdint>
#include <vector>

namespace corvanta::capture {

// Appends little-endian integers, the byte order of every Windows clipboard structure.
class ByteWriter {
public:
    explicit ByteWriter(std::vector<std::uint8_t>& out) : m_out(out) {}

    void u16(std::uint16_t v) { put(v, 2); }
    void u32(std::uint32_t v) { put(v, 4); }
    void i32(std::int32_t v) { put(static_cast<std::uint32_t>(v), 4); }

private:
    void put(std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) m_out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }

    std::vector<std::uint8_t>& m_out;
};

}  // namespace corvanta::capture
