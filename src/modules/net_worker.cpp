// The network worker: a small program of its own, carried inside the widget, that runs one call
// of schedule/http_fetch.h or update/signature.h for it and exits. libcurl, OpenSSL and what they
// bring (some 6 MB once a request has run) so live only as long as a request, in a process that
// the widget starts per call (net_calls.cpp); the widget itself never loads them.
//
// It starts with its own file as descriptor WORKER_PROGRAM_FD (worker_process.h) and closes it.
// Standard input holds the request until its end; the answer goes to standard output
// (net_protocol.h). A request that cannot be read ends the worker with status 2 and no answer.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <span>
#include <string>

#include "core/file_io.h"
#include "modules/net_protocol.h"
#include "modules/worker_process.h"
#include "schedule/http_fetch.h"
#include "update/signature.h"

namespace {

using namespace corvanta;
using modules::FieldReader;
using modules::FieldWriter;
using modules::NetCall;

std::optional<std::string> read_request() {
    std::string request;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0) return request;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        request.append(buffer, static_cast<std::size_t>(n));
    }
}

template <std::size_t N>
std::optional<std::span<const std::uint8_t, N>> fixed(std::optional<std::string_view> field) {
    if (!field || field->size() != N) return std::nullopt;
    return std::span<const std::uint8_t, N>(reinterpret_cast<const std::uint8_t*>(field->data()),
                                            N);
}

// An answer whose last field may be a body of many megabytes: written after `head` as it is,
// never copied into it.
struct Answer {
    std::string head;
    std::string body;
};

std::optional<Answer> answer(FieldReader& in) {
    FieldWriter out;
    const auto call = in.byte();
    if (!call) return std::nullopt;
    switch (static_cast<NetCall>(*call)) {
        case NetCall::http_get: {
            const auto url = in.bytes();
            const auto limit = in.number();
            const auto timeout = in.number();
            const auto expected = in.number();
            if (!in.complete()) return std::nullopt;
            auto fetched = schedule::http_get(std::string(*url), *limit,
                                              std::chrono::seconds(*timeout), *expected);
            if (fetched) {
                out.byte(static_cast<std::uint8_t>(modules::HttpAnswer::body))
                    .number(fetched->size());
                return Answer{out.take(), std::move(*fetched)};
            } else {
                const auto status = fetched.error().stage == schedule::HttpFailure::Stage::request
                                        ? modules::HttpAnswer::request_failure
                                        : modules::HttpAnswer::body_failure;
                out.byte(static_cast<std::uint8_t>(status)).bytes(fetched.error().text);
            }
            break;
        }
        case NetCall::sha256_hex: {
            const auto bytes = in.bytes();
            if (!in.complete()) return std::nullopt;
            out.bytes(update::sha256_hex(*bytes));
            break;
        }
        case NetCall::check_key: {
            const auto key = fixed<update::ED25519_KEY_SIZE>(in.bytes());
            if (!key || !in.complete()) return std::nullopt;
            auto checked = update::check_ed25519_public_key(*key);
            if (checked) {
                out.byte(0);
            } else {
                out.byte(1).bytes(checked.error());
            }
            break;
        }
        case NetCall::verify_ed25519: {
            const auto key = fixed<update::ED25519_KEY_SIZE>(in.bytes());
            const auto signature = fixed<update::ED25519_SIGNATURE_SIZE>(in.bytes());
            const auto message = in.bytes();
            if (!key || !signature || !in.complete()) return std::nullopt;
            out.byte(update::verify_ed25519(*key, *signature, *message) ? 1 : 0);
            break;
        }
        default:
            return std::nullopt;
    }
    return Answer{out.take(), {}};
}

}  // namespace

int main() {
    ::close(modules::WORKER_PROGRAM_FD);  // this program's own file, which it was started from
    // A request outlives no widget: the worker goes when the thread that waits for it goes.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Started from a /proc name, the process would be listed as "3".
    ::prctl(PR_SET_NAME, modules::kNetWorkerName);
    const auto request = read_request();
    if (!request) return 2;
    FieldReader in(*request);
    const auto reply = answer(in);
    if (!reply) return 2;
    const bool written =
        write_all(STDOUT_FILENO, reply->head) == 0 && write_all(STDOUT_FILENO, reply->body) == 0;
    return written ? 0 : 3;
}
