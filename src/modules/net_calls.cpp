// The program's side of the network worker (net_worker.cpp): the functions of
// schedule/http_fetch.h and update/signature.h, each run as one call in a worker process.
#include <chrono>
#include <mutex>

#include "modules/module_images.h"
#include "modules/net_protocol.h"
#include "modules/worker_process.h"
#include "schedule/http_fetch.h"
#include "update/signature.h"

namespace corvanta::modules {
namespace {

// Beyond the request's own time-out: the worker's start and its answer.
constexpr std::chrono::seconds kStartAllowance{15};
// The signature calls only compute, on at most a download's bytes.
constexpr std::chrono::seconds kComputeDeadline{120};
// An answer's status, lengths and error text around the body.
constexpr std::size_t kAnswerOverhead = 64 * 1024;

// The worker program, kept as one sealed memory file for the life of the process.
Result<int> worker_program() {
    static std::once_flag once;
    static Result<int> file = fail("not made");
    std::call_once(once, [] { file = sealed_memory_file(net_worker_image()); });
    return file;
}

struct Request {
    std::string head;
    std::string_view tail = {};  // a large last field, sent without a copy
};

Result<std::string> call(const Request& request, std::chrono::milliseconds deadline,
                         std::size_t answer_limit, std::size_t answer_reserve = 0) {
    auto program = worker_program();
    if (!program) return fail(program.error());
    return run_worker(*program, {kNetWorkerName, request.head, request.tail, answer_limit,
                                 answer_reserve, deadline});
}

std::string unreadable_answer() {
    return std::string(kNetWorkerName) + ": unreadable answer";
}

template <std::size_t N>
std::string_view as_text(std::span<const std::uint8_t, N> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), N};
}

}  // namespace
}  // namespace corvanta::modules

namespace corvanta::schedule {

std::expected<std::string, HttpFailure> http_get(const std::string& url, std::uint64_t limit,
                                                 std::chrono::seconds timeout,
                                                 std::uint64_t expected) {
    using modules::HttpAnswer;
    const auto request_failure = [](std::string text) {
        return std::unexpected(HttpFailure{HttpFailure::Stage::request, std::move(text)});
    };
    modules::Request request{modules::FieldWriter()
                                 .byte(static_cast<std::uint8_t>(modules::NetCall::http_get))
                                 .bytes(url)
                                 .number(limit)
                                 .number(static_cast<std::uint64_t>(timeout.count()))
                                 .number(expected)
                                 .take()};
    const std::size_t answer_limit =
        static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX / 2)) +
        modules::kAnswerOverhead;
    // An announced size makes room for the whole answer (status byte, length, body) at once, so a
    // large download is never moved while it grows.
    const std::size_t reserve =
        expected > 0 && expected <= limit ? static_cast<std::size_t>(expected) + 1 + 8 : 0;
    auto answer = modules::call(request, timeout + modules::kStartAllowance, answer_limit, reserve);
    if (!answer) return request_failure(std::move(answer.error()));

    modules::FieldReader in(*answer);
    const auto status = in.byte();
    const auto field = in.bytes();
    if (!in.complete() || *status > static_cast<std::uint8_t>(HttpAnswer::body_failure)) {
        return request_failure(modules::unreadable_answer());
    }
    switch (static_cast<HttpAnswer>(*status)) {
        case HttpAnswer::body: {
            // The body is the answer's tail: shifted down in the answer's own buffer, which
            // becomes the body, rather than copied into a second one.
            const std::size_t head = answer->size() - field->size();
            std::string body = std::move(*answer);
            body.erase(0, head);
            return body;
        }
        case HttpAnswer::request_failure:
            return request_failure(std::string(*field));
        case HttpAnswer::body_failure:
            break;
    }
    return std::unexpected(HttpFailure{HttpFailure::Stage::body, std::string(*field)});
}

Result<std::string> fetch_bytes(const std::string& url, std::uint64_t limit) {
    auto body = http_get(url, limit, FETCH_TIMEOUT);
    if (!body) return fail(std::move(body.error().text));
    return std::move(*body);
}

}  // namespace corvanta::schedule

namespace corvanta::update {

// Without the worker there is no digest: an empty text equals no announced digest, so the
// download is refused as one that does not match.
std::string sha256_hex(std::string_view bytes) {
    // The bytes (a whole download) go as the request's tail, after their length.
    const modules::Request request{
        modules::FieldWriter()
            .byte(static_cast<std::uint8_t>(modules::NetCall::sha256_hex))
            .number(bytes.size())
            .take(),
        bytes};
    auto answer = modules::call(request, modules::kComputeDeadline, modules::kAnswerOverhead);
    if (!answer) return {};
    modules::FieldReader in(*answer);
    const auto hex = in.bytes();
    return in.complete() ? std::string(*hex) : std::string();
}

Status check_ed25519_public_key(std::span<const std::uint8_t, ED25519_KEY_SIZE> key) {
    auto answer = modules::call({modules::FieldWriter()
                                     .byte(static_cast<std::uint8_t>(modules::NetCall::check_key))
                                     .bytes(modules::as_text(key))
                                     .take()},
                                modules::kComputeDeadline, modules::kAnswerOverhead);
    if (!answer) return fail(std::move(answer.error()));
    modules::FieldReader in(*answer);
    const auto refused = in.byte();
    if (refused == 0 && in.complete()) return {};
    const auto why = in.bytes();
    if (refused == 1 && in.complete()) return fail(std::string(*why));
    return fail(modules::unreadable_answer());
}

// Without the worker nothing is verified: the signature counts as wrong.
bool verify_ed25519(std::span<const std::uint8_t, ED25519_KEY_SIZE> key,
                    std::span<const std::uint8_t, ED25519_SIGNATURE_SIZE> signature,
                    std::string_view message) {
    auto answer =
        modules::call({modules::FieldWriter()
                           .byte(static_cast<std::uint8_t>(modules::NetCall::verify_ed25519))
                           .bytes(modules::as_text(key))
                           .bytes(modules::as_text(signature))
                           .bytes(message)
                           .take()},
                      modules::kComputeDeadline, modules::kAnswerOverhead);
    if (!answer) return false;
    modules::FieldReader in(*answer);
    const auto verified = in.byte();
    return in.complete() && verified == 1;
}

}  // namespace corvanta::update
