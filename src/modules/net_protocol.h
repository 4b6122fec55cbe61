#pragma once

// What the program and its network worker (net_worker.cpp) say to each other over the worker's
// socket: one request, then one answer, each a call tag or status byte followed by fields. A
// number is 8 bytes, little-endian; a byte string is its length as a number, then its bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::modules {

// The worker's process name, the name of its memory file and the start of its error texts.
inline constexpr const char* kNetWorkerName = "corvanta-net";

enum class NetCall : std::uint8_t {
    http_get = 1,        // url, limit, timeout in seconds, expected → HttpAnswer, bytes
    sha256_hex = 2,      // bytes → hex text
    check_key = 3,       // key → 0, or 1 and the error text
    verify_ed25519 = 4,  // key, signature, message → 1 when it verifies, else 0
};

// The first byte of an http_get answer.
enum class HttpAnswer : std::uint8_t { body = 0, request_failure = 1, body_failure = 2 };

class FieldWriter {
public:
    FieldWriter& byte(std::uint8_t value);
    FieldWriter& number(std::uint64_t value);
    FieldWriter& bytes(std::string_view value);
    std::string take() { return std::move(m_out); }

private:
    std::string m_out;
};

// Reads the fields in order; every read after a missing or short field gives nothing.
class FieldReader {
public:
    explicit FieldReader(std::string_view in) : m_in(in) {}
    std::optional<std::uint8_t> byte();
    std::optional<std::uint64_t> number();
    std::optional<std::string_view> bytes();
    // True when every byte has been read and none was missing.
    bool complete() const { return m_ok && m_in.empty(); }

private:
    std::string_view m_in;
    bool m_ok = true;
};

}  // namespace corvanta::modules
