// The platform's "Retry-After": how long it asked a client to wait before it sends again; and the
// HTTP date it may be written as (also the form of an answer's "Date").
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vestrel {

// The longest wait the program takes from a "Retry-After": longer asks are cut to it, so a
// platform's mistake cannot stop the reporting for a day.
inline constexpr std::chrono::seconds kMaxRetryAfter{3600};

// An HTTP date ("Wed, 21 Oct 2026 07:28:00 GMT", the form every server sends) as seconds since
// 1970 UTC; nothing when the text is no such date.
std::optional<int64_t> HttpDateSeconds(std::string_view text);

// The wait a "Retry-After" text asks for, seen at now: delta-seconds ("120") or an HTTP date
// ("Wed, 21 Oct 2026 07:28:00 GMT"); a date already past is no wait (0 s). Cut to kMaxRetryAfter.
// Nothing when the text is neither.
std::optional<std::chrono::seconds> RetryAfterWait(std::string_view text, std::chrono::system_clock::time_point now);

// The wait as asked, not cut (a date already past: 0 s); nothing when the text is neither form.
std::optional<std::chrono::seconds> RetryAfterAsked(std::string_view text, std::chrono::system_clock::time_point now);

}  // namespace vestrel
