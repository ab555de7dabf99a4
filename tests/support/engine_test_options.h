#pragma once

#include "engine/option_series.h"
#include "storage/clock.h"

#include <chrono>
#include <memory>

namespace kavro::test {

// Engine time limits short enough for tests over loopback: waits that end in
// seconds, not tens of seconds, and workers that stay quiet after their first
// pass unless a test makes them busier.
inline EngineOptions fast_engine_options(std::shared_ptr<const Clock> clock = nullptr) {
    using namespace std::chrono_literals;
    EngineOptions o;
    o.clock = std::move(clock);
    o.greeting_timeout = 3000ms;
    o.reconnect_timeout = 3000ms;
    o.request_timeout = 2000ms;
    o.retry_pause = 10ms;
    o.error_pause = 10ms;
    o.ping_period = 60s;
    o.pair_list_period = 60s;
    o.finished_period = 10ms;
    o.close_grace = 50ms;
    return o;
}

} // namespace kavro::test
